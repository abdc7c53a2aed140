#include "TestSupport.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace namtest
{

void registerWaveNet()
{
    auto& registry = nam::ConfigParserRegistry::instance();
    if (! registry.has ("WaveNet"))
        registry.registerParser ("WaveNet", nam::wavenet::parse_config);
}

nlohmann::json makeConfig (const std::vector<ArraySpec>& arrays, double headScaleField)
{
    nlohmann::json layers = nlohmann::json::array();
    for (const auto& a : arrays)
        layers.push_back ({ { "input_size", a.inputSize },
                            { "condition_size", a.conditionSize },
                            { "head_size", a.headSize },
                            { "channels", a.channels },
                            { "kernel_size", a.kernelSize },
                            { "dilations", a.dilations },
                            { "activation", "Tanh" },
                            { "gated", a.gated },
                            { "head_bias", a.headBias } });
    return { { "layers", layers }, { "head", nullptr }, { "head_scale", headScaleField } };
}

nlohmann::json makeDocument (const std::vector<ArraySpec>& arrays, const std::vector<float>& weights,
                             double headScaleField)
{
    return { { "version", "0.5.0" },
             { "architecture", "WaveNet" },
             { "config", makeConfig (arrays, headScaleField) },
             { "weights", weights } };
}

size_t weightCount (const std::vector<ArraySpec>& arrays)
{
    size_t count = 1; // head scale
    for (const auto& a : arrays)
        count += arrayWeightCount (static_cast<size_t> (a.inputSize), static_cast<size_t> (a.channels),
                                   static_cast<size_t> (a.headSize), static_cast<size_t> (a.kernelSize),
                                   a.dilations.size(), a.gated, a.headBias);
    return count;
}

nlohmann::json makeRandomDocument (const std::vector<ArraySpec>& arrays, uint32_t seed, double sigma)
{
    std::mt19937 rng (seed);
    std::normal_distribution<float> normal (0.0f, static_cast<float> (sigma));
    std::vector<float> weights (weightCount (arrays));
    for (auto& w : weights)
        w = normal (rng);
    return makeDocument (arrays, weights);
}

std::vector<ArraySpec> embeddedShape (bool gated)
{
    const std::vector<int> dilations { 1, 2, 4, 8, 16, 32, 64, 128, 256, 512 };
    return { { 1, 1, 8, 16, 3, dilations, gated, false }, { 16, 1, 1, 8, 3, dilations, gated, true } };
}

std::vector<float> testSignal (int length, uint32_t seed)
{
    std::mt19937 rng (seed);
    std::normal_distribution<float> noise (0.0f, 0.05f);
    std::vector<float> x (static_cast<size_t> (length));
    const double f[] = { 82.4, 123.5, 164.8, 207.7 };
    for (int t = 0; t < length; ++t)
    {
        const double phase = 2.0 * M_PI * t / 48000.0;
        double s = 0.0;
        for (double fi : f)
            s += std::sin (fi * phase + fi);
        const double envelope = 0.8 * std::exp (-static_cast<double> (t % 6000) / 3000.0);
        x[t] = static_cast<float> (0.25 * envelope * s) + noise (rng);
    }
    return x;
}

std::vector<float> runBlocks (nam::DSP& dsp, const std::vector<float>& input, int block, int maxBuffer)
{
    dsp.Reset (48000.0, maxBuffer);
    std::vector<float> out (input.size());
    for (size_t done = 0; done < input.size();)
    {
        const int n = static_cast<int> (std::min<size_t> (static_cast<size_t> (block), input.size() - done));
        float* in = const_cast<float*> (input.data()) + done;
        float* o = out.data() + done;
        dsp.process (&in, &o, n);
        done += static_cast<size_t> (n);
    }
    return out;
}

double rms (const std::vector<double>& x)
{
    double sum = 0.0;
    for (double v : x)
        sum += v * v;
    return std::sqrt (sum / static_cast<double> (std::max<size_t> (1, x.size())));
}

std::vector<nam::KernelPath> allKernelPaths()
{
    return { nam::KernelPath::plain, nam::KernelPath::generic, nam::KernelPath::avx2, nam::KernelPath::avx512 };
}

} // namespace namtest
