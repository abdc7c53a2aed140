#pragma once

#include <cmath>

// Constants and small functions shared by the filter designs and the processors.
namespace dsp
{
inline constexpr double pi = 3.14159265358979323846;

// Modified Bessel function of the first kind, order 0 (the Kaiser window's shape), by
// its power series; converges for the arguments windows use (up to about 20).
inline double besselI0 (double x) noexcept
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// Linear gain of a level in decibels; the float and double forms keep each caller's precision.
inline float dbToGain (float db) noexcept { return std::pow (10.0f, db / 20.0f); }
inline double dbToGain (double db) noexcept { return std::pow (10.0, db / 20.0); }

// Step of a one-pole smoother (current += (target - current) * c) whose time constant is
// the given number of steps; callers form that count themselves so their rounding stays put.
inline float smoothingCoef (double steps) noexcept
{
    return static_cast<float> (1.0 - std::exp (-1.0 / steps));
}

// Per-step retention of a decaying value or envelope follower (value = input + (value - input) * c):
// it falls to 1/e after the given number of steps.
inline float decayCoef (double steps) noexcept
{
    return static_cast<float> (std::exp (-1.0 / steps));
}
} // namespace dsp
