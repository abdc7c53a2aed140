#pragma once

// A saved-state block built from its parts: the magic, the text's length as a 32-bit
// little-endian field, the text and (unless left out) a zero byte. JUCE-free, so that the
// tests of the built VST3 module, which do not link JUCE, build their blocks the same way.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace krakeltest
{
inline constexpr const char* stateMagic = "VC2!";

// A damaged block may give another length field (nothing: the text's length) or another
// magic (its first 4 characters count).
inline std::vector<uint8_t> stateBlockBytes (const std::string& text, bool zeroByte = true,
                                             std::optional<int32_t> lengthField = std::nullopt,
                                             const std::string& magic = stateMagic)
{
    std::vector<uint8_t> block (magic.begin(), magic.begin() + 4);
    const auto length = static_cast<uint32_t> (lengthField.value_or (static_cast<int32_t> (text.size())));
    for (int i = 0; i < 4; ++i)
        block.push_back (static_cast<uint8_t> (length >> (8 * i)));
    block.insert (block.end(), text.begin(), text.end());
    if (zeroByte)
        block.push_back (0);
    return block;
}
} // namespace krakeltest
