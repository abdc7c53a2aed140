#include "PluginProcessor.h"

#include "ui/PluginEditor.h"

#include <algorithm>
#include <cmath>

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
} // namespace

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
}

KrakelAudioProcessor::~KrakelAudioProcessor() = default;

const juce::String KrakelAudioProcessor::getName() const { return "Krakel"; }

void KrakelAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const int block = maximumExpectedSamplesPerBlock < minPreparedBlock
                          ? minPreparedBlock
                          : std::min (maximumExpectedSamplesPerBlock, maxChunk);

    engine.prepare (sampleRate, block);

    monoScratch.setSize (1, maxChunk);
    rightScratch.setSize (1, maxChunk);

    setLatencySamples (engine.latencySamples);

    bypassDelaySamples = engine.latencySamples;
    for (auto& ring : bypassDelay)
        ring.allocate (bypassDelaySamples + 1);
    bypassedLastBlock = false;
}

void KrakelAudioProcessor::releaseResources() {}

void KrakelAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    bypassedLastBlock = false;

    const int numIn = getTotalNumInputChannels();
    const int numOut = getTotalNumOutputChannels();
    const int n = buffer.getNumSamples();

    const float mode = modeParam->load();
    const float outputDb = volumeParam->load();
    const float drive = (driveParam->load() - 5.0f) / 5.0f;
    const float tone = (toneParam->load() - 5.0f) / 5.0f;
    const int channel = mode > 0.5f ? 1 : 0;

    if (numOut == 0)
        return;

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
            juce::FloatVectorOperations::copy (mono, buffer.getReadPointer (0, offset), c);

            if (numIn >= 2)
            {
                juce::FloatVectorOperations::add (mono, buffer.getReadPointer (1, offset), c);
                juce::FloatVectorOperations::multiply (mono, 0.5f, c);
            }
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

void KrakelAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Entering bypass starts from silence rather than from a dry signal of long ago.
    if (! bypassedLastBlock)
        for (auto& ring : bypassDelay)
            ring.clear();
    bypassedLastBlock = true;

    const int numIn = getTotalNumInputChannels();
    const int numOut = getTotalNumOutputChannels();
    const int n = buffer.getNumSamples();
    const int delayed = std::min ({ numIn, numOut, buffer.getNumChannels(), static_cast<int> (bypassDelay.size()) });

    if (bypassDelaySamples > 0 && ! bypassDelay[0].buffer.empty())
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
