// Included by the module's copy of JUCE's VST3 client (cmake/Vst3ClientFix.cmake), ahead
// of its own code: the checks it makes before it trusts a host's call or a stored state,
// and the functions the plug-in defines for it.
#pragma once

// Defined by the plug-in: whether it can run at this sample rate.
bool krakelSupportsSampleRate (double sampleRate);

// Defined by the plug-in: whether a stored JUCEPrivateData trailer is safe to read.
bool krakelPrivateDataIsSound (const void* data, size_t size);

// Defined by the plug-in: whether its last setStateInformation restored the block it was
// given (false: it refused it and changed nothing).
bool krakelLastStateWasAccepted (const juce::AudioProcessor& processor);

// A negative sample or bus count, a bus array missing while its count is not zero, or a
// bus with a negative channel count: the buffer code would read and write out of bounds.
static inline bool krakelProcessCallIsValid (const Steinberg::Vst::ProcessData& data)
{
    const auto busesAreValid = [] (const Steinberg::Vst::AudioBusBuffers* buses, Steinberg::int32 count)
    {
        if (count < 0 || (count > 0 && buses == nullptr))
            return false;
        for (Steinberg::int32 i = 0; i < count; ++i)
            if (buses[i].numChannels < 0)
                return false;
        return true;
    };
    return data.numSamples >= 0 && busesAreValid (data.inputs, data.numInputs) && busesAreValid (data.outputs, data.numOutputs);
}

// A set-up the plug-in can run: a rate it supports, and room for at least one sample per
// block (JUCE would otherwise cut every block into single samples).
static inline bool krakelSetupIsSupported (const Steinberg::Vst::ProcessSetup& setup)
{
    return setup.maxSamplesPerBlock > 0 && krakelSupportsSampleRate (setup.sampleRate);
}
