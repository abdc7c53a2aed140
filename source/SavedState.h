#pragma once

// Krakel's saved state, both ways: the block a save writes, and what a restore takes from
// a block. The block is JUCE's binary XML ("VC2!", the text's length, the text, a zero
// byte) with the root "Krakel", its "uiWidth" and "learnedInputDb", and a PARAM child per
// parameter. The byte and text checks it runs first are in StateBlock.h.
#include <juce_data_structures/juce_data_structures.h>

#include <optional>

namespace krl::state
{
// What a restore installs.
struct Restored
{
    // For the parameters' state: Krakel's own content only, without the learned level,
    // a parameter whose value is not a number left without one (it takes its default).
    juce::ValueTree tree;
    // Held within the learner's span; nothing when the block has none.
    std::optional<float> learnedDb;
    // As the editor reads it; nothing when the block has none.
    std::optional<int> editorWidth;
};

// What a block restores; nothing when any of it is unsound (then nothing may change).
std::optional<Restored> readBlock (const void* data, int sizeInBytes);

// The values the audio runs with for a parameter the host has set to NaN: the last
// finite ones.
struct HeardValues
{
    float volume = 0.0f, drive = 0.0f, tone = 0.0f;
};

// The block for a copy of the parameters' state, the editor's width (nothing: none
// known) and the learned level the instance will use.
void writeBlock (juce::ValueTree tree, std::optional<int> editorWidth, float learnedDb, const HeardValues& heard,
                 juce::MemoryBlock& destination);
} // namespace krl::state
