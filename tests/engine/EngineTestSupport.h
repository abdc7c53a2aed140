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

// The level a fresh learner reaches on the whole signal.
inline float learnedLevelOf (const std::vector<float>& signal, double sampleRate)
{
    InputLevelLearner learner;
    learner.prepare (sampleRate);
    auto x = signal;
    learner.process (x.data(), int (x.size()));
    return learner.learnedDb;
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
