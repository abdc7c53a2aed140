#pragma once

// Checks on a stored state before any of it reaches JUCE's readers, which trust what they
// read: JUCE 7.0.5's XML parser recurses once per nesting level and accepts text that ends
// inside the root's start tag, its number reader overflows on long exponents, and its
// ValueTree reader believes every count it meets. Everything here runs in linear time,
// without recursion and without allocating.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace krl::state
{
// Elements a restored text may nest (the root counts as one). Krakel's own blocks nest two
// deep: the root and its PARAM children.
inline constexpr int maxElementDepth = 8;

// Digits a number text may carry before its exponent. The longest exact decimal form of a
// double has 767 significant digits; Krakel writes at most 17.
inline constexpr int maxNumberDigits = 1000;

// Significant exponent digits (leading zeros aside) that JUCE's number reader adds up in an
// int without overflowing.
inline constexpr int maxExponentDigits = 9;

// The longest text a restore reads. Krakel writes about 300 bytes; the limit leaves room
// for hand-edited texts and keeps a hostile one from making the parser and every later
// save take seconds.
inline constexpr std::size_t maxTextBytes = 64 * 1024;

// JUCE's private-data trailer: its largest size and the nesting of its trees and arrays.
// JUCE writes about 30 bytes: one tree with one "Bypass" property and no children.
inline constexpr std::size_t maxPrivateDataBytes = 4096;
inline constexpr int maxPrivateDataDepth = 8;

// The XML text of a state block (magic "VC2!", a 32-bit little-endian length L, L bytes of
// text, a zero byte): nothing when the block is 8 bytes or less, has another magic, or a
// length of 0 or less, beyond the data or beyond maxTextBytes. Data after the text is
// allowed.
std::optional<std::string_view> textOfBlock (const void* data, int sizeInBytes);

// Well-formed UTF-8: no truncated, overlong or surrogate sequences, nothing above U+10FFFF.
bool isUtf8 (std::string_view text);

// Whether the text (up to its first zero byte, where JUCE's parser stops) is exactly one
// element, nested at most maxElementDepth deep, with nothing but whitespace, comments and
// processing instructions (the XML declaration among them) before and after it. Only the
// forms JUCE's parser reads the same way are accepted: no DOCTYPE (JUCE finds its end by
// counting angle brackets), entity references only to the five predefined entities or to
// character codes, end tags that match their start tags, no attribute named "base64:…"
// (JUCE decodes it into a block of the size its text names) and no processing instruction
// inside the root (followed by text, one sends JUCE's parser round in circles for good).
bool isOneCompleteElement (std::string_view text);

// How JUCE 7.0.5's CharacterFunctions::readDoubleValue reads a text.
enum class NumberText
{
    none,       // no number at its start: JUCE reads 0
    notANumber, // "nan" in any letter case, with or without a sign
    finite,     // a number of at most FLT_MAX in magnitude
    refused     // infinite or beyond float range, text that overflows JUCE's reader
                // (more than maxNumberDigits digits or maxExponentDigits exponent digits),
                // or text whose first character after ASCII whitespace is a control
                // character or beyond ASCII (a no-break space before a number makes JUCE
                // read 0, and other locales may read it otherwise)
};
NumberText readNumberText (std::string_view text);

// Whether JUCE's integer reading of a string (the C library's atoi: ASCII whitespace, an
// optional sign, then digits) stays within int: its digits make at most 2147483647.
bool intTextFits (std::string_view text);

// Whether a "JUCEPrivateData" trailer (a ValueTree as ValueTree::writeToStream wrote it) is
// safe to hand to ValueTree::readFromData: at most maxPrivateDataBytes, every count and
// size bounded by the bytes that remain, every value of a known type with the size JUCE
// writes for it, names and strings in UTF-8, nesting at most maxPrivateDataDepth, and
// nothing after the tree.
bool privateDataIsSound (const void* data, std::size_t size);
} // namespace krl::state

// For the VST3 client's copy, which checks the trailer before reading it.
bool krakelPrivateDataIsSound (const void* data, std::size_t size);
