#include "dsp/ChannelGates.h"
#include "dsp/NoiseGate.h"
#include "SignalHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace dsptest;

namespace
{
NoiseGate preparedGate (double rate, const GateSettings& settings)
{
    NoiseGate gate;
    gate.prepare (rate, settings);
    return gate;
}

float lin (double db) { return static_cast<float> (dbToGain (db)); }

// Runs silence until the gate has closed and its floor has settled at its lowest level.
void closeWithSilence (NoiseGate& gate)
{
    for (int i = 0; i < static_cast<int> (gate.sampleRate); ++i)
        gate.step (0.0f);
    ASSERT_FALSE (gate.isOpen);
}
} // namespace

TEST (NoiseGate, SilenceHoldsForExactlyTheHoldTimeThenClosesWithTheCloseTime)
{
    struct Case
    {
        double rate;
        GateSettings settings;
        int holdSamples;
    };
    const Case cases[] = { { 48000.0, heavyGateSettings, 1200 }, { 44100.0, heavyGateSettings, 1102 }, { 96000.0, heavyGateSettings, 2400 }, { 48000.0, cleanGateSettings, 2880 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "rate " << c.rate << " hold " << c.holdSamples);
        NoiseGate gate = preparedGate (c.rate, c.settings);
        ASSERT_EQ (gate.holdSamples, c.holdSamples);

        for (int i = 0; i < c.holdSamples; ++i)
            ASSERT_EQ (gate.step (0.0f), 1.0f) << "sample " << i;
        EXPECT_TRUE (gate.isOpen);

        const float closed = lin (c.settings.closedGainDb);
        const float first = gate.step (0.0f);
        EXPECT_LT (first, 1.0f);
        EXPECT_FALSE (gate.isOpen);

        // Distance to the closed gain shrinks by e after closeMs.
        const int tau = static_cast<int> (std::lround (c.settings.closeMs * 0.001 * c.rate));
        float g = first;
        for (int i = 1; i < tau; ++i)
            g = gate.step (0.0f);
        EXPECT_NEAR ((g - closed) / (1.0f - closed), std::exp (-1.0), 1e-3);

        for (int i = 0; i < 30 * tau; ++i)
            g = gate.step (0.0f);
        EXPECT_NEAR (g, closed, closed * 1e-3f);
        EXPECT_EQ (gate.envelope, 0.0f);
    }
}

TEST (NoiseGate, ZeroHoldClosesOnTheFirstQuietSample)
{
    GateSettings s = heavyGateSettings;
    s.holdMs = 0.01f; // under one sample
    NoiseGate gate = preparedGate (48000.0, s);
    ASSERT_EQ (gate.holdSamples, 0);
    EXPECT_LT (gate.step (0.0f), 1.0f);
    EXPECT_FALSE (gate.isOpen);

    // Again after a note: closes on the first sample whose envelope is under the threshold.
    NoiseGate played = preparedGate (48000.0, s);
    for (int i = 0; i < 4800; ++i)
        played.step (0.1f);
    ASSERT_TRUE (played.isOpen);
    // It closes on exactly the first sample whose envelope is under the threshold.
    int closedAt = -1;
    for (int i = 0; i < 48000 && closedAt < 0; ++i)
    {
        const float g = played.step (0.0f);
        const float t = played.noiseFloor * played.floorOffset;
        const float threshold = std::clamp (t, played.minThreshold, played.maxThreshold);
        if (played.envelope < threshold)
        {
            closedAt = i;
            EXPECT_FALSE (played.isOpen);
            EXPECT_LT (g, 1.0f);
        }
        else
        {
            ASSERT_TRUE (played.isOpen) << i;
            ASSERT_EQ (g, 1.0f) << i;
        }
    }
    // 0.1 falling at 25 ms to a threshold near −72 dB takes about 150 ms.
    EXPECT_NEAR (closedAt / 48000.0, 0.025 * std::log (0.1 / dbToGain (-72.0)), 0.003);
}

TEST (NoiseGate, OpeningNeedsTheEnvelopeAboveThresholdTimesHysteresis)
{
    // Closed gate, floor settled near zero: the threshold is the minimum threshold.
    const GateSettings s = heavyGateSettings;
    const double openLevel = dbToGain (s.minThresholdDb + s.hysteresisDb);
    struct Case
    {
        double factor;
        bool opens;
    };
    const Case cases[] = { { 0.97, false }, { 0.9, false }, { 1.03, true }, { 1.2, true }, { 100.0, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.factor);
        NoiseGate gate = preparedGate (48000.0, s);
        closeWithSilence (gate);
        const float x = static_cast<float> (openLevel * c.factor);
        for (int i = 0; i < 4800; ++i)
            gate.step (i % 2 == 0 ? x : -x);
        EXPECT_EQ (gate.isOpen, c.opens);
        if (c.opens)
            EXPECT_NEAR (gate.gain, 1.0f, 1e-5f);
        else
            EXPECT_LT (gate.gain, lin (-80.0));
    }
}

TEST (NoiseGate, EnvelopeBetweenThresholdAndHysteresisChangesNothing)
{
    const GateSettings s = heavyGateSettings;
    // 2.5 dB above the −72 dB threshold, 2.5 dB under the opening level.
    const float between = lin (s.minThresholdDb + 2.5);

    // An open gate keeps its full hold while the envelope stays in the band.
    NoiseGate open = preparedGate (48000.0, s);
    for (int i = 0; i < 480; ++i)
        open.step (0.2f);
    ASSERT_EQ (open.holdCounter, open.holdSamples);
    for (int i = 0; i < 48000; ++i)
    {
        ASSERT_EQ (open.step (between), 1.0f) << i;
        ASSERT_EQ (open.holdCounter, open.holdSamples) << i;
    }
    EXPECT_TRUE (open.isOpen);

    // A closed gate stays closed.
    NoiseGate closed = preparedGate (48000.0, s);
    closeWithSilence (closed);
    for (int i = 0; i < 48000; ++i)
        closed.step (between);
    EXPECT_FALSE (closed.isOpen);
    EXPECT_NEAR (closed.gain, lin (s.closedGainDb), 1e-7f);
}

TEST (NoiseGate, FloorClimbsAtTheRiseRateUpToTheMaximumThreshold)
{
    const GateSettings s = heavyGateSettings;
    NoiseGate gate = preparedGate (48000.0, s);
    const float start = gate.noiseFloor;
    EXPECT_NEAR (gainToDb (start), s.minThresholdDb - s.floorOffsetDb, 1e-4);

    // A loud steady input: the floor climbs under it at 1.5 dB per second.
    for (int i = 0; i < 2 * 48000; ++i)
        gate.step (0.1f);
    EXPECT_NEAR (gainToDb (gate.noiseFloor / start) / 2.0, s.floorRiseDbPerSec, 0.03);

    // ... until it reaches the maximum threshold (36 dB in 24 s) and stops there; the
    // threshold never passes the maximum, so the gate stays open.
    for (int i = 0; i < 30 * 48000; ++i)
    {
        ASSERT_EQ (gate.step (0.1f), 1.0f) << i;
        ASSERT_LE (gate.noiseFloor, gate.maxThreshold);
    }
    EXPECT_EQ (gate.noiseFloor, gate.maxThreshold);
    EXPECT_TRUE (gate.isOpen);
}

TEST (NoiseGate, SteadyInputUnderTheMaximumIsGatedOnceTheThresholdPassesIt)
{
    // −60 dB hum: the threshold starts at −72 dB and climbs with the floor at 1.5 dB/s,
    // passing −60 dB after 8 s; the gate closes one hold time later.
    const GateSettings s = heavyGateSettings;
    NoiseGate gate = preparedGate (48000.0, s);
    const float hum = lin (-60.0);
    int closedAt = -1;
    for (int i = 0; i < 12 * 48000 && closedAt < 0; ++i)
    {
        gate.step (hum);
        if (! gate.isOpen)
            closedAt = i;
    }
    ASSERT_GT (closedAt, 0);
    EXPECT_NEAR (closedAt / 48000.0, 8.0 + 0.025, 0.1);
}

TEST (NoiseGate, FloorFollowsADropWithTheFallTime)
{
    const GateSettings s = heavyGateSettings;
    for (double rate : { 44100.0, 48000.0 })
    {
        // A raised floor over a steady envelope (a constant input holds it): the distance
        // shrinks by e in the 20 ms fall time.
        NoiseGate gate = preparedGate (rate, s);
        const float level = lin (-70.0);
        gate.envelope = level;
        gate.noiseFloor = lin (-55.0);
        const float start = gate.noiseFloor;
        const int tau = static_cast<int> (std::lround (0.020 * rate));
        for (int i = 0; i < tau; ++i)
            gate.step (level);
        EXPECT_NEAR ((gate.noiseFloor - level) / (start - level), std::exp (-1.0), 2e-3);
    }

    // After a loud passage raised it, silence brings it back down once the envelope
    // (25 ms release) has fallen under it, to the level it started from and no lower.
    NoiseGate gate = preparedGate (48000.0, s);
    const float start = gate.noiseFloor;
    for (int i = 0; i < 10 * 48000; ++i)
        gate.step (0.1f);
    const float raised = gate.noiseFloor;
    ASSERT_GT (gainToDb (raised), -70.0);
    for (int i = 0; i < 19200; ++i)
        gate.step (0.0f);
    EXPECT_EQ (gate.noiseFloor, start);
}

TEST (NoiseGate, DigitalSilenceLeavesTheFloorWhereItCanClimbFrom)
{
    // Minutes of exact zeros (a stopped transport) must not take the floor to zero, where
    // multiplying by the rise factor could never lift it again. Afterwards a steady hum
    // under the maximum is gated as after a reset: the threshold climbs past it on time.
    struct Case
    {
        const char* name;
        GateSettings settings;
        double humDb;
    };
    const Case cases[] = { { "heavy", heavyGateSettings, -60.0 }, { "clean", cleanGateSettings, -70.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const float hum = lin (c.humDb);
        auto closingTime = [&] (int silentSamples)
        {
            NoiseGate gate = preparedGate (48000.0, c.settings);
            for (int i = 0; i < silentSamples; ++i)
            {
                gate.step (0.0f);
                EXPECT_GE (gate.noiseFloor, gate.floorLowest);
            }
            // Open the gate with a short note, then the hum alone.
            for (int i = 0; i < 480; ++i)
                gate.step (0.3f);
            for (int i = 0; i < 30 * 48000; ++i)
                if (gate.step (hum) < 0.5f)
                    return i / 48000.0;
            return -1.0;
        };
        const double fresh = closingTime (0);
        const double afterSilence = closingTime (120 * 48000);
        // The threshold starts at the lowest threshold and climbs with the floor past the hum.
        const double climb = (c.humDb - c.settings.minThresholdDb) / c.settings.floorRiseDbPerSec;
        EXPECT_NEAR (fresh, climb, 0.4);
        EXPECT_NEAR (afterSilence, fresh, 0.05);
    }
}

TEST (NoiseGate, ResetRestoresTheFreshState)
{
    const GateSettings s = cleanGateSettings;
    NoiseGate a = preparedGate (48000.0, s);
    NoiseGate b = preparedGate (48000.0, s);
    Noise noise;
    for (int i = 0; i < 20000; ++i)
        a.step (noise.next() * (i < 10000 ? 0.3f : 0.0f));
    a.reset();
    for (int i = 0; i < 20000; ++i)
    {
        const float x = noise.next() * 0.001f;
        ASSERT_EQ (a.step (x), b.step (x)) << i;
    }
}
