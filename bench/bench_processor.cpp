// Cost of the processor's own work around the engine (mix to mono with the input
// limiting, chunking, fold-down), as CPU time per second of audio; part of engine_bench.
// Counter "xRealtime" = seconds of audio processed per CPU second.
#include "PluginProcessor.h"
#include "CopyChannel.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
// Stereo in and out at 48 kHz. Args: block size, models (0: copying channels).
void BM_Processor (benchmark::State& state)
{
    const double rate = 48000.0;
    const int block = static_cast<int> (state.range (0));
    const bool withModels = state.range (1) != 0;

    juce::ScopedJuceInitialiser_GUI juce;
    KrakelAudioProcessor processor;
    CopyChannel clean, heavy;
    if (! withModels)
    {
        processor.engine.slots[0].channel = &clean;
        processor.engine.slots[1].channel = &heavy;
    }
    processor.prepareToPlay (rate, block);

    juce::AudioBuffer<float> input (2, static_cast<int> (rate));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample (ch, i, static_cast<float> (0.2 * std::sin (2.0 * M_PI * 110.0 * i / rate + ch)));

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    int pos = 0;
    for (auto _ : state)
    {
        if (pos + block > input.getNumSamples())
            pos = 0;
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, input, ch, pos, block);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        pos += block;
    }
    state.counters["xRealtime"] = benchmark::Counter (double (state.iterations()) * block / rate, benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (BM_Processor)->ArgNames ({ "block", "models" })->ArgsProduct ({ { 64, 512 }, { 0, 1 } })->Unit (benchmark::kMicrosecond);
