#include "PluginProcessor.h"

#include "ui/PluginEditor.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace
{
const juce::Identifier learnedInputDbId { krl::ids::learnedInputDb };
const juce::Identifier valueId { "value" };
const juce::Identifier uiWidthId { krl::ids::uiWidth };

// A restored width as the editor reads it: the property converted to int (text without a
// number gives 0); never the "none saved" marker.
int editorWidthOf (const juce::var& property)
{
    const int width = static_cast<int> (property);
    return width == KrakelAudioProcessor::noEditorWidth ? width + 1 : width;
}

// A damaged project can carry "nan" as a parameter value; the parameter tree would pass
// it straight to the audio path, which would then output nothing but NaN. Such a value
// is dropped, so that parameter restores to its default.
void dropValuesThatAreNotNumbers (juce::ValueTree& tree)
{
    for (auto child : tree)
        if (child.hasProperty (valueId) && std::isnan (static_cast<double> (child.getProperty (valueId))))
            child.removeProperty (valueId, nullptr);
}

// Well-formed UTF-8 (no truncated, overlong or surrogate sequences, nothing above
// U+10FFFF).
bool isUtf8 (const uint8_t* text, size_t size)
{
    for (size_t i = 0; i < size;)
    {
        const uint8_t lead = text[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        size_t extra = 0;
        uint8_t low = 0x80, high = 0xbf; // allowed range of the second byte
        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        }
        else
            return false;

        if (size - i <= extra || text[i + 1] < low || text[i + 1] > high)
            return false;
        for (size_t k = 2; k <= extra; ++k)
            if ((text[i + k] & 0xc0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

// JUCE 7.0.5's XML parser steps over a multi-byte UTF-8 sequence without looking at
// its bytes: text that ends inside one makes it read past its buffer. So the text of a
// state block, the bytes getXmlFromBinary would parse, must be well-formed UTF-8. A
// block without such text (too short, wrong magic, length of 0 or less) passes here and
// is refused by getXmlFromBinary.
bool stateTextIsUtf8 (const void* data, int sizeInBytes)
{
    const auto* bytes = static_cast<const uint8_t*> (data);
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (bytes) != 0x21324356u)
        return true;
    const auto length = static_cast<int32_t> (juce::ByteOrder::littleEndianInt (bytes + 4));
    if (length <= 0)
        return true;
    return isUtf8 (bytes + 8, static_cast<size_t> (std::min (sizeInBytes - 8, length)));
}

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

    heldVolume = volumeParam->load();
    heldDrive = driveParam->load();
    heldTone = toneParam->load();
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

    const auto finiteOrHeld = [] (float value, float& held)
    {
        if (std::isfinite (value))
            held = value;
        return held;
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
    auto copy = parameters.copyState();

    // A width the tree already holds (as restored) is kept as it was written.
    const int width = editorWidth.load();
    if (width != noEditorWidth && static_cast<int> (copy.getProperty (uiWidthId)) != width)
        copy.setProperty (uiWidthId, width, nullptr);

    const double learned = engine.levelLearner.publishedLearnedDb.load();
    copy.setProperty (learnedInputDbId, learned, nullptr);

    if (auto xml = copy.createXml())
        copyXmlToBinary (*xml, destData);
}

void KrakelAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (! stateTextIsUtf8 (data, sizeInBytes))
        return;

    // getXmlFromBinary refuses 8 bytes or less, a wrong magic and a length of 0 or less,
    // cuts a length larger than the data to the data, and parses the text.
    auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType()))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);

    if (tree.hasProperty (learnedInputDbId))
    {
        const auto restored = static_cast<float> (static_cast<double> (tree.getProperty (learnedInputDbId)));
        engine.levelLearner.pendingLearnedDb.exchange (restored);
    }

    tree.removeProperty (learnedInputDbId, nullptr);
    editorWidth.store (tree.hasProperty (uiWidthId) ? editorWidthOf (tree.getProperty (uiWidthId)) : noEditorWidth);
    dropValuesThatAreNotNumbers (tree);
    parameters.replaceState (tree);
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
