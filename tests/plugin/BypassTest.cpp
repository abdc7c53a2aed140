// The host's bypass keeps the plug-in's timing: the dry input comes out as late as the
// processed signal would, from the first bypassed sample on.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "JuceEnvironment.h"
#include "PluginProcessor.h"

namespace
{
const auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment());

using Set = juce::AudioChannelSet;
using Channels = std::vector<std::vector<float>>;

juce::AudioProcessor::BusesLayout layout (const Set& in, const Set& out)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (in);
    l.outputBuses.add (out);
    return l;
}

// Noise with a few samples far beyond the processor's input limit: bypass passes them
// as they are.
Channels noise (int channels, int length, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    Channels x (static_cast<size_t> (channels), std::vector<float> (static_cast<size_t> (length)));
    for (auto& ch : x)
        for (size_t i = 0; i < ch.size(); ++i)
            ch[i] = i % 97 == 50 ? 40.0f * dist (rng) : dist (rng);
    return x;
}

// A stretch of the stream, processed or bypassed.
struct Step
{
    int length;
    bool bypass;
};

// Runs the input channels through the processor step by step, as a host would: the
// buffer has as many channels as the larger bus, outputs without an input start with
// stale data. Returns the output channels.
Channels run (KrakelAudioProcessor& p, const Channels& input, int outputs, const std::vector<Step>& steps)
{
    const int inputs = int (input.size());
    const int channels = std::max (inputs, outputs);
    int length = 0;
    for (const auto& step : steps)
        length += step.length;

    Channels out (static_cast<size_t> (outputs), std::vector<float> (static_cast<size_t> (length)));
    juce::AudioBuffer<float> buffer (channels, length);
    juce::MidiBuffer midi;
    int pos = 0;
    for (const auto& step : steps)
    {
        buffer.setSize (channels, step.length, false, false, true);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < step.length; ++i)
                buffer.setSample (ch, i, ch < inputs ? input[size_t (ch)][size_t (pos + i)] : 0.7f);
        if (step.bypass)
            p.processBlockBypassed (buffer, midi);
        else
            p.processBlock (buffer, midi);
        for (int ch = 0; ch < outputs; ++ch)
            for (int i = 0; i < step.length; ++i)
                out[size_t (ch)][size_t (pos + i)] = buffer.getSample (ch, i);
        pos += step.length;
    }
    return out;
}

std::vector<Step> blocks (int length, int block, bool bypass)
{
    std::vector<Step> steps;
    for (int pos = 0; pos < length; pos += block)
        steps.push_back ({ std::min (block, length - pos), bypass });
    return steps;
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
        ASSERT_TRUE (p.setBusesLayout (layout (c.monoInput ? Set::mono() : Set::stereo(), Set::stereo())));
        p.prepareToPlay (c.rate, c.block);
        const int latency = p.getLatencySamples();
        EXPECT_EQ (latency, c.rate == 48000.0 ? 0 : p.engine.latencySamples);

        const auto x = noise (c.monoInput ? 1 : 2, 3000, 3);
        const auto y = run (p, x, 2, blocks (3000, c.block, true));
        for (size_t ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 3000; ++i)
            {
                const float expected = ch < x.size() && i >= latency ? x[ch][size_t (i - latency)] : 0.0f;
                ASSERT_EQ (y[ch][size_t (i)], expected) << "channel " << ch << ", sample " << i;
            }
    }
}

// Bypass engaged after processing, left and engaged again, in stretches shorter than the
// latency, longer than the processor's chunk and of one sample: every bypassed sample
// is the host's input of `latency` samples before, whether that sample was processed or
// bypassed. The processed stretches are what they would be without the bypassed ones.
TEST (ProcessorBypass, EveryBypassedSampleIsTheInputDelayedByTheLatency)
{
    const std::vector<Step> steps = { { 700, false }, { 300, true }, { 40, false }, { 5, true }, { 1, true }, { 2000, true }, { 4100, false }, { 512, true }, { 10, false }, { 1, false }, { 256, true }, { 3000, true }, { 64, false }, { 128, true } };
    int length = 0;
    std::vector<Step> processedOnly;
    for (const auto& step : steps)
    {
        length += step.length;
        if (! step.bypass)
            processedOnly.push_back (step);
    }

    struct Case
    {
        Set in, out;
        double rate;
    };
    const Case cases[] = { { Set::stereo(), Set::stereo(), 96000.0 }, { Set::mono(), Set::stereo(), 96000.0 }, { Set::stereo(), Set::mono(), 44100.0 }, { Set::mono(), Set::mono(), 44100.0 }, { Set::stereo(), Set::stereo(), 192000.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.in.size() << " in, " << c.out.size() << " out, " << c.rate << " Hz");
        KrakelAudioProcessor p;
        ASSERT_TRUE (p.setBusesLayout (layout (c.in, c.out)));
        p.prepareToPlay (c.rate, 512);
        const int latency = p.getLatencySamples();
        ASSERT_GT (latency, 5);

        const auto x = noise (c.in.size(), length, 11);
        const auto y = run (p, x, c.out.size(), steps);

        // The same processor without the bypassed stretches.
        KrakelAudioProcessor reference;
        ASSERT_TRUE (reference.setBusesLayout (layout (c.in, c.out)));
        reference.prepareToPlay (c.rate, 512);
        Channels processedInput (x.size());
        int pos = 0;
        for (const auto& step : steps)
        {
            if (! step.bypass)
                for (size_t ch = 0; ch < x.size(); ++ch)
                    processedInput[ch].insert (processedInput[ch].end(), x[ch].begin() + pos, x[ch].begin() + pos + step.length);
            pos += step.length;
        }
        const auto yReference = run (reference, processedInput, c.out.size(), processedOnly);

        pos = 0;
        int processedPos = 0;
        for (const auto& step : steps)
        {
            for (int ch = 0; ch < c.out.size(); ++ch)
                for (int i = pos; i < pos + step.length; ++i)
                {
                    const auto sample = size_t (i);
                    if (! step.bypass)
                        ASSERT_EQ (y[size_t (ch)][sample], yReference[size_t (ch)][size_t (processedPos + i - pos)])
                            << "processed, channel " << ch << ", sample " << i;
                    else if (ch < c.in.size())
                        ASSERT_EQ (y[size_t (ch)][sample], x[size_t (ch)][size_t (i - latency)])
                            << "bypassed, channel " << ch << ", sample " << i;
                    else
                        ASSERT_EQ (y[size_t (ch)][sample], 0.0f) << "bypassed, channel " << ch << " has no input";
                }
            pos += step.length;
            if (! step.bypass)
                processedPos += step.length;
        }
    }
}

TEST (ProcessorBypass, PreparingAgainForgetsTheInputBefore)
{
    KrakelAudioProcessor p;
    ASSERT_TRUE (p.setBusesLayout (layout (Set::stereo(), Set::stereo())));
    p.prepareToPlay (96000.0, 256);
    run (p, noise (2, 1000, 5), 2, blocks (1000, 256, false));

    // A new preparation is a new start: the first bypassed samples are silent.
    p.prepareToPlay (96000.0, 256);
    const int latency = p.getLatencySamples();
    const auto x = noise (2, 1000, 6);
    const auto y = run (p, x, 2, blocks (1000, 256, true));
    for (size_t ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ (y[ch][size_t (i)], i >= latency ? x[ch][size_t (i - latency)] : 0.0f) << i;
}
