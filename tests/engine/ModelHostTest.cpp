/*
 * Tests a host that runs a neural amp model at 48 kHz inside a host of any sample rate, converting
 * rates around the model with two interpolators and FIFOs. The helpers make seeded noise and
 * random block splits, feed a ModelHost block by block, run the model directly in fixed chunks,
 * and build a continuous-stream reference of the whole resampling chain to compare against. The
 * tests cover loading and refusing model texts, the buffer sizes prepare sets, the latency it
 * measures, bit-identical pass-through near 48 kHz, chunked against continuous resampling, and
 * sine level and THD+N. They also check that the host's output with a model equals the model
 * called directly. fitSine is a Gauss-Newton sine fit that yields the level, frequency and THD+N
 * figures.
 */
#include "engine/ModelHost.h"
#include "ExpectedLatencies.h"
#include "ModelTexts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cmath>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "BinaryData.h"

namespace
{

std::vector<float> noise (size_t length, unsigned seed, float amplitude = 0.5f)
{
    // Seeded so that a given seed always gives the same signal, which lets the host run and the
    // direct run start from identical input.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> uniform (-amplitude, amplitude);
    std::vector<float> x (length);
    for (auto& v : x)
        v = uniform (rng);
    return x;
}

// Random block lengths in [1, maxBlock] that add up to total.
std::vector<int> randomBlocks (int total, int maxBlock, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_int_distribution<int> length (1, maxBlock);
    std::vector<int> blocks;
    for (int done = 0; done < total;)
    {
        // The last draw is clamped so the blocks sum to exactly total, e.g. total 10, maxBlock 4,
        // draws 4, 4, 3 give blocks 4, 4, 2.
        const int n = std::min (length (rng), total - done);
        blocks.push_back (n);
        done += n;
    }
    return blocks;
}

// x is taken by value, so the caller's signal stays untouched and the processed copy is returned;
// the blocks must sum to no more than x.size().
std::vector<float> runHost (ModelHost& host, std::vector<float> x, const std::vector<int>& blocks)
{
    size_t offset = 0;
    for (int n : blocks)
    {
        // The host works in place, so each block overwrites its own span of the copy.
        host.process (x.data() + offset, n);
        offset += static_cast<size_t> (n);
    }
    return x;
}

std::unique_ptr<nam::DSP> directModel (const std::string& text, int maxBuffer)
{
    // EXPECT rather than ASSERT because the helper returns a value; registration must happen
    // before get_dsp parses a WaveNet document.
    EXPECT_TRUE (ensureWaveNetRegistered());
    auto dsp = nam::get_dsp (nlohmann::json::parse (text));
    // maxBuffer is passed as the host's modelBlockSize by the callers, so the direct model is
    // reset for the same chunk size the host uses.
    dsp->Reset (48000.0, maxBuffer);
    return dsp;
}

// Runs a model on a whole signal, in chunks of at most chunkSize frames.
void runDirect (nam::DSP& dsp, float* samples, int length, int chunkSize)
{
    // Input and output point at the same memory, so the model runs in place just as it does inside
    // the host.
    for (int offset = 0; offset < length;)
    {
        const int n = std::min (chunkSize, length - offset);
        float* in[1] = { samples + offset };
        float* out[1] = { samples + offset };
        dsp.process (in, out, n);
        offset += n;
    }
}

// Linear convolution with a tap set from silence, in double precision.
std::vector<float> convolve (const std::vector<float>& x, const std::vector<float>& taps)
{
    // No taps stands for no filter, and the input comes back as it is.
    if (taps.empty())
        return x;
    std::vector<float> y (x.size());
    for (size_t i = 0; i < x.size(); ++i)
    {
        double acc = 0.0;
        // k <= i treats everything before x[0] as silence, e.g. with three taps y[1] =
        // taps[0]*x[1] + taps[1]*x[0] only.
        for (size_t k = 0; k < taps.size() && k <= i; ++k)
            acc += double (taps[k]) * x[i - k];
        y[i] = float (acc);
    }
    return y;
}

// The resampling chain written as one continuous stream: the host's input filter,
// upsample the whole input to 48 kHz, run the model stage, put the primed zeros in
// front, downsample and the host's output filter. A host that neither drops nor pads
// anything in its FIFOs gives this, up to float rounding in the filters.
std::vector<float> streamingReference (const std::vector<float>& x, const ModelHost& host,
                                       const std::function<void (std::vector<float>&)>& modelStage)
{
    // The tests expect ratio to be host rate over 48000, so it is the interpolator speed from host
    // rate to model rate.
    const double ratio = host.ratio;
    const int length = static_cast<int> (x.size());
    // Model-rate samples that cover the input, plus 64 of headroom: at 44100 Hz and 40000 samples,
    // 40000 / 0.91875 = 43537.4, rounded up to 43538, then 43602.
    const int modelLength = static_cast<int> (std::ceil (length / ratio)) + 64;

    std::vector<float> padded (convolve (x, host.inputFilter));
    // Zeros past the end give the upsampler input to read while it produces the 64 extra
    // model-rate samples and fills its interpolation window, so it never reads past the buffer.
    padded.resize (x.size() + static_cast<size_t> (std::ceil (64 * ratio)) + 64, 0.0f);

    juce::LagrangeInterpolator up, down;
    std::vector<float> modelRate (static_cast<size_t> (modelLength));
    // One call over the whole signal: the continuous stream the chunked host must reproduce.
    up.process (ratio, padded.data(), modelRate.data(), modelLength);

    // The stage rewrites the model-rate samples in place; an empty lambda stands for the host with
    // no model.
    modelStage (modelRate);

    // host.primedSamples zeros lead the model-rate stream, giving the downsampler the same head
    // start of silence as the host's path.
    std::vector<float> primed (static_cast<size_t> (host.primedSamples), 0.0f);
    primed.insert (primed.end(), modelRate.begin(), modelRate.end());

    std::vector<float> y (x.size());
    // Speed 1 / ratio returns to the host rate and yields exactly length samples.
    down.process (1.0 / ratio, primed.data(), y.data(), length);
    // The output filter comes last, in the same order as the host's chain.
    return convolve (y, host.outputFilter);
}

double largestDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    double d = 0.0;
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        d = std::max (d, double (std::abs (a[i] - b[i])));
    // A size mismatch returns 1e300, so any tolerance check fails instead of comparing only the
    // common prefix.
    return a.size() == b.size() ? d : 1e300;
}

// Four-parameter sine fit (amplitude, phase, offset, frequency) by Gauss-Newton.
struct SineFit
{
    // amplitude is in signal units, frequency in Hz, and residualRms is the RMS of everything the
    // fitted sine leaves unexplained.
    double amplitude = 0, frequency = 0, residualRms = 0;
};

SineFit fitSine (const float* s, int n, double sampleRate, double nominalFrequency)
{
    // w is the angular frequency in radians per sample, starting from the nominal guess.
    double w = 2.0 * M_PI * nominalFrequency / sampleRate;
    double a = 0, b = 0, c = 0;
    // Time is counted from the window centre, so t runs symmetrically, e.g. n = 5 gives t = -2 to
    // 2.
    const double centre = 0.5 * (n - 1);

    for (int iteration = 0; iteration < 12; ++iteration)
    {
        // On the first pass a and b are still zero, so the frequency column would be all zeros and
        // the 4×4 system singular; only a, b and c are solved then.
        const bool withFrequency = iteration > 0;
        const int p = withFrequency ? 4 : 3;
        double m[4][5] {};
        for (int i = 0; i < n; ++i)
        {
            const double t = i - centre;
            const double cs = std::cos (w * t), sn = std::sin (w * t);
            // The columns are the partial derivatives of a·cos(wt) + b·sin(wt) + c with respect to
            // a, b, c and w.
            const double column[4] = { cs, sn, 1.0, t * (-a * sn + b * cs) };
            // New a, b, c and a frequency step, linearised around the current fit.
            const double target = s[i];
            // Accumulates the normal equations: the Jacobian's Gram matrix in columns 0 to p-1 and
            // its product with the samples in column 4.
            for (int r = 0; r < p; ++r)
            {
                for (int k = 0; k < p; ++k)
                    m[r][k] += column[r] * column[k];
                m[r][4] += column[r] * target;
            }
        }
        // Gaussian elimination with partial pivoting on the p×p normal equations.
        double rhs[4];
        // The right-hand side is copied out of column 4 so it can be swapped and eliminated
        // alongside the rows; column 4 is not touched again.
        for (int r = 0; r < p; ++r)
            rhs[r] = m[r][4];
        for (int col = 0; col < p; ++col)
        {
            // The row with the largest entry in this column becomes the pivot, avoiding division
            // by a tiny value.
            int pivot = col;
            for (int r = col + 1; r < p; ++r)
                if (std::abs (m[r][col]) > std::abs (m[pivot][col]))
                    pivot = r;
            for (int k = 0; k < p; ++k)
                std::swap (m[col][k], m[pivot][k]);
            std::swap (rhs[col], rhs[pivot]);
            for (int r = col + 1; r < p; ++r)
            {
                const double f = m[r][col] / m[col][col];
                for (int k = col; k < p; ++k)
                    m[r][k] -= f * m[col][k];
                rhs[r] -= f * rhs[col];
            }
        }
        double solution[4] {};
        // Back substitution on the upper-triangular system, from the last unknown up.
        for (int r = p - 1; r >= 0; --r)
        {
            double sum = rhs[r];
            for (int k = r + 1; k < p; ++k)
                sum -= m[r][k] * solution[k];
            solution[r] = sum / m[r][r];
        }
        a = solution[0];
        b = solution[1];
        c = solution[2];
        // Twelve passes: one linear fit, then eleven frequency steps.
        if (withFrequency)
            w += solution[3];
    }

    // The residual uses the final parameters, so harmonics and noise both count; the tests divide
    // its RMS by the sine's RMS, amplitude / √2, to get THD+N.
    double residual = 0;
    for (int i = 0; i < n; ++i)
    {
        const double t = i - centre;
        const double e = s[i] - (a * std::cos (w * t) + b * std::sin (w * t) + c);
        residual += e * e;
    }

    SineFit fit;
    // a·cos + b·sin is one sine of amplitude √(a² + b²), whatever its phase.
    fit.amplitude = std::hypot (a, b);
    fit.frequency = w * sampleRate / (2.0 * M_PI);
    fit.residualRms = std::sqrt (residual / n);
    return fit;
}

} // namespace

//==============================================================================
TEST (ModelHostRegistration, RegistersWaveNetOnceAndToleratesRepeatedCalls)
{
    // The second call must find WaveNet already registered and still report success.
    EXPECT_TRUE (ensureWaveNetRegistered());
    EXPECT_TRUE (ensureWaveNetRegistered()); // already there: no throw, still true
    EXPECT_TRUE (nam::ConfigParserRegistry::instance().has ("WaveNet"));
}

// Six hosts load at once; the counter is atomic because the threads increment it concurrently.
TEST (ModelHostRegistration, HostsLoadingAtTheSameTimeAllGetTheirModel)
{
    // Under CTest each case runs in its own process, so this is the process's first load.
    const auto text = testmodels::makeText (testmodels::tinyShape(), 1);
    // The vector is sized once and never grows, so the references each thread holds to its host
    // stay valid until join.
    std::vector<ModelHost> hosts (6);
    std::vector<std::thread> threads;
    std::atomic<int> loaded { 0 };
    for (auto& host : hosts)
        threads.emplace_back ([&]
                              {
            // Each lambda captures host by reference; all threads are joined before hosts is
            // destroyed.
            if (host.loadModel(text.data(), text.size()))
                ++loaded; });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ (loaded.load(), 6);
}

//==============================================================================
TEST (ModelHostLoading, KeepsTheTextOfAModelItCouldBuild)
{
    // A model loads, and the host keeps a copy of exactly the text it was given.
    const auto text = testmodels::makeText (testmodels::tinyShape(), 1);
    ModelHost host;
    EXPECT_TRUE (host.loadModel (text.data(), text.size()));
    EXPECT_NE (host.model, nullptr);
    EXPECT_EQ (host.modelJson, text);

    // Only the given byte count is read: a longer buffer with trailing junk loads the same.
    const auto padded = text + "#### not json ####";
    ModelHost second;
    // The size argument, not the buffer's contents, bounds what is read.
    EXPECT_TRUE (second.loadModel (padded.data(), text.size()));
    EXPECT_EQ (second.modelJson, text);
}

TEST (ModelHostLoading, RefusedTextsLeaveNoModelAndNoText)
{
    const auto shape = testmodels::tinyShape();
    const auto valid = testmodels::makeText (shape, 1);
    auto unknownArchitecture = testmodels::makeDocument (shape, 1);
    // Otherwise valid documents, each broken in one way.
    unknownArchitecture["architecture"] = "NoSuchNet";
    auto missingWeights = testmodels::makeDocument (shape, 1);
    missingWeights.erase ("weights");
    auto numericVersion = testmodels::makeDocument (shape, 1);
    // The version is given as a number instead of a version string.
    numericVersion["version"] = 0.5;

    // Every case must be refused and leave neither a model nor stored text; the last case is valid
    // JSON made one byte larger than nam::limits::maxDocumentBytes, so only the size limit can
    // refuse it.
    const struct
    {
        const char* what;
        std::string text;
    } cases[] = {
        { "version 0.8.0", testmodels::makeText (shape, 1, "0.8.0") },
        { "version 0.4.0", testmodels::makeText (shape, 1, "0.4.0") },
        { "version 1.0.0", testmodels::makeText (shape, 1, "1.0.0") },
        { "numeric version", numericVersion.dump() },
        { "one weight too many", testmodels::makeText (shape, 1, "0.5.0", 1) },
        { "one weight too few", testmodels::makeText (shape, 1, "0.5.0", -1) },
        { "unknown architecture", unknownArchitecture.dump() },
        { "no weights", missingWeights.dump() },
        { "truncated JSON", valid.substr (0, valid.size() / 2) },
        { "not JSON", "this is not a model" },
        { "empty text", "" },
        { "JSON array", "[1, 2, 3]" },
        { "valid model padded past the size limit", valid + std::string (nam::limits::maxDocumentBytes + 1 - valid.size(), ' ') },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ModelHost host;
        EXPECT_FALSE (host.loadModel (c.text.data(), c.text.size()));
        EXPECT_EQ (host.model, nullptr);
        EXPECT_TRUE (host.modelJson.empty());
    }

    ModelHost host;
    // A null pointer with zero size is refused too.
    EXPECT_FALSE (host.loadModel (nullptr, 0));
    EXPECT_EQ (host.model, nullptr);
}

TEST (ModelHostLoading, SecondLoadReplacesTheModel)
{
    const auto first = testmodels::makeText (testmodels::tinyShape(), 1);
    const auto second = testmodels::makeText (testmodels::tinyShape(), 2);

    ModelHost host;
    ASSERT_TRUE (host.loadModel (first.data(), first.size()));
    ASSERT_TRUE (host.loadModel (second.data(), second.size()));
    EXPECT_EQ (host.modelJson, second);

    // At 48 kHz nothing is resampled, so the host's output can be compared bit for bit with the
    // model run directly in modelBlockSize chunks.
    host.prepare (48000.0, 256);
    const auto x = noise (2000, 7);
    const auto y = runHost (host, x, randomBlocks (2000, 256, 3));

    auto expected = x;
    // Each directModel call builds a model with fresh state.
    runDirect (*directModel (second, host.modelBlockSize), expected.data(), 2000, host.modelBlockSize);
    auto firstOutput = x;
    runDirect (*directModel (first, host.modelBlockSize), firstOutput.data(), 2000, host.modelBlockSize);

    EXPECT_EQ (y, expected);
    // The two texts differ only in their seed; this shows the equality above really tells the
    // models apart.
    EXPECT_NE (y, firstOutput);
}

TEST (ModelHostLoading, FailedSecondLoadLeavesThePathPassingThrough)
{
    const auto good = testmodels::makeText (testmodels::tinyShape(), 1);
    const auto refused = testmodels::makeText (testmodels::tinyShape(), 1, "0.8.0");

    ModelHost host;
    ASSERT_TRUE (host.loadModel (good.data(), good.size()));
    // A refused load also drops the model already loaded, not just the new text.
    EXPECT_FALSE (host.loadModel (refused.data(), refused.size()));
    EXPECT_EQ (host.model, nullptr);
    EXPECT_TRUE (host.modelJson.empty());

    host.prepare (48000.0, 512);
    const auto x = noise (3000, 11);
    // With no model at 48 kHz, the audio must come through unchanged.
    EXPECT_EQ (runHost (host, x, randomBlocks (3000, 512, 5)), x);
}

//==============================================================================
TEST (ModelHostPrepare, ModelBlockSizeCoversOneHostChunk)
{
    // Every row fits ceil(max(16, block) / (rate / 48000)) + 16, e.g. 44100 Hz, block 512: 512 /
    // 0.91875 = 557.3, rounded up to 558, plus 16 = 574; block 1 at 48 kHz counts as 16, giving
    // 32.
    const struct
    {
        double rate;
        int block, expected;
    } cases[] = {
        { 44100.0, 512, 574 },
        { 48000.0, 16, 32 },
        { 48000.0, 512, 528 },
        { 48000.0, 1, 32 },
        { 96000.0, 512, 272 },
        { 32000.0, 100, 166 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, block " << c.block);
        ModelHost host;
        host.prepare (c.rate, c.block);
        EXPECT_EQ (host.maxBlockSize, std::max (16, c.block));
        EXPECT_EQ (host.modelBlockSize, c.expected);
        // For 44100 Hz and block 512: input FIFO 2·512 + 64 = 1088, model buffers 574 + 64 = 638,
        // output FIFO 3·574 + 128 = 1850.
        EXPECT_EQ (host.inputFifo.size(), size_t (2 * host.maxBlockSize + 64));
        EXPECT_EQ (host.modelInput.size(), size_t (c.expected + 64));
        EXPECT_EQ (host.modelOutput.size(), size_t (c.expected + 64));
        EXPECT_EQ (host.outputFifo.size(), size_t (3 * c.expected + 128));
        EXPECT_EQ (host.inputCount, 0);
        // After prepare the output FIFO already holds 8 samples and the input FIFO none.
        EXPECT_EQ (host.outputCount, 8);
        EXPECT_FALSE (host.measuring);
    }
}

//==============================================================================
// The resampling delay: measured in prepare, and what an impulse through process shows.
TEST (ModelHostLatency, MeasuredPerRateIndependentOfBlockSize)
{
    // The rows put the no-resampling window between 0.4 Hz and 1 Hz either side of 48 kHz.
    const struct
    {
        double rate;
        bool resampling;
    } cases[] = {
        { 48000.0, false },
        { 48000.4, false },
        { 47999.6, false },
        { 48001.0, true },
        { 44100.0, true },
        { 88200.0, true },
        { 96000.0, true },
        { 32000.0, true },
        { 176400.0, true },
        { 192000.0, true },
    };
    const auto text = testmodels::makeText (testmodels::tinyShape(), 4);

    // Latency may depend only on the rate: each rate is tried with four block sizes, with and
    // without a model.
    for (const auto& c : cases)
        for (int block : { 16, 64, 512, 2048 })
            for (bool withModel : { false, true })
            {
                SCOPED_TRACE (testing::Message() << c.rate << " Hz, block " << block
                                                 << (withModel ? ", model" : ", no model"));
                ModelHost host;
                if (withModel)
                {
                    ASSERT_TRUE (host.loadModel (text.data(), text.size()));
                }
                host.prepare (c.rate, block);
                EXPECT_EQ (host.resampling, c.resampling);
                EXPECT_DOUBLE_EQ (host.ratio, c.rate / 48000.0);
                // The expected values come from the krakeltest table for each rate.
                EXPECT_EQ (host.latencySamples, krakeltest::expectedLatency (c.rate));
                // prepare leaves the chain freshly reset after measuring
                EXPECT_EQ (host.inputCount, 0);
                EXPECT_EQ (host.outputCount, 8);
                EXPECT_FALSE (host.measuring);
            }
}

TEST (ModelHostLatency, ImpulseWithoutModelIsCentredOnTheMeasuredLatency)
{
    for (const auto& c : krakeltest::expectedLatencies)
        for (int block : { 16, 37, 512 })
        {
            // Rows with zero latency are rates where nothing is resampled, so there is no delay to
            // check.
            if (c.samples == 0)
                continue; // no resampling
            SCOPED_TRACE (testing::Message() << c.rate << " Hz, block " << block);
            ModelHost host;
            host.prepare (c.rate, block);
            ASSERT_EQ (host.latencySamples, c.samples);

            std::vector<float> x (4096, 0.0f);
            x[0] = 1.0f;
            // Full blocks, then the remainder, e.g. block 37: 110 blocks of 37 = 4070, then 26;
            // for blocks 16 and 512 the remainder is 0, so process must also accept an empty
            // block.
            std::vector<int> blocks (static_cast<size_t> (4096 / block), block);
            blocks.push_back (4096 % block);
            const auto y = runHost (host, x, blocks);

            // The peak is found by magnitude, as a band-limited impulse rings on both sides of
            // zero.
            const auto peak = std::max_element (y.begin(), y.end(),
                                                [] (float a, float b)
                                                { return std::abs (a) < std::abs (b); });
            // The peak must lie within one sample of the measured latency.
            EXPECT_LE (std::abs (int (peak - y.begin()) - c.samples), 1);
            // one band-limited impulse, not a lost or doubled one: its sum is near 1 (not
            // exactly: a lone impulse also carries what the interpolators fold over)
            double sum = 0.0;
            for (float v : y)
                sum += v;
            EXPECT_NEAR (sum, 1.0, 0.15);
        }
}

//==============================================================================
TEST (ModelHostPassThrough, WithoutModelNear48kHzIsBitIdentical)
{
    // 48000.4 Hz is inside the no-resampling window, so both rates must pass audio bit for bit.
    for (double rate : { 48000.0, 48000.4 })
        for (int maxBlock : { 16, 512 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, block " << maxBlock);
            ModelHost host;
            host.prepare (rate, maxBlock);
            const auto x = noise (20000, 21);
            // process takes blocks of any length, also longer than it was prepared for
            EXPECT_EQ (runHost (host, x, randomBlocks (20000, 3 * host.modelBlockSize, 9)), x);
        }
}

//==============================================================================
// Without a model, the resampled path is one continuous upsample → downsample stream.
// Any FIFO drop or zero pad, in the first chunk or later, would break the equality.
TEST (ModelHostResampling, ChunkedChainEqualsContinuousStreamForAnyBlockSizes)
{
    // The rates from 8000 to 22050 Hz make ratio < 0.5, and 192000 Hz makes it 4, covering both
    // extremes of the interpolators.
    for (double rate : { 44100.0, 88200.0, 96000.0, 32000.0, 48001.0, 192000.0, 8000.0, 11025.0, 16000.0, 22050.0 })
        for (int maxBlock : { 16, 64, 333, 512, 2048 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, max block " << maxBlock);
            ModelHost host;
            host.prepare (rate, maxBlock);

            const int length = 40000;
            const auto x = noise (static_cast<size_t> (length), 31);
            // The seed is the block size, so each block size gets its own split.
            const auto blocks = randomBlocks (length, maxBlock, static_cast<unsigned> (maxBlock));

            auto y = x;
            int minIn = 1 << 30, maxIn = 0, minOut = 1 << 30, maxOut = 0;
            size_t offset = 0;
            for (int n : blocks)
            {
                // the drop rules never fire
                ASSERT_LE (host.inputCount + n, static_cast<int> (host.inputFifo.size()));
                // The output FIFO must also have room for one more model chunk before each call.
                ASSERT_LE (host.outputCount + host.modelBlockSize, static_cast<int> (host.outputFifo.size()));
                host.process (y.data() + offset, n);
                offset += static_cast<size_t> (n);
                // Fill levels are recorded after each call, when only the leftovers wait.
                minIn = std::min (minIn, host.inputCount);
                maxIn = std::max (maxIn, host.inputCount);
                minOut = std::min (minOut, host.outputCount);
                maxOut = std::max (maxOut, host.outputCount);
            }

            // Between calls only a handful of samples wait in either FIFO: 2 to 5 in the
            // input FIFO up to 96 kHz (a few more when one model sample spans 4 host
            // samples), 5 to 8 in the output FIFO (4 to 9 below 24 kHz, where the output
            // FIFO starts on more silence).
            const int inputLimit = host.ratio <= 2.0 ? 5 : 2 + 2 * static_cast<int> (std::ceil (host.ratio));
            // true for the rates from 8000 to 22050 Hz, e.g. 22050 / 48000 = 0.459.
            const bool belowHalf = host.ratio < 0.5;
            EXPECT_GE (minIn, 2);
            EXPECT_LE (maxIn, inputLimit);
            EXPECT_GE (minOut, belowHalf ? 4 : 5);
            EXPECT_LE (maxOut, belowHalf ? 9 : 8);

            // An empty stage gives the chain with no model; 1e-5 leaves room for float rounding in
            // the filters.
            const auto expected = streamingReference (x, host, [] (std::vector<float>&) {});
            EXPECT_LT (largestDifference (y, expected), 1e-5);
        }
}

// A used host, prepared again and then reset, must behave exactly like a new one: prepare
// recomputes latency and sizes, and reset clears every bit of stream state.
TEST (ModelHostResampling, ResetRestartsTheStreamAndPrepareAgainRetunes)
{
    const auto x = noise (6000, 41);
    const auto blocks = randomBlocks (6000, 512, 2);

    ModelHost fresh;
    fresh.prepare (96000.0, 512);
    const auto expected = runHost (fresh, x, blocks);

    ModelHost used;
    used.prepare (44100.0, 300);
    runHost (used, noise (5000, 43), randomBlocks (5000, 300, 4));
    used.prepare (96000.0, 512);
    EXPECT_EQ (used.latencySamples, krakeltest::expectedLatency (96000.0));
    EXPECT_EQ (used.modelBlockSize, fresh.modelBlockSize);
    runHost (used, noise (5000, 44), randomBlocks (5000, 512, 6));
    used.reset();
    // Exact equality, so any leftover interpolator or FIFO state would show.
    EXPECT_EQ (runHost (used, x, blocks), expected);
}

TEST (ModelHostResampling, SineAt44k1KeepsLevelAndFrequencyWithLowDistortion)
{
    const struct
    {
        double rate;
        int block;
    } cases[] = { { 44100.0, 512 }, { 44100.0, 64 }, { 88200.0, 512 }, { 96000.0, 128 }, { 32000.0, 512 } };

    // The measurement itself: a sine with a third harmonic 80 dB down reads as -80 dB.
    {
        const double rate = 44100.0;
        std::vector<float> s (44100);
        for (size_t i = 0; i < s.size(); ++i)
        {
            const double phase = 2.0 * M_PI * 1000.0 * double (i) / rate;
            s[i] = static_cast<float> (0.5 * std::sin (phase) + 0.5e-4 * std::sin (3.0 * phase));
        }
        const auto fit = fitSine (s.data(), static_cast<int> (s.size()), rate, 1000.3);
        EXPECT_NEAR (fit.frequency, 1000.0, 1e-4);
        EXPECT_NEAR (20.0 * std::log10 (fit.residualRms / (fit.amplitude / std::sqrt (2.0))), -80.0, 0.1);
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, block " << c.block);
        ModelHost host;
        host.prepare (c.rate, c.block);

        const int length = static_cast<int> (c.rate); // one second
        const double amplitude = 0.5, frequency = 1000.0;
        std::vector<float> x (static_cast<size_t> (length));
        for (int i = 0; i < length; ++i)
            x[static_cast<size_t> (i)] = static_cast<float> (amplitude * std::sin (2.0 * M_PI * frequency * i / c.rate));

        // Fixed blocks plus the remainder, e.g. 44100 / 512 gives 86 blocks (44032 samples), then
        // 68.
        std::vector<int> blocks (static_cast<size_t> (length / c.block), c.block);
        if (length % c.block != 0)
            blocks.push_back (length % c.block);
        const auto y = runHost (host, x, blocks);

        // The first 4096 samples hold the latency and start-up transient, so they are left out of
        // the fit.
        const int skip = 4096;
        const auto fit = fitSine (y.data() + skip, length - skip, c.rate, frequency);
        const double levelDb = 20.0 * std::log10 (fit.amplitude / amplitude);
        const double thdnDb = 20.0 * std::log10 (fit.residualRms / (fit.amplitude / std::sqrt (2.0)));
        std::cout << "[ figures  ] " << c.rate << " Hz, block " << c.block << ": level " << levelDb
                  << " dB, frequency " << fit.frequency << " Hz, THD+N " << thdnDb << " dB\n";
        // The THD+N figure is also stored as a property in the test's XML report.
        RecordProperty ("thdn_db_" + std::to_string (static_cast<int> (c.rate)) + "_" + std::to_string (c.block),
                        std::to_string (thdnDb));

        EXPECT_LT (std::abs (levelDb), 0.01);
        EXPECT_NEAR (fit.frequency, frequency, 1e-4);
        EXPECT_LT (thdnDb, -80.0);
    }
}

//==============================================================================
TEST (ModelHostWithModel, Near48kHzEqualsTheModelCalledDirectly)
{
    for (const auto& shape : { testmodels::tinyShape(), testmodels::embeddedShape() })
        for (double rate : { 48000.0, 48000.4 })
            for (int maxBlock : { 16, 512 })
            {
                SCOPED_TRACE (testing::Message() << shape.size() << " arrays, " << rate << " Hz, block " << maxBlock);
                const auto text = testmodels::makeText (shape, 5);
                ModelHost host;
                ASSERT_TRUE (host.loadModel (text.data(), text.size()));
                host.prepare (rate, maxBlock);
                // No resampling here, so no latency is reported.
                EXPECT_EQ (host.latencySamples, 0);

                const int length = 12000;
                const auto x = noise (static_cast<size_t> (length), 51);
                // blocks up to three model chunks long: the host splits them itself
                const auto blocks = randomBlocks (length, 3 * host.modelBlockSize, 8);
                const auto y = runHost (host, x, blocks);

                auto direct = directModel (text, host.modelBlockSize);
                auto expected = x;
                size_t offset = 0;
                // The direct model gets the same block boundaries, each split into modelBlockSize
                // chunks as the host splits it, so both produce bit-identical results.
                for (int n : blocks)
                {
                    runDirect (*direct, expected.data() + offset, n, host.modelBlockSize);
                    offset += static_cast<size_t> (n);
                }
                EXPECT_EQ (y, expected);

                // a real model, not a pass-through
                EXPECT_NE (y, x);
            }
}

// reset clears the host's buffers but must keep the model's internal state: one direct run over
// all 4000 samples, with no reset, has to match.
TEST (ModelHostWithModel, ResetLeavesTheModelStateAlone)
{
    const auto text = testmodels::makeText (testmodels::tinyShape(), 6);
    ModelHost host;
    ASSERT_TRUE (host.loadModel (text.data(), text.size()));
    host.prepare (48000.0, 256);

    const auto x = noise (4000, 61);
    auto y = x;
    host.process (y.data(), 2000);
    host.reset();
    host.process (y.data() + 2000, 2000);

    auto expected = x;
    runDirect (*directModel (text, host.modelBlockSize), expected.data(), 4000, host.modelBlockSize);
    EXPECT_EQ (y, expected);
}

TEST (ModelHostWithModel, ResampledRunsTheModelBetweenTheInterpolators)
{
    for (double rate : { 44100.0, 96000.0 })
        for (int maxBlock : { 64, 512 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, block " << maxBlock);
            const auto text = testmodels::makeText (testmodels::embeddedShape(), 7);
            ModelHost host;
            ASSERT_TRUE (host.loadModel (text.data(), text.size()));
            host.prepare (rate, maxBlock);

            const int length = 16000;
            const auto x = noise (static_cast<size_t> (length), 71);
            const auto y = runHost (host, x, randomBlocks (length, maxBlock, 12));

            auto direct = directModel (text, host.modelBlockSize);
            // The reference runs the direct model over the whole model-rate stream inside the
            // continuous chain.
            const auto expected = streamingReference (x, host, [&] (std::vector<float>& s)
                                                      { runDirect (*direct, s.data(), static_cast<int> (s.size()), host.modelBlockSize); });

            double rms = 0, maxError = 0;
            for (size_t i = 0; i < y.size(); ++i)
            {
                rms += double (expected[i]) * expected[i];
                maxError = std::max (maxError, double (std::abs (y[i] - expected[i])));
            }
            rms = std::sqrt (rms / double (y.size()));
            // Checks that the reference carries real signal, so the relative tolerance below means
            // something.
            ASSERT_GT (rms, 1e-3);
            // the model runs its frames in other chunks here, so allow float rounding
            EXPECT_LE (maxError, 1e-5 * rms);
        }
}

// The two models built into the binary must load, keep all their bytes and give finite, non-silent
// output at 48 kHz and 44.1 kHz.
TEST (ModelHostEmbedded, BothEmbeddedModelsLoadAndRun)
{
    const struct
    {
        const char* name;
        const char* data;
        int size;
    } cases[] = {
        { "6505_red_mxr", BinaryData::_6505_red_mxr_nam, BinaryData::_6505_red_mxr_namSize },
        { "jcm2000_clean", BinaryData::jcm2000_clean_nam, BinaryData::jcm2000_clean_namSize },
    };
    for (const auto& c : cases)
        for (double rate : { 48000.0, 44100.0 })
        {
            SCOPED_TRACE (testing::Message() << c.name << " at " << rate << " Hz");
            ModelHost host;
            ASSERT_TRUE (host.loadModel (c.data, static_cast<size_t> (c.size)));
            EXPECT_EQ (host.modelJson.size(), static_cast<size_t> (c.size));
            host.prepare (rate, 512);
            EXPECT_EQ (host.latencySamples, krakeltest::expectedLatency (rate));

            // Prewarmed: silence in gives a constant out from the first sample.
            std::vector<float> silence (2048, 0.0f);
            // runHost returns the processed copy; swap puts it back into silence.
            runHost (host, silence, { 512, 512, 512, 512 }).swap (silence);
            // Only at 48 kHz, where no resampling filter is in the path, is each sample compared
            // with the first.
            if (rate == 48000.0)
            {
                for (float v : silence)
                    EXPECT_EQ (v, silence[0]);
            }

            const auto x = noise (48000, 81, 0.3f);
            const auto blocks = randomBlocks (48000, 512, 13);
            const auto y = runHost (host, x, blocks);
            if (rate == 48000.0)
            {
                auto direct = directModel (std::string (c.data, static_cast<size_t> (c.size)), host.modelBlockSize);
                // The direct model first sees the same 2048 silent samples as the host, so both
                // models start the noise from the same state; expected is then reused for the
                // noise itself.
                std::vector<float> expected (2048, 0.0f); // the silence the host has seen
                for (int i = 0; i < 4; ++i)
                    runDirect (*direct, expected.data() + 512 * i, 512, host.modelBlockSize);
                expected = x;
                size_t offset = 0;
                for (int n : blocks)
                {
                    runDirect (*direct, expected.data() + offset, n, host.modelBlockSize);
                    offset += static_cast<size_t> (n);
                }
                EXPECT_EQ (y, expected);
            }
            // At both rates every output sample must be finite and the total energy above zero.
            double energy = 0;
            for (float v : y)
            {
                ASSERT_TRUE (std::isfinite (v));
                energy += double (v) * v;
            }
            EXPECT_GT (energy, 0.0);
        }
}
