/*
 * Shared test helpers: they register the WaveNet parser, make a repeatable test signal, run a DSP
 * in blocks, take an RMS and list the kernel paths.
 */
#include "TestSupport.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace namtest
{

void registerWaveNet()
{
    auto& registry = nam::ConfigParserRegistry::instance();
    // The check lets every test call this freely and registers the parser only once.
    if (! registry.has ("WaveNet"))
        registry.registerParser ("WaveNet", nam::wavenet::parse_config);
}

std::vector<float> testSignal (int length, uint32_t seed)
{
    // The same seed always gives the same noise, so every test input can be reproduced.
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
        // The envelope restarts every 6000 samples and starts each time at 0.8. At t = 3000 it has
        // fallen to 0.8 / e, about 0.29.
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
        // The last block may be shorter: 3000 samples in blocks of 512 end with a block of 440.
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
    // The max with 1 makes an empty vector give 0 instead of dividing by zero.
    return std::sqrt (sum / static_cast<double> (std::max<size_t> (1, x.size())));
}

std::vector<nam::KernelPath> allKernelPaths()
{
    return { nam::KernelPath::plain, nam::KernelPath::generic, nam::KernelPath::avx2, nam::KernelPath::avx512 };
}

} // namespace namtest
