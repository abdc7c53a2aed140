#include "dsp/Compressor.h"
#include "SignalHelpers.h"

#include <gtest/gtest.h>

using namespace dsptest;

namespace
{
Compressor preparedCompressor (double rate = 48000.0)
{
    Compressor c;
    c.prepare (rate);
    return c;
}

// Output level in dB of a steady DC input at `inputDb` once everything has settled.
double steadyOutputDb (double inputDb)
{
    Compressor c = preparedCompressor();
    const float x = static_cast<float> (dbToGain (inputDb));
    float y = 0.0f;
    for (int i = 0; i < 3 * 48000; ++i)
        y = c.process (x);
    return gainToDb (y);
}
} // namespace

TEST (Compressor, PrepareSetsTheCleanSettingsAndForgetsThePast)
{
    Compressor c;
    c.power = 0.5f;
    c.gainReductionDb = -3.0f;
    c.prepare (48000.0);
    EXPECT_EQ (c.thresholdDb, -26.0f);
    EXPECT_EQ (c.slope, -0.54545456f);
    EXPECT_EQ (c.kneeDb, 8.0f);
    EXPECT_EQ (c.makeupDb, 2.0f);
    EXPECT_EQ (c.power, 0.0f);
    EXPECT_EQ (c.gainReductionDb, 0.0f);
}

TEST (Compressor, StaticCurveIsContinuousAroundTheKnee)
{
    struct Case
    {
        float slope, knee;
    };
    const Case cases[] = { { -0.54545456f, 8.0f }, { -0.5f, 6.0f }, { -0.75f, 12.0f }, { -0.2f, 1.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "slope " << c.slope << " knee " << c.knee);
        const float half = c.knee / 2.0f;
        const float eps = 1e-3f;
        // Lower edge: zero on both sides.
        EXPECT_EQ (Compressor::staticCurve (-half, c.slope, c.knee), 0.0f);
        EXPECT_NEAR (Compressor::staticCurve (-half + eps, c.slope, c.knee), 0.0f, 1e-6f);
        // Upper edge: both formulas meet at slope × W / 2.
        EXPECT_FLOAT_EQ (Compressor::staticCurve (half, c.slope, c.knee), c.slope * half);
        EXPECT_NEAR (Compressor::staticCurve (half - eps, c.slope, c.knee), c.slope * half, 2e-3f);
        // Slope: zero well below, slope well above, and monotone in between.
        EXPECT_EQ (Compressor::staticCurve (-half - 10.0f, c.slope, c.knee), 0.0f);
        EXPECT_NEAR (Compressor::staticCurve (half + 11.0f, c.slope, c.knee) - Compressor::staticCurve (half + 10.0f, c.slope, c.knee),
                     c.slope, 1e-5f);
        float previous = 0.0f;
        for (float over = -half - 1.0f; over <= half + 1.0f; over += 0.01f)
        {
            const float gr = Compressor::staticCurve (over, c.slope, c.knee);
            ASSERT_LE (gr, previous + 1e-7f) << over;
            previous = gr;
        }
    }
}

TEST (Compressor, SteadyLevelsFollowTheTwoPointTwoToOneCurve)
{
    struct Case
    {
        double inputDb, outputDb;
    };
    // Above the knee: −26 + (L + 26) / 2.2, plus 2 dB make-up; below it: L + 2.
    const Case cases[] = {
        { -60.0, -58.0 },
        { -31.0, -29.0 },
        { -22.0, -26.0 + 4.0 / 2.2 + 2.0 },
        { -16.0, -26.0 + 10.0 / 2.2 + 2.0 },
        { -6.0, -26.0 + 20.0 / 2.2 + 2.0 },
        { -26.0, -26.0 - 0.54545456 * 16.0 / 16.0 + 2.0 }, // middle of the knee: slope × W / 8
    };
    for (const auto& c : cases)
        EXPECT_NEAR (steadyOutputDb (c.inputDb), c.outputDb, 2e-3) << c.inputDb << " dB";
    // Gain reduction grows by 0.545 dB per dB above the knee.
    EXPECT_NEAR ((steadyOutputDb (-6.0) - steadyOutputDb (-16.0)) / 10.0, 1.0 / 2.2, 1e-4);
}

TEST (Compressor, SilenceGetsOnlyTheMakeUpGain)
{
    Compressor c = preparedCompressor();
    for (int i = 0; i < 48000; ++i)
        EXPECT_EQ (c.process (0.0f), 0.0f);
    EXPECT_EQ (c.power, 0.0f);
    EXPECT_EQ (c.gainReductionDb, 0.0f);
    // A faint signal right after silence: the detector reads about −94 dB over, no reduction.
    const float y = c.process (1e-4f);
    EXPECT_NEAR (y / 1e-4f, 1.2589254f, 1e-6f);
    EXPECT_EQ (c.gainReductionDb, 0.0f);
}

TEST (Compressor, ReductionDeepensWithFifteenMsAndRecoversWithTwoHundred)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        // Detector already settled on a loud level: only the reduction smoothing moves.
        Compressor c = preparedCompressor (rate);
        const float loud = static_cast<float> (dbToGain (-6.0));
        c.power = loud * loud;
        const float target = Compressor::staticCurve (-6.0f + 26.0f, c.slope, c.kneeDb);
        int attackSamples = 0;
        while (c.gainReductionDb > 0.63212056f * target)
        {
            c.process (loud);
            ++attackSamples;
        }
        EXPECT_NEAR (attackSamples, 0.015 * rate, 1.0 + 1e-3 * 0.015 * rate);
        for (int i = 0; i < static_cast<int> (rate); ++i)
            c.process (loud);
        // Single-precision smoothing stalls a few ulps short of the target.
        EXPECT_NEAR (c.gainReductionDb, target, 1e-3f);

        // Signal gone and detector emptied: recovery to 1/e of the reduction after 200 ms.
        c.power = 0.0f;
        int releaseSamples = 0;
        while (c.gainReductionDb < 0.36787944f * target)
        {
            c.process (0.0f);
            ++releaseSamples;
        }
        EXPECT_NEAR (releaseSamples, 0.200 * rate, 1.0 + 1e-3 * 0.200 * rate);
    }
}

TEST (Compressor, StepResponseThroughTheDetector)
{
    // A real level step also waits for the 6 ms detector: 63 % of the final reduction
    // arrives a little after 15 ms, and 63 % of the recovery a little after 200 ms.
    Compressor c = preparedCompressor();
    const float quiet = static_cast<float> (dbToGain (-60.0));
    const float loud = static_cast<float> (dbToGain (-6.0));
    for (int i = 0; i < 48000; ++i)
        c.process (quiet);
    ASSERT_EQ (c.gainReductionDb, 0.0f);
    const float target = Compressor::staticCurve (20.0f, c.slope, c.kneeDb);
    int n = 0;
    while (c.gainReductionDb > 0.63212056f * target)
    {
        c.process (loud);
        ++n;
    }
    EXPECT_GT (n / 48.0, 15.0);
    EXPECT_LT (n / 48.0, 22.0);
    for (int i = 0; i < 48000; ++i)
        c.process (loud);
    n = 0;
    while (c.gainReductionDb < 0.36787944f * target)
    {
        c.process (quiet);
        ++n;
    }
    EXPECT_GT (n / 48.0, 200.0);
    EXPECT_LT (n / 48.0, 215.0);
}

TEST (Compressor, ResetForgetsThePast)
{
    Compressor a = preparedCompressor();
    Compressor b = preparedCompressor();
    Noise noise;
    for (int i = 0; i < 10000; ++i)
        a.process (noise.next());
    a.reset();
    for (int i = 0; i < 10000; ++i)
    {
        const float x = noise.next() * 0.3f;
        ASSERT_EQ (a.process (x), b.process (x));
    }
}
