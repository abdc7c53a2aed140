// The filters around the model host's two Lagrange interpolators, against what is known
// of Lagrange interpolation and of the filters' own aims.
#include "dsp/ConversionFilters.h"

#include "SignalHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <numeric>
#include <vector>

using namespace dsptest;
using namespace conversion;

namespace
{
// Amplitude of any FIR (taps or a chain's impulse response) at `cycles` per sample.
template <typename Sample>
double firMagnitude (const std::vector<Sample>& taps, double cycles)
{
    double re = 0.0, im = 0.0;
    for (size_t n = 0; n < taps.size(); ++n)
    {
        re += double (taps[n]) * std::cos (2.0 * pi * cycles * double (n));
        im -= double (taps[n]) * std::sin (2.0 * pi * cycles * double (n));
    }
    return std::hypot (re, im);
}
} // namespace

// Five-point Lagrange interpolation is exact for polynomials up to degree 4: the weights
// of the five samples around any instant sum to 1 and reproduce t, t², t³ and t⁴.
TEST (ConversionFilters, LagrangeWeightsReproducePolynomialsUpToDegreeFour)
{
    for (double t : { 10.0, 10.25, 10.5, 10.999, 11.0 })
        for (int degree = 0; degree <= 4; ++degree)
        {
            double sum = 0.0;
            for (int k = 0; k < 20; ++k)
                sum += lagrangeWeight (t - k) * std::pow (double (k), degree);
            EXPECT_NEAR (sum, std::pow (t, degree), 1e-9 * std::pow (t, degree)) << "t " << t << ", degree " << degree;
        }
    // only five samples carry weight, and at a whole instant only the sample there
    EXPECT_EQ (lagrangeWeight (-2.001), 0.0);
    EXPECT_EQ (lagrangeWeight (3.0), 0.0);
    EXPECT_DOUBLE_EQ (lagrangeWeight (0.0), 1.0);
    for (double s : { -2.0, -1.0, 1.0, 2.0 })
        EXPECT_DOUBLE_EQ (lagrangeWeight (s), 0.0) << s;
}

// At whole speeds the interpolator reads the samples themselves: no loss anywhere. At
// other speeds it loses treble, never gains, and keeps 0 Hz.
TEST (ConversionFilters, LagrangeResponseIsLosslessAtWholeSpeedsAndOtherwiseFallsWithFrequency)
{
    for (double speed : { 1.0, 2.0, 4.0 })
        for (double cycles : { 0.0, 0.1, 0.25, 0.4 })
            EXPECT_NEAR (LagrangeResponse (speed).magnitude (cycles), 1.0, 1e-12) << speed << ", " << cycles;

    for (double speed : { 0.5, 44100.0 / 48000.0, 48000.0 / 44100.0, 0.1667 })
    {
        SCOPED_TRACE (speed);
        const LagrangeResponse response (speed);
        EXPECT_NEAR (response.magnitude (0.0), 1.0, 1e-12);
        double previous = 1.0;
        for (double cycles = 0.05; cycles < 0.5; cycles += 0.05)
        {
            const double m = response.magnitude (cycles);
            EXPECT_LE (m, previous + 1e-12) << cycles;
            previous = m;
        }
        EXPECT_LT (previous, 0.9); // near Nyquist the loss is real
    }
}

// The host-rate FIRs: unity at 0 Hz; with the interpolator's loss they are flat to
// 20 kHz (0.4 × rate below 50 kHz; the 17 taps of the lower rates within 0.25 dB, the
// long ones within 0.35 dB where the interpolator's loss ripples with its phases, 0.01 dB
// at a whole speed); above 56 kHz they also keep what lies above 28 kHz more than 90 dB
// down.
TEST (ConversionFilters, ConversionFilterUndoesTheInterpolatorsLossAndAboveFiftySixKilohertzCutsAtTwentyFour)
{
    const struct
    {
        double rate, lagrangeRate, speed;
        bool lowPass;
        double tolerance;
    } cases[] = {
        { 44100.0, 44100.0, 44100.0 / 48000.0, false, 0.25 },
        { 32000.0, 32000.0, 32000.0 / 48000.0, false, 0.25 },
        { 96000.0, 96000.0, 2.0, true, 0.01 },
        { 88200.0, 48000.0, 48000.0 / 88200.0, true, 0.35 },
        { 192000.0, 48000.0, 0.25, true, 0.35 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, interpolator at " << c.lagrangeRate << " Hz");
        const auto taps = designConversionFilter (c.rate, c.lagrangeRate, c.speed);
        EXPECT_EQ (taps.size() % 2, 1u);
        EXPECT_EQ (taps.size() == size_t (shortTaps), ! c.lowPass);
        EXPECT_NEAR (std::accumulate (taps.begin(), taps.end(), 0.0), 1.0, 1e-3);
        for (size_t n = 0; n < taps.size() / 2; ++n)
            EXPECT_EQ (taps[n], taps[taps.size() - 1 - n]) << "symmetric, tap " << n;

        const LagrangeResponse interpolator (c.speed);
        const double flatTo = std::min (20000.0, 0.4 * c.rate);
        double worst = 0.0;
        for (double f = 100.0; f <= flatTo; f += 100.0)
        {
            const double total = gainToDb (firAmplitude (taps, f / c.rate) * interpolator.magnitude (f / c.lagrangeRate));
            worst = std::max (worst, std::abs (total));
        }
        double stop = -300.0;
        if (c.lowPass)
            for (double f = 28000.0; f < 0.5 * c.rate; f += 250.0)
                stop = std::max (stop, gainToDb (std::abs (firAmplitude (taps, f / c.rate))));
        std::cout << "[ figures  ] " << c.rate << " Hz: to " << flatTo << " Hz within " << worst << " dB; from 28 kHz "
                  << stop << " dB\n";
        EXPECT_LT (worst, c.tolerance);
        if (c.lowPass)
        {
            EXPECT_LT (stop, -90.0);
        }
    }
}

TEST (ConversionFilters, FirAmplitudeOfASymmetricFilter)
{
    const std::vector<float> halfBand { 0.25f, 0.5f, 0.25f }; // 0.5 + 0.5 cos (2π f)
    EXPECT_DOUBLE_EQ (firAmplitude (halfBand, 0.0), 1.0);
    EXPECT_NEAR (firAmplitude (halfBand, 0.25), 0.5, 1e-12);
    EXPECT_NEAR (firAmplitude (halfBand, 0.5), 0.0, 1e-12);
    const std::vector<float> difference { -0.5f, 1.0f, -0.5f }; // signed: 1 - cos (2π f)
    EXPECT_NEAR (firAmplitude (difference, 0.0), 0.0, 1e-12);
    EXPECT_NEAR (firAmplitude (difference, 0.5), 2.0, 1e-12);
}

// The two interpolators in a row pass 0 Hz at unity, and their delay (the centre of
// gravity of the response, with 8 samples of silence primed between them) is what the
// model host measures without its FIRs.
TEST (ConversionFilters, ChainResponseHasUnityGainAndTheInterpolatorsDelay)
{
    const struct
    {
        double rate;
        int delay;
    } cases[] = { { 32000.0, 9 }, { 44100.0, 11 }, { 88200.0, 20 }, { 96000.0, 22 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        const auto h = averagedChainResponse (c.rate, 8);
        const double sum = std::accumulate (h.begin(), h.end(), 0.0);
        EXPECT_NEAR (sum, 1.0, 1e-9);
        double moment = 0.0;
        for (size_t m = 0; m < h.size(); ++m)
            moment += double (m) * h[m];
        EXPECT_EQ (std::lround (moment / sum), c.delay);
        // no gain anywhere: two interpolators and what the second folds back
        for (double cycles = 0.0; cycles <= 0.5; cycles += 0.01)
            EXPECT_LE (firMagnitude (h, cycles), 1.0 + 1e-9) << cycles;
    }
}

// The output equaliser makes the whole conversion (input FIR, interpolators, itself)
// flat to the top of the band and never lifts above it.
TEST (ConversionFilters, OutputEqualiserMakesTheChainFlatToTheTopOfTheBand)
{
    for (double rate : { 8000.0, 22050.0, 32000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        const double flatTop = std::min (0.4 * rate, 20000.0);
        const auto input = designConversionFilter (rate, rate, rate / 48000.0);
        const auto chain = averagedChainResponse (rate, 8);
        const auto output = designOutputEqualiser (rate, 8, input, flatTop);
        ASSERT_EQ (output.size(), size_t (shortTaps));
        double lowest = 0.0, highest = -300.0, highestAbove = -300.0;
        for (double f = 20.0; f < 0.5 * rate; f += rate / 400.0)
        {
            const double gain = gainToDb (firMagnitude (input, f / rate) * firMagnitude (chain, f / rate) * firMagnitude (output, f / rate));
            if (f <= flatTop)
                lowest = std::min (lowest, gain), highest = std::max (highest, gain);
            else
                highestAbove = std::max (highestAbove, gain);
        }
        std::cout << "[ figures  ] " << rate << " Hz: to " << flatTop << " Hz " << lowest << " ... " << highest
                  << " dB, above at most " << highestAbove << " dB\n";
        EXPECT_GT (lowest, -0.25);
        EXPECT_LT (highest, 0.25);
        EXPECT_LT (highestAbove, 0.1);
    }
}
