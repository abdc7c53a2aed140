#include "PluginProcessor.h"

#include "SavedState.h"
#include "ui/PluginEditor.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
// Keeps the input within what the recursive state downstream (filters, envelopes,
// compressor, level learner) can hold: a sample that is not finite carries nothing and
// becomes silence; a finite one is limited to ±limit.
void limitInput (float* samples, int numSamples, float limit) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float v = samples[i];
        const float magnitude = std::fabs (v);
        samples[i] = magnitude <= limit ? v : (magnitude <= FLT_MAX ? std::copysign (limit, v) : 0.0f);
    }
}
} // namespace

bool krakelSupportsSampleRate (double sampleRate)
{
    return KrakelAudioProcessor::supportsSampleRate (sampleRate);
}

bool krakelLastStateWasAccepted (const juce::AudioProcessor& processor)
{
    const auto* krakel = dynamic_cast<const KrakelAudioProcessor*> (&processor);
    return krakel != nullptr && krakel->lastStateAccepted.load();
}

KrakelAudioProcessor::KrakelAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , parameters (*this, nullptr, krl::ids::stateType, createParameterLayout())
{
    modeParam = parameters.getRawParameterValue (krl::ids::mode);
    driveParam = parameters.getRawParameterValue (krl::ids::drive);
    toneParam = parameters.getRawParameterValue (krl::ids::tone);
    volumeParam = parameters.getRawParameterValue (krl::ids::volume);

    heldVolume.store (volumeParam->load());
    heldDrive.store (driveParam->load());
    heldTone.store (toneParam->load());
}

KrakelAudioProcessor::~KrakelAudioProcessor() = default;

const juce::String KrakelAudioProcessor::getName() const { return "Krakel"; }

bool KrakelAudioProcessor::supportsSampleRate (double sampleRate)
{
    return sampleRate >= minSampleRate && sampleRate <= maxSampleRate;
}

void KrakelAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const int block = maximumExpectedSamplesPerBlock < minPreparedBlock
                          ? minPreparedBlock
                          : std::min (maximumExpectedSamplesPerBlock, maxChunk);

    preparedRateSupported = supportsSampleRate (sampleRate);
    if (! preparedRateSupported)
        return;

    engine.prepare (sampleRate, block);

    monoScratch.setSize (1, maxChunk);
    rightScratch.setSize (1, maxChunk);

    setLatencySamples (engine.latencySamples);

    bypassDelaySamples = engine.latencySamples;
    for (auto& ring : bypassDelay)
        ring.allocate (bypassDelaySamples + 1);
}

void KrakelAudioProcessor::releaseResources() {}

void KrakelAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numIn = getTotalNumInputChannels();
    const int numOut = getTotalNumOutputChannels();
    const int n = buffer.getNumSamples();

    const auto finiteOrHeld = [] (float value, std::atomic<float>& held)
    {
        if (! std::isfinite (value))
            return held.load (std::memory_order_relaxed);
        held.store (value, std::memory_order_relaxed);
        return value;
    };

    const float mode = modeParam->load();
    const float outputDb = finiteOrHeld (volumeParam->load(), heldVolume);
    const float drive = (finiteOrHeld (driveParam->load(), heldDrive) - 5.0f) / 5.0f;
    const float tone = (finiteOrHeld (toneParam->load(), heldTone) - 5.0f) / 5.0f;
    const int channel = mode > 0.5f ? 1 : 0;

    if (numOut == 0)
        return;

    // Before anything writes into the buffer: it holds the host's input only until then.
    feedBypassDelay (buffer);

    if (! preparedRateSupported)
    {
        buffer.clear();
        return;
    }

    float* mono = monoScratch.getWritePointer (0);

    for (int offset = 0; offset < n; offset += maxChunk)
    {
        const int c = std::min (n - offset, maxChunk);

        // The input is copied out before the engine writes into the same channels,
        // which makes in-place processing safe.
        if (numIn == 0)
        {
            juce::FloatVectorOperations::clear (mono, c);
        }
        else
        {
            if (numIn >= 2)
            {
                // Halved before the sum, so that two huge samples do not overflow (the
                // same result as halving the sum for every finite sum).
                juce::FloatVectorOperations::copyWithMultiply (mono, buffer.getReadPointer (0, offset), 0.5f, c);
                juce::FloatVectorOperations::addWithMultiply (mono, buffer.getReadPointer (1, offset), 0.5f, c);
            }
            else
            {
                juce::FloatVectorOperations::copy (mono, buffer.getReadPointer (0, offset), c);
            }

            limitInput (mono, c, inputLimit);
        }

        float* left = buffer.getWritePointer (0, offset);
        float* right = numOut >= 2 ? buffer.getWritePointer (1, offset) : rightScratch.getWritePointer (0);

        engine.process (mono, left, right, c, channel, outputDb, drive, tone);

        if (numOut == 1)
        {
            juce::FloatVectorOperations::add (left, right, c);
            juce::FloatVectorOperations::multiply (left, 0.5f, c);
        }
    }

    for (int ch = 2; ch < numOut; ++ch)
        buffer.clear (ch, 0, n);
}

int KrakelAudioProcessor::bypassDelayedChannels (const juce::AudioBuffer<float>& buffer) const
{
    if (bypassDelaySamples <= 0 || bypassDelay[0].buffer.empty())
        return 0;
    return std::min ({ getTotalNumInputChannels(), getTotalNumOutputChannels(), buffer.getNumChannels(),
                       static_cast<int> (bypassDelay.size()) });
}

void KrakelAudioProcessor::feedBypassDelay (const juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    const int delayed = bypassDelayedChannels (buffer);
    for (int ch = 0; ch < delayed; ++ch)
    {
        auto& ring = bypassDelay[static_cast<size_t> (ch)];
        // Of a block longer than the ring only its newest samples can still be read.
        const int first = std::max (0, n - (ring.mask + 1));
        const float* x = buffer.getReadPointer (ch);
        for (int i = first; i < n; ++i)
            ring.buffer[static_cast<size_t> ((ring.writePos + i) & ring.mask)] = x[i];
        ring.writePos = (ring.writePos + n) & ring.mask;
    }
}

void KrakelAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int numIn = getTotalNumInputChannels();
    const int numOut = getTotalNumOutputChannels();
    const int n = buffer.getNumSamples();
    const int delayed = bypassDelayedChannels (buffer);

    for (int ch = 0; ch < delayed; ++ch)
    {
        auto& ring = bypassDelay[static_cast<size_t> (ch)];
        float* x = buffer.getWritePointer (ch);
        for (int i = 0; i < n; ++i)
        {
            ring.buffer[static_cast<size_t> (ring.writePos)] = x[i];
            x[i] = ring.buffer[static_cast<size_t> ((ring.writePos - bypassDelaySamples) & ring.mask)];
            ring.writePos = (ring.writePos + 1) & ring.mask;
        }
    }

    // As the framework's own bypass: outputs without an input are silent.
    for (int ch = numIn; ch < numOut; ++ch)
        buffer.clear (ch, 0, n);
}

double KrakelAudioProcessor::getTailLengthSeconds() const { return tailSeconds; }
bool KrakelAudioProcessor::acceptsMidi() const { return false; }
bool KrakelAudioProcessor::producesMidi() const { return false; }

juce::AudioProcessorEditor* KrakelAudioProcessor::createEditor()
{
    return new KrakelAudioProcessorEditor (*this);
}

bool KrakelAudioProcessor::hasEditor() const { return true; }

int KrakelAudioProcessor::getNumPrograms() { return 1; }
int KrakelAudioProcessor::getCurrentProgram() { return 0; }
void KrakelAudioProcessor::setCurrentProgram (int) {}

// JUCE publishes a one-entry program list, and VST3 hosts expect its entry to have a name.
const juce::String KrakelAudioProcessor::getProgramName (int) { return "Default"; }
void KrakelAudioProcessor::changeProgramName (int, const juce::String&) {}

void KrakelAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const int width = editorWidth.load();

    // The level this instance will use: one restored and not yet taken over (before the
    // first preparation, with the audio stopped or bypassed), else the published one. The
    // learner publishes a level before it empties the mailbox, so this order misses none.
    const float pending = engine.levelLearner.pendingLearnedDb.load();
    const float learned = pending < 100.0f ? pending : engine.levelLearner.publishedLearnedDb.load();

    const krl::state::HeardValues heard { heldVolume.load (std::memory_order_relaxed), heldDrive.load (std::memory_order_relaxed),
                                          heldTone.load (std::memory_order_relaxed) };
    krl::state::writeBlock (parameters.copyState(), width == noEditorWidth ? std::nullopt : std::optional<int> (width), learned, heard,
                            destData);
}

void KrakelAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A damaged block changes nothing.
    lastStateAccepted = false;
    auto restored = krl::state::readBlock (data, sizeInBytes);
    if (! restored)
        return;

    if (restored->learnedDb)
        engine.levelLearner.pendingLearnedDb.exchange (*restored->learnedDb);

    // Never the "none saved" marker.
    const auto width = restored->editorWidth;
    editorWidth.store (! width ? noEditorWidth : *width == noEditorWidth ? *width + 1 : *width);
    parameters.replaceState (restored->tree);
    lastStateAccepted = true;
}

bool KrakelAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto accepted = [] (const juce::AudioChannelSet& set)
    {
        return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
    };

    return accepted (layouts.getMainInputChannelSet()) && accepted (layouts.getMainOutputChannelSet());
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KrakelAudioProcessor();
}
