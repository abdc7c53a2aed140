// Cost of a whole plug-in instance (processBlock: the engine plus the processor's own
// work around it: mix to mono with the input limiting, chunking, fold-down), per host
// rate; part of engine_bench. Counters:
// - "xRealtime": seconds of audio processed per CPU second;
// - "rtf": processing time / audio duration, the mean over all blocks (× 100: per cent
//   of one core);
// - "worstRtf": the slowest block against its own duration, where each block's time is
//   the median over repeated cycles of the same work (blocks at the same place in the
//   cycle), so that the cost of the code counts but not the machine's own interruptions;
//   a host whose buffer is one block glitches when a block takes more than 1;
// - "maxRtf": the slowest single block as timed, interruptions included.
#include "PluginProcessor.h"
#include "CopyChannel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace
{
constexpr int clean = 0, heavy = 1, switching = 2;

// Slowest per-position median of block times that repeat with the given period.
double slowestTypicalBlock (const std::vector<double>& seconds, size_t period)
{
    double slowest = 0.0;
    std::vector<double> same;
    for (size_t phase = 0; phase < std::min (period, seconds.size()); ++phase)
    {
        same.clear();
        for (size_t i = phase; i < seconds.size(); i += period)
            same.push_back (seconds[i]);
        std::nth_element (same.begin(), same.begin() + long (same.size() / 2), same.end());
        slowest = std::max (slowest, same[same.size() / 2]);
    }
    return slowest;
}

// Stereo in and out. Args: rate, block size, models (0: copying channels), channel
// (clean, heavy, or switching: a new switch whenever a crossfade ends, so that both
// channels always run and every crossfade's first block, which resets the incoming
// channel, is timed).
void BM_Processor (benchmark::State& state)
{
    const double rate = double (state.range (0));
    const int block = static_cast<int> (state.range (1));
    const bool withModels = state.range (2) != 0;
    const int channel = static_cast<int> (state.range (3));

    juce::ScopedJuceInitialiser_GUI juce;
    KrakelAudioProcessor processor;
    CopyChannel cleanCopy, heavyCopy;
    if (! withModels)
    {
        processor.engine.slots[0].channel = &cleanCopy;
        processor.engine.slots[1].channel = &heavyCopy;
    }
    auto& mode = *processor.parameters.getRawParameterValue (krl::ids::mode);
    mode = channel == clean ? 0.0f : 1.0f;
    processor.prepareToPlay (rate, block);

    juce::AudioBuffer<float> input (2, static_cast<int> (rate));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample (ch, i, static_cast<float> (0.2 * std::sin (2.0 * M_PI * 110.0 * i / rate + ch)));

    // Switching repeats one crossfade after the other; steady running has no cycle of
    // its own, 1024 blocks take in any power-of-two schedule of a convolution.
    const size_t period = channel == switching
                              ? size_t ((processor.engine.fadeLength + block - 1) / block)
                              : 1024;
    std::vector<double> seconds;
    seconds.reserve (size_t (state.max_iterations));

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    int pos = 0;
    for (auto _ : state)
    {
        if (pos + block > input.getNumSamples())
            pos = 0;
        if (channel == switching && ! processor.engine.fading)
            mode = mode.load() > 0.5f ? 0.0f : 1.0f;
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, input, ch, pos, block);
        const auto start = std::chrono::steady_clock::now();
        processor.processBlock (buffer, midi);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        seconds.push_back (took.count());
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        pos += block;
    }
    const double blockSeconds = block / rate;
    const double audioSeconds = double (state.iterations()) * blockSeconds;
    double busySeconds = 0.0;
    for (double s : seconds)
        busySeconds += s;
    state.counters["xRealtime"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
    state.counters["rtf"] = busySeconds / std::max (audioSeconds, 1e-12);
    state.counters["worstRtf"] = slowestTypicalBlock (seconds, period) / blockSeconds;
    state.counters["maxRtf"] = (seconds.empty() ? 0.0 : *std::max_element (seconds.begin(), seconds.end())) / blockSeconds;
}

// The standard rates the processor accepts, each with 64-sample blocks.
void supportedRates (benchmark::internal::Benchmark* b)
{
    for (double rate : { 8000.0, 16000.0, 22050.0, 24000.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0,
                         176400.0, 192000.0, 352800.0, 384000.0, 705600.0, 768000.0 })
        if (KrakelAudioProcessor::supportsSampleRate (rate))
            for (int channel : { clean, heavy, switching })
                b->Args ({ static_cast<int64_t> (rate), 64, 1, channel });
}
} // namespace

// The processor's own work (copying channels) and the whole instance with large blocks.
BENCHMARK (BM_Processor)->ArgNames ({ "rate", "block", "models", "channel" })->Args ({ 48000, 64, 0, heavy })->Args ({ 48000, 512, 0, heavy })->Args ({ 48000, 512, 1, heavy })->Unit (benchmark::kMicrosecond);
// One instance at every supported standard rate with the small buffers of a live set-up,
// long enough for several crossfade cycles at the highest rate.
BENCHMARK (BM_Processor)->ArgNames ({ "rate", "block", "models", "channel" })->Apply (supportedRates)->MinTime (1.0)->Unit (benchmark::kMicrosecond);
