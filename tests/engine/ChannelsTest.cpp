/*
 * Tests for the Heavy and Clean amp channels, mostly by running a prepared channel over synthetic
 * guitar signals in blocks and comparing its outputs. runChannel is the shared path: it hands
 * process a copy of the input as the in-place mono buffer plus zeroed left and right buffers, and
 * returns all three so a test can check the stereo outputs against what process left in mono. The
 * Heavy tests check identical sides, the 40 Hz low cut with +1.5 dB trim, and DC removal. The
 * Clean tests check the dry-then-reverb stereo split and the tail. Filter checks evaluate the
 * prepared biquads' coefficients directly through responseDb.
 */
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

using namespace enginetest;

namespace
{

// Output of one run: mono ends up holding whatever process wrote into its in-place buffer; left
// and right are the stereo outputs.
struct ChannelRun
{
    std::vector<float> mono, left, right;
};

// Runs a channel over a signal in blocks; `mono` collects what process left in its
// mono buffer.
ChannelRun runChannel (krl::AmpChannel& channel, const std::vector<float>& input, int blockSize)
{
    ChannelRun run;
    // process reads and rewrites mono in place, so it starts as a copy of the input; the caller's
    // vector stays untouched.
    run.mono = input;
    // Outputs start at zero, so any sample process skipped would show up as silence.
    run.left.assign (input.size(), 0.0f);
    run.right.assign (input.size(), 0.0f);
    for (size_t pos = 0; pos < input.size(); pos += size_t (blockSize))
    {
        // The last block may be short: 3072 samples in chunks of 17 give 180 full blocks (3060
        // samples) and then one block of 12.
        const int n = int (std::min (input.size() - pos, size_t (blockSize)));
        channel.process (run.mono.data() + pos, run.left.data() + pos, run.right.data() + pos, n);
    }
    return run;
}

} // namespace

TEST (HeavyChannel, BothSidesAreAlwaysIdentical)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        krl::HeavyChannel channel;
        channel.prepare (rate, 256);
        // 0.6 s of guitar-like signal, at each rate in turn.
        const auto input = guitarSignal (int (rate * 0.6), rate);
        const auto run = runChannel (channel, input, 256);
        ASSERT_TRUE (allFinite (run.left));
        // Guards against passing trivially: two silent sides would also be identical.
        EXPECT_GT (rmsOf (run.left), 1e-3);
        for (size_t i = 0; i < input.size(); ++i)
            ASSERT_EQ (run.left[i], run.right[i]) << i;
    }
}

TEST (HeavyChannel, MonoHoldsTheCabinetOutputBeforeLowCutAndTrim)
{
    krl::HeavyChannel channel;
    channel.prepare (48000.0, 512);
    const auto input = guitarSignal (8192, 48000.0);
    const auto run = runChannel (channel, input, 512);

    // With the drive at its centre the outputs are the mono buffer through a 40 Hz
    // Butterworth high-pass and +1.5 dB.
    Biquad lowCut;
    // Q 0.7071 (1/√2) makes the two-pole high-pass Butterworth; this filter starts from zero
    // state, as the channel's own does after prepare.
    designHighPass (lowCut, 48000.0, 40.0, 0.7071);
    const float trim = std::pow (10.0f, 1.5f / 20.0f);
    double maxError = 0.0, peak = 0.0;
    for (size_t i = 0; i < input.size(); ++i)
    {
        // The reference filter is stepped sample by sample over the whole mono run, so its state
        // follows the channel's across block boundaries.
        const float expected = trim * lowCut.process (run.mono[i]);
        maxError = std::max (maxError, double (std::abs (expected - run.left[i])));
        peak = std::max (peak, double (std::abs (run.left[i])));
    }
    EXPECT_GT (peak, 1e-3);
    // The tolerance scales with the peak once that exceeds 1, so it stays relative for loud
    // outputs.
    EXPECT_LT (maxError, 1e-6 * std::max (1.0, peak));
}

TEST (HeavyChannel, LowCutRemovesOffset)
{
    // Whatever DC the model and cabinet produce from a DC-offset input, the output
    // settles to zero mean.
    krl::HeavyChannel channel;
    channel.prepare (48000.0, 512);
    // Two seconds of constant 0.05, a pure DC input.
    std::vector<float> input (48000 * 2, 0.05f);
    const auto run = runChannel (channel, input, 512);
    double mean = 0.0;
    // Only the last 0.1 s (4800 samples) is averaged, after the low cut has had time to settle.
    for (size_t i = input.size() - 4800; i < input.size(); ++i)
        mean += run.left[i];
    mean /= 4800.0;
    EXPECT_NEAR (mean, 0.0, 1e-4);
}

TEST (CleanChannel, SidesAreEqualUntilTheReverbArrivesThenDiffer)
{
    krl::CleanChannel channel;
    channel.prepare (48000.0, 512);
    const auto input = guitarSignal (24000, 48000.0);
    const auto run = runChannel (channel, input, 512);
    ASSERT_TRUE (allFinite (run.left));
    ASSERT_TRUE (allFinite (run.right));

    // 16 ms predelay (768) plus the shortest left line (1521) before any wet sample
    // reaches the outputs; until then both sides are the dry signal in `mono`.
    for (size_t i = 0; i < 2289; ++i)
    {
        ASSERT_EQ (run.left[i], run.right[i]) << i;
        ASSERT_EQ (run.left[i], run.mono[i]) << i;
    }
    // Past sample 4000 the wet signal has arrived, and the two sides must differ by more than 1e-4
    // somewhere.
    double sideDifference = 0.0;
    for (size_t i = 4000; i < input.size(); ++i)
        sideDifference = std::max (sideDifference, double (std::abs (run.left[i] - run.right[i])));
    EXPECT_GT (sideDifference, 1e-4);
    EXPECT_GT (rmsOf (run.mono), 1e-3);
}

TEST (CleanChannel, WithoutReverbBothSidesEqualTheDryMono)
{
    krl::CleanChannel channel;
    channel.prepare (48000.0, 512);
    // Set after prepare, so it is the value in force while processing.
    channel.reverbMix = 0.0f;
    const auto input = guitarSignal (12000, 48000.0);
    const auto run = runChannel (channel, input, 512);
    for (size_t i = 0; i < input.size(); ++i)
    {
        ASSERT_EQ (run.left[i], run.right[i]) << i;
        ASSERT_EQ (run.left[i], run.mono[i]) << i;
    }
}

TEST (CleanChannel, ReverbTailKeepsSoundingAfterTheInputStops)
{
    krl::CleanChannel channel;
    channel.prepare (48000.0, 512);
    auto input = guitarSignal (24000, 48000.0);
    // Pads 0.5 s of signal with 0.5 s of zeros, making 1 s in all.
    input.resize (48000, 0.0f);
    const auto run = runChannel (channel, input, 512);
    // 0.3 s after the input stopped the dry signal has gone, the wet tail has not.
    const int from = 24000 + 14400, count = 4800;
    // Reference level while playing: the first 24000 samples (0.5 s); from is 38400, that is 0.3 s
    // after the input stops, and count covers 0.1 s.
    const double playing = rmsOf (run.left.data(), 24000);
    const double dry = rmsOf (run.mono.data() + from, count);
    const double tail = rmsOf (run.left.data() + from, count);
    EXPECT_GT (tail, 10.0 * dry) << playing << " " << dry << " " << tail;
    // The tail must still be within 45 dB of the playing level.
    EXPECT_GT (20.0 * std::log10 (tail / playing), -45.0) << playing << " " << dry << " " << tail;
}

TEST (Channels, ZeroSamplesWriteNothing)
{
    krl::HeavyChannel heavy;
    krl::CleanChannel clean;
    heavy.prepare (48000.0, 64);
    clean.prepare (48000.0, 64);
    // The casts give the braced list a single element type, AmpChannel*, so one loop covers both
    // channels.
    for (krl::AmpChannel* channel : { static_cast<krl::AmpChannel*> (&heavy), static_cast<krl::AmpChannel*> (&clean) })
    {
        std::vector<float> mono (64, 0.5f), left (64, 123.0f), right (64, -7.0f);
        // A zero-length call; every buffer must keep its sentinel values.
        channel->process (mono.data(), left.data(), right.data(), 0);
        for (int i = 0; i < 64; ++i)
        {
            ASSERT_EQ (mono[size_t (i)], 0.5f);
            ASSERT_EQ (left[size_t (i)], 123.0f);
            ASSERT_EQ (right[size_t (i)], -7.0f);
        }
    }
}

TEST (Channels, FreshChannelHasUnitySmoothersAndDefaultRanges)
{
    krl::HeavyChannel heavy;
    krl::CleanChannel clean;
    for (krl::AmpChannel* c : { static_cast<krl::AmpChannel*> (&heavy), static_cast<krl::AmpChannel*> (&clean) })
    {
        EXPECT_EQ (c->driveGain.current, 1.0f);
        EXPECT_EQ (c->driveGain.target, 1.0f);
        EXPECT_EQ (c->driveGain.coef, 1.0f);
        EXPECT_EQ (c->compGain.current, 1.0f);
        EXPECT_EQ (c->driveDbNeg, 12.0f);
        EXPECT_EQ (c->driveDbPos, 12.0f);
        EXPECT_EQ (c->compNeg, 0.0f);
        EXPECT_EQ (c->compPos, 0.0f);
        // Checks that construction already loaded the embedded model, with no prepare call.
        EXPECT_TRUE (c->modelHost.model != nullptr) << "embedded model did not load";
    }
}

TEST (Channels, SmootherIsSteppedBeforeItsGainApplies)
{
    // With a coefficient of 1 the very first sample already carries the new target:
    // doubling the drive target of a channel without a model doubles the signal
    // entering the cabinet from sample 0 on (gate open, linear up to the cabinet).
    krl::HeavyChannel a, b;
    // Without a model the path to the cabinet is linear, so doubling the gain doubles the mono
    // output exactly.
    a.modelHost.model.reset();
    b.modelHost.model.reset();
    a.prepare (48000.0, 256);
    b.prepare (48000.0, 256);
    // Only the target changes; channel b otherwise matches a.
    b.driveGain.target = 2.0f;
    const auto input = guitarSignal (256, 48000.0);
    const auto runA = runChannel (a, input, 256);
    const auto runB = runChannel (b, input, 256);
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_NEAR (runB.mono[i], 2.0f * runA.mono[i], 1e-6f + 1e-5f * std::abs (runA.mono[i])) << i;
}

TEST (Channels, ChunkedProcessingMatchesOneShot)
{
    // Block boundaries only change rounding inside the convolution.
    for (int chunk : { 1, 17, 512 })
    {
        SCOPED_TRACE (chunk);
        krl::HeavyChannel heavyA, heavyB;
        krl::CleanChannel cleanA, cleanB;
        for (krl::AmpChannel* c : { static_cast<krl::AmpChannel*> (&heavyA), static_cast<krl::AmpChannel*> (&heavyB),
                                    static_cast<krl::AmpChannel*> (&cleanA), static_cast<krl::AmpChannel*> (&cleanB) })
            c->prepare (48000.0, 512);

        const auto input = guitarSignal (3072, 48000.0);
        // A block size of 512 is the reference each chunk size is compared with.
        const auto heavyOne = runChannel (heavyA, input, 512);
        const auto heavyChunked = runChannel (heavyB, input, chunk);
        const auto cleanOne = runChannel (cleanA, input, 512);
        const auto cleanChunked = runChannel (cleanB, input, chunk);
        for (size_t i = 0; i < input.size(); ++i)
        {
            // Heavy compares only the left side, as its two sides are identical.
            ASSERT_NEAR (heavyOne.left[i], heavyChunked.left[i], 1e-4f) << i;
            ASSERT_NEAR (cleanOne.left[i], cleanChunked.left[i], 1e-4f) << i;
            ASSERT_NEAR (cleanOne.right[i], cleanChunked.right[i], 1e-4f) << i;
        }
    }
}

namespace
{
// Evaluates H(z) = (b0 + b1 z⁻¹ + b2 z⁻²) / (1 + a1 z⁻¹ + a2 z⁻²) at z⁻¹ = e^(−jω) with ω =
// 2πf/rate. At f = 0, z1 is 1 and the result is the DC gain (b0+b1+b2)/(1+a1+a2); at 24 kHz and 48
// kHz, z1 is −1, which is Nyquist.
double responseDb (const Biquad& f, double frequency, double rate)
{
    const std::complex<double> z1 = std::polar (1.0, -2.0 * 3.141592653589793 * frequency / rate);
    const std::complex<double> z2 = z1 * z1;
    const auto h = (f.b0 + f.b1 * z1 + f.b2 * z2) / (1.0 + f.a1 * z1 + f.a2 * z2);
    return 20.0 * std::log10 (std::abs (h));
}
} // namespace

TEST (CleanChannel, FiltersHaveTheirDesignedResponses)
{
    struct Case
    {
        const char* name;
        // A pointer to member lets each case name a filter that is read from the one prepared
        // channel.
        const Biquad krl::CleanChannel::*filter;
        double frequency, expectedDb, tolerance;
    };
    // −3.01 dB is 20·log10(1/√2), the half-power point expected at each corner frequency listed.
    const Case cases[] = {
        { "presence at 3.5 kHz", &krl::CleanChannel::presencePeak, 3500.0, 3.0, 1e-6 },
        { "presence an octave below (its width, Q 0.8)", &krl::CleanChannel::presencePeak, 1750.0, 1.20, 0.02 },
        { "presence at DC", &krl::CleanChannel::presencePeak, 0.0, 0.0, 1e-9 },
        { "presence at 24 kHz", &krl::CleanChannel::presencePeak, 24000.0, 0.0, 1e-6 },
        { "pre-emphasis at DC", &krl::CleanChannel::preShelf, 0.0, 0.0, 1e-9 },
        { "pre-emphasis at 24 kHz", &krl::CleanChannel::preShelf, 24000.0, 9.0, 0.2 },
        { "air at 24 kHz", &krl::CleanChannel::airShelf, 24000.0, 5.0, 0.3 },
        { "exciter high-pass corner", &krl::CleanChannel::exciterInHighPass, 2500.0, -3.01, 0.01 },
        { "exciter low-pass corner", &krl::CleanChannel::exciterInLowPass, 5500.0, -3.01, 0.01 },
        { "exciter output high-pass corner", &krl::CleanChannel::exciterOutHighPass1, 5000.0, -3.01, 0.01 },
        { "exciter output high-pass corner 2", &krl::CleanChannel::exciterOutHighPass2, 5000.0, -3.01, 0.01 },
    };
    krl::CleanChannel channel;
    channel.prepare (48000.0, 256);
    for (const auto& c : cases)
        EXPECT_NEAR (responseDb (channel.*(c.filter), c.frequency, 48000.0), c.expectedDb, c.tolerance) << c.name;

    // The presence peak is the highest point of its response.
    double peakDb = -100.0, peakHz = 0.0;
    // A 10 Hz scan from 1 to 8 kHz; the 10 Hz tolerance below equals the scan step.
    for (double f = 1000.0; f < 8000.0; f += 10.0)
        if (const double db = responseDb (channel.presencePeak, f, 48000.0); db > peakDb)
        {
            peakDb = db;
            peakHz = f;
        }
    EXPECT_NEAR (peakHz, 3500.0, 10.0);
    EXPECT_EQ (channel.exciterAmount, 1.0f);
    EXPECT_NEAR (20.0f * std::log10 (channel.inputTrim), 2.0f, 1e-5f);
    EXPECT_NEAR (20.0f * std::log10 (channel.outputTrim), -1.5f, 1e-5f);
}

TEST (HeavyChannel, LowCutIsAFortyHertzButterworth)
{
    krl::HeavyChannel channel;
    // Prepared at 44.1 kHz, unlike the other tests, so the corner is checked at a second rate.
    channel.prepare (44100.0, 256);
    EXPECT_NEAR (responseDb (channel.lowCut, 40.0, 44100.0), -3.01, 0.01);
    EXPECT_NEAR (responseDb (channel.lowCut, 1000.0, 44100.0), 0.0, 0.01);
    EXPECT_NEAR (20.0f * std::log10 (channel.outputTrim), 1.5f, 1e-5f);
    EXPECT_EQ (channel.inputTrim, 1.0f);
}
