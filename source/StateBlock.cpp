#include "StateBlock.h"

#include <algorithm>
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
size_t endOfReference (std::string_view text, size_t i)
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

namespace
{
// A position in a text, with the small steps the element check takes.
class TextReader
{
public:
    explicit TextReader (std::string_view textToRead)
        : text (textToRead)
    {
    }

    bool atEnd() const { return pos >= text.size(); }
    char next() const { return at (text, pos); }
    char after (size_t ahead) const { return at (text, pos + ahead); }
    bool startsWith (std::string_view prefix) const { return text.substr (std::min (pos, text.size()), prefix.size()) == prefix; }
    void advance (size_t count = 1) { pos += count; }

    void skipSpace()
    {
        while (isSpace (next()))
            ++pos;
    }

    std::string_view readName()
    {
        const size_t start = pos;
        while (isNameChar (next()))
            ++pos;
        return text.substr (start, pos - start);
    }

    // Moves past 'open', then past the next 'close'; false when there is none.
    bool skipSection (std::string_view open, std::string_view close)
    {
        const auto found = text.find (close, pos + open.size());
        if (found == std::string_view::npos)
            return false;
        pos = found + close.size();
        return true;
    }

    // Moves past an entity reference at '&' (endOfReference); false when it is refused.
    bool skipReference()
    {
        pos = endOfReference (text, pos);
        return pos != 0;
    }

private:
    std::string_view text;
    size_t pos = 0;
};

// The element check: one construct of the text per function.
class ElementChecker
{
public:
    explicit ElementChecker (std::string_view text)
        : in (text)
    {
    }

    bool check()
    {
        if (! skipMisc())
            return false;
        while (in.next() == '<')
        {
            if (! readStartTag() || ! readContent())
                return false;
            if (depth == 0)
                return skipMisc() && in.atEnd();
        }
        return false;
    }

private:
    TextReader in;
    std::string_view open[maxElementDepth];
    int depth = 0;

    // Whitespace, processing instructions (the XML declaration is one) and comments, as
    // they may stand before and after the root.
    bool skipMisc()
    {
        for (;;)
        {
            in.skipSpace();
            if (in.startsWith ("<?"))
            {
                if (! in.skipSection ("<?", "?>"))
                    return false;
            }
            else if (in.startsWith ("<!--"))
            {
                if (! in.skipSection ("<!--", "-->"))
                    return false;
            }
            else
                return true;
        }
    }

    // A start tag at '<' with its attributes; an element that is not empty is opened.
    bool readStartTag()
    {
        in.advance();
        const auto name = in.readName();
        if (name.empty() || depth == maxElementDepth)
            return false;
        for (;;)
        {
            in.skipSpace();
            if (in.next() == '/')
            {
                if (in.after (1) != '>')
                    return false;
                in.advance (2);
                return true;
            }
            if (in.next() == '>')
            {
                in.advance();
                open[depth++] = name;
                return true;
            }
            if (! readAttribute())
                return false;
        }
    }

    // name = "value" or 'value'. JUCE decodes a "base64:" attribute into a block of the
    // size its text names, before anything can look at it.
    bool readAttribute()
    {
        const auto name = in.readName();
        if (name.empty() || name.substr (0, 7) == "base64:")
            return false;
        in.skipSpace();
        if (in.next() != '=')
            return false;
        in.advance();
        in.skipSpace();
        return readQuoted();
    }

    bool readQuoted()
    {
        const char quote = in.next();
        if (quote != '"' && quote != '\'')
            return false;
        in.advance();
        while (in.next() != quote)
        {
            if (in.atEnd())
                return false;
            if (in.next() == '&')
            {
                if (! in.skipReference())
                    return false;
            }
            else
                in.advance();
        }
        in.advance();
        return true;
    }

    // Content up to the next start tag, closing elements on the way.
    bool readContent()
    {
        while (depth > 0)
        {
            if (in.atEnd())
                return false;
            const char c = in.next();
            if (c == '&')
            {
                if (! in.skipReference())
                    return false;
            }
            else if (c != '<')
                in.advance();
            else if (in.startsWith ("<!--"))
            {
                if (! in.skipSection ("<!--", "-->"))
                    return false;
            }
            else if (in.startsWith ("<![CDATA["))
            {
                if (! in.skipSection ("<![CDATA[", "]]>"))
                    return false;
            }
            else if (in.startsWith ("</"))
            {
                if (! readEndTag())
                    return false;
            }
            else
                return true;
        }
        return true;
    }

    // An end tag, which must close the innermost open element.
    bool readEndTag()
    {
        in.advance (2);
        if (in.readName() != open[depth - 1])
            return false;
        in.skipSpace();
        if (in.next() != '>')
            return false;
        in.advance();
        --depth;
        return true;
    }
};
} // namespace

bool isOneCompleteElement (std::string_view text)
{
    return ElementChecker (text.substr (0, text.find ('\0'))).check();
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

namespace
{
// A position in JUCE's private data, reading the pieces its writers produce.
class ByteReader
{
public:
    ByteReader (const uint8_t* dataToRead, size_t sizeInBytes)
        : bytes (dataToRead), size (sizeInBytes)
    {
    }

    size_t position() const { return pos; }
    size_t remaining() const { return size - pos; }

    bool readByte (uint8_t& byte)
    {
        if (remaining() == 0)
            return false;
        byte = bytes[pos++];
        return true;
    }

    // OutputStream::writeCompressedInt: a byte with the number of bytes that follow (and
    // the sign in its top bit), then the value, little-endian. Counts and sizes are never
    // negative, and JUCE reads them into an int.
    bool readCount (uint32_t& count)
    {
        uint8_t head = 0;
        if (! readByte (head) || head > 4 || remaining() < head)
            return false;
        uint32_t value = 0;
        for (uint8_t k = 0; k < head; ++k)
            value |= static_cast<uint32_t> (bytes[pos + k]) << (8 * k);
        pos += head;
        if (value > 0x7fffffffu)
            return false;
        count = value;
        return true;
    }

    // InputStream::readString: UTF-8 up to a zero byte. A tree's type and a property's
    // name must not be empty (JUCE stops reading at an empty one, out of step with the
    // data).
    bool readName()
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
    }

    // The next 'count' bytes as text, without moving.
    std::string_view peekText (size_t count) const { return std::string_view (reinterpret_cast<const char*> (bytes + pos), count); }

    void skip (size_t count) { pos += count; }

private:
    const uint8_t* bytes;
    size_t size;
    size_t pos = 0;
};

// The private-data check: a tree as ValueTree::writeToStream writes it, walked without
// recursion through a stack of the lists still open.
class PrivateDataChecker
{
public:
    PrivateDataChecker (const uint8_t* data, size_t size)
        : in (data, size)
    {
    }

    bool check()
    {
        if (! beginTree())
            return false;
        while (depth > 0)
            if (! step())
                return false;
        return in.remaining() == 0;
    }

private:
    enum class Kind
    {
        properties,
        children,
        elements
    };
    struct List
    {
        Kind kind;
        uint32_t remaining;
        size_t end; // elements: where the array's bytes end
    };

    ByteReader in;
    List open[maxPrivateDataDepth];
    int depth = 0;

    bool push (List list)
    {
        if (depth == maxPrivateDataDepth)
            return false;
        open[depth++] = list;
        return true;
    }

    // One item of the innermost open list, or the end of that list.
    bool step()
    {
        auto& top = open[depth - 1];
        if (top.remaining == 0)
            return endList (top);
        --top.remaining;
        switch (top.kind)
        {
            case Kind::properties:
                return in.readName() && readValue();
            case Kind::children:
                return beginTree();
            case Kind::elements:
                return readValue();
        }
        return false;
    }

    // A tree's properties are followed by its children; an array must fill its bytes.
    bool endList (List& list)
    {
        if (list.kind == Kind::properties)
        {
            // A child tree takes at least 4 bytes.
            uint32_t children = 0;
            if (! in.readCount (children) || children > in.remaining() / 4)
                return false;
            list = { Kind::children, children, 0 };
            return true;
        }
        if (list.kind == Kind::elements && in.position() != list.end)
            return false;
        --depth;
        return true;
    }

    // ValueTree::writeToStream: type, property count, the properties (name, value), child
    // count, the children. A property takes at least 3 bytes.
    bool beginTree()
    {
        uint32_t properties = 0;
        return in.readName() && in.readCount (properties) && properties <= in.remaining() / 3
               && push ({ Kind::properties, properties, 0 });
    }

    // var::writeToStream: a size (0 for a void value), a type marker, the value.
    bool readValue()
    {
        uint32_t numBytes = 0;
        if (! in.readCount (numBytes))
            return false;
        if (numBytes == 0)
            return true;
        uint8_t marker = 0;
        if (! in.readByte (marker))
            return false;
        const uint32_t payload = numBytes - 1;
        if (payload > in.remaining())
            return false;
        if (marker == 7)
            return beginArray (payload);
        if (! payloadFits (marker, payload))
            return false;
        in.skip (payload);
        return true;
    }

    // Whether a value of the marker's type may have that payload.
    bool payloadFits (uint8_t marker, uint32_t payload) const
    {
        switch (marker)
        {
            case 1: // int
                return payload == 4;
            case 2: // true
            case 3: // false
            case 9: // undefined
                return payload == 0;
            case 4: // double
            case 6: // int64
                return payload == 8;
            case 5: // string, with its zero byte
                return isUtf8 (in.peekText (payload));
            case 8: // binary
                return true;
            default:
                return false;
        }
    }

    // An array: element count, then the elements, filling the payload exactly.
    bool beginArray (uint32_t payload)
    {
        const size_t end = in.position() + payload;
        uint32_t elements = 0;
        if (! in.readCount (elements) || in.position() > end || elements > end - in.position())
            return false;
        return push ({ Kind::elements, elements, end });
    }
};
} // namespace

bool privateDataIsSound (const void* data, std::size_t size)
{
    if (data == nullptr || size == 0 || size > maxPrivateDataBytes)
        return false;
    return PrivateDataChecker (static_cast<const uint8_t*> (data), size).check();
}
} // namespace krl::state

bool krakelPrivateDataIsSound (const void* data, std::size_t size)
{
    return krl::state::privateDataIsSound (data, size);
}
