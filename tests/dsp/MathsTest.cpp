/*
 * Checks the dsp maths helpers: decibel-to-gain conversion in float and double, and two one-pole
 * coefficients built from a time constant given in samples. Each coefficient test runs the
 * recurrence for lround(steps) samples and checks that the result has reached the
 * one-time-constant point.
 */
#include "dsp/Maths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>

// Each precision keeps its own arithmetic: a float level must not be widened on the way.
static_assert (std::is_same_v<decltype (dsp::dbToGain (1.0f)), float>);
static_assert (std::is_same_v<decltype (dsp::dbToGain (1.0)), double>);

TEST (Maths, DecibelsConvertToAmplitudeGainInBothPrecisions)
{
    struct Case
    {
        double db, gain;
    };
    // -6.0206 dB is half the amplitude; every 20 dB is a factor of ten.
    const Case cases[] = { { 0.0, 1.0 },     { 20.0, 10.0 },  { -20.0, 0.1 },     { 40.0, 100.0 },
                           { -120.0, 1e-6 }, { -6.0206, 0.5 }, { 6.0206, 2.0 }, { 1.5, 1.1885022 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.db << " dB");
        // -6.0206 is a rounded figure, so allow for that in the relative tolerance.
        EXPECT_NEAR (dsp::dbToGain (c.db), c.gain, c.gain * 1e-6);
        // The float tolerance is twice the double one because float keeps only about seven
        // significant digits.
        EXPECT_NEAR (dsp::dbToGain (static_cast<float> (c.db)), c.gain, c.gain * 2e-6);
    }
}

TEST (Maths, SmootherCoversOneMinusOneOverEOfAStepInItsTime)
{
    struct Case
    {
        double seconds, rate;
    };
    // The first case is only 0.0002 × 40000 = 8 steps, so very short time constants are covered
    // too.
    const Case cases[] = { { 0.0002, 40000.0 }, { 0.02, 48000.0 }, { 0.03, 44100.0 }, { 0.4, 96000.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.seconds << " s at " << c.rate << " Hz");
        // For example, 0.02 s at 48000 Hz gives 960 steps.
        const double steps = c.seconds * c.rate;
        const auto coef = static_cast<double> (dsp::smoothingCoef (steps));
        double current = 0.0;
        const long n = std::lround (steps);
        for (long i = 0; i < n; ++i)
            current += (1.0 - current) * coef;
        EXPECT_NEAR (current, 1.0 - std::exp (-1.0), 1e-4);
    }
}

TEST (Maths, FollowerDecaysToOneOverEOfTheGapInItsTime)
{
    struct Case
    {
        double seconds, rate, input;
    };
    const Case cases[] = { { 0.0001, 80000.0, 0.0 },
                           { 0.015, 48000.0, 0.0 },
                           { 0.2, 44100.0, 0.25 },
                           { 0.025, 96000.0, -0.5 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.seconds << " s at " << c.rate << " Hz");
        const double steps = c.seconds * c.rate;
        const auto coef = static_cast<double> (dsp::decayCoef (steps));
        double value = 1.0;
        const long n = std::lround (steps);
        for (long i = 0; i < n; ++i)
            value = c.input + (value - c.input) * coef;
        // Dividing by the starting gap 1 − input normalises it to 1; for input −0.5, a gap of 1.5
        // should shrink to 1.5/e.
        EXPECT_NEAR ((value - c.input) / (1.0 - c.input), std::exp (-1.0), 1e-4);
    }
}
