/*
 * Turns a sample rate, centre or corner frequency, Q and, for shelves and peaks, a gain in dB into
 * second-order filter coefficients. Each design first gets cos w0 and alpha from angles, then
 * builds the six raw coefficients and passes them to store, which writes them into the Biquad's
 * b0, b1, b2, a1 and a2.
 */
#include "dsp/Biquad.h"

#include "dsp/Maths.h"

#include <algorithm>
#include <cmath>

namespace
{

struct Angles
{
    double c, alpha;
};

Angles angles (double sampleRate, double frequency, double q)
{
    // Capping the frequency at 0.45 of the sample rate keeps w0 below 0.9π. At 48 kHz, for
    // example, a request for 30 kHz becomes 21.6 kHz.
    const double f = std::min (0.45 * sampleRate, frequency);
    const double w0 = 2.0 * dsp::pi * f / sampleRate;
    return { std::cos (w0), std::sin (w0) / (2.0 * q) };
}

// Every coefficient is divided by a0, so a0 is taken to be 1 and is not stored.
void store (Biquad& filter, double b0, double b1, double b2, double a0, double a1, double a2)
{
    filter.b0 = b0 / a0;
    filter.b1 = b1 / a0;
    filter.b2 = b2 / a0;
    filter.a1 = a1 / a0;
    filter.a2 = a2 / a0;
}
} // namespace

void designLowPass (Biquad& filter, double sampleRate, double frequency, double q)
{
    const auto [c, alpha] = angles (sampleRate, frequency, q);
    store (filter, (1.0 - c) / 2.0, 1.0 - c, (1.0 - c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

void designHighPass (Biquad& filter, double sampleRate, double frequency, double q)
{
    const auto [c, alpha] = angles (sampleRate, frequency, q);
    store (filter, (1.0 + c) / 2.0, -(1.0 + c), (1.0 + c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

void designHighShelf (Biquad& filter, double sampleRate, double frequency, double q, double gainDb)
{
    const auto [c, alpha] = angles (sampleRate, frequency, q);
    // A is the square root of the linear gain, hence gainDb / 40. For 6 dB, A = 10^0.15 ≈ 1.413.
    const double A = std::pow (10.0, gainDb / 40.0);
    const double k = 2.0 * std::sqrt (A) * alpha;
    store (filter,
           A * ((A + 1.0) + (A - 1.0) * c + k),
           -2.0 * A * ((A - 1.0) + (A + 1.0) * c),
           A * ((A + 1.0) + (A - 1.0) * c - k),
           (A + 1.0) - (A - 1.0) * c + k,
           2.0 * ((A - 1.0) - (A + 1.0) * c),
           (A + 1.0) - (A - 1.0) * c - k);
}

void designLowShelf (Biquad& filter, double sampleRate, double frequency, double q, double gainDb)
{
    const auto [c, alpha] = angles (sampleRate, frequency, q);
    const double A = std::pow (10.0, gainDb / 40.0);
    const double k = 2.0 * std::sqrt (A) * alpha;
    store (filter,
           A * ((A + 1.0) - (A - 1.0) * c + k),
           2.0 * A * ((A - 1.0) - (A + 1.0) * c),
           A * ((A + 1.0) - (A - 1.0) * c - k),
           (A + 1.0) + (A - 1.0) * c + k,
           -2.0 * ((A - 1.0) + (A + 1.0) * c),
           (A + 1.0) + (A - 1.0) * c - k);
}

void designPeak (Biquad& filter, double sampleRate, double frequency, double q, double gainDb)
{
    const auto [c, alpha] = angles (sampleRate, frequency, q);
    const double A = std::pow (10.0, gainDb / 40.0);
    // At 0 dB, A is 1, so the numerator equals the denominator and the filter passes its input
    // unchanged.
    store (filter, 1.0 + alpha * A, -2.0 * c, 1.0 - alpha * A, 1.0 + alpha / A, -2.0 * c, 1.0 - alpha / A);
}
