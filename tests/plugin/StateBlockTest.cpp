// The checks a stored state passes before JUCE reads it, against what JUCE itself writes
// and reads.

#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <string_view>

#include "JuceEnvironment.h"
#include "PrivateData.h"
#include "StateBlock.h"

#include <juce_data_structures/juce_data_structures.h>

namespace
{
using krl::state::NumberText;

std::string bytesOf (const juce::MemoryOutputStream& out) { return std::string (static_cast<const char*> (out.getData()), out.getDataSize()); }

// JUCE's private data reader, as the VST3 client calls it: how far it reads.
size_t bytesJuceReads (const std::string& data)
{
    juce::MemoryInputStream in (data.data(), data.size(), false);
    juce::ValueTree::readFromStream (in);
    return static_cast<size_t> (in.getPosition());
}

TEST (StateBlock, PrivateDataAsJuceWritesItPasses)
{
    // Every kind of value, trees and arrays nested to the limit.
    juce::ValueTree root ("JUCEPrivateData");
    root.setProperty ("Bypass", true, nullptr);
    root.setProperty ("int", 42, nullptr);
    root.setProperty ("int64", (juce::int64)1 << 40, nullptr);
    root.setProperty ("double", 0.5, nullptr);
    root.setProperty ("false", false, nullptr);
    root.setProperty ("string", "caf\xc3\xa9", nullptr);
    root.setProperty ("empty string", juce::String(), nullptr);
    root.setProperty ("binary", juce::MemoryBlock ("\x00\xff", 2), nullptr);
    root.setProperty ("void", juce::var(), nullptr);
    root.setProperty ("undefined", juce::var::undefined(), nullptr);
    juce::var array;
    array.append (1);
    array.append ("two");
    juce::var inner;
    inner.append (3.0);
    array.append (inner);
    root.setProperty ("array", array, nullptr);
    auto parent = root;
    for (int level = 1; level < krl::state::maxPrivateDataDepth; ++level)
    {
        juce::ValueTree child ("level" + juce::String (level));
        child.setProperty ("n", level, nullptr);
        parent.appendChild (child, nullptr);
        parent = child;
    }

    for (const auto& tree : { root, juce::ValueTree ("JUCEPrivateData") })
    {
        juce::MemoryOutputStream out;
        tree.writeToStream (out);
        const auto data = bytesOf (out);
        EXPECT_TRUE (krl::state::privateDataIsSound (data.data(), data.size()));
        EXPECT_EQ (bytesJuceReads (data), data.size());
    }

    const auto sound = krakeltest::privateData (true);
    EXPECT_TRUE (krl::state::privateDataIsSound (sound.data(), sound.size()));

    // One level more is refused.
    juce::ValueTree deeper ("deeper");
    parent.appendChild (deeper, nullptr);
    juce::MemoryOutputStream out;
    root.writeToStream (out);
    EXPECT_FALSE (krl::state::privateDataIsSound (out.getData(), out.getDataSize()));
}

TEST (StateBlock, DamagedPrivateDataIsRefused)
{
    for (const auto& row : krakeltest::damagedPrivateData())
        EXPECT_FALSE (krl::state::privateDataIsSound (row.bytes.data(), row.bytes.size())) << row.what;
    EXPECT_FALSE (krl::state::privateDataIsSound (nullptr, 0));
}

// The verdicts at the edges of each rule. JUCE reads every text judged finite as a finite
// float, and reads the text Krakel writes for any float.
TEST (StateBlock, NumberTexts)
{
    const std::string thousandDigits = "0." + std::string (998, '0') + "1";
    const std::pair<std::string, NumberText> rows[] = {
        { "", NumberText::none },
        { "loud", NumberText::none },
        { "-", NumberText::none },
        { ".", NumberText::none },
        { "+-5", NumberText::none },
        { "e5", NumberText::none },
        { "n", NumberText::none },
        { "infinite", NumberText::refused },
        { "nan", NumberText::notANumber },
        { " -NaN", NumberText::notANumber },
        { "+nAn(1)", NumberText::notANumber },
        { "inf", NumberText::refused },
        { "-Inf", NumberText::refused },
        { "0", NumberText::finite },
        { "-0.0", NumberText::finite },
        { ".5", NumberText::finite },
        { "5.", NumberText::finite },
        { " \t\n-14.0", NumberText::finite },
        { "\xe3\x80\x80"
          "1e9999999999",
          NumberText::refused }, // an ideographic space first
        { "12 dB", NumberText::finite },
        // After ASCII whitespace a control character or one beyond ASCII: JUCE reads 0
        // where the text shows a number, or depends on the locale.
        { "\xc2\xa0" "5", NumberText::refused }, // a no-break space
        { " \xc2\xa0-14.0", NumberText::refused },
        { "\x1c" "5", NumberText::refused },
        { "\x7f" "5", NumberText::refused },
        { "\xc3\xa9", NumberText::refused },
        { " \t+5", NumberText::finite },
        { "3.4028234663852886e38", NumberText::finite },
        { "-3.4028234663852886e38", NumberText::finite },
        { "3.4028236e38", NumberText::refused },
        { "340282346638528859811704183484516925440", NumberText::finite },
        { "340282346638528859811704183484516925440.1", NumberText::finite },
        { "340282356779733661637539395458142568448", NumberText::refused },
        // Halfway between FLT_MAX and the next double lies 3.402823466385288787e38: JUCE
        // reads 18 significant digits and drops the rest.
        { "3.40282346638528879e38", NumberText::refused },
        { "3.402823466385288789e38", NumberText::finite },
        { "1e39", NumberText::refused },
        { "1e-45", NumberText::finite },
        { "1e-400", NumberText::finite },
        { "1e-308", NumberText::finite },
        { "1e-309", NumberText::finite },
        { "1e309", NumberText::refused },
        { "1e310", NumberText::refused },
        { "1e999999999", NumberText::refused },
        { "1e-999999999", NumberText::finite },
        { "1e0000000000000000000000000005", NumberText::finite },
        { "1e1000000000", NumberText::refused },
        { "1e-1000000000", NumberText::refused },
        { "0e1000000000", NumberText::refused },
        { "0e999999999", NumberText::refused }, // JUCE's reader: infinity
        { "0e309", NumberText::finite },
        { "-0.0e-999999999", NumberText::finite },
        { "1e", NumberText::finite },
        { "1e+", NumberText::finite },
        { "1E-5", NumberText::finite },
        { thousandDigits, NumberText::finite },
        { "0" + thousandDigits, NumberText::refused },
        { std::string (1000, '0'), NumberText::finite },
        { std::string (1000, '9'), NumberText::refused },
    };
    for (const auto& [text, verdict] : rows)
    {
        EXPECT_EQ (krl::state::readNumberText (text), verdict) << text;
        if (verdict == NumberText::finite)
        {
            EXPECT_LE (std::abs (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())).getDoubleValue()), FLT_MAX) << text;
        }
    }

    // Krakel's values lie in small ranges; JUCE prints 15 digits, so it would print FLT_MAX
    // rounded up, beyond float range.
    for (const float value : { 0.0f, -14.0f, 5.0f, -7.5f, 12.0f, -60.0f, -96.0f, 3e38f, FLT_MIN, 1e-45f, 0.1f, 1234567.0f })
    {
        const auto text = juce::var (static_cast<double> (value)).toString();
        EXPECT_EQ (krl::state::readNumberText (text.toRawUTF8()), NumberText::finite) << text;
    }
}

TEST (StateBlock, IntegerTexts)
{
    const std::pair<const char*, bool> rows[] = {
        { "1200", true },
        { "-2147483647", true },
        { "2147483647", true },
        { "00000000000002147483647", true },
        { "2147483648", false },
        { "-2147483648", false },
        { " 99999999999", false },
        { "1e9", true },
        { "wide", true },
        { "+2147483648", false }, // JUCE's atoi reads the sign
    };
    for (const auto& [text, fits] : rows)
        EXPECT_EQ (krl::state::intTextFits (text), fits) << text;
}

// A text cut inside a character is refused even when the character's missing bytes follow
// in memory: the check must not read past the text it was given.
TEST (StateBlock, Utf8TextsCutInsideACharacter)
{
    const struct
    {
        std::string_view buffer;
        size_t length; // the part of buffer given as the text
        bool utf8;
    } rows[] = {
        { "abc\xc3\xa9", 5, true },
        { "abc\xc3\xa9", 4, false },
        { "\xc3\xa9", 1, false },
        { "abc\xe2\x82\xac", 6, true },
        { "abc\xe2\x82\xac", 5, false },
        { "abc\xe2\x82\xac", 4, false },
        { "\xe2\x82\xac", 2, false },
        { "abc\xf0\x9f\x8e\xb8", 7, true },
        { "abc\xf0\x9f\x8e\xb8", 6, false },
        { "abc\xf0\x9f\x8e\xb8", 5, false },
        { "abc\xf0\x9f\x8e\xb8", 4, false },
        { "\xf0\x9f\x8e\xb8", 3, false },
        { "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb8", 9, true },
        { "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb8", 8, false },
    };
    for (const auto& row : rows)
    {
        ASSERT_LE (row.length, row.buffer.size());
        const auto text = row.buffer.substr (0, row.length);
        EXPECT_EQ (krl::state::isUtf8 (text), row.utf8) << testing::PrintToString (std::string (row.buffer)) << " cut to " << row.length;
    }
}
} // namespace
