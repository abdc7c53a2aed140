// Speed of the nam WaveNet for the plug-in's model shape (2 layer arrays: 16 channels /
// head 8, then 8 channels / head 1; kernel 3; dilations 1..512; Tanh, not gated) with
// seeded random weights, one mono stream at 48 kHz, for each kernel path this CPU runs
// (paths it cannot run are skipped).
//
// Counters: rtf = CPU seconds per second of 48 kHz audio, macs_per_s = multiply-adds per
// second (13,320 per sample), tanh_per_s (240 per sample).
// Run pinned to one core, e.g. `taskset -c 3 ./nam_bench`.

#include "nam/nam.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{

constexpr double kSampleRate = 48000.0;
constexpr double kMacsPerSample = 13320.0;
constexpr double kTanhPerSample = 240.0;

// Builds a WaveNet model document in memory. The `count` lambda sizes the weight vector per layer
// array: its 10 matches the ten dilations, its 3 the kernel size, and `gated` doubles the conv
// rows. The trailing +1 adds one more float after both arrays, so `get_dsp` receives exactly as
// many weights as this layout expects.
nlohmann::json embeddedShapeDocument (bool gated, uint32_t seed)
{
    const std::vector<int> dilations { 1, 2, 4, 8, 16, 32, 64, 128, 256, 512 };
    auto array = [&] (int inputSize, int headSize, int channels, bool headBias)
    {
        return nlohmann::json { { "input_size", inputSize }, { "condition_size", 1 }, { "head_size", headSize }, { "channels", channels }, { "kernel_size", 3 }, { "dilations", dilations }, { "activation", "Tanh" }, { "gated", gated }, { "head_bias", headBias } };
    };
    const nlohmann::json config { { "layers", { array (1, 8, 16, false), array (16, 1, 8, true) } },
                                  { "head", nullptr },
                                  { "head_scale", 0.02 } };
    auto count = [&] (int in, int head, int C, bool headBias)
    {
        const int rows = gated ? 2 * C : C;
        return C * in + 10 * (rows * C * 3 + rows + rows + C * C + C) + head * C + (headBias ? head : 0);
    };
    std::vector<float> weights (static_cast<size_t> (count (1, 8, 16, false) + count (16, 1, 8, true) + 1));
    std::mt19937 rng (seed);
    std::normal_distribution<float> normal (0.0f, 0.2f);
    for (auto& w : weights)
        w = normal (rng);
    return { { "version", "0.5.0" }, { "architecture", "WaveNet" }, { "config", config }, { "weights", weights } };
}

void runModel (benchmark::State& state, nam::KernelPath path)
{
    if (! nam::kernelPathAvailable (path))
    {
        state.SkipWithError ("this CPU cannot run the kernel path");
        return;
    }
    // The registry outlives a single benchmark run, so the parser is registered only when it is
    // missing, never twice.
    auto& registry = nam::ConfigParserRegistry::instance();
    if (! registry.has ("WaveNet"))
        registry.registerParser ("WaveNet", nam::wavenet::parse_config);
    // The kernel path is set only around `get_dsp`, so this model is built with the requested
    // path. The global setting then returns to automatic before the next benchmark builds its own
    // model.
    nam::setKernelPath (path);
    auto dsp = nam::get_dsp (embeddedShapeDocument (false, 1234));
    nam::setKernelPath (nam::KernelPath::automatic);

    const int block = static_cast<int> (state.range (0));
    // Resets the model for 48 kHz with the benchmark's block size as the block length.
    dsp->Reset (kSampleRate, block);

    // A second of guitar-like input, replayed block by block.
    std::vector<float> input (48000);
    std::mt19937 rng (99);
    std::normal_distribution<float> noise (0.0f, 0.02f);
    for (size_t t = 0; t < input.size(); ++t)
        input[t] = 0.4f * static_cast<float> (std::sin (2.0 * M_PI * 110.0 * t / kSampleRate)) + noise (rng);
    std::vector<float> output (static_cast<size_t> (block));

    size_t position = 0;
    for (auto _ : state)
    {
        // Wraps around before running past the input: with 512-sample blocks, 93 blocks cover
        // 47,616 samples, and the next one would end at 48,128, so playback restarts at 0 and the
        // last 384 samples are never fed.
        if (position + static_cast<size_t> (block) > input.size())
            position = 0;
        float* in = input.data() + position;
        float* out = output.data();
        dsp->process (&in, &out, block);
        benchmark::DoNotOptimize (output.data());
        benchmark::ClobberMemory();
        position += static_cast<size_t> (block);
    }

    const double frames = static_cast<double> (state.iterations()) * block;
    // kIsRate divides by CPU time and kInvert flips it, so this is CPU seconds per audio second:
    // for example, 1 s of audio in 0.05 s of CPU gives 0.05.
    state.counters["rtf"] = benchmark::Counter (frames / kSampleRate, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Both throughput counters scale the frame count by the fixed per-sample costs, so they track
    // `rtf` rather than measuring anything separately.
    state.counters["macs_per_s"] = benchmark::Counter (frames * kMacsPerSample, benchmark::Counter::kIsRate);
    state.counters["tanh_per_s"] = benchmark::Counter (frames * kTanhPerSample, benchmark::Counter::kIsRate);
    state.SetItemsProcessed (static_cast<int64_t> (frames));
}

// Each wrapper forces one kernel path; a path this CPU cannot run ends its benchmark through
// SkipWithError.
void BM_WaveNetEmbedded (benchmark::State& state) { runModel (state, nam::KernelPath::automatic); }
void BM_WaveNetEmbeddedAvx512 (benchmark::State& state) { runModel (state, nam::KernelPath::avx512); }
void BM_WaveNetEmbeddedAvx2 (benchmark::State& state) { runModel (state, nam::KernelPath::avx2); }
void BM_WaveNetEmbeddedGeneric (benchmark::State& state) { runModel (state, nam::KernelPath::generic); }
void BM_WaveNetEmbeddedPlain (benchmark::State& state) { runModel (state, nam::KernelPath::plain); }

} // namespace

// Only the automatic path is timed across the full range of block sizes.
BENCHMARK (BM_WaveNetEmbedded)->Arg (16)->Arg (32)->Arg (64)->Arg (128)->Arg (512);
BENCHMARK (BM_WaveNetEmbeddedAvx512)->Arg (16)->Arg (64);
BENCHMARK (BM_WaveNetEmbeddedAvx2)->Arg (16)->Arg (64);
BENCHMARK (BM_WaveNetEmbeddedGeneric)->Arg (16)->Arg (64);
BENCHMARK (BM_WaveNetEmbeddedPlain)->Arg (64);
