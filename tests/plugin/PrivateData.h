#pragma once

// JUCE's private data at the end of a VST3 component state ("JUCEPrivateData"): a
// ValueTree as ValueTree::writeToStream writes it, holding the host's bypass; and damaged
// forms of it, as a damaged project or a hostile host may hand them over.
#include <cstdint>
#include <string>
#include <vector>

namespace krakeltest
{
using Bytes = std::vector<uint8_t>;

inline void appendName (Bytes& out, const std::string& name)
{
    for (const char c : name)
        out.push_back (static_cast<uint8_t> (c));
    out.push_back (0);
}

// OutputStream::writeCompressedInt: the number of bytes that follow (top bit: negative),
// then the magnitude, little-endian.
inline void appendCount (Bytes& out, uint32_t value, bool negative = false)
{
    Bytes digits;
    for (; value > 0; value >>= 8)
        digits.push_back (static_cast<uint8_t> (value));
    out.push_back (static_cast<uint8_t> (digits.size() | (negative ? 0x80u : 0u)));
    out.insert (out.end(), digits.begin(), digits.end());
}

// var::writeToStream of a bool: its size (1, the type marker alone), then the marker.
inline void appendBool (Bytes& out, bool value)
{
    appendCount (out, 1);
    out.push_back (value ? 2 : 3);
}

// What the module writes: the tree "JUCEPrivateData" with one property, "Bypass".
inline Bytes privateData (bool bypassed)
{
    Bytes out;
    appendName (out, "JUCEPrivateData");
    appendCount (out, 1);
    appendName (out, "Bypass");
    appendBool (out, bypassed);
    appendCount (out, 0);
    return out;
}

// The tree's start with the "Bypass" property set and a property count of 'properties'.
inline Bytes bypassedTreeStart (uint32_t properties = 1)
{
    Bytes out;
    appendName (out, "JUCEPrivateData");
    appendCount (out, properties);
    appendName (out, "Bypass");
    appendBool (out, true);
    return out;
}

struct DamagedPrivateData
{
    std::string what;
    Bytes bytes;
};

// Each of them sets the bypass if a reader believes it.
inline std::vector<DamagedPrivateData> damagedPrivateData()
{
    std::vector<DamagedPrivateData> rows;
    const auto add = [&rows] (std::string what, Bytes bytes)
    { rows.push_back ({ std::move (what), std::move (bytes) }); };

    {
        // The count's size byte 1 → 4: the count takes in "\x01Byp", about 1.9 · 10⁹.
        auto bytes = privateData (true);
        bytes[16] = 4;
        add ("a property count of 1.9e9", bytes);
    }
    for (const uint32_t elements : { 1u << 25, 0x7fffffffu })
    {
        Bytes array = { 7 }; // the array marker, the element count, no elements
        appendCount (array, elements);
        Bytes bytes;
        appendName (bytes, "JUCEPrivateData");
        appendCount (bytes, 1);
        appendName (bytes, "Bypass");
        appendCount (bytes, static_cast<uint32_t> (array.size()));
        bytes.insert (bytes.end(), array.begin(), array.end());
        appendCount (bytes, 0);
        add ("\"Bypass\" an array of " + std::to_string (elements) + " elements", bytes);
    }
    {
        auto bytes = bypassedTreeStart();
        appendCount (bytes, 0x7fffffff);
        add ("a child count of 0x7fffffff", bytes);
    }
    {
        auto bytes = bypassedTreeStart();
        bytes.insert (bytes.end(), { 0x84, 0, 0, 0, 0x80 }); // −2³¹
        add ("a child count of -2^31", bytes);
    }
    {
        Bytes bytes;
        appendName (bytes, "JUCEPrivateData");
        appendCount (bytes, 1, true);
        appendName (bytes, "Bypass");
        appendBool (bytes, true);
        appendCount (bytes, 0);
        add ("a property count of -1", bytes);
    }
    {
        // The root and 8 levels of one child each.
        auto bytes = bypassedTreeStart();
        for (int level = 1; level < 9; ++level)
        {
            appendCount (bytes, 1);
            appendName (bytes, "a");
            appendCount (bytes, 0);
        }
        appendCount (bytes, 0);
        add ("trees nested 9 deep", bytes);
    }
    {
        // Each array holds the next; the innermost is empty.
        Bytes value = { 1, 2, 7, 0 };
        for (int level = 1; level < 9; ++level)
        {
            Bytes content = { 1, 1 };
            content.insert (content.end(), value.begin(), value.end());
            value.clear();
            appendCount (value, static_cast<uint32_t> (content.size() + 1));
            value.push_back (7);
            value.insert (value.end(), content.begin(), content.end());
        }
        auto bytes = bypassedTreeStart (2);
        appendName (bytes, "list");
        bytes.insert (bytes.end(), value.begin(), value.end());
        appendCount (bytes, 0);
        add ("arrays nested 9 deep", bytes);
    }
    const auto withSecondProperty = [&add] (std::string what, const std::string& name, Bytes value)
    {
        auto bytes = bypassedTreeStart (2);
        appendName (bytes, name);
        bytes.insert (bytes.end(), value.begin(), value.end());
        appendCount (bytes, 0);
        add (std::move (what), bytes);
    };
    withSecondProperty ("a value of an unknown type", "x", { 1, 1, 10 });
    withSecondProperty ("a string that is not UTF-8", "x", { 1, 3, 5, 0xc3, 0 });
    withSecondProperty ("a size that does not fit its type", "x", { 1, 2, 2, 0 });
    // An array of 2 bytes holding a double of 11.
    withSecondProperty ("an array whose elements overrun it", "x", { 1, 3, 7, 1, 1, 1, 9, 4, 0, 0, 0, 0, 0, 0, 0, 0 });
    withSecondProperty ("a name that is not UTF-8", "\xff", { 1, 1, 3 });
    {
        auto bytes = bypassedTreeStart (2);
        bytes.insert (bytes.end(), { 0, 1, 1, 3 });
        appendCount (bytes, 0);
        add ("an empty property name", bytes);
    }
    {
        auto bytes = privateData (true);
        bytes.push_back ('x');
        add ("bytes after the tree", bytes);
    }
    {
        auto bytes = privateData (true);
        bytes.pop_back();
        add ("cut short", bytes);
    }
    {
        auto bytes = bypassedTreeStart (2);
        appendName (bytes, "pad");
        appendCount (bytes, 5001);
        bytes.push_back (8);
        bytes.insert (bytes.end(), 5000, 0x55);
        appendCount (bytes, 0);
        add ("larger than 4096 bytes", bytes);
    }
    return rows;
}
} // namespace krakeltest
