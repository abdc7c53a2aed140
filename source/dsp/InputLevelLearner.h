#pragma once

#include "dsp/Biquad.h"

#include <atomic>

// Learns the player's typical input level from a decaying histogram of 5 ms window
// peaks (top 7 %) and steers a slowly smoothed input gain that brings it to −12 dBFS.
// publishedLearnedDb is read by the state saver; pendingLearnedDb is the mailbox for a
// restored level (100 or more means empty). A restored level stays published as restored
// until the playing moves the estimate out of its bin. Quiet peaks that stand no higher than the
// rig's own noise or hum are not taken for playing (see push).
struct InputLevelLearner
{
    static constexpr int numBins = 200;
    // The span the bins cover, from the bottom of the first to the top of the last. A
    // level restored from a project is held within it.
    static constexpr float lowestLevelDb = -96.0f;
    static constexpr float highestLevelDb = 4.0f;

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

    // Window peaks below noiseCeilingDb that stay within noiseMarginDb of the noise floor
    // are the rig's hiss or hum, not playing. Above the ceiling every peak counts, so a
    // steady loud tone still learns; the ceiling lies 8 dB below the quietest level that
    // the +30 dB gain limit can still bring to −12 dBFS.
    static constexpr float noiseCeilingDb = -50.0f;
    static constexpr float noiseMarginDb = 10.0f;
    // Below this the floor cannot change a decision (near-silence is ignored anyway);
    // holding it here lets it reach louder noise sooner.
    static constexpr float noiseFloorLowestDb = -80.0f;
    // Digital silence (a stopped transport, a muted source) says nothing about the rig.
    static constexpr float digitalSilenceDb = -100.0f;
    // Share of the distance to a louder level that the floor climbs per window (τ ≈ 48 ms).
    static constexpr float noiseFloorRise = 0.1f;
    // 20 ms of window peaks hold a whole mains period, so spiky buzz looks steady.
    static constexpr int numRecentPeaks = 4;

    // Noise floor in dB: the loudest of the recent window peaks (at least
    // noiseFloorLowestDb), falling to it at once and rising with noiseFloorRise. Starts at
    // full scale, "not known yet"; kept by setLevel, prepare and clear because it
    // describes the rig, not the playing.
    float noiseFloorDb = 0.0f;
    float recentPeaksDb[numRecentPeaks] {}; // ring of window peak levels; 0 dB until filled
    int recentPeakIndex = 0;

    // Restarts learning around levelDb and applies its gain at once. Publishes levelDb
    // itself; learning goes on from the level of its bin.
    void setLevel (float levelDb) noexcept;
    // Takes a level waiting in pendingLearnedDb over (setLevel) and empties the mailbox;
    // whether there was one.
    bool takePendingLevel() noexcept;
    // Adds one window peak (linear, ≥ 0) and re-estimates, unless it is near-silence, the
    // rig's noise or a gap between notes.
    void push (float peak) noexcept;
    // Follows the noise floor with one window peak level.
    void trackNoiseFloor (float levelDb) noexcept;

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
