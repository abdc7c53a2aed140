#pragma once

#include <cmath>

// Levels in dB; every channel fills its own set in prepare.
struct GateSettings
{
    float minThresholdDb = -75.0f;  // lowest threshold; the floor starts offset below it
    float maxThresholdDb = -50.0f;  // highest threshold, also the cap of the rising floor
    float floorOffsetDb = 9.0f;     // threshold distance above the noise floor
    float hysteresisDb = 5.0f;      // extra margin needed to open
    float openMs = 0.4f;            // gain smoothing while rising
    float holdMs = 30.0f;           // hold after the envelope falls below the threshold
    float closeMs = 80.0f;          // gain smoothing while falling
    float closedGainDb = -90.0f;    // gain of the closed gate
    float floorRiseDbPerSec = 1.5f; // climb speed of the noise floor
};

// Adaptive noise gate: peak envelope, noise floor tracked under it, threshold a fixed
// distance above the floor (clamped), hysteresis to open, hold, then a smoothed close.
// step() returns the gain for the same sample; the caller applies it.
struct NoiseGate
{
    double sampleRate = 48000.0;
    GateSettings settings;
    float envAttackCoef = 0.0f;  // 0.1 ms, complementary form
    float envReleaseCoef = 0.0f; // 25 ms, complementary form
    float envelope = 0.0f;
    float openCoef = 0.0f;
    float closeCoef = 0.0f;
    float floorRise = 1.0f;     // per-sample factor while the floor climbs
    float floorFallCoef = 0.0f; // 20 ms one-pole while the floor falls
    float minThreshold = 0.0f;
    float maxThreshold = 1.0f;
    float floorOffset = 1.0f;
    float hysteresis = 1.0f;
    float closedGain = 0.0f;
    float floorLowest = 0.0f; // the floor's level after reset; it never falls below it
    float noiseFloor = 0.0f;
    float gain = 1.0f;
    int holdSamples = 0;
    int holdCounter = 0;
    bool isOpen = true;

    void prepare (double newSampleRate, const GateSettings& newSettings);
    void reset() noexcept;

    // Single precision, no calls: runs inside the channels' per-sample loops.
    inline float step (float x) noexcept
    {
        const float a = std::fabs (x);
        const float ec = a > envelope ? envAttackCoef : envReleaseCoef;
        envelope = a + (envelope - a) * ec;

        // The floor climbs by multiplying, so it must never reach a level it cannot climb
        // back from (digital silence would take it to zero and freeze the threshold).
        // Below floorLowest the threshold is minThreshold anyway.
        if (noiseFloor > envelope)
        {
            noiseFloor += (envelope - noiseFloor) * floorFallCoef;
            noiseFloor = noiseFloor > floorLowest ? noiseFloor : floorLowest;
        }
        else
        {
            const float risen = noiseFloor * floorRise;
            noiseFloor = risen < maxThreshold ? risen : maxThreshold;
        }

        const float t = noiseFloor * floorOffset;
        const float threshold = t > maxThreshold ? maxThreshold : (t < minThreshold ? minThreshold : t);

        float target;
        if (envelope > threshold * hysteresis)
        {
            isOpen = true;
            holdCounter = holdSamples;
            target = 1.0f;
        }
        else if (isOpen)
        {
            target = 1.0f;
            if (envelope < threshold)
            {
                if (holdCounter > 0)
                    --holdCounter;
                else
                {
                    isOpen = false;
                    target = closedGain;
                }
            }
        }
        else
            target = closedGain;

        const float gc = target > gain ? openCoef : closeCoef;
        gain += (target - gain) * gc;
        return gain;
    }
};
