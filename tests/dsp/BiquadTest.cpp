/*
 * Tests the Biquad filter and its design functions in two ways: designed coefficients are compared
 * with analytic magnitudes at chosen frequencies, and sines and noise are run through process.
 * passCases covers the low- and high-pass Butterworth designs. Further tests check that design
 * frequencies are clamped to 0.45 × rate, that shelves and peaks reach their gains at DC, Nyquist
 * and the corner, that a zero-decibel design is the identity, and that redesigning keeps the
 * filter state while clear resets it.
 */
#include "dsp/Biquad.h"
#include "SignalHelpers.h"

#include <gtest/gtest.h>

using namespace dsptest;

namespace
{
// Lets design pick designLowPass or designHighPass, so one table of cases drives both.
enum class Kind
{
    lowPass,
    highPass
};

void design (Kind kind, Biquad& f, double rate, double frequency, double q)
{
    if (kind == Kind::lowPass)
        designLowPass (f, rate, frequency, q);
    else
        designHighPass (f, rate, frequency, q);
}

// Each case is designed with Q 0.7071 at this sample rate and corner frequency in Hz.
struct PassCase
{
    Kind kind;
    double rate, corner;
};

// The designs the signal paths use, plus other rates.
const PassCase passCases[] = {
    { Kind::highPass, 48000.0, 60.0 },
    { Kind::highPass, 44100.0, 60.0 },
    { Kind::highPass, 48000.0, 40.0 },
    { Kind::highPass, 48000.0, 220.0 },
    { Kind::highPass, 48000.0, 2500.0 },
    { Kind::highPass, 96000.0, 5000.0 },
    { Kind::lowPass, 48000.0, 6500.0 },
    { Kind::lowPass, 48000.0, 5500.0 },
    { Kind::lowPass, 44100.0, 1000.0 },
    { Kind::lowPass, 96000.0, 6500.0 },
};
} // namespace

TEST (Biquad, DefaultPassesSamplesUnchanged)
{
    // A default Biquad passes input unchanged, checked bit for bit on noise scaled up to 3.
    Biquad f;
    Noise noise;
    for (int i = 0; i < 1000; ++i)
    {
        const float x = noise.next() * 3.0f;
        ASSERT_EQ (f.process (x), x);
    }
}

TEST (Biquad, ButterworthDesignsMatchTheirAnalyticResponse)
{
    for (const auto& c : passCases)
    {
        SCOPED_TRACE (testing::Message() << (c.kind == Kind::lowPass ? "low-pass " : "high-pass ") << c.corner
                                         << " Hz at " << c.rate);
        Biquad f;
        // Q 0.7071 ≈ 1/√2 gives the Butterworth response, with gain √0.5 (-3.01 dB) at the corner.
        design (c.kind, f, c.rate, c.corner, 0.7071);

        // −3.01 dB at the corner, unity in the pass band, zero at the other end.
        EXPECT_NEAR (analyticMagnitude (f, c.corner, c.rate), std::sqrt (0.5), 2e-5);
        // For a low-pass the pass band ends at 0 Hz and the stop band at Nyquist; for a high-pass
        // the two swap.
        const double passEnd = c.kind == Kind::lowPass ? 0.0 : c.rate / 2.0;
        const double stopEnd = c.kind == Kind::lowPass ? c.rate / 2.0 : 0.0;
        EXPECT_NEAR (analyticMagnitude (f, passEnd, c.rate), 1.0, 1e-9);
        EXPECT_NEAR (analyticMagnitude (f, stopEnd, c.rate), 0.0, 1e-9);
        // Second order: 12 dB per octave far below a high-pass corner.
        if (c.kind == Kind::highPass)
        {
            // Far below the corner a second-order high-pass falls with the square of the
            // frequency, so one octave (corner/16 to corner/8) gives a ratio of 4, about 12.04 dB.
            EXPECT_NEAR (gainToDb (analyticMagnitude (f, c.corner / 8.0, c.rate) / analyticMagnitude (f, c.corner / 16.0, c.rate)),
                         12.0, 0.1);
        }

        // A running sine sees the same gain as the coefficients promise: checks the step itself.
        const int n = static_cast<int> (c.rate); // one second
        for (double probe : { c.corner * 0.5, c.corner, c.corner * 2.0 })
        {
            // Keeps probes below the 0.45 × rate clamp. With these cases every probe passes, e.g.
            // 13000 Hz against 21600 at 48000.
            if (probe >= c.rate * 0.45)
                continue;
            Biquad running = f;
            auto x = sine (probe, c.rate, n);
            for (auto& s : x)
                s = running.process (s);
            // Amplitude is measured over samples n/2 to n, once the start-up transient has faded,
            // and compared with the analytic gain.
            EXPECT_NEAR (toneAmplitude (x, probe, c.rate, n / 2, n), analyticMagnitude (f, probe, c.rate), 2e-4)
                << "probe " << probe << " Hz";
        }
    }
}

TEST (Biquad, HighPassAt60HzHasNoDcAndPassesNyquist)
{
    Biquad f;
    designHighPass (f, 48000.0, 60.0, 0.7071);
    // DC: a long constant input dies away.
    float y = 0.0f;
    // One second of constant 1.0; a high-pass has zero gain at DC, so the output decays to within
    // 1e-6.
    for (int i = 0; i < 48000; ++i)
        y = f.process (1.0f);
    EXPECT_NEAR (y, 0.0f, 1e-6f);
    // Nyquist: an alternating sequence comes out at full amplitude.
    Biquad g;
    designHighPass (g, 48000.0, 60.0, 0.7071);
    // A fresh filter: +1, -1 alternating is a tone at Nyquist (24000 Hz), where the high-pass gain
    // is 1.
    for (int i = 0; i < 48000; ++i)
        y = g.process (i % 2 == 0 ? 1.0f : -1.0f);
    EXPECT_NEAR (std::fabs (y), 1.0f, 1e-6f);
}

TEST (Biquad, FrequenciesAboveFortyFivePercentOfTheRateAreClamped)
{
    struct Case
    {
        double rate, requested, designedAt;
    };
    // designedAt is 0.45 × rate in each case (7200, 21600, 19845), so requests above it must give
    // exactly the coefficients designed at the limit.
    const Case cases[] = { { 16000.0, 9000.0, 7200.0 }, { 48000.0, 30000.0, 21600.0 }, { 44100.0, 22050.0, 19845.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.requested);
        Biquad requested, expected;
        designHighShelf (requested, c.rate, c.requested, 0.7, 5.0);
        designHighShelf (expected, c.rate, c.designedAt, 0.7, 5.0);
        EXPECT_EQ (requested.b0, expected.b0);
        EXPECT_EQ (requested.b1, expected.b1);
        EXPECT_EQ (requested.b2, expected.b2);
        EXPECT_EQ (requested.a1, expected.a1);
        EXPECT_EQ (requested.a2, expected.a2);

        Biquad lowRequested, lowExpected;
        designLowPass (lowRequested, c.rate, c.requested, 0.7071);
        designLowPass (lowExpected, c.rate, c.designedAt, 0.7071);
        EXPECT_EQ (lowRequested.b0, lowExpected.b0);
        EXPECT_EQ (lowRequested.a1, lowExpected.a1);
        // The clamped low-pass puts its -3 dB point at the clamped frequency.
        EXPECT_NEAR (analyticMagnitude (lowRequested, c.designedAt, c.rate), std::sqrt (0.5), 2e-5);
    }
    // Just below the limit nothing is clamped.
    Biquad a, b;
    // 21000 Hz lies below the 21600 Hz limit at 48000, so its coefficients differ from those at
    // the limit.
    designLowPass (a, 48000.0, 21000.0, 0.7071);
    designLowPass (b, 48000.0, 21600.0, 0.7071);
    EXPECT_NE (a.b0, b.b0);
}

TEST (Biquad, HighShelfIsFlatAtDcAndReachesItsGainAtNyquist)
{
    struct Case
    {
        double rate, frequency, q, gainDb;
    };
    const Case cases[] = { { 48000.0, 2000.0, 0.6, 9.0 }, { 48000.0, 9000.0, 0.7, 5.0 }, { 44100.0, 9000.0, 0.7, 5.0 }, { 96000.0, 2000.0, 0.6, 9.0 }, { 48000.0, 1000.0, 0.7071, -6.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.frequency << " Hz " << c.gainDb << " dB at " << c.rate);
        Biquad f;
        designHighShelf (f, c.rate, c.frequency, c.q, c.gainDb);
        // 0 dB at DC and the full gain at Nyquist, to within 1e-9 dB.
        EXPECT_NEAR (gainToDb (analyticMagnitude (f, 0.0, c.rate)), 0.0, 1e-9);
        EXPECT_NEAR (gainToDb (analyticMagnitude (f, c.rate / 2.0, c.rate)), c.gainDb, 1e-9);
        // Half the gain (in dB) at the corner.
        EXPECT_NEAR (gainToDb (analyticMagnitude (f, c.frequency, c.rate)), c.gainDb / 2.0, 1e-6);

        // Running a sine well below and well above the corner.
        const int n = static_cast<int> (c.rate);
        // 50 Hz lies below every corner here and 0.4 × rate above every corner; the running filter
        // must match the analytic gain at both.
        for (double probe : { 50.0, c.rate * 0.4 })
        {
            Biquad running = f;
            auto x = sine (probe, c.rate, n);
            for (auto& s : x)
                s = running.process (s);
            EXPECT_NEAR (toneAmplitude (x, probe, c.rate, n / 2, n), analyticMagnitude (f, probe, c.rate), 2e-4);
        }
    }
}

TEST (Biquad, ZeroDecibelShelfIsTheIdentity)
{
    for (double frequency : { 200.0, 2000.0, 9000.0 })
    {
        Biquad f;
        designHighShelf (f, 48000.0, frequency, 0.7, 0.0);
        // At 0 dB the numerator equals the denominator (b0 1, b1 = a1, b2 = a2), and the output
        // must match the input bit for bit.
        EXPECT_EQ (f.b0, 1.0);
        EXPECT_EQ (f.b1, f.a1);
        EXPECT_EQ (f.b2, f.a2);
        Noise noise;
        for (int i = 0; i < 2000; ++i)
        {
            const float x = noise.next();
            ASSERT_EQ (f.process (x), x) << "sample " << i;
        }
    }
}

TEST (Biquad, RedesignKeepsTheStateAndClearResetsIt)
{
    Biquad f;
    designLowPass (f, 48000.0, 1000.0, 0.7071);
    Noise noise;
    for (int i = 0; i < 100; ++i)
        f.process (noise.next());
    // The state is nonzero after 100 noise samples, which is what makes the later equalities
    // meaningful.
    const double z1 = f.z1, z2 = f.z2;
    ASSERT_NE (z1, 0.0);
    ASSERT_NE (z2, 0.0);

    // Designing changes only the coefficients; z1 and z2 survive, even across filter types.
    designLowPass (f, 48000.0, 3000.0, 0.7071);
    EXPECT_EQ (f.z1, z1);
    EXPECT_EQ (f.z2, z2);
    designHighPass (f, 48000.0, 100.0, 0.7071);
    designHighShelf (f, 48000.0, 2000.0, 0.6, 9.0);
    EXPECT_EQ (f.z1, z1);
    EXPECT_EQ (f.z2, z2);

    // After clear, f must match a freshly designed filter with the same coefficients sample for
    // sample.
    f.clear();
    EXPECT_EQ (f.z1, 0.0);
    EXPECT_EQ (f.z2, 0.0);
    Biquad fresh;
    designHighShelf (fresh, 48000.0, 2000.0, 0.6, 9.0);
    for (int i = 0; i < 100; ++i)
    {
        const float x = noise.next();
        ASSERT_EQ (f.process (x), fresh.process (x));
    }
}

// The low shelf of the tone tilt and the Clean channel's presence peak: the cookbook's
// gains at 0 Hz, at Nyquist and at the corner or centre, for the designs the signal paths
// use and a few others.
TEST (Biquad, LowShelvesAndPeaksReachTheirGainsWhereTheCookbookPutsThem)
{
    enum Kind
    {
        lowShelf,
        peak
    };
    struct Case
    {
        Kind kind;
        double rate, frequency, q, gainDb;
    };
    const Case cases[] = {
        { lowShelf, 48000.0, 220.0, 0.6, -2.5 },
        { lowShelf, 48000.0, 220.0, 0.6, 2.5 },
        { lowShelf, 44100.0, 220.0, 0.6, -1.0 },
        { lowShelf, 96000.0, 500.0, 0.7071, 6.0 },
        { peak, 48000.0, 3500.0, 0.8, 3.0 },
        { peak, 44100.0, 3500.0, 0.8, 3.0 },
        { peak, 192000.0, 3500.0, 0.8, 3.0 },
        { peak, 48000.0, 1000.0, 2.0, -9.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << (c.kind == lowShelf ? "low shelf " : "peak ") << c.frequency << " Hz "
                                         << c.gainDb << " dB at " << c.rate);
        Biquad f;
        if (c.kind == lowShelf)
            designLowShelf (f, c.rate, c.frequency, c.q, c.gainDb);
        else
            designPeak (f, c.rate, c.frequency, c.q, c.gainDb);

        const auto gainAt = [&] (double frequency)
        { return gainToDb (analyticMagnitude (f, frequency, c.rate)); };
        // Low shelf: full gain at 0 Hz and 0 dB at Nyquist. Peak: 0 dB at both ends.
        EXPECT_NEAR (gainAt (0.0), c.kind == lowShelf ? c.gainDb : 0.0, 1e-9);
        EXPECT_NEAR (gainAt (c.rate / 2.0), 0.0, 1e-9);
        if (c.kind == lowShelf)
        {
            // half the gain (in dB) at the corner, and monotonic on either side
            EXPECT_NEAR (gainAt (c.frequency), c.gainDb / 2.0, 1e-6);
            // An octave below the corner the low shelf is nearer its full gain, and an octave
            // above it is nearer 0 dB.
            EXPECT_GT (std::abs (gainAt (c.frequency / 2.0)), std::abs (gainAt (c.frequency)));
            EXPECT_LT (std::abs (gainAt (c.frequency * 2.0)), std::abs (gainAt (c.frequency)));
        }
        else
        {
            // the full gain at the centre, and less of it on either side
            EXPECT_NEAR (gainAt (c.frequency), c.gainDb, 1e-9);
            // At ±10 % around the centre the magnitude is already below the full gain.
            EXPECT_LT (std::abs (gainAt (c.frequency / 1.1)), std::abs (c.gainDb));
            EXPECT_LT (std::abs (gainAt (c.frequency * 1.1)), std::abs (c.gainDb));
        }

        // A zero-decibel design is the identity.
        Biquad flat;
        if (c.kind == lowShelf)
            designLowShelf (flat, c.rate, c.frequency, c.q, 0.0);
        else
            designPeak (flat, c.rate, c.frequency, c.q, 0.0);
        // Compared within a few ulps here, unlike the exact equality of the high-shelf identity
        // test.
        EXPECT_DOUBLE_EQ (flat.b0, 1.0);
        EXPECT_DOUBLE_EQ (flat.b1, flat.a1);
        EXPECT_DOUBLE_EQ (flat.b2, flat.a2);
    }

    // Like the other designs, a frequency above 0.45 × rate is lowered to it.
    Biquad requested, expected;
    // 9000 Hz exceeds 0.45 × 16000 = 7200, so it must match a 7200 Hz design.
    designPeak (requested, 16000.0, 9000.0, 0.8, 3.0);
    designPeak (expected, 16000.0, 7200.0, 0.8, 3.0);
    EXPECT_EQ (requested.b1, expected.b1);
    designLowShelf (requested, 16000.0, 9000.0, 0.6, 3.0);
    designLowShelf (expected, 16000.0, 7200.0, 0.6, 3.0);
    EXPECT_EQ (requested.a1, expected.a1);
}
