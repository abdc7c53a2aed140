// The host's bypass keeps the plug-in's timing: the dry input comes out as late as the
// processed signal would.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "JuceEnvironment.h"
#include "PluginProcessor.h"

namespace
{
const auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment());

juce::AudioProcessor::BusesLayout layout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (in);
    l.outputBuses.add (out);
    return l;
}

std::vector<std::vector<float>> noise (int channels, int length, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    std::vector<std::vector<float>> x (static_cast<size_t> (channels), std::vector<float> (static_cast<size_t> (length)));
    for (auto& ch : x)
        for (auto& v : ch)
            v = dist (rng);
    return x;
}

// Runs `input` through the bypass in blocks; the buffer has as many channels as outputs.
std::vector<std::vector<float>> bypassed (KrakelAudioProcessor& p, const std::vector<std::vector<float>>& input,
                                          int outputs, int block)
{
    const int length = int (input[0].size());
    std::vector<std::vector<float>> out (static_cast<size_t> (outputs), std::vector<float> (static_cast<size_t> (length)));
    juce::AudioBuffer<float> buffer (outputs, block);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < length; pos += block)
    {
        const int n = std::min (block, length - pos);
        buffer.setSize (outputs, n, false, false, true);
        for (int ch = 0; ch < outputs; ++ch)
            for (int i = 0; i < n; ++i)
                buffer.setSample (ch, i, ch < int (input.size()) ? input[size_t (ch)][size_t (pos + i)] : 0.7f);
        p.processBlockBypassed (buffer, midi);
        for (int ch = 0; ch < outputs; ++ch)
            for (int i = 0; i < n; ++i)
                out[size_t (ch)][size_t (pos + i)] = buffer.getSample (ch, i);
    }
    return out;
}
} // namespace

TEST (ProcessorBypass, DryInputIsDelayedByTheReportedLatency)
{
    struct Case
    {
        double rate;
        int block;
        bool monoInput;
    };
    const Case cases[] = { { 44100.0, 512, false }, { 96000.0, 64, false }, { 192000.0, 100, true }, { 48000.0, 256, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, block " << c.block << (c.monoInput ? ", mono in" : ""));
        KrakelAudioProcessor p;
        ASSERT_TRUE (p.setBusesLayout (layout (c.monoInput ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo(),
                                               juce::AudioChannelSet::stereo())));
        p.prepareToPlay (c.rate, c.block);
        const int latency = p.getLatencySamples();
        EXPECT_EQ (latency, c.rate == 48000.0 ? 0 : p.engine.latencySamples);

        const auto x = noise (c.monoInput ? 1 : 2, 3000, 3);
        const auto y = bypassed (p, x, 2, c.block);
        for (size_t ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 3000; ++i)
            {
                const float expected = ch < x.size() && i >= latency ? x[ch][size_t (i - latency)] : 0.0f;
                ASSERT_EQ (y[ch][size_t (i)], expected) << "channel " << ch << ", sample " << i;
            }
    }
}

TEST (ProcessorBypass, EnteringBypassAgainStartsFromSilence)
{
    KrakelAudioProcessor p;
    ASSERT_TRUE (p.setBusesLayout (layout (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo())));
    p.prepareToPlay (96000.0, 256);
    const int latency = p.getLatencySamples();
    ASSERT_GT (latency, 0);

    bypassed (p, noise (2, 1000, 5), 2, 256);
    // processing in between, then bypass again: no dry signal from before comes out
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);

    const auto x = noise (2, 1000, 6);
    const auto y = bypassed (p, x, 2, 256);
    for (size_t ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ (y[ch][size_t (i)], i >= latency ? x[ch][size_t (i - latency)] : 0.0f) << i;
}
