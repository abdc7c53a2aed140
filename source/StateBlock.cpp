#include "StateBlock.h"

#include <cfloat>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace krl::state
{
namespace
{
constexpr uint32_t stateMagic = 0x21324356; // "VC2!"

char at (std::string_view text, size_t i) { return i < text.size() ? text[i] : '\0'; }

bool isDigit (char c) { return c >= '0' && c <= '9'; }

// ASCII whitespace as JUCE's XML parser skips it.
bool isSpace (char c) { return c == ' ' || (c >= 9 && c <= 13); }

// The characters JUCE's XML parser takes into tag and attribute names (ASCII only here:
// beyond it JUCE asks the C library, whose answer depends on the locale).
bool isNameChar (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';
}

char lower (char c) { return c >= 'A' && c <= 'Z' ? static_cast<char> (c - 'A' + 'a') : c; }

bool startsWithIgnoringCase (std::string_view text, size_t i, std::string_view prefix)
{
    for (size_t k = 0; k < prefix.size(); ++k)
        if (lower (at (text, i + k)) != prefix[k])
            return false;
    return true;
}

// An entity reference at text[i] == '&' that JUCE's XmlDocument::readEntity consumes exactly
// and turns into one character: &amp; &quot; &apos; &lt; &gt; (any letter case), &#
// with 1 to 12 decimal digits, &#x with 1 to 8 hexadecimal digits. Any other reference is
// refused: JUCE looks it up in a DOCTYPE and, in element content, parses what it expands
// to as elements. Returns the position after it, or 0.
size_t skipReference (std::string_view text, size_t i)
{
    size_t k = i + 1;
    for (std::string_view named : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        if (startsWithIgnoringCase (text, k, named))
            return k + named.size();

    if (at (text, k) != '#')
        return 0;
    ++k;

    const bool hex = at (text, k) == 'x' || at (text, k) == 'X';
    if (hex)
        ++k;
    const size_t first = k;
    const auto isCodeDigit = [hex] (char c)
    { return isDigit (c) || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))); };
    while (isCodeDigit (at (text, k)))
        ++k;
    const size_t digits = k - first;
    if (digits == 0 || digits > (hex ? 8u : 12u) || at (text, k) != ';')
        return 0;
    return k + 1;
}
} // namespace

std::optional<std::string_view> textOfBlock (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return std::nullopt;

    const auto* bytes = static_cast<const uint8_t*> (data);
    const auto littleEndian = [bytes] (int offset)
    {
        return static_cast<uint32_t> (bytes[offset]) | static_cast<uint32_t> (bytes[offset + 1]) << 8
               | static_cast<uint32_t> (bytes[offset + 2]) << 16 | static_cast<uint32_t> (bytes[offset + 3]) << 24;
    };
    if (littleEndian (0) != stateMagic)
        return std::nullopt;

    const auto length = static_cast<int32_t> (littleEndian (4));
    if (length <= 0 || length > sizeInBytes - 8 || static_cast<size_t> (length) > maxTextBytes)
        return std::nullopt;
    return std::string_view (reinterpret_cast<const char*> (bytes + 8), static_cast<size_t> (length));
}

bool isUtf8 (std::string_view text)
{
    for (size_t i = 0; i < text.size();)
    {
        const auto lead = static_cast<uint8_t> (text[i]);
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

        const auto byteAt = [&text] (size_t k)
        { return static_cast<uint8_t> (text[k]); };
        if (text.size() - i <= extra || byteAt (i + 1) < low || byteAt (i + 1) > high)
            return false;
        for (size_t k = 2; k <= extra; ++k)
            if ((byteAt (i + k) & 0xc0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

bool isOneCompleteElement (std::string_view text)
{
    text = text.substr (0, text.find ('\0'));
    const size_t n = text.size();
    size_t i = 0;

    // Moves past the next occurrence of the terminator, searched from 'from'.
    const auto skipPast = [&] (size_t from, std::string_view terminator)
    {
        const auto found = text.find (terminator, from);
        if (found == std::string_view::npos)
            return false;
        i = found + terminator.size();
        return true;
    };
    const auto startsWith = [&] (std::string_view prefix)
    { return i <= n && text.substr (i, prefix.size()) == prefix; };
    const auto skipSpace = [&]
    {
        while (i < n && isSpace (text[i]))
            ++i;
    };
    const auto skipName = [&]
    {
        const size_t start = i;
        while (i < n && isNameChar (text[i]))
            ++i;
        return text.substr (start, i - start);
    };

    // Before the root: whitespace, processing instructions (the XML declaration is one)
    // and comments.
    for (;;)
    {
        skipSpace();
        if (startsWith ("<?"))
        {
            if (! skipPast (i + 2, "?>"))
                return false;
        }
        else if (startsWith ("<!--"))
        {
            if (! skipPast (i + 4, "-->"))
                return false;
        }
        else
            break;
    }

    std::string_view open[maxElementDepth];
    int depth = 0;

    while (at (text, i) == '<')
    {
        // A start tag.
        ++i;
        const auto name = skipName();
        if (name.empty() || depth == maxElementDepth)
            return false;

        bool empty = false;
        for (;;)
        {
            skipSpace();
            const char c = at (text, i);
            if (c == '/')
            {
                if (at (text, i + 1) != '>')
                    return false;
                i += 2;
                empty = true;
                break;
            }
            if (c == '>')
            {
                ++i;
                break;
            }

            // An attribute: name = "value" or 'value'. JUCE decodes a "base64:" one into
            // a block of the size its text names, before anything can look at it.
            const auto attribute = skipName();
            if (attribute.empty() || attribute.substr (0, 7) == "base64:")
                return false;
            skipSpace();
            if (at (text, i) != '=')
                return false;
            ++i;
            skipSpace();
            const char quote = at (text, i);
            if (quote != '"' && quote != '\'')
                return false;
            ++i;
            while (at (text, i) != quote)
            {
                if (i >= n)
                    return false;
                if (text[i] == '&')
                {
                    i = skipReference (text, i);
                    if (i == 0)
                        return false;
                }
                else
                    ++i;
            }
            ++i;
        }

        if (! empty)
            open[depth++] = name;

        // Content up to the next start tag, closing elements on the way.
        while (depth > 0)
        {
            if (i >= n)
                return false;
            const char c = text[i];
            if (c == '&')
            {
                i = skipReference (text, i);
                if (i == 0)
                    return false;
                continue;
            }
            if (c != '<')
            {
                ++i;
                continue;
            }

            if (startsWith ("<!--"))
            {
                if (! skipPast (i + 4, "-->"))
                    return false;
            }
            else if (startsWith ("<![CDATA["))
            {
                if (! skipPast (i + 9, "]]>"))
                    return false;
            }
            else if (startsWith ("</"))
            {
                i += 2;
                if (skipName() != open[depth - 1])
                    return false;
                skipSpace();
                if (at (text, i) != '>')
                    return false;
                ++i;
                --depth;
            }
            else
                break;
        }

        if (depth == 0)
        {
            // The root is complete: only whitespace, comments and processing instructions
            // may follow (JUCE's parser stops at the root's end).
            for (;;)
            {
                skipSpace();
                if (startsWith ("<?"))
                {
                    if (! skipPast (i + 2, "?>"))
                        return false;
                }
                else if (startsWith ("<!--"))
                {
                    if (! skipPast (i + 4, "-->"))
                        return false;
                }
                else
                    return i == n;
            }
        }
    }
    return false;
}

NumberText readNumberText (std::string_view text)
{
    text = text.substr (0, text.find ('\0'));
    size_t i = 0;
    while (isSpace (at (text, i)))
        ++i;
    const auto first = static_cast<unsigned char> (at (text, i));
    if (i < text.size() && (first < 0x20 || first >= 0x7f))
        return NumberText::refused;

    // What JUCE hands to strtod: sign, at most 18 significant digits, exponent.
    constexpr int maxSignificantDigits = 18;
    char buffer[40] = {};
    size_t written = 0;

    const bool negative = at (text, i) == '-';
    if (negative)
        buffer[written++] = '-';
    if (negative || at (text, i) == '+')
        ++i;

    if (startsWithIgnoringCase (text, i, "nan"))
        return NumberText::notANumber;
    if (startsWithIgnoringCase (text, i, "inf"))
        return NumberText::refused;

    int significant = 0, digits = 0, extraExponent = 0;
    bool pointFound = false, leadingZeros = false;
    for (;; ++i)
    {
        const char c = at (text, i);
        if (isDigit (c))
        {
            if (++digits > maxNumberDigits)
                return NumberText::refused;
            if (significant >= maxSignificantDigits)
            {
                if (! pointFound)
                    ++extraExponent;
                continue;
            }
            if (! pointFound && significant == 0 && c == '0')
            {
                leadingZeros = true;
                continue;
            }
            buffer[written++] = c;
            ++significant;
        }
        else if (! pointFound && c == '.')
        {
            buffer[written++] = '.';
            pointFound = true;
        }
        else
            break;
    }

    if (significant == 0 && ! leadingZeros)
        return NumberText::none;

    // The exponent as JUCE adds it up (leading zeros skipped), plus the integer digits
    // beyond the significant ones.
    long exponent = extraExponent;
    const char e = at (text, i);
    if (e == 'e' || e == 'E')
    {
        size_t k = i + 1;
        const bool negativeExponent = at (text, k) == '-';
        if (negativeExponent || at (text, k) == '+')
            ++k;
        long value = 0;
        int exponentDigits = 0;
        for (; isDigit (at (text, k)); ++k)
        {
            if (value == 0 && text[k] == '0')
                continue;
            if (++exponentDigits > maxExponentDigits)
                return NumberText::refused;
            value = value * 10 + (text[k] - '0');
        }
        exponent += negativeExponent ? -value : value;
    }

    // JUCE's own limits, applied before it looks at the digits: below 10^-308 it reads 0,
    // above 10^309 infinity (so "0e400" is infinite to JUCE).
    if (exponent < -308)
        return NumberText::finite;
    if (exponent > 309)
        return NumberText::refused;
    if (significant == 0)
        return NumberText::finite;

    written += static_cast<size_t> (std::snprintf (buffer + written, sizeof (buffer) - written, "e%ld", exponent));
    double value = 0.0;
    const auto [end, error] = std::from_chars (buffer, buffer + written, value);
    if (error == std::errc::result_out_of_range)
        return exponent < 0 ? NumberText::finite : NumberText::refused; // underflow to 0 or overflow
    if (error != std::errc() || end != buffer + written)
        return NumberText::refused;
    return value >= -FLT_MAX && value <= FLT_MAX ? NumberText::finite : NumberText::refused;
}

bool intTextFits (std::string_view text)
{
    text = text.substr (0, text.find ('\0'));
    size_t i = 0;
    while (isSpace (at (text, i)))
        ++i;
    if (at (text, i) == '-' || at (text, i) == '+')
        ++i;
    long value = 0;
    for (; isDigit (at (text, i)); ++i)
    {
        value = value * 10 + (text[i] - '0');
        if (value > 2147483647L)
            return false;
    }
    return true;
}

bool privateDataIsSound (const void* data, std::size_t size)
{
    if (data == nullptr || size == 0 || size > maxPrivateDataBytes)
        return false;

    const auto* bytes = static_cast<const uint8_t*> (data);
    size_t pos = 0;
    const auto remaining = [&]
    { return size - pos; };

    // OutputStream::writeCompressedInt: a byte with the number of bytes that follow (and the
    // sign in its top bit), then the value, little-endian. Counts and sizes are never
    // negative, and JUCE reads them into an int.
    const auto readCount = [&] (uint32_t& count)
    {
        if (remaining() == 0)
            return false;
        const uint8_t head = bytes[pos++];
        if (head > 4 || remaining() < head)
            return false;
        uint32_t value = 0;
        for (uint8_t k = 0; k < head; ++k)
            value |= static_cast<uint32_t> (bytes[pos + k]) << (8 * k);
        pos += head;
        if (value > 0x7fffffffu)
            return false;
        count = value;
        return true;
    };

    // InputStream::readString: UTF-8 up to a zero byte; a tree's type and a property's name
    // must not be empty (JUCE stops reading at an empty one, out of step with the data).
    const auto readName = [&]
    {
        const auto* start = bytes + pos;
        const auto* zero = static_cast<const uint8_t*> (std::memchr (start, 0, remaining()));
        if (zero == nullptr || zero == start)
            return false;
        const auto length = static_cast<size_t> (zero - start);
        if (! isUtf8 (std::string_view (reinterpret_cast<const char*> (start), length)))
            return false;
        pos += length + 1;
        return true;
    };

    enum class Kind
    {
        properties,
        children,
        elements
    };
    struct Frame
    {
        Kind kind;
        uint32_t remaining;
        size_t end; // elements: where the array's bytes end
    };
    Frame stack[maxPrivateDataDepth];
    int depth = 0;
    const auto push = [&] (Frame frame)
    {
        if (depth == maxPrivateDataDepth)
            return false;
        stack[depth++] = frame;
        return true;
    };

    // ValueTree::writeToStream: type, property count, the properties (name, value), child
    // count, the children. A property takes at least 3 bytes, a child tree at least 4.
    const auto beginTree = [&]
    {
        uint32_t properties = 0;
        return readName() && readCount (properties) && properties <= remaining() / 3
               && push ({ Kind::properties, properties, 0 });
    };

    // var::writeToStream: a size (0 for a void value), a type marker, the value.
    const auto readValue = [&]
    {
        uint32_t numBytes = 0;
        if (! readCount (numBytes))
            return false;
        if (numBytes == 0)
            return true;
        if (remaining() == 0)
            return false;
        const uint8_t marker = bytes[pos++];
        const uint32_t payload = numBytes - 1;
        if (payload > remaining())
            return false;

        switch (marker)
        {
            case 1: // int
                if (payload != 4)
                    return false;
                break;
            case 2: // true
            case 3: // false
            case 9: // undefined
                if (payload != 0)
                    return false;
                break;
            case 4: // double
            case 6: // int64
                if (payload != 8)
                    return false;
                break;
            case 5: // string, with its zero byte
                if (! isUtf8 (std::string_view (reinterpret_cast<const char*> (bytes + pos), payload)))
                    return false;
                break;
            case 8: // binary
                break;
            case 7: // array: element count, elements, filling the payload exactly
            {
                const size_t end = pos + payload;
                uint32_t elements = 0;
                if (! readCount (elements) || pos > end || elements > end - pos)
                    return false;
                return push ({ Kind::elements, elements, end });
            }
            default:
                return false;
        }
        pos += payload;
        return true;
    };

    if (! beginTree())
        return false;

    while (depth > 0)
    {
        auto& top = stack[depth - 1];
        if (top.remaining == 0)
        {
            if (top.kind == Kind::properties)
            {
                uint32_t children = 0;
                if (! readCount (children) || children > remaining() / 4)
                    return false;
                top = { Kind::children, children, 0 };
                continue;
            }
            if (top.kind == Kind::elements && pos != top.end)
                return false;
            --depth;
            continue;
        }

        --top.remaining;
        const bool read = top.kind == Kind::properties ? readName() && readValue()
                          : top.kind == Kind::children ? beginTree()
                                                       : readValue();
        if (! read)
            return false;
    }
    return pos == size;
}
} // namespace krl::state

bool krakelPrivateDataIsSound (const void* data, std::size_t size)
{
    return krl::state::privateDataIsSound (data, size);
}
