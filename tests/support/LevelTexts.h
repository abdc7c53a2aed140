#pragma once

// "learnedInputDb" texts for the state fuzzers: the ends of the learner's span (−96…+4 dB)
// and just beyond them, the mailbox's "empty" marks, and the float limits, written short
// and with every digit. The last two are beyond float range.

#include <array>

namespace krakeltest
{
inline constexpr std::array<const char*, 26> levelTextsAtTheLimits = {
    "-96", "4", "-96.0", "+4.0", "-96.0001", "4.0001", "-95.99", "3.99", "-97", "4.5", "-0", "0",
    "99.99", "100", "150", "1000", "-100", "1e30", "-1e30", "3.4e38",
    "3.4028234e38", "-3.4028234e38",
    "340282346638528859811704183484516925440", "-340282346638528859811704183484516925440",
    "3.4028235e38", "-3.40282357e38",
};
} // namespace krakeltest
