/*
 * Runs the high-gain channel. The gated, driven mono signal goes through the model host and
 * cabinet, then a 40 Hz high-pass and the output gain, and the same sample is copied to both
 * outputs. prepare designs the filter, sets the trims and loads the cabinet, and must come before
 * process.
 */
#include "engine/HeavyChannel.h"

#include "BinaryData.h"
#include "dsp/ChannelGates.h"
#include "dsp/Maths.h"

#include <cmath>

namespace krl
{

HeavyChannel::HeavyChannel()
{
    modelHost.loadModel (BinaryData::_6505_red_mxr_nam, static_cast<size_t> (BinaryData::_6505_red_mxr_namSize));
}

HeavyChannel::~HeavyChannel() = default;

void HeavyChannel::prepare (double newSampleRate, int maximumBlockSize)
{
    sampleRate = newSampleRate;
    gate.prepare (sampleRate, heavyGateSettings);
    modelHost.prepare (sampleRate, maximumBlockSize);
    designHighPass (lowCut, sampleRate, 40.0, 0.7071);
    // 0 dB gives an input trim of 1, leaving the drive gain alone to set the level into the model.
    inputTrim = dsp::dbToGain (0.0f);
    outputTrim = dsp::dbToGain (1.5f);
    loadCabinet (BinaryData::v30_sm57_wav, static_cast<size_t> (BinaryData::v30_sm57_wavSize),
                 sampleRate, maximumBlockSize);
    reset();
}

void HeavyChannel::reset()
{
    modelHost.reset();
    cabinet.reset();
    gate.reset();
    lowCut.clear();
}

void HeavyChannel::process (float* mono, float* outLeft, float* outRight, int numSamples)
{
    if (numSamples <= 0)
        return;

    for (int i = 0; i < numSamples; ++i)
    {
        const float x = mono[i];
        const float g = gate.step (x);
        driveGain.step();
        // The gate's gain multiplies the raw sample directly, with no compressor or pre-emphasis
        // stage as on the clean channel.
        mono[i] = (driveGain.current * inputTrim) * (g * x);
    }

    modelHost.process (mono, numSamples);
    processCabinet (mono, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        const float y = lowCut.process (mono[i]);
        compGain.step();
        const float out = (compGain.current * outputTrim) * y;
        outLeft[i] = out;
        outRight[i] = out;
    }
}

} // namespace krl
