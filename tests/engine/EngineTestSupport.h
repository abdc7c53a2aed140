#pragma once

#include "engine/AmpChannel.h"
#include "engine/AmpEngine.h"
#include "engine/CleanChannel.h"
#include "engine/HeavyChannel.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace enginetest
{

// A guitar-like test signal: plucked notes (a few harmonics under a decaying envelope)
// with a little noise, peaking around −12 dBFS.
inline std::vector<float> guitarSignal (int numSamples, double sampleRate, unsigned seed = 7)
{
    std::vector<float> out (static_cast<size_t> (numSamples));
    std::mt19937 rng (seed);
    std::normal_distribution<float> noise (0.0f, 0.0005f);
    const double notes[] = { 82.41, 110.0, 146.83, 196.0, 246.94, 329.63 };
    const int noteLength = static_cast<int> (0.25 * sampleRate);
    const double twoPi = 6.283185307179586;
    for (int i = 0; i < numSamples; ++i)
    {
        const int note = (i / noteLength) % 6;
        const double t = double (i % noteLength) / sampleRate;
        const double f = notes[note];
        const double env = 0.25 * std::exp (-t * 6.0) * std::min (1.0, t * 2000.0);
        double v = 0.0;
        for (int h = 1; h <= 5; ++h)
            v += std::sin (twoPi * f * h * t) / (h * h);
        out[size_t (i)] = static_cast<float> (env * v) + noise (rng);
    }
    return out;
}

// x, sampled at fromRate, band-limited and resampled to toRate: a Kaiser-windowed sinc
// (β 8, 96 zero crossings of the slower rate) cut at 0.45 of the slower rate, so that
// it is flat to above 0.42 of it and more than 80 dB down from 0.49. Output sample n
// lies at n / toRate seconds, like input sample n at n / fromRate.
inline std::vector<float> resample (const std::vector<float>& x, double fromRate, double toRate)
{
    constexpr double pi = 3.141592653589793238462643383279;
    constexpr int half = 48, perUnit = 1024; // kernel half-length and table points per unit
    constexpr double cut = 0.45, beta = 8.0;
    const auto i0 = [] (double v)
    {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 40; ++k)
            term *= (v / (2.0 * k)) * (v / (2.0 * k)), sum += term;
        return sum;
    };
    // kernel over 0 ... half units of the slower rate, one point past the end for interpolation
    std::vector<double> table (size_t (half * perUnit + 2), 0.0);
    for (int j = 0; j <= half * perUnit; ++j)
    {
        const double u = double (j) / perUnit, r = u / half;
        const double sinc = j == 0 ? 2.0 * cut : std::sin (2.0 * pi * cut * u) / (pi * u);
        table[size_t (j)] = sinc * i0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / i0 (beta);
    }
    const double scale = std::min (1.0, toRate / fromRate); // kernel units per input sample
    const double reach = half / scale;                      // input samples on each side
    const auto length = static_cast<size_t> (std::floor (double (x.size()) * toRate / fromRate));
    std::vector<float> y (length);
    for (size_t n = 0; n < length; ++n)
    {
        const double t = double (n) * fromRate / toRate;
        const auto first = static_cast<long> (std::max (0.0, std::ceil (t - reach)));
        const auto last = static_cast<long> (std::min (double (x.size()) - 1.0, std::floor (t + reach)));
        double acc = 0.0;
        for (long k = first; k <= last; ++k)
        {
            const double pos = std::abs (t - double (k)) * scale * perUnit;
            const auto j = static_cast<size_t> (pos);
            const double frac = pos - double (j);
            acc += x[size_t (k)] * (table[j] + frac * (table[j + 1] - table[j]));
        }
        y[n] = static_cast<float> (acc * scale);
    }
    return y;
}

inline std::vector<float> whiteNoise (int numSamples, float rms, unsigned seed)
{
    std::vector<float> out (static_cast<size_t> (numSamples));
    std::mt19937 rng (seed);
    std::normal_distribution<float> dist (0.0f, rms);
    for (auto& v : out)
        v = dist (rng);
    return out;
}

// The first channel of a WAV file; empty when it cannot be read.
inline std::vector<float> readMonoWav (const char* path)
{
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (
        format.createReaderFor (new juce::FileInputStream (juce::File (path)), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer (1, int (reader->lengthInSamples));
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, false);
    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples() };
}

inline double rmsOf (const float* x, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += double (x[i]) * x[i];
    return std::sqrt (sum / std::max (1, n));
}

inline double rmsOf (const std::vector<float>& x) { return rmsOf (x.data(), int (x.size())); }

inline bool allFinite (const std::vector<float>& x)
{
    for (float v : x)
        if (! std::isfinite (v))
            return false;
    return true;
}

// Mono 32-bit float WAV in memory.
inline juce::MemoryBlock makeWav (const std::vector<float>& samples, double sampleRate)
{
    juce::MemoryBlock block;
    {
        auto* stream = new juce::MemoryOutputStream (block, false);
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream, sampleRate, 1, 32, {}, 0));
        if (writer == nullptr)
        {
            delete stream;
            return block;
        }
        const float* channels[] = { samples.data() };
        writer->writeFromFloatArrays (channels, 1, static_cast<int> (samples.size()));
    }
    return block;
}

// A channel for engine tests: outputs a given signal (left and right may differ),
// reports a chosen model-host latency, and records what the engine hands it.
class ScriptedChannel : public krl::AmpChannel
{
public:
    int reportedLatency = 0;
    // out(sampleIndexSinceReset, side) → value; side 0 left, 1 right.
    std::function<float (int64_t, int)> signal = [] (int64_t, int)
    { return 0.0f; };
    bool outputDriveGain = false; // emit driveGain.current instead of the signal

    int64_t position = 0; // samples produced since the last reset
    int processCalls = 0;
    int resetCalls = 0;
    std::vector<float> receivedInput;
    std::vector<float> driveAtBlockStart;

    void prepare (double newSampleRate, int) override
    {
        sampleRate = newSampleRate;
        modelHost.latencySamples = reportedLatency;
        reset();
    }

    void reset() override
    {
        position = 0;
        ++resetCalls;
    }

    void process (float* mono, float* outLeft, float* outRight, int numSamples) override
    {
        ++processCalls;
        driveAtBlockStart.push_back (driveGain.current);
        for (int i = 0; i < numSamples; ++i)
        {
            receivedInput.push_back (mono[i]);
            if (outputDriveGain)
            {
                const float g = driveGain.step();
                outLeft[i] = outRight[i] = g;
            }
            else
            {
                outLeft[i] = signal (position, 0);
                outRight[i] = signal (position, 1);
            }
            ++position;
        }
    }
};

// Real channels that keep a record of their outputs, resets and calls, and may
// claim an extra latency (the real one is unchanged) to exercise the alignment.
template <typename Base>
class RecordingChannel : public Base
{
public:
    int extraLatency = 0;
    int processCalls = 0;
    int resetCalls = 0;
    std::vector<float> left, right;
    std::vector<int> callsAtBlock; // engine block index → 1 when this channel ran

    void prepare (double newSampleRate, int maximumBlockSize) override
    {
        Base::prepare (newSampleRate, maximumBlockSize);
        this->modelHost.latencySamples += extraLatency;
    }

    void reset() override
    {
        Base::reset();
        ++resetCalls;
    }

    void process (float* mono, float* outLeft, float* outRight, int numSamples) override
    {
        Base::process (mono, outLeft, outRight, numSamples);
        ++processCalls;
        left.insert (left.end(), outLeft, outLeft + numSamples);
        right.insert (right.end(), outRight, outRight + numSamples);
    }

    void clearRecord()
    {
        processCalls = 0;
        resetCalls = 0;
        left.clear();
        right.clear();
    }
};

using RecordingHeavy = RecordingChannel<krl::HeavyChannel>;
using RecordingClean = RecordingChannel<krl::CleanChannel>;

} // namespace enginetest
