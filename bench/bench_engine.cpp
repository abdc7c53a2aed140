// Cost of the amp engine and its parts, as CPU time per second of audio.
// Counter "xRealtime" = seconds of audio processed per CPU second (its inverse is the
// share of one core). Run pinned to one core, e.g. `taskset -c 3 ./engine_bench`.
#include "engine/AmpEngine.h"
#include "engine/CleanChannel.h"
#include "dsp/FdnReverb.h"
#include "CopyChannel.h"
#include "engine/HeavyChannel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{

std::vector<float> guitar (int numSamples, double rate)
{
    std::vector<float> out (static_cast<size_t> (numSamples));
    const double notes[] = { 82.41, 110.0, 146.83, 196.0, 246.94, 329.63 };
    const int noteLength = static_cast<int> (0.25 * rate);
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = double (i % noteLength) / rate;
        const double f = notes[(i / noteLength) % 6];
        double v = 0.0;
        for (int h = 1; h <= 5; ++h)
            v += std::sin (6.283185307179586 * f * h * t) / (h * h);
        out[size_t (i)] = static_cast<float> (0.25 * std::exp (-t * 6.0) * v);
    }
    return out;
}

void setRealtime (benchmark::State& state, double rate, int blockSize)
{
    const double audioSeconds = double (state.iterations()) * blockSize / rate;
    state.counters["xRealtime"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
}

// Prepares the engine and runs it on a guitar-like signal, one block per iteration.
void runEngine (benchmark::State& state, AmpEngine& engine, double rate, int block, bool crossfading)
{
    engine.prepare (rate, block);
    const auto input = guitar (int (rate * 4), rate);
    std::vector<float> left (static_cast<size_t> (block)), right (static_cast<size_t> (block));
    size_t pos = 0;
    int channel = 1;
    for (auto _ : state)
    {
        if (pos + size_t (block) > input.size())
            pos = 0;
        // Switching again as soon as a fade ends keeps the engine crossfading.
        if (crossfading && ! engine.fading)
            channel = 1 - channel;
        engine.process (input.data() + pos, left.data(), right.data(), block, channel, -6.0f, 0.2f, 0.1f);
        benchmark::DoNotOptimize (left.data());
        pos += size_t (block);
    }
    setRealtime (state, rate, block);
}

// Whole engine. Args: rate, block size, crossfading (0/1), models (0/1).
void BM_Engine (benchmark::State& state)
{
    const double rate = double (state.range (0));
    const int block = int (state.range (1));
    const bool crossfading = state.range (2) != 0;
    const bool withModels = state.range (3) != 0;

    auto engine = std::make_unique<AmpEngine>();
    if (! withModels)
    {
        engine->cleanChannel->modelHost.model.reset();
        engine->heavyChannel->modelHost.model.reset();
    }
    runEngine (state, *engine, rate, block, crossfading);
}

// The engine's own work (input copy, learner, slot copy, tone, output gain, clipper,
// meter) around pass-through channels. Args: rate, block, crossfading.
void BM_EngineOwnWork (benchmark::State& state)
{
    const double rate = double (state.range (0));
    const int block = int (state.range (1));
    const bool crossfading = state.range (2) != 0;
    auto engine = std::make_unique<AmpEngine>();
    CopyChannel a, b;
    engine->slots[0].channel = &a;
    engine->slots[1].channel = &b;
    runEngine (state, *engine, rate, block, crossfading);
}

std::unique_ptr<krl::AmpChannel> makeChannel (int which, bool withModel, double rate, int block)
{
    std::unique_ptr<krl::AmpChannel> channel;
    if (which == 0)
        channel = std::make_unique<krl::CleanChannel>();
    else
        channel = std::make_unique<krl::HeavyChannel>();
    if (! withModel)
        channel->modelHost.model.reset();
    channel->prepare (rate, block);
    return channel;
}

// Hands consecutive blocks of a guitar-like signal to `step` (a private copy each time,
// as the engine hands a channel its input), one block per iteration.
template <typename Step>
void runMono (benchmark::State& state, double rate, int block, Step&& step)
{
    const auto input = guitar (int (rate * 4), rate);
    std::vector<float> mono (static_cast<size_t> (block));
    size_t pos = 0;
    for (auto _ : state)
    {
        if (pos + size_t (block) > input.size())
            pos = 0;
        std::copy (input.begin() + long (pos), input.begin() + long (pos + size_t (block)), mono.begin());
        step (mono.data());
        benchmark::DoNotOptimize (mono.data());
        pos += size_t (block);
    }
    setRealtime (state, rate, block);
}

// One channel alone. Args: channel (0 Clean, 1 Heavy), rate, block, models.
void BM_Channel (benchmark::State& state)
{
    const double rate = double (state.range (1));
    const int block = int (state.range (2));
    auto channel = makeChannel (int (state.range (0)), state.range (3) != 0, rate, block);
    std::vector<float> left (static_cast<size_t> (block)), right (static_cast<size_t> (block));
    runMono (state, rate, block, [&] (float* mono)
             { channel->process (mono, left.data(), right.data(), block); });
}

// The model stage alone (ModelHost::process). Args: channel, rate, block.
void BM_Model (benchmark::State& state)
{
    const double rate = double (state.range (1));
    const int block = int (state.range (2));
    auto channel = makeChannel (int (state.range (0)), true, rate, block);
    runMono (state, rate, block, [&] (float* mono)
             { channel->modelHost.process (mono, block); });
}

// The cabinet convolution alone (processCabinet with the embedded response).
// Args: channel, rate, block.
void BM_Cabinet (benchmark::State& state)
{
    const double rate = double (state.range (1));
    const int block = int (state.range (2));
    auto channel = makeChannel (int (state.range (0)), false, rate, block);
    runMono (state, rate, block, [&] (float* mono)
             { channel->processCabinet (mono, block); });
}

// The Clean channel's reverb alone. Args: rate, block.
void BM_Reverb (benchmark::State& state)
{
    const double rate = double (state.range (0));
    const int block = int (state.range (1));
    FdnReverb reverb;
    reverb.prepare (rate, 1.6f, 5200.0f, 1.0f, 16.0f);
    const auto input = guitar (int (rate * 4), rate);
    std::vector<float> left (static_cast<size_t> (block)), right (static_cast<size_t> (block));
    size_t pos = 0;
    for (auto _ : state)
    {
        if (pos + size_t (block) > input.size())
            pos = 0;
        reverb.process (input.data() + pos, left.data(), right.data(), block, 0.12f);
        benchmark::DoNotOptimize (left.data());
        pos += size_t (block);
    }
    setRealtime (state, rate, block);
}

} // namespace

// Engine without models at 48 kHz: the engine's own work plus channel DSP and cabinets.
BENCHMARK (BM_Engine)->ArgNames ({ "rate", "block", "fading", "models" })->Args ({ 48000, 64, 0, 0 })->Args ({ 48000, 512, 0, 0 })->Args ({ 48000, 64, 1, 0 })->Args ({ 48000, 512, 1, 0 })->Unit (benchmark::kMicrosecond);

BENCHMARK (BM_EngineOwnWork)->ArgNames ({ "rate", "block", "fading" })->ArgsProduct ({ { 48000 }, { 64, 512 }, { 0, 1 } })->Unit (benchmark::kMicrosecond);

// Whole engine with both models at the three common rates.
BENCHMARK (BM_Engine)->ArgNames ({ "rate", "block", "fading", "models" })->ArgsProduct ({ { 44100, 48000, 96000 }, { 64, 512 }, { 0, 1 }, { 1 } })->Unit (benchmark::kMicrosecond);

// Each channel alone, with and without its model.
BENCHMARK (BM_Channel)->ArgNames ({ "channel", "rate", "block", "model" })->ArgsProduct ({ { 0, 1 }, { 48000 }, { 64, 512 }, { 0, 1 } })->Unit (benchmark::kMicrosecond);

// Parts: model stage, cabinet convolution, reverb.
BENCHMARK (BM_Model)->ArgNames ({ "channel", "rate", "block" })->ArgsProduct ({ { 0, 1 }, { 44100, 48000, 96000, 192000 }, { 64, 512 } })->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_Cabinet)->ArgNames ({ "channel", "rate", "block" })->ArgsProduct ({ { 1 }, { 48000 }, { 64, 512 } })->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_Reverb)->ArgNames ({ "rate", "block" })->ArgsProduct ({ { 48000 }, { 64, 512 } })->Unit (benchmark::kMicrosecond);
