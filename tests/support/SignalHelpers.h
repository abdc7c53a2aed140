/*
 * Test tools for Biquad filters: decibel and gain conversion, the exact magnitude response from
 * the coefficients, sine tones, a correlation measure of one tone's amplitude in a span of
 * samples, and repeatable noise.
 */
#pragma once

#include "dsp/Biquad.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace dsptest
{
constexpr double pi = 3.141592653589793238462643383279;

inline double dbToGain (double db) { return std::pow (10.0, db / 20.0); }
inline double gainToDb (double g) { return 20.0 * std::log10 (g); }

// Magnitude of H(e^jw) evaluated from the coefficients.
inline double analyticMagnitude (const Biquad& f, double frequency, double sampleRate)
{
    // z1 is e^(-jw) with w = 2π·frequency/sampleRate, and the denominator's leading 1 takes the
    // coefficients as already divided by a0.
    const std::complex<double> z1 = std::polar (1.0, -2.0 * pi * frequency / sampleRate);
    const std::complex<double> z2 = z1 * z1;
    return std::abs ((f.b0 + f.b1 * z1 + f.b2 * z2) / (1.0 + f.a1 * z1 + f.a2 * z2));
}

inline std::vector<float> sine (double frequency, double sampleRate, int numSamples, double amplitude = 1.0)
{
    std::vector<float> out (static_cast<size_t> (numSamples));
    for (int i = 0; i < numSamples; ++i)
        out[static_cast<size_t> (i)] = static_cast<float> (amplitude * std::sin (2.0 * pi * frequency * i / sampleRate));
    return out;
}

// Amplitude of the component at `frequency` in x[start, end), by correlation.
inline double toneAmplitude (const std::vector<float>& x, double frequency, double sampleRate, int start, int end)
{
    double s = 0.0, c = 0.0;
    for (int i = start; i < end; ++i)
    {
        const double w = 2.0 * pi * frequency * i / sampleRate;
        s += x[static_cast<size_t> (i)] * std::sin (w);
        c += x[static_cast<size_t> (i)] * std::cos (w);
    }
    // For A·sin over whole cycles, s ≈ A·N/2 and c ≈ 0, so this returns A; using both sums makes
    // it independent of the tone's phase.
    return 2.0 * std::sqrt (s * s + c * c) / (end - start);
}

// Deterministic white noise in [-1, 1).
struct Noise
{
    uint32_t state = 0x12345678u;
    float next()
    {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits, 0 to 16777215, divided by 2^23 give [0, 2); subtracting 1 gives [-1,
        // 1).
        return static_cast<float> (state >> 8) / 8388608.0f - 1.0f;
    }
};
} // namespace dsptest
