// Engine behaviour with scripted channels in the slots: exact control over what each
// channel outputs and reports, so the engine's own stages can be measured.
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace enginetest;

namespace
{

// Puts two scripted channels into the slots before prepare, so prepare sees their reported
// latencies; channel 0 in run selects slot 0 (clean), 1 selects slot 1 (heavy).
struct ScriptedEngine
{
    AmpEngine engine;
    ScriptedChannel clean, heavy;

    ScriptedEngine()
    {
        engine.slots[0].channel = &clean;
        engine.slots[1].channel = &heavy;
    }

    void prepare (double rate, int blockSize) { engine.prepare (rate, blockSize); }

    // One call of the engine; returns left and right.
    std::pair<std::vector<float>, std::vector<float>> run (const std::vector<float>& input, int channel,
                                                           float outputDb = 0.0f, float drive = 0.0f, float tone = 0.0f)
    {
        std::vector<float> left (input.size(), 0.0f), right (input.size(), 0.0f);
        // The whole vector goes in one call; the engine cuts it into blocks of its maxBlockSize
        // itself.
        engine.process (input.data(), left.data(), right.data(), int (input.size()), channel, outputDb, drive, tone);
        return { left, right };
    }
};

// A script that ignores the sample index: side 0 gets left, any other side right.
std::function<float (int64_t, int)> constant (float left, float right)
{
    return [left, right] (int64_t, int side)
    { return side == 0 ? left : right; };
}

} // namespace

TEST (AmpEngineScripted, SoftClipperShapesTheOutput)
{
    struct Case
    {
        float in, out, tolerance;
    };
    // Up to 0.7 the clipper passes the sample unchanged (tolerance 0); beyond it the curve bends,
    // giving 0.925 at 1.0 and flattening at 0.977 from about 1.531 on, mirrored for negative
    // input.
    const Case cases[] = { { 0.3f, 0.3f, 0.0f }, { 0.7f, 0.7f, 0.0f }, { -0.7f, -0.7f, 0.0f }, { 1.0f, 0.925f, 5e-4f }, { -1.0f, -0.925f, 5e-4f }, { 2.0f, 0.977f, 1e-6f }, { -2.0f, -0.977f, 1e-6f }, { 1.531f, 0.977f, 1e-4f }, { 50.0f, 0.977f, 1e-6f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.in);
        ScriptedEngine s;
        s.clean.signal = constant (c.in, c.in);
        s.prepare (48000.0, 64);
        // The scripted channel ignores its input, so zeros suffice; at 0 dB and tone 0 only the
        // clipper changes the value.
        const auto [left, right] = s.run (std::vector<float> (64, 0.0f), 0);
        EXPECT_NEAR (left[10], c.out, c.tolerance);
        EXPECT_NEAR (right[63], c.out, c.tolerance);
    }
}

TEST (AmpEngineScripted, SoftClipperIsMonotoneContinuousAndBounded)
{
    // Sweeps −3 to +3 in 0.001 steps, so neighbours compared below lie 0.001 apart.
    float previous = AmpEngine::softClip (-3.0f);
    for (int i = 1; i <= 6000; ++i)
    {
        const float v = -3.0f + float (i) * 0.001f;
        const float y = AmpEngine::softClip (v);
        ASSERT_GE (y, previous) << v;
        ASSERT_LE (y - previous, 0.001f + 1e-6f) << v; // slope never above 1
        ASSERT_LE (std::abs (y), 0.977f + 1e-6f) << v;
        previous = y;
    }
    // Joins the straight part with slope 1.
    const float h = 1e-3f;
    // A difference quotient just above the knee at 0.7 must be about 1, the slope of the straight
    // part.
    EXPECT_NEAR ((AmpEngine::softClip (0.7f + h) - AmpEngine::softClip (0.7f)) / h, 1.0f, 2e-3f);
}

TEST (AmpEngineScripted, OutputLevelAndSilence)
{
    struct Case
    {
        float db;
        float expected;
    };
    // −60 and −59.9 dB mute, while −59.8 dB already passes at 10^(−59.8/20), so the mute threshold
    // lies between those two.
    for (const Case c : { Case { -60.0f, 0.0f }, Case { -59.9f, 0.0f }, Case { -59.8f, 0.5f * std::pow (10.0f, -59.8f / 20.0f) },
                          Case { -6.0f, 0.5f * std::pow (10.0f, -6.0f / 20.0f) }, Case { 0.0f, 0.5f } })
    {
        SCOPED_TRACE (c.db);
        ScriptedEngine s;
        s.clean.signal = constant (0.5f, 0.5f);
        s.prepare (48000.0, 128);
        // The first block after prepare starts at the requested level, without a glide.
        const auto [left, right] = s.run (std::vector<float> (128, 0.0f), 0, c.db);
        EXPECT_NEAR (left[0], c.expected, 1e-6f);
        EXPECT_NEAR (right[127], c.expected, 1e-6f);
        if (c.expected == 0.0f)
        {
            EXPECT_EQ (left[0], 0.0f);
        }
    }
}

TEST (AmpEngineScripted, OutputGainGlidesWithTwentyMilliseconds)
{
    ScriptedEngine s;
    s.clean.signal = constant (0.5f, 0.5f);
    s.prepare (48000.0, 512);
    // The first block after prepare snaps the gain to unity, so the glide below starts from 1.
    s.run (std::vector<float> (512, 0.0f), 0, 0.0f);
    // Step to −20 dB: after 20 ms (960 samples) 1/e of the way is left.
    const auto [left, right] = s.run (std::vector<float> (2048, 0.0f), 0, -20.0f);
    // Worked: gain falls from 1 to 0.1; at sample 959 about 0.368 of the 0.9 step remains, so 0.5
    // × (0.1 + 0.331) ≈ 0.2156.
    const double expected = 0.5 * (0.1 + 0.9 * std::exp (-1.0));
    EXPECT_NEAR (left[959], expected, 2e-4);
    EXPECT_LT (left[0], 0.5f);
    EXPECT_NEAR (left[2047], 0.5 * (0.1 + 0.9 * std::exp (-2048.0 / 960.0)), 2e-4);
}

TEST (AmpEngineScripted, MetersReportTheBlockRms)
{
    struct Case
    {
        float left, right, db, rms;
    };
    for (const Case c : { Case { 0.0f, 0.0f, 0.0f, 0.0f }, Case { 0.5f, 0.5f, 0.0f, 0.5f },
                          Case { 0.6f, 0.0f, 0.0f, 0.6f / std::sqrt (2.0f) }, Case { 0.5f, -0.5f, -60.0f, 0.0f } })
    {
        ScriptedEngine s;
        s.clean.signal = constant (c.left, c.right);
        s.prepare (48000.0, 256);
        // The serial advances once per internal block, not once per process call.
        const int before = s.engine.meterSerial.load();
        s.run (std::vector<float> (600, 0.0f), 0, c.db); // three engine blocks: 256, 256, 88
        EXPECT_EQ (s.engine.meterSerial.load(), before + 3);
        // The RMS spans both sides: 0.6 left and 0 right gives 0.6/√2, and the muted case reports
        // 0.
        EXPECT_NEAR (s.engine.outputRms.load(), c.rms, 1e-6f);
    }
}

TEST (AmpEngineScripted, ZeroSamplesChangeNothing)
{
    ScriptedEngine s;
    s.clean.signal = constant (0.5f, 0.4f);
    s.prepare (48000.0, 64);
    s.run (std::vector<float> (64, 0.1f), 0);
    const int serial = s.engine.meterSerial.load();
    const float rms = s.engine.outputRms.load();
    const int calls = s.clean.processCalls;

    std::vector<float> input (8, 0.1f), left (8, 9.0f), right (8, -9.0f);
    // A count of zero returns before anything: no channel runs, no meter update, and the buffers
    // keep their 9 and −9 fill.
    s.engine.process (input.data(), left.data(), right.data(), 0, 1, 0.0f, 0.0f, 0.0f);
    // A negative count behaves the same, and the request for channel 1 starts no fade.
    s.engine.process (input.data(), left.data(), right.data(), -5, 1, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ (s.engine.meterSerial.load(), serial);
    EXPECT_EQ (s.engine.outputRms.load(), rms);
    EXPECT_EQ (s.clean.processCalls, calls);
    EXPECT_EQ (s.heavy.processCalls, 0);
    EXPECT_FALSE (s.engine.fading);
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (left[size_t (i)], 9.0f);
        EXPECT_EQ (right[size_t (i)], -9.0f);
    }
}

TEST (AmpEngineScripted, LongCallsAreSplitIntoPreparedBlocks)
{
    ScriptedEngine s;
    s.clean.signal = [] (int64_t n, int)
    { return 0.3f * std::sin (0.01f * float (n)); };
    // 1050 samples at 100 per block: ten full blocks plus one of 50, so 11 channel calls and 11
    // meter updates.
    s.prepare (48000.0, 100); // maxBlockSize 100
    const int before = s.engine.meterSerial.load();
    const auto [left, right] = s.run (std::vector<float> (1050, 0.0f), 0);
    EXPECT_EQ (s.engine.meterSerial.load(), before + 11);
    EXPECT_EQ (s.clean.processCalls, 11);
    // The output follows the script at its global index, so the splits neither skip nor repeat
    // samples.
    for (size_t i = 0; i < left.size(); ++i)
        ASSERT_NEAR (left[i], 0.3f * std::sin (0.01f * float (i)), 1e-6f) << i;

    AmpEngine tiny;
    ScriptedChannel a, b;
    tiny.slots[0].channel = &a;
    tiny.slots[1].channel = &b;
    // A requested block size of 4 is raised to 16.
    tiny.prepare (48000.0, 4);
    EXPECT_EQ (tiny.maxBlockSize, 16);
}

TEST (AmpEngineScripted, FirstBlockSnapsEverySmootherAndTakesTheRequestedChannel)
{
    ScriptedEngine s;
    s.clean.outputDriveGain = true;
    s.prepare (48000.0, 256);
    // Prepare leaves channel 1 current, so asking for clean would otherwise need a fade.
    ASSERT_EQ (s.engine.currentChannel, 1);

    // Clean at drive −1, tone +0.5, −6 dB: no fade, no glide from the first sample.
    const auto [left, right] = s.run (std::vector<float> (256, 0.0f), 0, -6.0f, -1.0f, 0.5f);
    EXPECT_FALSE (s.engine.fading);
    EXPECT_EQ (s.engine.currentChannel, 0);
    EXPECT_EQ (s.heavy.processCalls, 0);
    EXPECT_EQ (s.clean.processCalls, 1);
    const float driveTarget = s.clean.driveGain.target;
    // Drive −1 puts the clean target at −12 dB, about 0.251.
    EXPECT_NEAR (driveTarget, std::pow (10.0f, -12.0f / 20.0f), 1e-6f);
    // The channel saw the target from its first sample: the smoother was snapped, not glided.
    EXPECT_EQ (s.clean.driveAtBlockStart[0], driveTarget);
    EXPECT_EQ (s.clean.compGain.current, s.clean.compGain.target);
    EXPECT_EQ (s.heavy.driveGain.current, s.heavy.driveGain.target);
    EXPECT_FLOAT_EQ (s.engine.outputGain, std::pow (10.0f, -6.0f / 20.0f));
    EXPECT_EQ (s.engine.toneCurrent, 0.5f);
    EXPECT_EQ (s.engine.toneTrimCurrent, s.engine.toneTrimTarget);
}

TEST (AmpEngineScripted, DriveGlidesWithThirtyMilliseconds)
{
    ScriptedEngine s;
    s.clean.outputDriveGain = true;
    s.prepare (48000.0, 512);
    // The channel emits its drive gain; −12 dB at the output keeps it off the clipper.
    const float out = std::pow (10.0f, -12.0f / 20.0f);
    // Snaps the drive smoother to unity so the glide below starts from 1.
    s.run (std::vector<float> (512, 0.0f), 0, -12.0f, 0.0f); // unity drive
    const auto [left, right] = s.run (std::vector<float> (3000, 0.0f), 0, -12.0f, -1.0f);
    // The Clean channel's drive −1 is −12 dB; 30 ms = 1440 samples to 1/e.
    const double target = std::pow (10.0, -12.0 / 20.0);
    // Worked: target ≈ 0.251; after 1440 samples e^−1 of the 0.749 gap remains, 0.251 + 0.276 ≈
    // 0.527.
    EXPECT_NEAR (left[1439] / out, target + (1.0 - target) * std::exp (-1.0), 1e-4);
    // The first sample has already taken one step, a fraction 1 − e^(−1/1440) of the gap.
    EXPECT_NEAR (left[0] / out, 1.0 - (1.0 - target) * (1.0 - std::exp (-1.0 / 1440.0)), 1e-5);
}

TEST (AmpEngineScripted, DriveTargetsForBothSlots)
{
    struct Case
    {
        float drive;
        float cleanDriveDb, cleanCompDb, heavyDriveDb;
    };
    // Drive is clamped to ±1 (5 acts as 1, −3 as −1). Clean drive is linear in dB, ±12 (0.5 gives
    // 6); clean compensation is −7.68 dB at +1, −3.84 at 0.5, +9 at −1; heavy drive spans −24 to
    // +9 dB.
    const Case cases[] = { { 1.0f, 12.0f, -7.68f, 9.0f }, { -1.0f, -12.0f, 9.0f, -24.0f }, { 0.0f, 0.0f, 0.0f, 0.0f }, { 0.5f, 6.0f, -3.84f, 4.5f }, { 5.0f, 12.0f, -7.68f, 9.0f }, { -3.0f, -12.0f, 9.0f, -24.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.drive);
        ScriptedEngine s;
        s.prepare (48000.0, 64);
        // The inactive channel gets its targets too.
        s.run (std::vector<float> (64, 0.0f), 1, 0.0f, c.drive);
        auto db = [] (float g)
        { return 20.0f * std::log10 (g); };
        EXPECT_NEAR (db (s.clean.driveGain.target), c.cleanDriveDb, 1e-4f);
        EXPECT_NEAR (db (s.clean.compGain.target), c.cleanCompDb, 1e-4f);
        EXPECT_NEAR (db (s.heavy.driveGain.target), c.heavyDriveDb, 1e-4f);
        // Heavy compensation stays at unity whatever the drive.
        EXPECT_EQ (s.heavy.compGain.target, 1.0f);
    }
    ScriptedEngine s;
    s.prepare (48000.0, 64);
    s.run (std::vector<float> (64, 0.0f), 1, 0.0f, 1.0f);
    // 9 dB is about 2.818 in linear gain.
    EXPECT_NEAR (s.heavy.driveGain.target, 2.818f, 5e-4f);
}

TEST (AmpEngineScripted, AlignmentDelaysTheEarlierChannel)
{
    // Latencies 5 and 2: the Heavy slot is delayed by 3 through an 8-sample ring.
    ScriptedEngine s;
    // The engine latency is the larger one, and the earlier channel is delayed by the difference,
    // 5 − 2 = 3.
    s.clean.reportedLatency = 5;
    s.heavy.reportedLatency = 2;
    s.heavy.signal = [] (int64_t n, int side)
    { return 0.001f * float (n % 500) * (side == 0 ? 1.0f : -1.0f); };
    s.prepare (48000.0, 64);
    EXPECT_EQ (s.engine.latencySamples, 5);
    EXPECT_EQ (s.engine.slots[0].delaySamples, 0);
    EXPECT_EQ (s.engine.slots[1].delaySamples, 3);
    // The ring sizes in these tests fit the smallest power of two not below the delay plus 5: 3
    // gives 8, 0 gives 8, 30 gives 64.
    EXPECT_EQ (s.engine.slots[1].delayLeft.buffer.size(), 8u);
    EXPECT_EQ (s.engine.slots[1].delayRight.mask, 7);

    std::vector<float> left, right;
    for (int block = 0; block < 5; ++block) // odd sizes cross the ring's wrap in every phase
    {
        auto out = s.run (std::vector<float> (size_t (13 + block * 7), 0.0f), 1);
        left.insert (left.end(), out.first.begin(), out.first.end());
        right.insert (right.end(), out.second.begin(), out.second.end());
    }
    for (size_t i = 0; i < left.size(); ++i)
    {
        // The first three samples come from the zeroed ring; after that the script appears three
        // samples late, negated on the right.
        const float expected = i < 3 ? 0.0f : 0.001f * float ((i - 3) % 500);
        ASSERT_EQ (left[i], expected) << i;
        ASSERT_EQ (right[i], -expected) << i;
    }
}

TEST (AmpEngineScripted, EqualLatenciesNeedNoDelay)
{
    // Equal latencies, 0 included, set the engine latency to that value with no delay on either
    // slot.
    for (int latency : { 0, 11, 22 })
    {
        ScriptedEngine s;
        s.clean.reportedLatency = latency;
        s.heavy.reportedLatency = latency;
        s.prepare (44100.0, 64);
        EXPECT_EQ (s.engine.latencySamples, latency);
        EXPECT_EQ (s.engine.slots[0].delaySamples, 0);
        EXPECT_EQ (s.engine.slots[1].delaySamples, 0);
        EXPECT_EQ (s.engine.slots[0].delayLeft.buffer.size(), 8u);
    }
    // A difference of 30 needs a 64-sample ring (35 → 64).
    ScriptedEngine s;
    // Clean reports 0 and heavy 30, so the clean slot takes the whole 30-sample delay.
    s.heavy.reportedLatency = 30;
    s.prepare (48000.0, 64);
    EXPECT_EQ (s.engine.slots[0].delaySamples, 30);
    EXPECT_EQ (s.engine.slots[0].delayLeft.buffer.size(), 64u);
}

TEST (AmpEngineScripted, EqualPowerCrossfadeKeepsTheLevelOfUncorrelatedChannels)
{
    // Two sines of different frequency are uncorrelated over each window: with an
    // equal-power law the level stays put across the fade (a linear fade would dip by
    // nearly 3 dB in the middle windows).
    ScriptedEngine s;
    // Each 480-sample window holds whole periods of both sines (10 and 15), which keeps them
    // uncorrelated there.
    const double w1 = 2.0 * 3.141592653589793 * 1000.0 / 48000.0;
    const double w2 = 2.0 * 3.141592653589793 * 1500.0 / 48000.0;
    s.heavy.signal = [w1] (int64_t n, int)
    { return 0.1f * float (std::sin (w1 * double (n))); };
    s.clean.signal = [w2] (int64_t n, int)
    { return 0.1f * float (std::sin (w2 * double (n))); };
    s.prepare (48000.0, 480);
    s.run (std::vector<float> (480, 0.0f), 1);
    // 2880 samples, six internal blocks of 480, cover the whole fade, so it has ended when the
    // call returns.
    const auto [left, right] = s.run (std::vector<float> (2880, 0.0f), 0);
    EXPECT_FALSE (s.engine.fading);
    EXPECT_EQ (s.engine.currentChannel, 0);
    for (int w = 0; w < 6; ++w)
    {
        // Each window's RMS against 0.1/√2, the RMS of one sine at amplitude 0.1.
        const double level = 20.0 * std::log10 (rmsOf (left.data() + w * 480, 480) / (0.1 / std::sqrt (2.0)));
        EXPECT_NEAR (level, 0.0, 0.1) << w;
    }
}

TEST (AmpEngineScripted, ToneJumpSettlesAfterAFixedNumberOfSteps)
{
    struct Case
    {
        double rate;
        int steps;
    };
    // 553 calls of 32 samples at 48 kHz and 508 at 44.1 kHz both last about 0.369 s, so settling
    // takes the same time at either rate.
    for (const Case c : { Case { 48000.0, 553 }, Case { 44100.0, 508 } })
    {
        SCOPED_TRACE (c.rate);
        ScriptedEngine s;
        s.prepare (c.rate, 64);
        s.run (std::vector<float> (64, 0.0f), 1, 0.0f, 0.0f, 0.0f);
        int steps = 0;
        // The 2000 cap ends the loop should the tone never reach exactly 1.0.
        while (s.engine.toneCurrent != 1.0f && steps < 2000)
        {
            s.run (std::vector<float> (32, 0.0f), 1, 0.0f, 0.0f, 1.0f);
            ++steps;
            if (steps == c.steps - 1)
            {
                // One call before the end at least 1e-4 remains, so the last call snaps the tone
                // onto 1.0 rather than creeping there.
                EXPECT_GE (1.0f - s.engine.toneCurrent, 0.0001f);
            }
        }
        EXPECT_EQ (steps, c.steps);
        EXPECT_EQ (s.engine.toneCurrent, 1.0f);
    }
}

TEST (AmpEngineScripted, ToneZeroIsIdentity)
{
    for (int channel : { 0, 1 })
    {
        ScriptedEngine s;
        const auto noise = whiteNoise (4096, 0.15f, 4);
        s.clean.signal = s.heavy.signal = [&] (int64_t n, int)
        { return noise[size_t (n)]; };
        s.prepare (48000.0, 512);
        const auto [left, right] = s.run (std::vector<float> (4096, 0.0f), channel);
        for (size_t i = 0; i < noise.size(); ++i)
        {
            // Bit-identical output: tone 0 at 0 dB leaves the signal untouched on both sides.
            ASSERT_EQ (left[i], noise[i]) << i;
            ASSERT_EQ (right[i], noise[i]) << i;
        }
    }
}

TEST (AmpEngineScripted, ToneTiltsTrebleAgainstBassWithChannelTrim)
{
    // Level change between tone 0 and tone ±1 for a low and a high sine: the shelves
    // (+6 dB above 1.8 kHz, −2.5 dB below 220 Hz for tone +1) plus the channel's trim.
    // Between them the two cookbook shelves with Q 0.6, summed: half their gains at their
    // corners, and their widths an octave beyond.
    struct Case
    {
        int channel;
        float tone;
        double frequency;
        double expectedDb;
    };
    // At tone +1 the trims are −1.54 dB on channel 1 and +0.7 dB on channel 0; tone 3 acts as 1.
    // At the corners 220 Hz and 1.8 kHz the shelves give about half their gain, and 3600 Hz
    // reaches 5.24 dB.
    const Case cases[] = { { 1, 1.0f, 12000.0, 6.0 - 1.54 }, { 1, 1.0f, 30.0, -2.5 - 1.54 }, { 0, 1.0f, 12000.0, 6.0 + 0.7 }, { 0, 1.0f, 30.0, -2.5 + 0.7 }, { 1, -1.0f, 12000.0, -6.0 + 0.21 }, { 0, -1.0f, 30.0, 2.5 - 0.98 }, { 0, 3.0f, 12000.0, 6.0 + 0.7 },
                           { 1, 1.0f, 220.0, -1.21 - 1.54 }, { 1, 1.0f, 440.0, -0.16 - 1.54 }, { 1, 1.0f, 1800.0, 2.99 - 1.54 }, { 1, 1.0f, 3600.0, 5.24 - 1.54 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.channel << " " << c.tone << " " << c.frequency);
        auto levelFor = [&] (float tone)
        {
            ScriptedEngine s;
            const double w = 2.0 * 3.141592653589793 * c.frequency / 48000.0;
            s.clean.signal = s.heavy.signal = [w] (int64_t n, int)
            { return 0.1f * float (std::sin (w * double (n))); };
            s.prepare (48000.0, 512);
            // One second of sine; only the second half is measured, after the filters have had
            // time to settle.
            const auto out = s.run (std::vector<float> (48000, 0.0f), c.channel, 0.0f, 0.0f, tone);
            return 20.0 * std::log10 (rmsOf (out.first.data() + 24000, 24000));
        };
        EXPECT_NEAR (levelFor (c.tone) - levelFor (0.0f), c.expectedDb, 0.3);
    }
}

TEST (AmpEngineScripted, ToneTrimFollowsTheTable)
{
    struct Case
    {
        int channel;
        float tone;
        float factor;
    };
    // The factors are the trims above in linear form: 0.8375 is −1.54 dB, 1.0839 +0.7, 1.0245
    // +0.21, 0.8933 −0.98. Channel 7 gets channel 1's factor, and tone 0 gives 1.
    for (const Case c : { Case { 1, 1.0f, 0.8375f }, Case { 0, 1.0f, 1.0839f }, Case { 1, -1.0f, 1.0245f },
                          Case { 0, -1.0f, 0.8933f }, Case { 0, 0.0f, 1.0f }, Case { 7, 1.0f, 0.8375f } })
    {
        ScriptedEngine s;
        s.prepare (48000.0, 64);
        s.run (std::vector<float> (64, 0.0f), c.channel, 0.0f, 0.0f, c.tone);
        EXPECT_NEAR (s.engine.toneTrimTarget, c.factor, 1e-4f);
    }
}

TEST (AmpEngineScripted, ChannelsReceiveTheAutoLevelledInput)
{
    ScriptedEngine s;
    s.prepare (48000.0, 240);
    // A fresh learner knows −14 dB: +2 dB input gain from the first sample.
    const std::vector<float> input (200, 0.1f);
    s.run (input, 0);
    ASSERT_EQ (s.clean.receivedInput.size(), 200u);
    // First and last sample carry the same +2 dB, so the gain holds from the start with no ramp.
    EXPECT_NEAR (s.clean.receivedInput[0], 0.1f * std::pow (10.0f, 2.0f / 20.0f), 1e-6f);
    EXPECT_NEAR (s.clean.receivedInput[199], 0.1f * std::pow (10.0f, 2.0f / 20.0f), 1e-6f);

    // A restored level is taken over at the next block: −20 dB learned as −19.75 dB,
    // gain +7.75 dB at once; published as restored.
    s.engine.levelLearner.pendingLearnedDb.exchange (-20.0f);
    s.run (std::vector<float> (10, 0.1f), 0);
    // Sample 200, the first of the next call, already carries +7.75 dB.
    EXPECT_NEAR (s.clean.receivedInput[200], 0.1f * std::pow (10.0f, 7.75f / 20.0f), 1e-5f);
    EXPECT_EQ (s.engine.levelLearner.publishedLearnedDb.load(), -20.0f);
}

TEST (AmpEngineScripted, ResetDropsARunningFadeAndRestartsOnTheRequestedChannel)
{
    ScriptedEngine s;
    s.clean.signal = constant (0.1f, 0.1f);
    s.heavy.signal = constant (0.2f, 0.2f);
    s.prepare (48000.0, 256);
    s.run (std::vector<float> (256, 0.0f), 1);
    s.run (std::vector<float> (256, 0.0f), 0);
    ASSERT_TRUE (s.engine.fading);
    s.prepare (48000.0, 256);
    EXPECT_FALSE (s.engine.fading);
    const auto [left, right] = s.run (std::vector<float> (256, 0.0f), 0);
    EXPECT_FALSE (s.engine.fading);
    // With the fade dropped and clean taken directly, its 0.1 passes exactly.
    EXPECT_EQ (left[0], 0.1f);
}

TEST (AmpEngineScripted, ProcessBeforePrepareGivesSilence)
{
    AmpEngine engine;
    std::vector<float> input (300, 0.5f), left (300, 1.0f), right (300, 1.0f);
    // Without prepare the engine writes silence over the 1.0 fill and publishes no meter block.
    engine.process (input.data(), left.data(), right.data(), 300, 1, 0.0f, 0.0f, 0.0f);
    for (size_t i = 0; i < 300; ++i)
    {
        ASSERT_EQ (left[i], 0.0f);
        ASSERT_EQ (right[i], 0.0f);
    }
    EXPECT_EQ (engine.meterSerial.load(), 0);
}
