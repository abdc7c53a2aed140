#pragma once

#include "dsp/Biquad.h"

#include <atomic>

// Learns the player's typical input level from a decaying histogram of 5 ms window
// peaks (top 7 %) and steers a slowly smoothed input gain that brings it to −12 dBFS.
// publishedLearnedDb is read by the state saver; pendingLearnedDb is the mailbox for a
// restored level (100 or more means empty).
struct InputLevelLearner
{
    static constexpr int numBins = 200;

    double sampleRate = 48000.0;
    Biquad detector; // 60 Hz high-pass in front of the peak detector
    int windowSamples = 240;
    int windowCount = 0;
    float windowPeak = 0.0f;
    float bins[numBins] {}; // bin k: −96 + 0.5k dB up to −95.5 + 0.5k dB
    float totalWeight = 0.0f;
    float decay = 0.9997f; // per accepted window peak
    float learnedDb = -14.0f;
    float gainTarget = 1.0f;
    float gainCurrent = 1.0f;
    float gainCoef = 0.0f;
    std::atomic<float> publishedLearnedDb { -14.0f };
    std::atomic<float> pendingLearnedDb { 1000.0f };

    // Restarts learning around levelDb and applies its gain at once.
    void setLevel (float levelDb) noexcept;
    // Adds one window peak (linear, ≥ 0) and re-estimates.
    void push (float peak) noexcept;

    // Rate-dependent coefficients, cleared detector; takes over a pending level or
    // snaps the gain to the learned level.
    void prepare (double newSampleRate) noexcept;
    // Detector states and the current window only; what was learned stays.
    void clear() noexcept;
    // Feeds the raw input to the detector and replaces it by the gained input.
    void process (float* samples, int numSamples) noexcept;

    // trunc((L + 96) × 2) clamped to 0…199.
    static int bin (float levelDb) noexcept;
    // Centre level of a bin.
    static float binLevel (int k) noexcept;
    // Gain that brings levelDb to −12 dBFS, limited to −18…+30 dB.
    static float gainForLevel (float levelDb) noexcept;
};
