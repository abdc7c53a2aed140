#pragma once

// What an idle guitar rig delivers: interface hiss and mains buzz from the pickups,
// seeded and deterministic.
#include <cmath>
#include <random>
#include <vector>

namespace rignoise
{
inline double levelToGain (double db) { return std::pow (10.0, db / 20.0); }

inline std::vector<float> hiss (int numSamples, double rmsDb, unsigned seed)
{
    std::vector<float> out (static_cast<size_t> (numSamples));
    std::mt19937 rng (seed);
    std::normal_distribution<double> dist (0.0, levelToGain (rmsDb));
    for (auto& v : out)
        v = static_cast<float> (dist (rng));
    return out;
}

// The fundamental and its odd harmonics up to the 15th, scaled to rmsDb. `spiky` gives
// every harmonic the same amplitude (narrow pulses twice a period, as from a dimmer),
// otherwise they fall as 1/n (a rounded square).
inline std::vector<float> buzz (int numSamples, double sampleRate, double mainsHz, double rmsDb, bool spiky)
{
    const double twoPi = 6.283185307179586;
    std::vector<double> x (static_cast<size_t> (numSamples));
    double sum = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        double v = 0.0;
        for (int h = 1; h <= 15; h += 2)
            v += (spiky ? 1.0 : 1.0 / h) * std::sin (twoPi * mainsHz * h * i / sampleRate);
        x[static_cast<size_t> (i)] = v;
        sum += v * v;
    }
    const double scale = levelToGain (rmsDb) / std::sqrt (sum / std::max (1, numSamples));
    std::vector<float> out (x.size());
    for (size_t i = 0; i < x.size(); ++i)
        out[i] = static_cast<float> (x[i] * scale);
    return out;
}

// a and b played together (as long as a).
inline std::vector<float> mix (std::vector<float> a, const std::vector<float>& b)
{
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        a[i] += b[i];
    return a;
}

// a, then b.
inline std::vector<float> then (std::vector<float> a, const std::vector<float>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}
} // namespace rignoise
