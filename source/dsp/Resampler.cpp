/*
 * Tabulates one Kaiser-windowed sinc kernel per call, then forms each output sample as a sum of
 * the input samples within the kernel's reach, weighted by linearly interpolated table values.
 * When the rate falls, the kernel is stretched by the rate ratio so that its cutoff follows the
 * output rate.
 */
#include "dsp/Resampler.h"

#include "dsp/Maths.h"

#include <algorithm>
#include <cmath>

std::vector<float> resampleBandLimited (const float* samples, size_t numSamples, double fromRate, double toRate)
{
    // Empty input, or a rate that is zero, negative or NaN, gives an empty result.
    if (numSamples == 0 || ! (fromRate > 0.0) || ! (toRate > 0.0))
        return {};
    if (fromRate == toRate)
        return { samples, samples + numSamples };

    // The kernel over 0 ... half units of the slower rate, tabulated and read with linear
    // interpolation (one point past the end for it).
    constexpr int half = 64, perUnit = 512;
    constexpr double cut = 0.47, beta = 8.0;
    std::vector<double> table (static_cast<size_t> (half * perUnit + 2), 0.0);
    const double norm = dsp::besselI0 (beta);
    for (int j = 0; j <= half * perUnit; ++j)
    {
        const double u = double (j) / perUnit, r = u / half;
        const double sinc = j == 0 ? 2.0 * cut : std::sin (2.0 * dsp::pi * cut * u) / (dsp::pi * u);
        table[static_cast<size_t> (j)] = sinc * dsp::besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / norm;
    }

    const double scale = std::min (1.0, toRate / fromRate); // kernel units per input sample
    // For example, 96 kHz to 48 kHz gives scale 0.5 and a reach of 128 input samples, and 1000
    // input samples give 500 outputs.
    const double reach = half / scale;                      // input samples on either side
    const auto length = static_cast<size_t> (std::ceil (double (numSamples) * toRate / fromRate));
    const double last = double (numSamples) - 1.0;
    std::vector<float> out (length);
    for (size_t n = 0; n < length; ++n)
    {
        const double t = double (n) * fromRate / toRate;
        const auto first = static_cast<size_t> (std::max (0.0, std::ceil (t - reach)));
        const auto end = static_cast<size_t> (std::min (last, std::floor (t + reach)));
        double acc = 0.0;
        for (size_t k = first; k <= end; ++k)
        {
            // Because |t − k| ≤ reach, pos never exceeds half × perUnit, so j + 1 at most lands on
            // the table's extra point.
            const double pos = std::abs (t - double (k)) * scale * perUnit;
            const auto j = static_cast<size_t> (pos);
            const double frac = pos - double (j);
            acc += double (samples[k]) * (table[j] + frac * (table[j + 1] - table[j]));
        }
        // The stretched kernel sums to about 1/scale over the input samples, and this factor
        // brings the gain back to one.
        out[n] = static_cast<float> (acc * scale);
    }
    return out;
}
