#include "PluginProcessor.h"

#include "StateBlock.h"
#include "ui/PluginEditor.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
const juce::Identifier learnedInputDbId { krl::ids::learnedInputDb };
const juce::Identifier valueId { "value" };
const juce::Identifier idId { "id" };
const juce::Identifier uiWidthId { krl::ids::uiWidth };
const juce::Identifier paramType { "PARAM" };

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

// The numbers of a restored tree, as text, before anything reads them as numbers: each
// must be none at all (read as 0), or a number within float range that JUCE's reader
// takes without overflowing; a parameter's value may also be "nan" (dropped above, as
// builds that saved NaN automation wrote it). "uiWidth" is read as an int.
bool numbersAreReadable (const juce::ValueTree& tree)
{
    using krl::state::NumberText;
    const auto readable = [] (const juce::var* property, bool nanAllowed)
    {
        if (property == nullptr)
            return true;
        const auto text = property->toString();
        const auto verdict = krl::state::readNumberText (text.toRawUTF8());
        return verdict == NumberText::none || verdict == NumberText::finite
               || (nanAllowed && verdict == NumberText::notANumber);
    };

    if (! readable (tree.getPropertyPointer (learnedInputDbId), false) || ! readable (tree.getPropertyPointer (uiWidthId), false))
        return false;

    // The width is read as an int, which stops at a point or an exponent: "1.111E3" would
    // open the editor at 1 pixel's width (then its smallest). It must read as it shows.
    if (const auto* width = tree.getPropertyPointer (uiWidthId); width != nullptr)
    {
        const auto text = width->toString();
        if (! krl::state::intTextFits (text.toRawUTF8()) || static_cast<double> (text.getIntValue()) != text.getDoubleValue())
            return false;
    }

    for (const auto& child : tree)
        if (! readable (child.getPropertyPointer (valueId), true))
            return false;
    return true;
}

// Whether any tree in it holds a property twice. JUCE's XML reader keeps every repeated
// attribute: the checks above would see the first while a save writes the last, which
// the next restore could then refuse. Krakel never writes one.
bool holdsARepeatedProperty (const juce::ValueTree& tree)
{
    // Identifiers are pooled: equal names share one address.
    std::vector<const char*> names;
    names.reserve (static_cast<size_t> (tree.getNumProperties()));
    for (int i = 0; i < tree.getNumProperties(); ++i)
        names.push_back (tree.getPropertyName (i).getCharPointer().getAddress());
    std::sort (names.begin(), names.end());
    if (std::adjacent_find (names.begin(), names.end()) != names.end())
        return true;

    // As deep as the text check lets elements nest.
    for (const auto& child : tree)
        if (holdsARepeatedProperty (child))
            return true;
    return false;
}

// The part of a restored tree that Krakel itself writes: the root's "uiWidth" and
// "learnedInputDb", and the PARAM children with a parameter's id, each with its "id" and
// "value" (as text, as the checks read them). A parameter given twice keeps the place of
// the first and the values of the last, which the parameters take. Everything else is
// dropped, so that no later save carries foreign content along.
juce::ValueTree krakelPartOf (const juce::ValueTree& restored, const juce::Identifier& type)
{
    const auto copyText = [] (const juce::ValueTree& from, juce::ValueTree& to, const juce::Identifier& name)
    {
        if (const auto* value = from.getPropertyPointer (name))
            to.setProperty (name, value->toString(), nullptr);
    };

    juce::ValueTree kept (type);
    copyText (restored, kept, uiWidthId);
    copyText (restored, kept, learnedInputDbId);

    for (const auto& child : restored)
    {
        const auto id = child.getProperty (idId).toString();
        const bool known = id == krl::ids::mode || id == krl::ids::drive || id == krl::ids::tone || id == krl::ids::volume;
        if (! child.hasType (paramType) || ! known)
            continue;

        juce::ValueTree param (paramType);
        copyText (child, param, idId);
        copyText (child, param, valueId);
        if (auto earlier = kept.getChildWithProperty (idId, id); earlier.isValid())
            earlier.copyPropertiesFrom (param, nullptr);
        else
            kept.appendChild (param, nullptr);
    }
    return kept;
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
    auto copy = parameters.copyState();

    // A width the tree already holds (as restored) is kept as it was written.
    const int width = editorWidth.load();
    if (width != noEditorWidth && static_cast<int> (copy.getProperty (uiWidthId)) != width)
        copy.setProperty (uiWidthId, width, nullptr);

    // The level this instance will use: one restored and not yet taken over (before the
    // first preparation, with the audio stopped or bypassed), else the published one. The
    // learner publishes a level before it empties the mailbox, so this order misses none.
    const float pending = engine.levelLearner.pendingLearnedDb.load();
    const double learned = pending < 100.0f ? pending : engine.levelLearner.publishedLearnedDb.load();
    copy.setProperty (learnedInputDbId, learned, nullptr);

    // A parameter the host has set to NaN: the value the audio runs with instead (the last
    // finite one; Clean for the channel switch, which takes NaN for "not above 0.5").
    for (auto child : copy)
    {
        const auto* value = child.getPropertyPointer (valueId);
        if (value == nullptr || std::isfinite (static_cast<double> (*value)))
            continue;
        const auto id = child.getProperty (idId).toString();
        const float heard = id == krl::ids::volume  ? heldVolume.load (std::memory_order_relaxed)
                            : id == krl::ids::drive ? heldDrive.load (std::memory_order_relaxed)
                            : id == krl::ids::tone  ? heldTone.load (std::memory_order_relaxed)
                                                    : 0.0f;
        child.setProperty (valueId, heard, nullptr);
    }

    if (auto xml = copy.createXml())
        copyXmlToBinary (*xml, destData);
}

void KrakelAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Every check comes before JUCE reads the text or any number in it: a damaged block
    // changes nothing. The text must be UTF-8 (JUCE 7.0.5's parser steps over a multi-byte
    // sequence without looking at its bytes, so text ending inside one makes it read past
    // the buffer) and one complete element of bounded nesting (its parser recurses once per
    // level and takes text that ends inside the root's start tag for a whole element). The
    // text's length is bounded before anything reads it.
    lastStateAccepted = false;
    const auto text = krl::state::textOfBlock (data, sizeInBytes);
    if (! text || ! krl::state::isUtf8 (*text) || ! krl::state::isOneCompleteElement (*text))
        return;

    auto xml = juce::parseXML (juce::String::fromUTF8 (text->data(), static_cast<int> (text->size())));
    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType()))
        return;

    const auto whole = juce::ValueTree::fromXml (*xml);
    if (holdsARepeatedProperty (whole) || ! numbersAreReadable (whole))
        return;

    auto tree = krakelPartOf (whole, parameters.state.getType());

    if (tree.hasProperty (learnedInputDbId))
    {
        const auto restored = static_cast<float> (static_cast<double> (tree.getProperty (learnedInputDbId)));
        engine.levelLearner.pendingLearnedDb.exchange (restored);
    }

    tree.removeProperty (learnedInputDbId, nullptr);
    editorWidth.store (tree.hasProperty (uiWidthId) ? editorWidthOf (tree.getProperty (uiWidthId)) : noEditorWidth);
    dropValuesThatAreNotNumbers (tree);
    parameters.replaceState (tree);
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
