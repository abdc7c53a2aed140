#include "SavedState.h"

#include "ParameterIds.h"
#include "StateBlock.h"
#include "dsp/InputLevelLearner.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace krl::state
{
namespace
{
const juce::Identifier stateType { krl::ids::stateType };
const juce::Identifier learnedInputDbId { krl::ids::learnedInputDb };
const juce::Identifier uiWidthId { krl::ids::uiWidth };
const juce::Identifier paramType { "PARAM" };
const juce::Identifier idId { "id" };
const juce::Identifier valueId { "value" };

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
    const auto readable = [] (const juce::var* property, bool nanAllowed)
    {
        if (property == nullptr)
            return true;
        const auto text = property->toString();
        const auto verdict = readNumberText (text.toRawUTF8());
        return verdict == NumberText::none || verdict == NumberText::finite || (nanAllowed && verdict == NumberText::notANumber);
    };

    if (! readable (tree.getPropertyPointer (learnedInputDbId), false) || ! readable (tree.getPropertyPointer (uiWidthId), false))
        return false;

    // The width is read as an int, which stops at a point or an exponent: "1.111E3" would
    // open the editor at 1 pixel's width (then its smallest). It must read as it shows.
    if (const auto* width = tree.getPropertyPointer (uiWidthId); width != nullptr)
    {
        const auto text = width->toString();
        if (! intTextFits (text.toRawUTF8()) || static_cast<double> (text.getIntValue()) != text.getDoubleValue())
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
juce::ValueTree krakelPartOf (const juce::ValueTree& restored)
{
    const auto copyText = [] (const juce::ValueTree& from, juce::ValueTree& to, const juce::Identifier& name)
    {
        if (const auto* value = from.getPropertyPointer (name))
            to.setProperty (name, value->toString(), nullptr);
    };

    juce::ValueTree kept (stateType);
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

// A restored level outside the span the learner's bins cover (a damaged or hand-edited
// project) is held at its nearer end: the learner could not work with it, and a save must
// hold what the instance uses.
float levelWithinTheLearnersSpan (double levelDb)
{
    return static_cast<float> (std::clamp (levelDb, static_cast<double> (InputLevelLearner::lowestLevelDb),
                                           static_cast<double> (InputLevelLearner::highestLevelDb)));
}
} // namespace

std::optional<Restored> readBlock (const void* data, int sizeInBytes)
{
    // Every check comes before JUCE reads the text or any number in it. The text must be
    // UTF-8 (JUCE 7.0.5's parser steps over a multi-byte sequence without looking at its
    // bytes, so text ending inside one makes it read past the buffer) and one complete
    // element of bounded nesting (its parser recurses once per level and takes text that
    // ends inside the root's start tag for a whole element). The text's length is bounded
    // before anything reads it.
    const auto text = textOfBlock (data, sizeInBytes);
    if (! text || ! isUtf8 (*text) || ! isOneCompleteElement (*text))
        return std::nullopt;

    const auto xml = juce::parseXML (juce::String::fromUTF8 (text->data(), static_cast<int> (text->size())));
    if (xml == nullptr || ! xml->hasTagName (stateType))
        return std::nullopt;

    const auto whole = juce::ValueTree::fromXml (*xml);
    if (holdsARepeatedProperty (whole) || ! numbersAreReadable (whole))
        return std::nullopt;

    Restored restored;
    restored.tree = krakelPartOf (whole);
    auto& tree = restored.tree;
    if (tree.hasProperty (learnedInputDbId))
        restored.learnedDb = levelWithinTheLearnersSpan (static_cast<double> (tree.getProperty (learnedInputDbId)));
    tree.removeProperty (learnedInputDbId, nullptr);
    if (tree.hasProperty (uiWidthId))
        restored.editorWidth = static_cast<int> (tree.getProperty (uiWidthId));
    dropValuesThatAreNotNumbers (tree);
    return restored;
}

void writeBlock (juce::ValueTree tree, std::optional<int> editorWidth, float learnedDb, const HeardValues& heard,
                 juce::MemoryBlock& destination)
{
    // A width the tree already holds (as restored) is kept as it was written.
    if (editorWidth && static_cast<int> (tree.getProperty (uiWidthId)) != *editorWidth)
        tree.setProperty (uiWidthId, *editorWidth, nullptr);

    tree.setProperty (learnedInputDbId, static_cast<double> (learnedDb), nullptr);

    // A parameter the host has set to NaN: the value the audio runs with instead (Clean
    // for the channel switch, which takes NaN for "not above 0.5").
    for (auto child : tree)
    {
        const auto* value = child.getPropertyPointer (valueId);
        if (value == nullptr || std::isfinite (static_cast<double> (*value)))
            continue;
        const auto id = child.getProperty (idId).toString();
        const float used = id == krl::ids::volume  ? heard.volume
                           : id == krl::ids::drive ? heard.drive
                           : id == krl::ids::tone  ? heard.tone
                                                   : 0.0f;
        child.setProperty (valueId, used, nullptr);
    }

    if (auto xml = tree.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destination);
}
} // namespace krl::state
