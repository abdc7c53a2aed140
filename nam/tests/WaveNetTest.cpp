// The optimised WaveNet against the double-precision oracle, and the easy-to-miss details
// of the weight layout checked on hand-made models with known answers.

#include "Oracle.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <string>

using namtest::ArraySpec;

namespace
{

struct ShapeCase
{
    const char* name;
    std::vector<ArraySpec> arrays;
};

std::vector<ShapeCase> shapeCases()
{
    const std::vector<int> d4 { 1, 2, 4, 8 };
    return {
        { "embedded", namtest::embeddedShape (false) },
        { "embedded_gated", namtest::embeddedShape (true) },
        { "three_arrays_mixed", { { 1, 1, 16, 16, 3, { 1, 2, 4 }, true, true }, { 16, 1, 8, 16, 3, { 8, 16 }, false, false }, { 16, 1, 1, 8, 3, d4, true, true } } },
        { "odd_generic", { { 1, 1, 3, 5, 2, { 1, 3, 7 }, true, false }, { 5, 1, 1, 3, 4, { 2, 5 }, false, true } } },
        { "single_array_8", { { 1, 1, 1, 8, 3, d4, false, true } } },
    };
}

std::unique_ptr<nam::DSP> build (const nlohmann::json& document, nam::KernelPath path = nam::KernelPath::automatic)
{
    namtest::registerWaveNet();
    EXPECT_TRUE (nam::setKernelPath (path));
    auto dsp = nam::get_dsp (document);
    nam::setKernelPath (nam::KernelPath::automatic);
    return dsp;
}

double maxAbsDiff (const std::vector<float>& a, const std::vector<double>& b)
{
    double worst = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max (worst, std::abs (static_cast<double> (a[i]) - b[i]));
    return worst;
}

} // namespace

// Random models (weights ~ N(0, 0.2^2): tanh runs deep into saturation), every kernel path
// this CPU runs, every block size: all within 2e-4 x RMS of the oracle. (Under an emulated
// CPU without AVX only the baseline paths run; the test names which it skipped.)
TEST (WaveNetAccuracy, MatchesOracleForShapesKernelPathsAndBlockSizes)
{
    const auto input = namtest::testSignal (8192, 7);
    uint32_t seed = 100;
    for (const auto& shape : shapeCases())
    {
        const auto document = namtest::makeRandomDocument (shape.arrays, seed++);
        const auto expected = oracle::WaveNet (document).run (input);
        const double level = namtest::rms (expected);
        ASSERT_GT (level, 1e-3) << shape.name;
        for (auto path : namtest::allKernelPaths())
        {
            if (! nam::kernelPathAvailable (path))
            {
                std::cout << "not on this CPU: " << nam::kernelPathName (path) << "\n";
                continue;
            }
            auto dsp = build (document, path);
            for (int block : { 1, 7, 64, 512, 4096 })
            {
                const auto out = namtest::runBlocks (*dsp, input, block, block);
                EXPECT_LE (maxAbsDiff (out, expected), 2e-4 * level)
                    << shape.name << " " << nam::kernelPathName (path) << " block " << block;
            }
        }
    }
}

TEST (WaveNetAccuracy, ChunkedProcessingEqualsOneShot)
{
    const auto input = namtest::testSignal (6000, 11);
    for (bool gated : { false, true })
    {
        auto dsp = build (namtest::makeRandomDocument (namtest::embeddedShape (gated), 21));
        const auto whole = namtest::runBlocks (*dsp, input, 6000, 6000);
        double level = 0.0;
        for (float v : whole)
            level += static_cast<double> (v) * v;
        level = std::sqrt (level / whole.size());
        for (int block : { 1, 17, 512 })
        {
            const auto chunked = namtest::runBlocks (*dsp, input, block, 512);
            for (size_t i = 0; i < input.size(); ++i)
                ASSERT_NEAR (chunked[i], whole[i], 1e-6 * level) << "gated " << gated << " block " << block << " at " << i;
        }
    }
}

// Input and output may share one buffer, and a call longer than maxBufferSize is still
// processed completely.
TEST (WaveNetAccuracy, InPlaceAndOversizedCallsMatch)
{
    auto dsp = build (namtest::makeRandomDocument (namtest::embeddedShape (false), 41));
    const auto input = namtest::testSignal (3000, 6);
    const auto expected = namtest::runBlocks (*dsp, input, 100, 100);

    auto buffer = input;
    dsp->Reset (48000.0, 100);
    for (size_t done = 0; done < buffer.size(); done += 100)
    {
        float* p = buffer.data() + done;
        dsp->process (&p, &p, 100);
    }
    EXPECT_EQ (buffer, expected);

    std::vector<float> out (input.size());
    dsp->Reset (48000.0, 16);
    float* in = const_cast<float*> (input.data());
    float* o = out.data();
    dsp->process (&in, &o, static_cast<int> (input.size()));
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR (out[i], expected[i], 1e-6) << i;
}

// Frames before t never see input from t on: two inputs that differ only from t0 give
// identical output before t0.
TEST (WaveNetAccuracy, OutputDependsOnlyOnPastInput)
{
    auto dsp = build (namtest::makeRandomDocument (namtest::embeddedShape (false), 5));
    auto a = namtest::testSignal (2048, 1);
    auto b = a;
    const int t0 = 1000;
    for (size_t t = t0; t < b.size(); ++t)
        b[t] = -b[t] + 0.3f;
    const auto ya = namtest::runBlocks (*dsp, a, 256, 256);
    const auto yb = namtest::runBlocks (*dsp, b, 256, 256);
    for (int t = 0; t < t0; ++t)
        ASSERT_EQ (ya[t], yb[t]) << t;
    EXPECT_NE (ya[t0], yb[t0]);
}

// Reset brings the model to the state of an endless silence: silence gives a constant
// output from the first frame on, equal to the oracle's settled value, and a reset after
// loud input is indistinguishable from a fresh model.
TEST (WaveNetState, ResetPrewarmsToSettledSilence)
{
    for (bool gated : { false, true })
    {
        const auto document = namtest::makeRandomDocument (namtest::embeddedShape (gated), 33);
        const std::vector<float> silence (1000, 0.0f);
        const auto settled = oracle::WaveNet (document).run ({ 0.0f }).front();
        ASSERT_GT (std::abs (settled), 1e-4);
        auto dsp = build (document);
        const auto out = namtest::runBlocks (*dsp, silence, 64, 64);
        EXPECT_NEAR (out[0], settled, 2e-4 * std::abs (settled));
        for (size_t t = 1; t < out.size(); ++t)
            ASSERT_EQ (out[t], out[0]) << "gated " << gated << " at " << t;

        const auto loud = namtest::testSignal (5000, 3);
        const auto fresh = namtest::runBlocks (*dsp, loud, 64, 64);
        namtest::runBlocks (*dsp, loud, 64, 64); // leaves history full of signal
        const auto again = namtest::runBlocks (*dsp, loud, 64, 64);
        EXPECT_EQ (fresh, again);
    }
}

// Hand-made models with one non-zero conv weight: the position of each number in the file
// decides which output channel, input channel and tap it is, hence the delay and the level
// of the impulse response. Array: 2 channels, kernel 2, dilation 3, head [1, 10];
// rechannel [1, 2] so input channel i carries (i+1) x.
TEST (WaveNetLayout, ConvWeightsAreOutInTapWithTapZeroOldest)
{
    const int C = 2, K = 2, dilation = 3;
    const std::vector<ArraySpec> shape { { 1, 1, 1, C, K, { dilation }, false, false } };
    const double scale = 1.5;
    const double w = 0.3;
    for (int o = 0; o < C; ++o)
        for (int i = 0; i < C; ++i)
            for (int k = 0; k < K; ++k)
            {
                std::vector<float> weights;
                weights.insert (weights.end(), { 1.0f, 2.0f }); // rechannel 2x1
                for (int q = 0; q < C * C * K; ++q)             // conv [out][in][tap]
                    weights.push_back (q == (o * C + i) * K + k ? static_cast<float> (w) : 0.0f);
                weights.insert (weights.end(), { 0, 0, 0, 0, 0, 0, 0, 0 }); // conv bias, mixin, 1x1
                weights.insert (weights.end(), { 0, 0 });                   // 1x1 bias
                weights.insert (weights.end(), { 1.0f, 10.0f });            // head 1x2
                weights.push_back (static_cast<float> (scale));             // head scale
                auto dsp = build (namtest::makeDocument (shape, weights, 123.0));

                std::vector<float> impulse (16, 0.0f);
                impulse[0] = 0.5f;
                const auto out = namtest::runBlocks (*dsp, impulse, 16, 16);
                const int delay = dilation * (K - 1 - k);
                const double headGain = o == 0 ? 1.0 : 10.0;
                const double expected = scale * headGain * std::tanh (w * (i + 1) * 0.5);
                for (int t = 0; t < 16; ++t)
                    EXPECT_NEAR (out[t], t == delay ? expected : 0.0, 1e-6)
                        << "out " << o << " in " << i << " tap " << k << " t " << t;
            }
}

// Array 1's weights are all zero, so only the condition can drive array 2: its mixin sees
// the raw input. Array 2's head output is scaled by the LAST weight, not "head_scale".
TEST (WaveNetLayout, ConditionReachesEveryArrayAndScaleIsLastWeight)
{
    const std::vector<ArraySpec> shape { { 1, 1, 1, 1, 2, { 1 }, false, false }, { 1, 1, 1, 1, 2, { 1 }, false, false } };
    // Per array: rechannel 1, conv 2, conv bias 1, mixin 1, 1x1 1, 1x1 bias 1, head 1 = 8.
    std::vector<float> weights (8, 0.0f);
    weights.insert (weights.end(), { 0.0f, 0.0f, 0.0f, 0.0f, 0.7f, 0.0f, 0.0f, 2.0f });
    weights.push_back (-3.0f);
    auto dsp = build (namtest::makeDocument (shape, weights, 0.02));
    const std::vector<float> x { 0.5f, -0.25f, 0.0f, 1.0f };
    const auto y = namtest::runBlocks (*dsp, x, 4, 4);
    for (size_t t = 0; t < x.size(); ++t)
        EXPECT_NEAR (y[t], -3.0 * 2.0 * std::tanh (0.7 * x[t]), 1e-6) << t;
}

// Array 2's head accumulator starts at array 1's head output (with its bias); array 2
// itself contributes nothing but its head.
TEST (WaveNetLayout, SecondArrayAccumulatorIsSeededByFirstHead)
{
    const std::vector<ArraySpec> shape { { 1, 1, 2, 2, 1, { 1 }, false, true }, { 2, 1, 1, 2, 1, { 1 }, false, false } };
    std::vector<float> weights;
    // Array 1 (2 channels, kernel 1): rechannel 2, conv 4, bias 2, mixin 2, 1x1 4, bias 2.
    weights.insert (weights.end(), { 0, 0 });
    weights.insert (weights.end(), { 0, 0, 0, 0 });
    weights.insert (weights.end(), { 0, 0 });
    weights.insert (weights.end(), { 0.6f, -0.4f }); // mixin: u = tanh(m x)
    weights.insert (weights.end(), { 0, 0, 0, 0, 0, 0 });
    weights.insert (weights.end(), { 1.0f, 0.5f, 0.0f, 2.0f }); // head 2x2
    weights.insert (weights.end(), { 0.1f, -0.2f });            // head bias
    // Array 2: all zero up to its head [3, 1].
    weights.insert (weights.end(), 4 + 4 + 2 + 2 + 4 + 2, 0.0f);
    weights.insert (weights.end(), { 3.0f, 1.0f });
    weights.push_back (0.5f);
    auto dsp = build (namtest::makeDocument (shape, weights));
    const std::vector<float> x { 0.0f, 0.9f, -0.6f };
    const auto y = namtest::runBlocks (*dsp, x, 3, 3);
    for (size_t t = 0; t < x.size(); ++t)
    {
        const double u0 = std::tanh (0.6 * x[t]), u1 = std::tanh (-0.4 * x[t]);
        const double h0 = 1.0 * u0 + 0.5 * u1 + 0.1, h1 = 2.0 * u1 - 0.2;
        EXPECT_NEAR (y[t], 0.5 * (3.0 * h0 + 1.0 * h1), 1e-6) << t;
    }
}
