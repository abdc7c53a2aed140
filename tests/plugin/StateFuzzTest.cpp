// Thousands of random and mutated state blocks through setStateInformation. Built
// also with AddressSanitizer and UndefinedBehaviorSanitizer (KRAKEL_SANITIZE=ON).
// KRAKEL_FUZZ_SEED and KRAKEL_FUZZ_BLOCKS override the seed and the number of blocks.
//
// A block the rules reject must leave the whole state as it was; an accepted one must
// leave a processor whose output stays finite.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "FuzzSettings.h"
#include "JuceEnvironment.h"
#include "PluginProcessor.h"

namespace
{
const auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment());

juce::MemoryBlock stateOf (KrakelAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

juce::MemoryBlock binaryOf (const juce::String& xml)
{
    juce::MemoryBlock block;
    if (auto element = juce::parseXML (xml))
        juce::AudioProcessor::copyXmlToBinary (*element, block);
    return block;
}

// UTF-8 by decoding: each sequence must decode to a code point that needs exactly its
// length, is no surrogate and is at most U+10FFFF.
bool decodesAsUtf8 (const uint8_t* text, size_t size)
{
    size_t i = 0;
    while (i < size)
    {
        const uint32_t lead = text[i];
        const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2
                                            : (lead >> 4) == 0xe   ? 3
                                            : (lead >> 3) == 0x1e  ? 4
                                                                   : 0;
        if (length == 0 || i + length > size)
            return false;
        uint32_t codePoint = length == 1 ? lead : lead & (0x7fu >> length);
        for (size_t k = 1; k < length; ++k)
        {
            if ((text[i + k] & 0xc0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (text[i + k] & 0x3fu);
        }
        const uint32_t smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
        if (codePoint < smallest[length] || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;
        i += length;
    }
    return true;
}

// What the restore rules accept, judged independently of the processor.
bool acceptable (const juce::MemoryBlock& block)
{
    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    const auto size = static_cast<int> (block.getSize());
    if (size <= 8 || juce::ByteOrder::littleEndianInt (bytes) != 0x21324356u)
        return false;
    const auto length = static_cast<int32_t> (juce::ByteOrder::littleEndianInt (bytes + 4));
    if (length <= 0)
        return false;
    if (! decodesAsUtf8 (bytes + 8, static_cast<size_t> (std::min (size - 8, length))))
        return false;
    auto xml = juce::parseXML (juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8), std::min (size - 8, length)));
    return xml != nullptr && xml->getTagName().equalsIgnoreCase ("Krakel");
}

class Mutator
{
public:
    explicit Mutator (uint32_t seed)
        : rng (seed)
    {
    }

    juce::MemoryBlock next (const std::vector<juce::MemoryBlock>& seeds)
    {
        switch (pick (7))
        {
            case 0:
                return randomBytes();
            case 1:
                return withRandomText();
            case 2:
                return withBrokenUtf8 (seeds[static_cast<size_t> (pick (static_cast<int> (seeds.size())))]);
            default:
                break;
        }
        juce::MemoryBlock block = seeds[static_cast<size_t> (pick (static_cast<int> (seeds.size())))];
        const int mutations = 1 + pick (4);
        for (int m = 0; m < mutations; ++m)
            mutate (block);
        return block;
    }

private:
    std::mt19937 rng;

    int pick (int n) { return static_cast<int> (rng() % static_cast<uint32_t> (n)); }

    juce::MemoryBlock randomBytes()
    {
        juce::MemoryBlock block (static_cast<size_t> (pick (64)));
        for (size_t i = 0; i < block.getSize(); ++i)
            block[i] = static_cast<char> (rng());
        if (block.getSize() >= 4 && pick (2) == 0)
            std::memcpy (block.getData(), "VC2!", 4);
        return block;
    }

    juce::String randomValue()
    {
        static const char* const values[] = { "nan", "-nan", "inf", "-inf", "1e39", "-1e39", "", "abc", "0x10", "5", "-60", "12", "1000", "99.9", "-1e-45", "3.5e2" };
        return values[pick (static_cast<int> (std::size (values)))];
    }

    juce::MemoryBlock withRandomText()
    {
        static const char* const ids[] = { krl::ids::mode, krl::ids::drive, krl::ids::tone, krl::ids::volume, "bogus", "" };
        juce::String xml = "<" + juce::String (pick (3) == 0 ? "KRAKEL" : "Krakel");
        if (pick (2) == 0)
            xml << " learnedInputDb=\"" << randomValue() << "\"";
        if (pick (2) == 0)
            xml << " uiWidth=\"" << randomValue() << "\"";
        xml << ">";
        for (int i = pick (6); i > 0; --i)
            xml << "<" << (pick (5) == 0 ? "OTHER" : "PARAM") << " id=\"" << ids[pick (6)] << "\" value=\"" << randomValue() << "\"/>";
        xml << "</" << (pick (3) == 0 ? "KRAKEL" : "Krakel") << ">";
        return binaryOf (xml);
    }

    // A seed's text with a UTF-8 sequence in it, whole or cut, valid or not, often at the
    // very end of the text (where JUCE 7.0.5's parser reads past the buffer), the length
    // field covering the new text.
    juce::MemoryBlock withBrokenUtf8 (const juce::MemoryBlock& seed)
    {
        static const char* const sequences[] = {
            "\xc3\xa9",
            "\xe2\x82\xac",
            "\xf0\x9f\x8e\xb8",
            "\xf4\x8f\xbf\xbf", // valid: é € guitar U+10FFFF
            "\x80",
            "\xbf",
            "\xc0\xaf",
            "\xc1\xbf",
            "\xe0\x80\xaf",
            "\xed\xa0\x80",
            "\xf4\x90\x80\x80",
            "\xf5\x80\x80\x80",
            "\xf8\x88\x80\x80\x80",
            "\xfe",
            "\xff",
            "\xc3\x28",
            "\xe2\x28\xa1",
        };
        const std::string sequence = sequences[pick (static_cast<int> (std::size (sequences)))];
        const auto cut = pick (3) == 0 ? sequence : sequence.substr (0, static_cast<size_t> (1 + pick (static_cast<int> (sequence.size()))));

        const auto* bytes = static_cast<const char*> (seed.getData());
        std::string text (bytes + 8, seed.getSize() - 9);
        const auto at = pick (2) == 0 ? text.size() : static_cast<size_t> (pick (static_cast<int> (text.size()) + 1));
        text.insert (at, cut);

        juce::MemoryBlock block;
        const auto length = static_cast<int32_t> (text.size());
        block.append ("VC2!", 4);
        block.append (&length, 4);
        block.append (text.data(), text.size());
        if (pick (2) == 0)
            block.append ("", 1);
        return block;
    }

    void mutate (juce::MemoryBlock& block)
    {
        const auto size = block.getSize();
        switch (pick (6))
        {
            case 0: // flip a bit
                if (size > 0)
                    block[static_cast<size_t> (pick (static_cast<int> (size)))] ^= static_cast<char> (1 << pick (8));
                break;
            case 1: // truncate
                block.setSize (size > 0 ? static_cast<size_t> (pick (static_cast<int> (size))) : 0);
                break;
            case 2: // overwrite the length field
                if (size >= 8)
                {
                    const int32_t values[] = { 0, -1, 1, 0x7fffffff, static_cast<int32_t> (size), static_cast<int32_t> (size) - 9, static_cast<int32_t> (rng()) };
                    const auto v = values[pick (7)];
                    std::memcpy (static_cast<char*> (block.getData()) + 4, &v, 4);
                }
                break;
            case 3: // insert random bytes
            {
                const char junk[4] = { static_cast<char> (rng()), '<', '"', static_cast<char> (rng()) };
                block.insert (junk, static_cast<size_t> (1 + pick (4)), size > 0 ? static_cast<size_t> (pick (static_cast<int> (size))) : 0);
                break;
            }
            case 4: // remove a range
                if (size > 1)
                    block.removeSection (static_cast<size_t> (pick (static_cast<int> (size))), static_cast<size_t> (1 + pick (16)));
                break;
            default: // replace a quoted value with a hostile one
            {
                // JUCE's decoder may read past text that is not UTF-8: such text is left.
                const auto* text8 = static_cast<const uint8_t*> (block.getData()) + std::min<size_t> (8, size);
                const auto textSize = size > 9 ? size - 9 : 0;
                if (! decodesAsUtf8 (text8, textSize))
                    break;
                auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (text8), static_cast<int> (textSize));
                const int quote = text.indexOfChar (pick (static_cast<int> (text.length()) + 1), '"');
                if (quote >= 0)
                {
                    const int end = text.indexOfChar (quote + 1, '"');
                    if (end > quote)
                        block = binaryOf (text.replaceSection (quote + 1, end - quote - 1, randomValue()));
                }
                break;
            }
        }
    }
};

TEST (StateFuzz, RandomAndMutatedBlocksNeverCorruptTheProcessor)
{
    std::vector<juce::MemoryBlock> seeds;
    {
        KrakelAudioProcessor source;
        seeds.push_back (stateOf (source));
        source.parameters.state.setProperty (krl::ids::uiWidth, 1100, nullptr);
        source.parameters.getParameter (krl::ids::mode)->setValueNotifyingHost (0.0f);
        seeds.push_back (stateOf (source));
    }

    KrakelAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;

    Mutator mutator (krakeltest::fuzzSeed (20261212));
    int accepted = 0;
    const int iterations = krakeltest::fuzzBlocks (6000);
    for (int i = 0; i < iterations; ++i)
    {
        const auto block = mutator.next (seeds);
        const auto before = stateOf (processor);
        const bool expectAccepted = acceptable (block);

        processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

        if (! expectAccepted)
        {
            ASSERT_EQ (processor.engine.levelLearner.pendingLearnedDb.load(), 1000.0f) << "iteration " << i;
            ASSERT_EQ (stateOf (processor), before) << "iteration " << i;
            continue;
        }
        ++accepted;

        for (int ch = 0; ch < 2; ++ch)
            for (int s = 0; s < 256; ++s)
                buffer.setSample (ch, s, 0.3f * std::sin (0.07f * static_cast<float> (s + i)));
        processor.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int s = 0; s < 256; ++s)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, s))) << "iteration " << i;

        // The state it now saves must itself restore cleanly.
        const auto saved = stateOf (processor);
        ASSERT_TRUE (acceptable (saved)) << "iteration " << i;
    }

    // Both kinds of block were exercised.
    EXPECT_GT (accepted, iterations / 10);
    EXPECT_LT (accepted, iterations - iterations / 10);
}
} // namespace
