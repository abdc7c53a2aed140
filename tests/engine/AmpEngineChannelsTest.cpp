// The engine with its real Clean and Heavy channels. Channels that record their output
// (subclasses of the real ones) are put into the slots so the crossfade and the
// alignment can be checked sample by sample against what each channel produced.
#include "EngineTestSupport.h"
#include "ExpectedLatencies.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace enginetest;

namespace
{

constexpr float outputDb = -20.0f; // keeps every channel output far from the clipper

struct RecordedEngine
{
    AmpEngine engine;
    RecordingClean clean;
    RecordingHeavy heavy;
    std::vector<float> input;
    size_t inputPos = 0;

    explicit RecordedEngine (int extraHeavyLatency = 0)
    {
        heavy.extraLatency = extraHeavyLatency;
        engine.slots[0].channel = &clean;
        engine.slots[1].channel = &heavy;
    }

    void prepare (double rate, int blockSize)
    {
        engine.prepare (rate, blockSize);
        input = guitarSignal (int (rate * 2), rate);
        inputPos = 0;
    }

    std::pair<std::vector<float>, std::vector<float>> block (int n, int channel)
    {
        std::vector<float> left (static_cast<size_t> (n)), right (static_cast<size_t> (n));
        engine.process (input.data() + inputPos, left.data(), right.data(), n, channel, outputDb, 0.0f, 0.0f);
        inputPos += size_t (n);
        return { left, right };
    }

    float gain() const { return engine.outputGain; }
};

float fadeAngle (int j)
{
    return std::min (float (j) / 2880.0f, 1.0f) * 1.5707964f;
}

} // namespace

TEST (AmpEngineReal, CrossfadeHeavyToCleanLastsSixBlocks)
{
    RecordedEngine e;
    e.prepare (48000.0, 512);
    for (int b = 0; b < 4; ++b)
        e.block (512, 1);
    ASSERT_EQ (e.clean.processCalls, 0);
    e.clean.clearRecord();
    e.heavy.clearRecord();
    const float g = e.gain();
    ASSERT_NEAR (g, 0.1f, 1e-6f);

    std::vector<float> left, right;
    for (int b = 0; b < 10; ++b)
    {
        auto [l, r] = e.block (512, 0);
        left.insert (left.end(), l.begin(), l.end());
        right.insert (right.end(), r.begin(), r.end());
        EXPECT_EQ (e.engine.fading, b < 5) << b; // 6 blocks × 512 = 3072 ≥ 2880
    }
    EXPECT_EQ (e.heavy.processCalls, 6);
    EXPECT_EQ (e.clean.processCalls, 10);
    EXPECT_EQ (e.clean.resetCalls, 1); // the incoming channel starts from a reset
    EXPECT_EQ (e.heavy.resetCalls, 0); // the outgoing one just stops
    EXPECT_EQ (e.engine.currentChannel, 0);

    const auto& H = e.heavy.left;
    const auto& C = e.clean.left;
    ASSERT_EQ (H.size(), 3072u);
    ASSERT_GT (rmsOf (H), 1e-3);
    ASSERT_GT (rmsOf (C), 1e-3);

    // First sample: only the Heavy channel.
    EXPECT_EQ (left[0], g * H[0]);
    EXPECT_EQ (right[0], g * e.heavy.right[0]);
    // Equal-power mix in between; from index 2880 on only Clean.
    for (int j = 0; j < 3072; ++j)
    {
        const float th = fadeAngle (j);
        const float expectedL = g * (std::cos (th) * H[size_t (j)] + std::sin (th) * C[size_t (j)]);
        const float expectedR = g * (std::cos (th) * e.heavy.right[size_t (j)] + std::sin (th) * e.clean.right[size_t (j)]);
        ASSERT_NEAR (left[size_t (j)], expectedL, 1e-6f) << j;
        ASSERT_NEAR (right[size_t (j)], expectedR, 1e-6f) << j;
        if (j >= 2880)
        {
            ASSERT_NEAR (left[size_t (j)], g * C[size_t (j)], 1e-7f + 1e-6f * std::abs (H[size_t (j)])) << j;
        }
    }
    // Halfway both channels weigh cos 45° = sin 45°.
    const size_t mid = 1440;
    EXPECT_NEAR (left[mid], g * 0.70710678f * (H[mid] + C[mid]), 1e-6f);
    // After the fade: the Clean output alone, exactly.
    for (size_t j = 3072; j < left.size(); ++j)
    {
        ASSERT_EQ (left[j], g * C[j]) << j;
        ASSERT_EQ (right[j], g * e.clean.right[j]) << j;
    }
}

TEST (AmpEngineReal, SwitchBackDuringAFadeWaitsForItsEnd)
{
    RecordedEngine e;
    e.prepare (48000.0, 512);
    for (int b = 0; b < 4; ++b)
        e.block (512, 1);
    e.clean.clearRecord();
    e.heavy.clearRecord();
    const float g = e.gain();

    std::vector<float> left;
    auto run = [&] (int channel)
    {
        auto [l, r] = e.block (512, channel);
        left.insert (left.end(), l.begin(), l.end());
    };
    run (0); // fade Heavy → Clean starts
    for (int b = 0; b < 5; ++b)
    {
        run (1); // asks back for Heavy: ignored while the fade runs
        EXPECT_EQ (e.engine.fadeTo, 0);
    }
    EXPECT_FALSE (e.engine.fading);
    EXPECT_EQ (e.engine.currentChannel, 0);
    EXPECT_EQ (e.heavy.resetCalls, 0);

    // The whole first fade followed the Heavy → Clean law.
    for (int j = 0; j < 3072; ++j)
    {
        const float th = fadeAngle (j);
        ASSERT_NEAR (left[size_t (j)], g * (std::cos (th) * e.heavy.left[size_t (j)] + std::sin (th) * e.clean.left[size_t (j)]), 1e-6f) << j;
    }

    // The next block starts a new fade Clean → Heavy from a reset Heavy channel.
    const size_t heavyBefore = e.heavy.left.size();
    const size_t cleanBefore = e.clean.left.size();
    run (1);
    EXPECT_TRUE (e.engine.fading);
    EXPECT_EQ (e.engine.fadeFrom, 0);
    EXPECT_EQ (e.engine.fadeTo, 1);
    EXPECT_EQ (e.heavy.resetCalls, 1);
    for (int b = 0; b < 5; ++b)
        run (1);
    EXPECT_FALSE (e.engine.fading);
    EXPECT_EQ (e.engine.currentChannel, 1);
    for (int j = 0; j < 3072; ++j)
    {
        const float th = fadeAngle (j);
        const float expected = g * (std::cos (th) * e.clean.left[cleanBefore + size_t (j)] + std::sin (th) * e.heavy.left[heavyBefore + size_t (j)]);
        ASSERT_NEAR (left[3072 + size_t (j)], expected, 1e-6f) << j;
    }
}

TEST (AmpEngineReal, FirstBlockRunsTheRequestedChannelWithSnappedSmoothers)
{
    RecordedEngine e;
    e.prepare (48000.0, 512);
    ASSERT_EQ (e.engine.currentChannel, 1);

    std::vector<float> left (512), right (512);
    e.engine.process (e.input.data(), left.data(), right.data(), 512, 0, -10.0f, 0.6f, -0.4f);

    EXPECT_EQ (e.clean.processCalls, 1);
    EXPECT_EQ (e.heavy.processCalls, 0);
    EXPECT_FALSE (e.engine.fading);
    EXPECT_EQ (e.engine.currentChannel, 0);
    for (krl::AmpChannel* c : { static_cast<krl::AmpChannel*> (&e.clean), static_cast<krl::AmpChannel*> (&e.heavy) })
    {
        EXPECT_NE (c->driveGain.target, 1.0f);
        EXPECT_EQ (c->driveGain.current, c->driveGain.target);
        EXPECT_EQ (c->compGain.current, c->compGain.target);
    }
    EXPECT_NEAR (e.engine.outputGain, std::pow (10.0f, -0.5f), 1e-6f);
    EXPECT_EQ (e.engine.toneCurrent, -0.4f);
    EXPECT_EQ (e.engine.toneTrimCurrent, e.engine.toneTrimTarget);
    EXPECT_TRUE (allFinite (left));
    EXPECT_GT (rmsOf (left), 1e-4);

    // The same block on an engine prepared twice gives the same output: nothing of a
    // previous run leaks into a first block.
    RecordedEngine f;
    f.prepare (48000.0, 512);
    std::vector<float> warm (512), warmR (512);
    f.engine.process (f.input.data(), warm.data(), warmR.data(), 512, 1, 0.0f, -0.2f, 0.7f);
    f.prepare (48000.0, 512);
    std::vector<float> left2 (512), right2 (512);
    f.engine.process (f.input.data(), left2.data(), right2.data(), 512, 0, -10.0f, 0.6f, -0.4f);
    for (size_t i = 0; i < 512; ++i)
        ASSERT_NEAR (left2[i], left[i], 1e-6f) << i;
}

TEST (AmpEngineReal, AlignmentDelaysTheChannelWithTheSmallerLatency)
{
    // The Heavy channel claims three samples more latency than it has: the Clean
    // channel is then delayed by exactly three samples through 8-sample rings.
    RecordedEngine e (3);
    e.prepare (48000.0, 512);
    ASSERT_EQ (e.clean.modelHost.latencySamples, 0);
    EXPECT_EQ (e.engine.latencySamples, 3);
    EXPECT_EQ (e.engine.slots[0].delaySamples, 3);
    EXPECT_EQ (e.engine.slots[1].delaySamples, 0);
    EXPECT_EQ (e.engine.slots[0].delayLeft.buffer.size(), 8u);
    EXPECT_EQ (e.engine.slots[0].delayRight.buffer.size(), 8u);

    std::vector<float> left, right;
    for (int b = 0; b < 4; ++b)
    {
        auto [l, r] = e.block (300, 0);
        left.insert (left.end(), l.begin(), l.end());
        right.insert (right.end(), r.begin(), r.end());
    }
    const float g = e.gain();
    for (size_t j = 0; j < left.size(); ++j)
    {
        const float expectedL = j < 3 ? 0.0f : g * e.clean.left[j - 3];
        const float expectedR = j < 3 ? 0.0f : g * e.clean.right[j - 3];
        ASSERT_EQ (left[j], expectedL) << j;
        ASSERT_EQ (right[j], expectedR) << j;
    }

    // The Heavy channel is not delayed: after a switch the incoming Heavy output is
    // mixed in undelayed while the outgoing Clean output stays three samples late.
    ASSERT_EQ (e.heavy.processCalls, 0);
    const size_t start = left.size();
    auto [l, r] = e.block (300, 1);
    for (int j = 0; j < 300; ++j)
    {
        const float th = fadeAngle (j);
        const float delayedClean = e.clean.left[start + size_t (j) - 3];
        ASSERT_NEAR (l[size_t (j)], g * (std::cos (th) * delayedClean + std::sin (th) * e.heavy.left[size_t (j)]), 1e-6f) << j;
    }
}

TEST (AmpEngineReal, EqualLatenciesAtEveryRateGiveNoDelay)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        const krakeltest::ExpectedLatency c { rate, krakeltest::expectedLatency (rate) };
        SCOPED_TRACE (c.rate);
        AmpEngine engine;
        engine.prepare (c.rate, 256);
        EXPECT_EQ (engine.cleanChannel->modelHost.latencySamples, engine.heavyChannel->modelHost.latencySamples);
        EXPECT_EQ (engine.latencySamples, engine.heavyChannel->modelHost.latencySamples);
        EXPECT_EQ (engine.latencySamples, c.samples);
        EXPECT_EQ (engine.slots[0].delaySamples, 0);
        EXPECT_EQ (engine.slots[1].delaySamples, 0);
        EXPECT_EQ (engine.fadeLength, int (0.06 * c.rate));
    }
}

TEST (AmpEngineReal, GuitarThroughBothChannelsIsFiniteAndAudible)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        AmpEngine engine;
        engine.prepare (rate, 512);
        const auto input = guitarSignal (int (rate * 1.5), rate);
        std::vector<float> left (input.size()), right (input.size());
        const size_t third = input.size() / 3;
        // Heavy, then Clean, then Heavy again, in host-sized chunks of 300.
        for (size_t pos = 0; pos < input.size(); pos += 300)
        {
            const int n = int (std::min (size_t (300), input.size() - pos));
            const int channel = pos < third ? 1 : (pos < 2 * third ? 0 : 1);
            engine.process (input.data() + pos, left.data() + pos, right.data() + pos, n, channel, 0.0f, 0.3f, 0.2f);
        }
        ASSERT_TRUE (allFinite (left));
        ASSERT_TRUE (allFinite (right));
        for (size_t part = 0; part < 3; ++part)
            EXPECT_GT (rmsOf (left.data() + part * third, int (third)), 1e-3) << part;
        float peak = 0.0f;
        for (size_t i = 0; i < left.size(); ++i)
            peak = std::max ({ peak, std::abs (left[i]), std::abs (right[i]) });
        EXPECT_LE (peak, 0.977f + 1e-6f);
        EXPECT_GT (engine.outputRms.load(), 0.0f);
    }
}

TEST (AmpEngineReal, ChunkedProcessingMatchesOneShot)
{
    for (int chunk : { 1, 17, 512 })
    {
        SCOPED_TRACE (chunk);
        AmpEngine one, chunked;
        one.prepare (48000.0, 512);
        chunked.prepare (48000.0, 512);
        for (int channel : { 1, 0 })
        {
            const auto input = guitarSignal (4096, 48000.0, unsigned (channel + 3));
            std::vector<float> l1 (input.size()), r1 (input.size()), l2 (input.size()), r2 (input.size());
            one.process (input.data(), l1.data(), r1.data(), int (input.size()), channel, -6.0f, 0.2f, 0.3f);
            for (size_t pos = 0; pos < input.size(); pos += size_t (chunk))
            {
                const int n = int (std::min (size_t (chunk), input.size() - pos));
                chunked.process (input.data() + pos, l2.data() + pos, r2.data() + pos, n, channel, -6.0f, 0.2f, 0.3f);
            }
            // Only the convolution's rounding depends on the block boundaries. The second
            // pass switches channel; its fade ends with the block that reaches 2880
            // samples, but beyond 2880 the outgoing channel is already weighted by
            // cos(pi/2), about 4e-8.
            for (size_t i = 0; i < input.size(); ++i)
            {
                ASSERT_NEAR (l1[i], l2[i], 1e-4f) << i;
                ASSERT_NEAR (r1[i], r2[i], 1e-4f) << i;
            }
        }
    }
}
