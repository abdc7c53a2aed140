// Per-block cost of the JUCE-free DSP blocks. "per_sample" is seconds per sample
// (printed with an SI prefix, so "3.1n" means 3.1 ns per sample).
#include "dsp/Compressor.h"
#include "dsp/FdnReverb.h"
#include "dsp/InputLevelLearner.h"
#include "dsp/ChannelGates.h"
#include "dsp/NoiseGate.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

// Guitar-like test input: noise bursts with quiet gaps, so the gate and the
// compressor take both of their paths.
std::vector<float> testInput (int numSamples)
{
    std::vector<float> x (static_cast<size_t> (numSamples));
    uint32_t state = 0x2545f491u;
    for (int i = 0; i < numSamples; ++i)
    {
        state = state * 1664525u + 1013904223u;
        const float noise = static_cast<float> (state >> 8) / 8388608.0f - 1.0f;
        const bool playing = (i / 12000) % 2 == 0;
        x[static_cast<size_t> (i)] = noise * (playing ? 0.3f : 0.0003f);
    }
    return x;
}

void setCounters (benchmark::State& state, int block)
{
    state.SetItemsProcessed (state.iterations() * block);
    state.counters["per_sample"] = benchmark::Counter (static_cast<double> (block),
                                                       benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// An idle rig: hiss at −80 dBFS RMS, whose 5 ms peaks lie around the level learner's
// near-silence limit, so it judges every window against its noise floor.
std::vector<float> rigHiss (int numSamples)
{
    std::vector<float> x (static_cast<size_t> (numSamples));
    std::mt19937 rng (20u);
    std::normal_distribution<float> hiss (0.0f, 1e-4f);
    for (auto& v : x)
        v = hiss (rng);
    return x;
}

// Walks through a long input one block at a time.
struct Feed
{
    std::vector<float> input;
    std::vector<float> block;
    size_t position = 0;

    explicit Feed (int blockSize, std::vector<float> source = testInput (48000 * 2))
        : input (std::move (source))
        , block (static_cast<size_t> (blockSize))
    {
    }

    float* next()
    {
        if (position + block.size() > input.size())
            position = 0;
        std::copy (input.begin() + static_cast<long> (position), input.begin() + static_cast<long> (position + block.size()), block.begin());
        position += block.size();
        return block.data();
    }
};

void BM_NoiseGate (benchmark::State& state)
{
    const int n = static_cast<int> (state.range (0));
    NoiseGate gate;
    gate.prepare (rate, heavyGateSettings);
    Feed feed (n);
    for (auto _ : state)
    {
        float* x = feed.next();
        for (int i = 0; i < n; ++i)
            x[i] *= gate.step (x[i]);
        benchmark::DoNotOptimize (x);
        benchmark::ClobberMemory();
    }
    setCounters (state, n);
}

void BM_Compressor (benchmark::State& state)
{
    const int n = static_cast<int> (state.range (0));
    Compressor compressor;
    compressor.prepare (rate);
    Feed feed (n);
    for (auto _ : state)
    {
        float* x = feed.next();
        for (int i = 0; i < n; ++i)
            x[i] = compressor.process (x[i]);
        benchmark::DoNotOptimize (x);
        benchmark::ClobberMemory();
    }
    setCounters (state, n);
}

void BM_FdnReverb (benchmark::State& state)
{
    const int n = static_cast<int> (state.range (0));
    auto reverb = std::make_unique<FdnReverb>();
    reverb->prepare (rate, 1.6f, 5200.0f, 1.0f, 16.0f);
    Feed feed (n);
    std::vector<float> left (static_cast<size_t> (n)), right (static_cast<size_t> (n));
    for (auto _ : state)
    {
        const float* x = feed.next();
        reverb->process (x, left.data(), right.data(), n, 0.12f);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        benchmark::ClobberMemory();
    }
    setCounters (state, n);
}

// Second argument: 0 playing (the bursts), 1 an idle rig's hiss.
void BM_InputLevelLearner (benchmark::State& state)
{
    const int n = static_cast<int> (state.range (0));
    auto learner = std::make_unique<InputLevelLearner>();
    learner->prepare (rate);
    Feed feed (n, state.range (1) == 0 ? testInput (48000 * 2) : rigHiss (48000 * 2));
    for (auto _ : state)
    {
        float* x = feed.next();
        learner->process (x, n);
        benchmark::DoNotOptimize (x);
        benchmark::ClobberMemory();
    }
    setCounters (state, n);
}
} // namespace

BENCHMARK (BM_NoiseGate)->Arg (64)->Arg (512);
BENCHMARK (BM_Compressor)->Arg (64)->Arg (512);
BENCHMARK (BM_FdnReverb)->Arg (64)->Arg (512);
BENCHMARK (BM_InputLevelLearner)->Args ({ 64, 0 })->Args ({ 512, 0 })->Args ({ 64, 1 })->Args ({ 512, 1 });
