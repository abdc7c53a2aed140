// Thousands of random and mutated state blocks through setStateInformation: random
// bytes and texts, broken UTF-8, bit flips and cuts, the saved state cut at any length,
// deep nesting, long and huge number texts, XML constructs inserted anywhere; and
// mutated JUCE private data against JUCE's own reader. Built also with AddressSanitizer
// and UndefinedBehaviorSanitizer (KRAKEL_SANITIZE=ON). KRAKEL_FUZZ_SEED and
// KRAKEL_FUZZ_BLOCKS override the seed and the number of blocks.
//
// Whether a block is accepted is judged independently of the processor; a rejected block
// must leave the whole state as it was, an accepted one a processor whose output stays
// finite.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <regex>
#include <string_view>

#include "FuzzSettings.h"
#include "JuceEnvironment.h"
#include "LevelTexts.h"
#include "PluginProcessor.h"
#include "StateBlock.h"
#include "StateHelpers.h"

namespace
{
const auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment());

using krakeltest::binaryOf;
using krakeltest::rawText;
using krakeltest::stateOf;
using krakeltest::textOf;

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

bool isXmlSpace (char c) { return c == ' ' || (c >= 9 && c <= 13); }
bool isNameChar (char c) { return std::isalnum (static_cast<unsigned char> (c)) != 0 || c == '_' || c == '-' || c == ':' || c == '.'; }

// The text's structure, by recursive descent: one element nested at most 8 deep, after
// whitespace, comments and processing instructions, followed by whitespace only; entity
// references only to the five predefined entities and to character codes; no processing
// instruction inside the root.
class Structure
{
public:
    static bool isOneElement (std::string_view text)
    {
        Structure s;
        s.t = text.substr (0, text.find ('\0'));
        for (;;)
        {
            s.skipSpace();
            if (s.skip ("<?", "?>") || s.skip ("<!--", "-->"))
                continue;
            if (s.failed)
                return false;
            break;
        }
        if (! s.element (1))
            return false;
        for (;;)
        {
            s.skipSpace();
            if (s.skip ("<?", "?>") || s.skip ("<!--", "-->"))
                continue;
            return ! s.failed && s.i == s.t.size();
        }
    }

private:
    std::string_view t;
    size_t i = 0;
    bool failed = false;

    bool at (std::string_view prefix) const { return t.substr (std::min (i, t.size())).substr (0, prefix.size()) == prefix; }
    void skipSpace()
    {
        while (i < t.size() && isXmlSpace (t[i]))
            ++i;
    }
    // Skips open…close when the text is at 'open'; sets 'failed' when 'close' is missing.
    bool skip (std::string_view open, std::string_view close)
    {
        if (! at (open))
            return false;
        const auto end = t.find (close, i + open.size());
        if (end == std::string_view::npos)
        {
            failed = true;
            return false;
        }
        i = end + close.size();
        return true;
    }
    std::string_view name()
    {
        const auto start = i;
        while (i < t.size() && isNameChar (t[i]))
            ++i;
        return t.substr (start, i - start);
    }
    bool reference()
    {
        static const std::regex form ("^&(amp|quot|apos|lt|gt);|^&#[0-9]{1,12};|^&#[xX][0-9a-fA-F]{1,8};", std::regex::icase);
        std::match_results<std::string_view::const_iterator> match;
        const auto rest = t.substr (i, 24);
        if (! std::regex_search (rest.begin(), rest.end(), match, form))
            return false;
        i += static_cast<size_t> (match.length (0));
        return true;
    }
    bool element (int depth)
    {
        if (depth > 8 || ! at ("<"))
            return false;
        ++i;
        const auto tag = name();
        if (tag.empty())
            return false;
        for (;;)
        {
            skipSpace();
            if (at ("/>"))
            {
                i += 2;
                return true;
            }
            if (at (">"))
            {
                ++i;
                break;
            }
            const auto attribute = name();
            if (attribute.empty() || attribute.substr (0, 7) == "base64:")
                return false;
            skipSpace();
            if (! at ("="))
                return false;
            ++i;
            skipSpace();
            if (! at ("\"") && ! at ("'"))
                return false;
            const char quote = t[i++];
            while (i < t.size() && t[i] != quote)
                if (t[i] != '&')
                    ++i;
                else if (! reference())
                    return false;
            if (i++ >= t.size())
                return false;
        }
        for (;;)
        {
            if (i >= t.size())
                return false;
            if (at ("</"))
            {
                i += 2;
                if (name() != tag)
                    return false;
                skipSpace();
                if (! at (">"))
                    return false;
                ++i;
                return true;
            }
            if (skip ("<!--", "-->") || skip ("<![CDATA[", "]]>"))
                continue;
            if (failed || at ("<?"))
                return false;
            if (at ("<"))
            {
                if (! element (depth + 1))
                    return false;
            }
            else if (at ("&"))
            {
                if (! reference())
                    return false;
            }
            else
                ++i;
        }
    }
};

// Whether a number text is one JUCE reads as it shows: after ASCII whitespace no control
// character and nothing beyond ASCII (JUCE would read 0, or another locale otherwise);
// its digits at most 1000, its exponent's significant digits at most 9 (JUCE adds them up
// in an int); then, as JUCE itself reads it, no number at all, a finite number within
// float range, or (where allowed) NaN. Read as an int (atoi: a sign, then digits), it
// must stay within int and equal the number read as a double.
bool numberIsReadable (const juce::String& text, bool nanAllowed, bool asInt)
{
    auto p = text.getCharPointer();
    while (*p == ' ' || (*p >= 9 && *p <= 13))
        ++p;
    if (*p != 0 && (*p < 0x20 || *p >= 0x7f))
        return false;
    const auto afterSpace = p;
    if (*p == '-' || *p == '+')
        ++p;
    int digits = 0;
    for (bool point = false;; ++p)
    {
        if (p.isDigit())
            ++digits;
        else if (*p == '.' && ! point)
            point = true;
        else
            break;
    }
    if (digits > 1000)
        return false;
    if (digits > 0 && (*p == 'e' || *p == 'E'))
    {
        ++p;
        if (*p == '-' || *p == '+')
            ++p;
        while (*p == '0')
            ++p;
        int exponentDigits = 0;
        for (; p.isDigit(); ++p)
            ++exponentDigits;
        if (exponentDigits > 9)
            return false;
    }
    const double value = juce::String (afterSpace).getDoubleValue();
    if (asInt)
    {
        auto q = afterSpace;
        if (*q == '-' || *q == '+')
            ++q;
        juce::int64 magnitude = 0;
        for (; q.isDigit() && magnitude <= 2147483647; ++q)
            magnitude = magnitude * 10 + (*q - '0');
        if (magnitude > 2147483647 || static_cast<double> (text.getIntValue()) != value)
            return false;
    }
    if (std::isnan (value))
        return nanAllowed;
    return std::abs (value) <= FLT_MAX;
}

// Whether an element, or one inside it, names an attribute twice.
bool repeatsAnAttribute (const juce::XmlElement& element)
{
    juce::StringArray names;
    for (int i = 0; i < element.getNumAttributes(); ++i)
        if (! names.addIfNotAlreadyThere (element.getAttributeName (i)))
            return true;
    for (const auto* child : element.getChildIterator())
        if (repeatsAnAttribute (*child))
            return true;
    return false;
}

// The block, printable and shortened, for a failure message.
std::string describe (const juce::MemoryBlock& block)
{
    std::string text;
    for (size_t i = 0; i < block.getSize() && text.size() < 600; ++i)
    {
        const auto c = static_cast<unsigned char> (block[i]);
        char escaped[8];
        std::snprintf (escaped, sizeof (escaped), "\\x%02x", c);
        text += c >= 0x20 && c < 0x7f ? std::string (1, static_cast<char> (c)) : std::string (escaped);
    }
    return text + (block.getSize() > 300 ? "… (" + std::to_string (block.getSize()) + " bytes)" : "");
}

// What the restore rules accept, judged independently of the processor.
bool acceptable (const juce::MemoryBlock& block)
{
    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    const auto size = static_cast<int> (block.getSize());
    if (size <= 8 || juce::ByteOrder::littleEndianInt (bytes) != 0x21324356u)
        return false;
    const auto length = static_cast<int32_t> (juce::ByteOrder::littleEndianInt (bytes + 4));
    if (length <= 0 || length > size - 8 || length > 64 * 1024)
        return false;
    if (! decodesAsUtf8 (bytes + 8, static_cast<size_t> (length)))
        return false;
    if (! Structure::isOneElement (std::string_view (reinterpret_cast<const char*> (bytes + 8), static_cast<size_t> (length))))
        return false;
    auto xml = juce::parseXML (juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8), length));
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("Krakel") || repeatsAnAttribute (*xml))
        return false;

    const auto tree = juce::ValueTree::fromXml (*xml);
    const auto readable = [] (const juce::ValueTree& t, const char* name, bool nanAllowed, bool asInt)
    { return ! t.hasProperty (name) || numberIsReadable (t.getProperty (name).toString(), nanAllowed, asInt); };
    if (! readable (tree, "learnedInputDb", false, false) || ! readable (tree, "uiWidth", false, true))
        return false;
    for (const auto& child : tree)
        if (! readable (child, "value", true, false))
            return false;
    return true;
}

// The level an accepted block hands over, judged independently of the processor: its
// "learnedInputDb" as JUCE reads it, held within the learner's span of −96…+4 dB, as a
// float; nothing when it has none.
std::optional<float> levelHandedOver (const juce::MemoryBlock& block)
{
    const auto length = static_cast<int> (juce::ByteOrder::littleEndianInt (static_cast<const uint8_t*> (block.getData()) + 4));
    const auto xml = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, length));
    if (xml == nullptr || ! xml->hasAttribute (krl::ids::learnedInputDb))
        return std::nullopt;
    return static_cast<float> (std::clamp (xml->getDoubleAttribute (krl::ids::learnedInputDb), -96.0, 4.0));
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
        const auto& seed = seeds[static_cast<size_t> (pick (static_cast<int> (seeds.size())))];
        switch (pick (12))
        {
            case 0:
                return randomBytes();
            case 1:
                return withRandomText();
            case 2:
                return withBrokenUtf8 (seed);
            case 3:
                return cut (seed);
            case 4:
                return nested();
            case 5:
            case 6:
                return withNumberText (seed);
            case 7:
                return withMarkup (seed);
            default:
                break;
        }
        juce::MemoryBlock block = seed;
        const int mutations = 1 + pick (4);
        for (int m = 0; m < mutations; ++m)
            mutate (block);
        return block;
    }

    // JUCE's private data: as JUCE writes it for random trees, then often damaged.
    std::string privateData()
    {
        juce::MemoryOutputStream out;
        randomTree (0).writeToStream (out);
        std::string bytes (static_cast<const char*> (out.getData()), out.getDataSize());
        for (int m = pick (3); m > 0 && ! bytes.empty(); --m)
        {
            const auto at = static_cast<size_t> (pick (static_cast<int> (bytes.size())));
            switch (pick (5))
            {
                case 0:
                    bytes[at] = static_cast<char> (bytes[at] ^ (1 << pick (8)));
                    break;
                case 1:
                    bytes[at] = static_cast<char> (pick (2) == 0 ? rng() : 0x84u);
                    break;
                case 2:
                    bytes.resize (at);
                    break;
                case 3:
                    bytes.insert (at, 1 + static_cast<size_t> (pick (4)), static_cast<char> (rng()));
                    break;
                default:
                {
                    const char big[] = { 4, -1, -1, -1, 0x7f };
                    bytes.insert (at, big, sizeof (big));
                    break;
                }
            }
        }
        return bytes;
    }

private:
    std::mt19937 rng;

    int pick (int n) { return static_cast<int> (rng() % static_cast<uint32_t> (n)); }

    // A saved block cut at any length, its length field as saved or matching the cut.
    juce::MemoryBlock cut (const juce::MemoryBlock& seed)
    {
        const auto length = static_cast<size_t> (pick (static_cast<int> (seed.getSize()) + 1));
        if (pick (2) == 0 || length < 9)
            return juce::MemoryBlock (seed.getData(), length);
        return rawText (textOf (seed).substr (0, length - 9), pick (2) == 0);
    }

    // Elements nested from 1 to 32768 deep, closed or not.
    juce::MemoryBlock nested()
    {
        const int depth = pick (3) == 0 ? 1 + pick (12) : 1 << pick (16);
        std::string text = "<Krakel learnedInputDb=\"-3\"><PARAM id=\"tone\" value=\"3\"/>";
        for (int i = 1; i < depth; ++i)
            text += pick (8) == 0 ? "<b x='1'>" : "<a>";
        if (pick (4) != 0)
            for (int i = 1; i < depth; ++i)
                text += pick (8) == 0 ? "</b>" : "</a>";
        text += "</Krakel>";
        return rawText (text);
    }

    // A number text of every kind: blanks, sign, leading zeros, many digits, a point,
    // exponents with leading zeros and up to 12 significant digits, NaN and infinity,
    // written as character references now and then.
    std::string numberText()
    {
        static const char* const blanks[] = { "", " ", "\t\n", "\xe3\x80\x80", "\x1c" };
        static const char* const words[] = { "nan", "-NaN", "inf", "-Infinity", "loud", "", "-", "." };
        std::string text = blanks[pick (5)];
        if (pick (8) == 0)
            return text + words[pick (8)];
        if (pick (3) == 0)
            text += pick (2) == 0 ? "-" : "+";
        const auto digits = [this] (int count)
        {
            std::string d;
            for (int i = 0; i < count; ++i)
                d += static_cast<char> ('0' + pick (10));
            return d;
        };
        const int lengths[] = { 0, 1, 3, 17, 20, 40, 400, 1000, 1001 };
        text += std::string (static_cast<size_t> (pick (3) == 0 ? pick (30) : 0), '0');
        text += digits (std::max (0, lengths[pick (9)] + pick (3) - 1));
        if (pick (2) == 0)
            text += "." + digits (pick (4) == 0 ? lengths[pick (9)] : pick (8));
        if (pick (2) == 0)
        {
            text += pick (2) == 0 ? "e" : "E";
            if (pick (2) == 0)
                text += pick (2) == 0 ? "-" : "+";
            text += std::string (static_cast<size_t> (pick (3) == 0 ? pick (20) : 0), '0');
            text += std::to_string (1 + pick (9)) + digits (pick (12));
        }
        if (pick (10) == 0 && ! text.empty())
        {
            // One character as a character reference.
            const auto at = static_cast<size_t> (pick (static_cast<int> (text.size())));
            if (static_cast<unsigned char> (text[at]) < 0x80)
                text.replace (at, 1, "&#" + std::to_string (static_cast<int> (text[at])) + ";");
        }
        return text;
    }

    // A learned level at the ends of the learner's span, beyond them, or at the float
    // limits; now and then one a little beyond an end, at random.
    std::string levelText()
    {
        if (pick (3) != 0)
            return krakeltest::levelTextsAtTheLimits[static_cast<size_t> (pick (static_cast<int> (krakeltest::levelTextsAtTheLimits.size())))];
        const double beyond = (1 + pick (9)) * std::pow (10.0, -pick (9));
        char text[40];
        std::snprintf (text, sizeof (text), "%.9g", pick (2) == 0 ? -96.0 - beyond : 4.0 + beyond);
        return text;
    }

    // A seed with a number text for "learnedInputDb", "uiWidth" or a parameter's value;
    // now and then the attribute with that text is added after the one there, twice named.
    juce::MemoryBlock withNumberText (const juce::MemoryBlock& seed)
    {
        auto text = textOf (seed);
        static const char* const names[] = { "learnedInputDb=\"", "uiWidth=\"", "value=\"" };
        const std::string name = names[pick (3)];
        auto at = text.find (name);
        if (name == "uiWidth=\"" && at == std::string::npos)
        {
            text.insert (text.find ("<Krakel") + 7, " uiWidth=\"900\"");
            at = text.find (name);
        }
        for (int skip = pick (4); skip > 0 && text.find (name, at + 1) != std::string::npos; --skip)
            at = text.find (name, at + 1);
        const auto start = at + name.size();
        if (pick (8) == 0)
            text.insert (text.find ('"', start) + 1, " " + name + numberText() + "\"");
        else
            text.replace (start, text.find ('"', start) - start, name == "learnedInputDb=\"" && pick (2) == 0 ? levelText() : numberText());
        return rawText (text);
    }

    // A seed with an XML construct, whole or broken, inserted anywhere.
    juce::MemoryBlock withMarkup (const juce::MemoryBlock& seed)
    {
        static const char* const pieces[] = { "<?x?>", "<?x", "<!-- c -->", "<!--", "-->", "<![CDATA[<a>]]>", "<![CDATA[", "&lt;", "&#60;", "&#x3C;", "&bogus;", "&#;",
                                              "&", "<a>", "</a>", "<a/>", "</Krakel>", "<Krakel>", "/>", ">", "<", "'", "\"", " ", "=", "<!DOCTYPE x>", "NUL" };
        auto text = textOf (seed);
        for (int n = 1 + pick (2); n > 0; --n)
        {
            const std::string piece = pieces[pick (static_cast<int> (std::size (pieces)))];
            text.insert (static_cast<size_t> (pick (static_cast<int> (text.size()) + 1)), piece == "NUL" ? std::string (1, '\0') : piece);
        }
        return rawText (text);
    }

    juce::var randomValue (int depth)
    {
        switch (pick (depth < 3 ? 8 : 7))
        {
            case 0:
                return pick (2) == 0;
            case 1:
                return static_cast<int> (rng());
            case 2:
                return static_cast<juce::int64> (rng()) << 20;
            case 3:
                return static_cast<double> (rng()) / 7.0;
            case 4:
                return juce::String::repeatedString ("ab\xc3\xa9", pick (4));
            case 5:
                return juce::MemoryBlock (static_cast<size_t> (pick (5)), true);
            case 6:
                return {};
            default:
            {
                juce::var array;
                for (int i = pick (4); i > 0; --i)
                    array.append (randomValue (depth + 1));
                return array;
            }
        }
    }

    juce::ValueTree randomTree (int depth)
    {
        juce::ValueTree tree (depth == 0 ? "JUCEPrivateData" : "t" + juce::String (depth));
        tree.setProperty ("Bypass", pick (2) == 0, nullptr);
        for (int i = pick (3); i > 0; --i)
            tree.setProperty ("p" + juce::String (i), randomValue (1), nullptr);
        for (int i = depth < 9 && pick (3) == 0 ? 1 + pick (2) : 0; i > 0; --i)
            tree.appendChild (randomTree (depth + 1), nullptr);
        return tree;
    }

    juce::MemoryBlock randomBytes()
    {
        juce::MemoryBlock block (static_cast<size_t> (pick (64)));
        for (size_t i = 0; i < block.getSize(); ++i)
            block[i] = static_cast<char> (rng());
        if (block.getSize() >= 4 && pick (2) == 0)
            std::memcpy (block.getData(), krakeltest::stateMagic, 4);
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
            xml << " learnedInputDb=\"" << (pick (2) == 0 ? juce::String (levelText()) : randomValue()) << "\"";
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

        return rawText (text, pick (2) == 0);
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

    KrakelAudioProcessor reopened;

    // Every accepted block sets the editor width (to its "uiWidth" or to none), so this
    // one tells whether the processor took a block.
    constexpr int untouchedWidth = 1234567;

    Mutator mutator (krakeltest::fuzzSeed (20261212));
    int accepted = 0;
    const int iterations = krakeltest::fuzzBlocks (6000);
    for (int i = 0; i < iterations; ++i)
    {
        const auto block = mutator.next (seeds);
        processor.editorWidth.store (untouchedWidth);
        const auto before = stateOf (processor);
        const bool expectAccepted = acceptable (block);

        processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

        ASSERT_EQ (processor.editorWidth.load() != untouchedWidth, expectAccepted) << "iteration " << i << ": " << describe (block);
        if (! expectAccepted)
        {
            ASSERT_EQ (processor.engine.levelLearner.pendingLearnedDb.load(), 1000.0f) << "iteration " << i;
            ASSERT_EQ (stateOf (processor), before) << "iteration " << i;
            continue;
        }
        ++accepted;

        // A level handed over is what the instance uses and saves, before the audio takes
        // it over and after (one block of playing cannot move it out of its bin). The save
        // writes the float's value with 16 significant digits, which reads back as that
        // float.
        const auto level = levelHandedOver (block);
        const auto savedLevel = [&processor]
        { return static_cast<float> (krakeltest::xmlOf (stateOf (processor))->getDoubleAttribute (krl::ids::learnedInputDb)); };
        if (level)
        {
            ASSERT_EQ (savedLevel(), *level) << "iteration " << i << ": " << describe (block) << "\nsaved: " << textOf (stateOf (processor));
        }

        for (int ch = 0; ch < 2; ++ch)
            for (int s = 0; s < 256; ++s)
                buffer.setSample (ch, s, 0.3f * std::sin (0.07f * static_cast<float> (s + i)));
        processor.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int s = 0; s < 256; ++s)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, s))) << "iteration " << i;
        if (level)
        {
            ASSERT_EQ (savedLevel(), *level) << "iteration " << i << ": " << describe (block) << "\nsaved: " << textOf (stateOf (processor));
        }

        // The state it now saves must itself restore cleanly, in another instance, to the
        // same parameters, width and learned level. (One instance serves every block: each
        // save holds every parameter, the level and the width or its absence, so nothing
        // of an earlier block stays.)
        const auto saved = stateOf (processor);
        ASSERT_TRUE (acceptable (saved)) << "iteration " << i;
        krakeltest::restore (reopened, saved);
        const auto savedAgain = krakeltest::xmlOf (stateOf (reopened));
        const auto savedFirst = krakeltest::xmlOf (saved);
        for (const char* id : { krl::ids::mode, krl::ids::drive, krl::ids::tone, krl::ids::volume })
            ASSERT_EQ (reopened.parameters.getRawParameterValue (id)->load(), processor.parameters.getRawParameterValue (id)->load())
                << id << ", iteration " << i << ": " << describe (block);
        ASSERT_EQ (reopened.editorWidth.load(), processor.editorWidth.load()) << "iteration " << i;
        ASSERT_EQ (savedAgain->getStringAttribute (krl::ids::uiWidth), savedFirst->getStringAttribute (krl::ids::uiWidth)) << "iteration " << i;
        ASSERT_EQ (savedAgain->getDoubleAttribute (krl::ids::learnedInputDb), savedFirst->getDoubleAttribute (krl::ids::learnedInputDb)) << "iteration " << i;
    }

    // Both kinds of block were exercised.
    EXPECT_GT (accepted, iterations / 10);
    EXPECT_LT (accepted, iterations - iterations / 10);
}

// Random trees as JUCE writes them, often damaged: what the check passes, JUCE's reader
// reads to its exact end (the check sees the data as JUCE does), under the sanitizers
// without a finding; what JUCE itself writes always passes.
TEST (StateFuzz, PrivateDataTheCheckPassesIsReadAsItSaw)
{
    Mutator mutator (krakeltest::fuzzSeed (20261213));
    int passed = 0, intact = 0;
    const int iterations = krakeltest::fuzzBlocks (6000);
    for (int i = 0; i < iterations; ++i)
    {
        const auto data = mutator.privateData();
        if (! krl::state::privateDataIsSound (data.data(), data.size()))
            continue;
        ++passed;
        juce::MemoryInputStream in (data.data(), data.size(), false);
        const auto tree = juce::ValueTree::readFromStream (in);
        ASSERT_EQ (static_cast<size_t> (in.getPosition()), data.size()) << "iteration " << i;
        ASSERT_TRUE (tree.isValid()) << "iteration " << i;

        juce::MemoryOutputStream again;
        tree.writeToStream (again);
        intact += again.getDataSize() == data.size() && std::memcmp (again.getData(), data.data(), data.size()) == 0;
    }
    EXPECT_GT (passed, iterations / 4);
    EXPECT_GT (intact, iterations / 10);
}
} // namespace
