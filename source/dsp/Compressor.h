#pragma once

#include "dsp/Maths.h"

#include <cmath>

// Feed-forward soft-knee compressor on a smoothed mean-square detector.
// prepare() installs the Clean channel's settings: −26 dB, 2.2:1, 8 dB knee,
// +2 dB make-up, 6 ms detector, 15 ms attack, 200 ms release.
struct Compressor
{
    float thresholdDb = -20.0f;
    float slope = -0.5f; // 1 / ratio − 1
    float kneeDb = 6.0f; // full knee width
    float makeupDb = 0.0f;
    float detectorCoef = 0.0f;    // one-pole, 1 − exp form
    float attackCoef = 0.0f;      // complementary form, reduction deepening
    float releaseCoef = 0.0f;     // complementary form, reduction recovering
    float power = 0.0f;           // smoothed mean square
    float gainReductionDb = 0.0f; // ≤ 0

    void prepare (double sampleRate) noexcept;
    void reset() noexcept;

    // Wanted reduction in dB for a level `overDb` above the threshold: zero below the
    // knee, quadratic inside it, slope × over above it (continuous at ±knee/2).
    static inline float staticCurve (float overDb, float curveSlope, float kneeWidthDb) noexcept
    {
        const float twiceOver = 2.0f * overDb;
        if (twiceOver >= kneeWidthDb)
            return curveSlope * overDb;
        if (twiceOver > -kneeWidthDb)
        {
            const float d = overDb + kneeWidthDb / 2.0f;
            return curveSlope * d * d / (2.0f * kneeWidthDb);
        }
        return 0.0f;
    }

    // One sample of the (already gated) signal; returns it compressed and made up.
    inline float process (float xg) noexcept
    {
        power += (xg * xg - power) * detectorCoef;
        const float over = 10.0f * std::log10 (power + 1e-12f) - thresholdDb;
        const float gr = staticCurve (over, slope, kneeDb);
        const float c = gainReductionDb > gr ? attackCoef : releaseCoef;
        gainReductionDb = gr + (gainReductionDb - gr) * c;
        return dsp::dbToGain (gainReductionDb + makeupDb) * xg;
    }
};
