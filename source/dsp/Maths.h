#pragma once

// Constants and small functions shared by the filter designs.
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
} // namespace dsp
