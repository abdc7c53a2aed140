/*
 * Tests an eight-line feedback delay network reverb and its eight-point Hadamard mixer, both
 * against fixed tables and against a plain double-precision model of the network. The helpers
 * build a reverb on the heap with one fixed set of settings, feed it a signal in blocks of a
 * chosen size, and find where the wet output first turns non-zero. The tests read the reverb's
 * prepared members directly (taps, line buffers and masks, gains, damping coefficients, modulation
 * depth, predelay, oscillator phases), so each one needs `prepare` to run before `process`. Exact
 * equality checks cover reset, block size and the dry-plus-wet sum.
 */
#include "dsp/FdnReverb.h"
#include "SignalHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>

using namespace dsptest;

namespace
{
// The reverb holds eight delay lines; keep it off the stack.
std::unique_ptr<FdnReverb> cleanReverb (double rate = 48000.0)
{
    // The settings are 1.6 s of reverberation, 5200 Hz damping and 16 ms of predelay, as the tests
    // below check. Every table in this file rests on these values.
    auto reverb = std::make_unique<FdnReverb>();
    reverb->prepare (rate, 1.6f, 5200.0f, 1.0f, 16.0f);
    return reverb;
}

struct Wet
{
    std::vector<float> left, right;
};

Wet run (FdnReverb& reverb, const std::vector<float>& input, int chunk, float mix = 1.0f)
{
    // Both outputs start at zero because `process` adds mix times the wet signal into them. A
    // zeroed buffer therefore ends up holding mix times the wet signal alone.
    Wet out { std::vector<float> (input.size(), 0.0f), std::vector<float> (input.size(), 0.0f) };
    const int n = static_cast<int> (input.size());
    // The last block may be shorter: 4000 samples in blocks of 512 give seven full blocks and one
    // of 416.
    for (int start = 0; start < n; start += chunk)
    {
        const int len = std::min (chunk, n - start);
        reverb.process (input.data() + start, out.left.data() + start, out.right.data() + start, len, mix);
    }
    return out;
}

// Returns -1 if every sample is zero. The tests compare the index it returns with predelay plus a
// line's tap.
int firstNonZero (const std::vector<float>& x)
{
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i] != 0.0f)
            return static_cast<int> (i);
    return -1;
}

// The length must be at least 1 for the first sample to exist.
std::vector<float> impulse (int length)
{
    std::vector<float> x (static_cast<size_t> (length), 0.0f);
    x[0] = 1.0f;
    return x;
}
} // namespace

// In natural order, entry (k, j) is +1/√8 when k & j has an even number of set bits and −1/√8
// otherwise. Transforming the unit vector j yields column j: for k = 3 and j = 5, k & j = 1 has
// one bit, so the entry is −1/√8.
TEST (Hadamard8, EqualsTheScaledNaturalOrderMatrix)
{
    for (int j = 0; j < 8; ++j)
    {
        float v[8] {};
        v[j] = 1.0f;
        hadamard8 (v);
        for (int k = 0; k < 8; ++k)
        {
            const bool even = __builtin_popcount (static_cast<unsigned> (k & j)) % 2 == 0;
            EXPECT_FLOAT_EQ (v[k], (even ? 1.0f : -1.0f) / std::sqrt (8.0f)) << "row " << k << " column " << j;
        }
    }
}

TEST (Hadamard8, IsOrthogonal)
{
    Noise noise;
    for (int trial = 0; trial < 100; ++trial)
    {
        // `v` keeps the input while `w` is transformed in place, so the second transform can be
        // checked against the original.
        float v[8], w[8];
        double before = 0.0, after = 0.0;
        for (int k = 0; k < 8; ++k)
        {
            v[k] = w[k] = noise.next();
            before += static_cast<double> (v[k]) * v[k];
        }
        hadamard8 (w);
        for (float x : w)
            after += static_cast<double> (x) * x;
        EXPECT_NEAR (after, before, 1e-5 * before);
        // Symmetric and orthogonal, so applying it twice gives the input back.
        hadamard8 (w);
        for (int k = 0; k < 8; ++k)
            EXPECT_NEAR (w[k], v[k], 1e-6f);
    }
}

TEST (FdnReverb, CleanSettingsAt48kHzGiveTheLineTable)
{
    auto reverb = cleanReverb();
    struct Line
    {
        int tap, bufferSize;
        float gain;
    };
    const Line table[8] = { { 1521, 2048, 0.8721f }, { 1790, 2048, 0.8513f }, { 2011, 2048, 0.8345f }, { 2270, 4096, 0.8153f }, { 2587, 4096, 0.7924f }, { 2932, 4096, 0.7682f }, { 3230, 4096, 0.7479f }, { 3537, 4096, 0.7275f } };
    for (int k = 0; k < 8; ++k)
    {
        SCOPED_TRACE (k);
        EXPECT_EQ (reverb->taps[k], table[k].tap);
        EXPECT_EQ (static_cast<int> (reverb->lines[k].buffer.size()), table[k].bufferSize);
        EXPECT_EQ (reverb->lines[k].mask, table[k].bufferSize - 1);
        EXPECT_NEAR (reverb->gains[k], table[k].gain, 5e-5f);
        EXPECT_NEAR (reverb->damping[k].coef, 0.2615, 5e-5);
        // Each pass loses 60 dB × tap / (rt60 × rate).
        EXPECT_NEAR (gainToDb (reverb->gains[k]), -60.0 * table[k].tap / (1.6 * 48000.0), 1e-4);
    }
    EXPECT_FLOAT_EQ (reverb->modDepth, 14.4f);
    // 16 ms at 48 kHz is 768 samples. With 6 samples of room that needs 774, which rounds up to
    // 1024.
    EXPECT_EQ (reverb->predelaySamples, 768);
    EXPECT_EQ (reverb->predelay.buffer.size(), 1024u);
    EXPECT_EQ (reverb->predelay.mask, 1023);
    EXPECT_EQ (reverb->lfoPhase1, 0.0f);
    EXPECT_EQ (reverb->lfoPhase2, 1.7f);
}

TEST (FdnReverb, BuffersHoldTheModulatedReadsAtEveryRate)
{
    for (double rate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        auto reverb = cleanReverb (rate);
        for (int k = 0; k < 8; ++k)
        {
            const int size = static_cast<int> (reverb->lines[k].buffer.size());
            // The cast truncates the depth, so at 48 kHz 14.4 counts as 14.
            const int needed = reverb->taps[k] + static_cast<int> (reverb->modDepth) + 8;
            EXPECT_EQ (size & (size - 1), 0);
            EXPECT_GE (size, needed);
            // Together with the power-of-two check, this pins the size to the smallest power of
            // two that is at least `needed`.
            EXPECT_LT (size, 2 * needed);
        }
        const int predelaySize = static_cast<int> (reverb->predelay.buffer.size());
        EXPECT_EQ (predelaySize & (predelaySize - 1), 0);
        EXPECT_GE (predelaySize, reverb->predelaySamples + 6);
        EXPECT_LT (predelaySize, 2 * (reverb->predelaySamples + 6));
        // Damping is clamped below Nyquist: at 22.05 kHz 5200 Hz is still allowed.
        EXPECT_GT (reverb->damping[0].coef, 0.0);
        EXPECT_LT (reverb->damping[0].coef, 1.0);
    }
}

TEST (FdnReverb, PredelayIsTruncatedToWholeSamplesWithRoomToSpare)
{
    struct Case
    {
        float predelayMs;
        int samples, bufferSize;
    };
    // Milliseconds × 48 is truncated, so 21.4 ms gives 1027.2, then 1027, and a buffer of 2048 for
    // 1033. Zero and 0.01 ms both give at least one sample.
    const Case cases[] = { { 0.0f, 1, 8 }, { 0.01f, 1, 8 }, { 16.0f, 768, 1024 }, { 21.25f, 1020, 2048 }, { 21.4f, 1027, 2048 } };
    for (const auto& c : cases)
    {
        auto reverb = std::make_unique<FdnReverb>();
        reverb->prepare (48000.0, 1.6f, 5200.0f, 1.0f, c.predelayMs);
        EXPECT_EQ (reverb->predelaySamples, c.samples) << c.predelayMs;
        EXPECT_EQ (static_cast<int> (reverb->predelay.buffer.size()), c.bufferSize) << c.predelayMs;
        // The left output still starts exactly predelay + line 0 after an impulse.
        const Wet wet = run (*reverb, impulse (4000), 4000);
        EXPECT_EQ (firstNonZero (wet.left), c.samples + reverb->taps[0]) << c.predelayMs;
    }
}

TEST (FdnReverb, ImpulseArrivesThroughPredelayAndTheShortestLines)
{
    struct Case
    {
        double rate;
        int firstLeft, earliestRight;
    };
    // Left: predelay + line 0. Right: predelay + line 1 (modulated, never shorter) or line 3.
    const Case cases[] = { { 48000.0, 768 + 1521, 768 + 1790 }, { 44100.0, 705 + 1397, 705 + 1644 }, { 96000.0, 1536 + 3043, 1536 + 3580 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        auto reverb = cleanReverb (c.rate);
        const Wet wet = run (*reverb, impulse (static_cast<int> (c.rate * 0.2)), 512);
        EXPECT_EQ (firstNonZero (wet.left), c.firstLeft);
        const int right = firstNonZero (wet.right);
        EXPECT_GE (right, c.earliestRight);
        EXPECT_LE (right, c.earliestRight + static_cast<int> (reverb->modDepth) + 1);
    }
}

TEST (FdnReverb, SilenceAfterResetIsExactlyZero)
{
    auto reverb = cleanReverb();
    Noise noise;
    std::vector<float> loud (48000);
    for (auto& s : loud)
        s = noise.next();
    run (*reverb, loud, 512);
    // After loud noise, `reset` must clear the lines, the predelay, the damping and the input
    // filters. Any sample left over would show as a non-zero value in the three seconds of
    // silence.
    reverb->reset();
    const Wet wet = run (*reverb, std::vector<float> (3 * 48000, 0.0f), 512);
    for (size_t i = 0; i < wet.left.size(); ++i)
    {
        ASSERT_EQ (wet.left[i], 0.0f) << i;
        ASSERT_EQ (wet.right[i], 0.0f) << i;
    }
}

TEST (FdnReverb, ResetReproducesAFreshReverb)
{
    auto used = cleanReverb();
    auto fresh = cleanReverb();
    Noise noise;
    std::vector<float> input (20000);
    for (auto& s : input)
        s = noise.next();
    // Blocks of 333 leave the used instance part-way through a 512 pattern, so `reset` is tested
    // from a state that no fresh instance has. Exact equality also needs the oscillator phases to
    // return to their starting values.
    run (*used, input, 333);
    used->reset();
    const Wet a = run (*used, input, 512);
    const Wet b = run (*fresh, input, 512);
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);
}

TEST (FdnReverb, AddsMixTimesTheWetSignalAndNothingElse)
{
    Noise noise;
    std::vector<float> input (24000);
    for (auto& s : input)
        s = noise.next() * 0.5f;
    const std::vector<float> inputCopy = input;

    auto reference = cleanReverb();
    const Wet wet = run (*reference, input, 512, 1.0f);
    // The reference run also proves that the dry input is only read: `input` still equals its
    // copy.
    EXPECT_EQ (input, inputCopy) << "the dry input is only read";

    for (float mix : { 0.0f, 0.12f, 1.0f })
    {
        SCOPED_TRACE (mix);
        auto reverb = cleanReverb();
        std::vector<float> left (input.size()), right (input.size());
        for (size_t i = 0; i < input.size(); ++i)
        {
            // The output buffers start full of noise, so the test can show that `process` adds to
            // them rather than overwriting them. With mix 0 they must come back unchanged.
            left[i] = noise.next();
            right[i] = noise.next();
        }
        std::vector<float> expectedLeft = left, expectedRight = right;
        for (size_t i = 0; i < input.size(); ++i)
        {
            expectedLeft[i] += wet.left[i] * mix;
            expectedRight[i] += wet.right[i] * mix;
        }
        reverb->process (input.data(), left.data(), right.data(), static_cast<int> (input.size()), mix);
        // Exact float equality: the expected values are formed the same way, prior value plus wet
        // × mix, in float.
        EXPECT_EQ (left, expectedLeft);
        EXPECT_EQ (right, expectedRight);
    }
}

TEST (FdnReverb, ChunkedProcessingEqualsOneShot)
{
    Noise noise;
    std::vector<float> input (3 * 48000 / 2);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = i < 24000 ? noise.next() : 0.0f;
    auto whole = cleanReverb();
    const Wet reference = run (*whole, input, static_cast<int> (input.size()));
    // Block sizes of 1, an odd 17 and 4097 cross the line buffer sizes at different offsets.
    // Bit-exact results show that the network carries no state tied to block boundaries.
    for (int chunk : { 1, 17, 64, 512, 4097 })
    {
        SCOPED_TRACE (chunk);
        auto reverb = cleanReverb();
        const Wet wet = run (*reverb, input, chunk);
        EXPECT_EQ (wet.left, reference.left);
        EXPECT_EQ (wet.right, reference.right);
    }
}

TEST (FdnReverb, LeftAndRightDifferAndAreDecorrelated)
{
    Noise noise;
    std::vector<float> input (4 * 48000);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = i < 48000 ? noise.next() : 0.0f;
    auto reverb = cleanReverb();
    const Wet wet = run (*reverb, input, 512);
    double lr = 0.0, ll = 0.0, rr = 0.0;
    // Only the tail after the one-second burst is measured, so the dry burst's own statistics do
    // not count.
    for (size_t i = 48000; i < wet.left.size(); ++i)
    {
        lr += static_cast<double> (wet.left[i]) * wet.right[i];
        ll += static_cast<double> (wet.left[i]) * wet.left[i];
        rr += static_cast<double> (wet.right[i]) * wet.right[i];
    }
    EXPECT_GT (ll, 0.0);
    EXPECT_NEAR (rr / ll, 1.0, 0.3);
    // The normalised cross-correlation must stay below 0.2.
    EXPECT_LT (std::fabs (lr) / std::sqrt (ll * rr), 0.2);
}

namespace
{
// Straightforward model of the network written from its description: whole-signal
// histories instead of rings, the Hadamard matrix from its definition, and the
// damping as the bilinear one-pole y[n] = G·(x[n] + x[n−1]) + (1 − 2G)·y[n−1].
// It reads only the prepared constants (taps, gains, coefficients) of `prepared`.
Wet referenceReverb (const FdnReverb& prepared, const std::vector<float>& input)
{
    const int n = static_cast<int> (input.size());
    const int P = prepared.predelaySamples;
    // These are copies of the reverb's input filters, cleared so the model starts from silence
    // without touching the reverb itself.
    Biquad highPass = prepared.inputHighPass, lowPass = prepared.inputLowPass;
    highPass.clear();
    lowPass.clear();

    // Each line's whole input is stored by time. `history` returns 0 before time 0, which plays
    // the part of an empty ring buffer.
    std::vector<std::vector<float>> lineIn (8, std::vector<float> (static_cast<size_t> (n), 0.0f));
    auto history = [&] (int k, int t)
    { return t >= 0 ? lineIn[static_cast<size_t> (k)][static_cast<size_t> (t)] : 0.0f; };
    double dampIn[8] {}, dampOut[8] {};
    float phase1 = 0.0f, phase2 = 1.7f;
    Wet out { std::vector<float> (static_cast<size_t> (n)), std::vector<float> (static_cast<size_t> (n)) };

    for (int t = 0; t < n; ++t)
    {
        // The predelay is an index shift by P samples.
        const float x = t >= P ? input[static_cast<size_t> (t - P)] : 0.0f;
        const float a = lowPass.process (highPass.process (x));
        // The phases advance before the lines are read, starting from 0 and 1.7, and wrap by one
        // subtraction of 2π.
        phase1 += prepared.lfoInc1;
        if (phase1 > 6.2831855f)
            phase1 -= 6.2831855f;
        phase2 += prepared.lfoInc2;
        if (phase2 > 6.2831855f)
            phase2 -= 6.2831855f;

        double v[8];
        for (int k = 0; k < 8; ++k)
        {
            double read;
            if (k == 1 || k == 6)
            {
                // The delay runs from tap to tap + modDepth as the sine goes from −1 to 1. For d =
                // 1530.4, whole is 1530 and frac is 0.4, so read = 0.6·x[t−1530] + 0.4·x[t−1531].
                const double d = prepared.taps[k] + (std::sin (static_cast<double> (k == 1 ? phase1 : phase2)) + 1.0) * prepared.modDepth * 0.5;
                const int whole = static_cast<int> (d);
                const double frac = d - whole;
                read = (1.0 - frac) * history (k, t - whole) + frac * history (k, t - whole - 1);
            }
            else
                read = history (k, t - prepared.taps[k]);
            const double G = prepared.damping[k].coef;
            // `dampIn` holds the previous read and `dampOut` the previous output of each line's
            // one-pole filter.
            const double damped = G * (read + dampIn[k]) + (1.0 - 2.0 * G) * dampOut[k];
            dampIn[k] = read;
            dampOut[k] = damped;
            // The decay gain is applied after damping, to the value that feeds both the outputs
            // and the matrix.
            v[k] = damped * prepared.gains[k];
        }
        // Left is taken from the even lines and right from the odd lines, each with alternating
        // signs, before the feedback mix.
        out.left[static_cast<size_t> (t)] = static_cast<float> (v[0] - v[2] + v[4] - v[6]);
        out.right[static_cast<size_t> (t)] = static_cast<float> (v[1] - v[3] + v[5] - v[7]);

        for (int k = 0; k < 8; ++k)
        {
            double mixed = 0.0;
            for (int j = 0; j < 8; ++j)
                mixed += (__builtin_popcount (static_cast<unsigned> (k & j)) % 2 == 0 ? v[j] : -v[j]);
            mixed /= std::sqrt (8.0);
            // The filtered input enters every line at time t, with −0.35 on even lines and +0.35
            // on odd lines. It reaches the output only after each line's tap.
            lineIn[static_cast<size_t> (k)][static_cast<size_t> (t)] = static_cast<float> (mixed + a * (k % 2 == 0 ? -0.35 : 0.35));
        }
    }
    return out;
}
} // namespace

TEST (FdnReverb, MatchesAPlainModelOfTheNetwork)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        const int n = static_cast<int> (rate * 1.2);
        Noise noise;
        std::vector<float> input (static_cast<size_t> (n), 0.0f);
        for (int i = 0; i < n / 2; ++i)
            input[static_cast<size_t> (i)] = noise.next() * 0.5f;
        auto reverb = cleanReverb (rate);
        const Wet expected = referenceReverb (*reverb, input);
        const Wet wet = run (*reverb, input, 256);
        double peak = 0.0, worst = 0.0;
        for (size_t i = 0; i < input.size(); ++i)
        {
            peak = std::max (peak, static_cast<double> (std::fabs (expected.left[i])));
            worst = std::max (worst, static_cast<double> (std::fabs (wet.left[i] - expected.left[i])));
            worst = std::max (worst, static_cast<double> (std::fabs (wet.right[i] - expected.right[i])));
        }
        ASSERT_GT (peak, 0.01);
        // The tolerance is relative to the model's peak. The ASSERT above ensures the tail is loud
        // enough for the comparison to mean something.
        EXPECT_LT (worst, 1e-4 * peak); // float network against a double model
    }
}

TEST (FdnReverb, OscillatorPhasesStayWithinOneTurn)
{
    auto reverb = cleanReverb();
    std::vector<float> silence (48000, 0.0f), left (48000), right (48000);
    float previous1 = reverb->lfoPhase1;
    int wraps = 0;
    // Each one-second block is shorter than one oscillator turn, so a wrap shows up as the phase
    // decreasing between blocks, and no wrap can go unseen.
    for (int block = 0; block < 40; ++block) // 40 s at 48 kHz, in one-second blocks
    {
        reverb->process (silence.data(), left.data(), right.data(), 48000, 0.12f);
        ASSERT_GE (reverb->lfoPhase1, 0.0f);
        ASSERT_LE (reverb->lfoPhase1, 6.2831855f);
        ASSERT_GE (reverb->lfoPhase2, 0.0f);
        ASSERT_LE (reverb->lfoPhase2, 6.2831855f);
        if (reverb->lfoPhase1 < previous1)
            ++wraps;
        previous1 = reverb->lfoPhase1;
    }
    // 0.31 Hz for 40 s: 12.4 turns.
    EXPECT_EQ (wraps, 12);
}

TEST (FdnReverb, TailDecaysSixtyDecibelsInAboutTheReverberationTime)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        const int burst = static_cast<int> (rate / 2);
        // Half a second of noise, followed by two seconds of tail.
        const int total = burst + static_cast<int> (rate * 2.0);
        Noise noise;
        std::vector<float> input (static_cast<size_t> (total), 0.0f);
        for (int i = 0; i < burst; ++i)
            input[static_cast<size_t> (i)] = noise.next();
        auto reverb = cleanReverb (rate);
        const Wet wet = run (*reverb, input, 512);

        // Energy in 20 ms windows after the burst; least-squares slope of dB over time
        // between 0.2 s and 1.2 s after the input stops.
        const int window = static_cast<int> (rate * 0.02);
        std::vector<double> t, db;
        // From 0.2 s to 1.2 s after the burst in 20 ms windows: 50 windows at any rate.
        for (int start = burst + static_cast<int> (rate * 0.2); start + window <= burst + static_cast<int> (rate * 1.2); start += window)
        {
            double e = 0.0;
            for (int i = start; i < start + window; ++i)
                e += static_cast<double> (wet.left[static_cast<size_t> (i)]) * wet.left[static_cast<size_t> (i)]
                     + static_cast<double> (wet.right[static_cast<size_t> (i)]) * wet.right[static_cast<size_t> (i)];
            t.push_back ((start - burst) / rate);
            db.push_back (10.0 * std::log10 (e / window));
        }
        const double meanT = std::accumulate (t.begin(), t.end(), 0.0) / static_cast<double> (t.size());
        const double meanDb = std::accumulate (db.begin(), db.end(), 0.0) / static_cast<double> (db.size());
        double num = 0.0, den = 0.0;
        for (size_t i = 0; i < t.size(); ++i)
        {
            num += (t[i] - meanT) * (db[i] - meanDb);
            den += (t[i] - meanT) * (t[i] - meanT);
        }
        const double slopeDbPerSecond = num / den;
        // A slope of −40 dB/s gives an rt60 of 1.5 s, inside the accepted 1.28 to 1.68 s.
        const double rt60 = -60.0 / slopeDbPerSecond;
        // Damping shortens the broadband decay a little below the nominal time.
        EXPECT_GT (rt60, 1.6 * 0.8);
        EXPECT_LT (rt60, 1.6 * 1.05);
    }
}
