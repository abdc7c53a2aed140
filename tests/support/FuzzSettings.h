#pragma once

// Seed and number of blocks of the randomised restore tests: KRAKEL_FUZZ_SEED and
// KRAKEL_FUZZ_BLOCKS override the defaults, for longer runs by hand.
#include <cstdint>
#include <cstdlib>

namespace krakeltest
{
inline uint32_t fuzzSeed (uint32_t fallback)
{
    const char* text = std::getenv ("KRAKEL_FUZZ_SEED");
    return text != nullptr ? static_cast<uint32_t> (std::strtoul (text, nullptr, 10)) : fallback;
}

inline int fuzzBlocks (int fallback)
{
    const char* text = std::getenv ("KRAKEL_FUZZ_BLOCKS");
    return text != nullptr ? static_cast<int> (std::strtol (text, nullptr, 10)) : fallback;
}
} // namespace krakeltest
