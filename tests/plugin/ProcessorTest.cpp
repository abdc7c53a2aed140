/*
 * Exercises the plugin processor through the calls a host makes: which bus layouts it accepts, the
 * fixed values it reports, how prepareToPlay clamps the block size and announces latency, how
 * processBlock cuts long blocks into engine chunks, how mono input and mono output map onto the
 * stereo path, and whether both mode channels give finite, audible output. The Processor helper
 * sets a layout and prepares in one step. fillGuitarLike produces the same deterministic signal on
 * every call, so two processors fed the same buffers can be compared sample for sample.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ExpectedLatencies.h"
#include "JuceEnvironment.h"
#include "PluginProcessor.h"

namespace
{
// Registering at namespace scope makes the environment run before any test in this file; gtest
// owns the pointer, and the returned value is kept only so the call runs during static
// initialisation.
const auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment());

using Set = juce::AudioChannelSet;

// A disabled set is still added as a bus entry, which is how the layout test asks about an absent
// input or output.
juce::AudioProcessor::BusesLayout layout (const Set& in, const Set& out)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (in);
    l.outputBuses.add (out);
    return l;
}

// A plucked-string-like test signal: decaying harmonics at a guitar level.
void fillGuitarLike (juce::AudioBuffer<float>& buffer, double rate, int startSample = 0)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            // Time is taken from startSample + i, so calls with startSample = block × size
            // continue one waveform without a jump; block 3 of 512 starts at sample 1536, which is
            // t = 0.032 s at 48 kHz.
            const double t = (startSample + i) / rate;
            // The envelope restarts every 0.5 s: fmod runs from 0 to 0.5, so the level falls from
            // 1 to exp(-1.5) ≈ 0.22 before the next pluck.
            const double env = std::exp (-3.0 * std::fmod (t, 0.5));
            double v = 0;
            for (int h = 1; h <= 5; ++h)
                v += std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * h * t + ch) / h;
            // The peak is at most 0.2 × (1 + 1/2 + 1/3 + 1/4 + 1/5) ≈ 0.46, so the input stays
            // well below full scale.
            buffer.setSample (ch, i, static_cast<float> (0.2 * env * v));
        }
    }
}

// Only the first channels are checked, so channels that carry no output can be left out.
bool allFinite (const juce::AudioBuffer<float>& buffer, int channels)
{
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;
    return true;
}

struct Processor
{
    KrakelAudioProcessor processor;

    // EXPECT_TRUE rather than ASSERT_TRUE, because gtest's fatal assertions cannot return from a
    // constructor; a refused layout is reported and preparation still runs.
    Processor (const Set& in, const Set& out, double rate, int block)
    {
        EXPECT_TRUE (processor.setBusesLayout (layout (in, out)));
        processor.prepareToPlay (rate, block);
    }

    void setMode (int channel)
    {
        auto* mode = processor.parameters.getParameter (krl::ids::mode);
        // The mode is given in its own units and converted to the normalised 0..1 value that
        // setValueNotifyingHost expects.
        mode->setValueNotifyingHost (mode->convertTo0to1 (static_cast<float> (channel)));
    }
};

TEST (ProcessorLayout, AcceptsMonoAndStereoInAnyCombinationOnly)
{
    KrakelAudioProcessor processor;
    // Four sets crossed with themselves make 16 layouts; only the four mono/stereo pairs are
    // expected to pass, so disabled and 5.1 are refused on either side.
    const Set sets[] = { Set::disabled(), Set::mono(), Set::stereo(), Set::create5point1() };
    for (const auto& in : sets)
    {
        for (const auto& out : sets)
        {
            const bool expected = (in == Set::mono() || in == Set::stereo()) && (out == Set::mono() || out == Set::stereo());
            EXPECT_EQ (processor.checkBusesLayoutSupported (layout (in, out)), expected)
                << in.getDescription() << " -> " << out.getDescription();
        }
    }
}

TEST (ProcessorIdentity, NameTailMidiAndPrograms)
{
    KrakelAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Krakel");
    // The tail length, the absent MIDI, the single program and the stereo main buses named Input
    // and Output are the values a host reads before it plays.
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 1.6);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_FALSE (processor.getProgramName (0).isEmpty());
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (processor.getMainBusNumOutputChannels(), 2);
}

TEST (ProcessorPrepare, AnnouncedBlockSizeIsClampedTo16Through2048)
{
    const std::pair<int, int> rows[] = { { 1, 16 }, { 8, 16 }, { 16, 16 }, { 512, 512 }, { 2048, 2048 }, { 4096, 2048 } };
    // One processor is prepared again for every row, so the test also checks that a new size
    // replaces the previous one in both directions.
    KrakelAudioProcessor processor;
    for (const auto& [announced, prepared] : rows)
    {
        processor.prepareToPlay (48000.0, announced);
        EXPECT_EQ (processor.engine.maxBlockSize, prepared) << announced;
    }
}

struct LatencyListener : juce::AudioProcessorListener
{
    int latencyChanges = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    // Only notifications flagged as a latency change are counted; parameter changes are ignored.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            ++latencyChanges;
    }
};

TEST (ProcessorPrepare, ReportsTheEngineLatencyOnlyWhenItChanges)
{
    KrakelAudioProcessor processor;
    LatencyListener listener;
    processor.addListener (&listener);

    processor.prepareToPlay (44100.0, 512);
    EXPECT_EQ (processor.getLatencySamples(), processor.engine.latencySamples);
    EXPECT_EQ (processor.getLatencySamples(), krakeltest::expectedLatency (44100.0));
    // Preparing again with the same rate and block size must not notify. The count of 1 also shows
    // that the first prepare already counted as a change from the unprepared state.
    processor.prepareToPlay (44100.0, 512);
    EXPECT_EQ (listener.latencyChanges, 1);

    processor.prepareToPlay (96000.0, 256);
    EXPECT_EQ (processor.getLatencySamples(), krakeltest::expectedLatency (96000.0));
    // At 48 kHz the test expects zero latency. The count of 3 is one notification for each of the
    // three distinct latencies.
    processor.prepareToPlay (48000.0, 64);
    EXPECT_EQ (processor.getLatencySamples(), 0);
    EXPECT_EQ (listener.latencyChanges, 3);

    // The listener was declared after the processor and is destroyed first; removing it keeps the
    // processor from holding a dangling pointer.
    processor.removeListener (&listener);
}

TEST (ProcessorChunks, LongBlocksReachTheEngineInChunksOfAtMost2048)
{
    struct Row
    {
        int blockSize, engineBlocks;
    };
    // The expected engine calls are ceil(size / 2048): 5000 splits into 2048 + 2048 + 904, which
    // is three calls, and an empty block makes none. The test counts each increment of meterSerial
    // as one engine block.
    const Row rows[] = { { 0, 0 }, { 1, 1 }, { 2048, 1 }, { 2049, 2 }, { 4096, 2 }, { 5000, 3 } };

    for (const auto& row : rows)
    {
        // A fresh processor for each row keeps earlier rows' serials and state out of the count.
        Processor p (Set::stereo(), Set::stereo(), 48000.0, 2048);
        juce::AudioBuffer<float> buffer (2, row.blockSize);
        fillGuitarLike (buffer, 48000.0);
        juce::MidiBuffer midi;

        const int before = p.processor.engine.meterSerial.load();
        p.processor.processBlock (buffer, midi);
        EXPECT_EQ (p.processor.engine.meterSerial.load() - before, row.engineBlocks) << row.blockSize;
    }
}

TEST (ProcessorChunks, OneLongBlockSoundsLikeTheSameAudioInHostSizedBlocks)
{
    // Cutting at 2048 must keep every offset right: one 5000-sample call equals the same
    // audio handed over in 2048 + 2048 + 904.
    for (int channel : { 0, 1 })
    {
        SCOPED_TRACE (channel);
        // Two processors with the same layout, rate and mode start from the same state, so any
        // difference comes from how the audio was cut.
        Processor whole (Set::stereo(), Set::stereo(), 48000.0, 2048);
        Processor pieces (Set::stereo(), Set::stereo(), 48000.0, 2048);
        whole.setMode (channel);
        pieces.setMode (channel);

        juce::AudioBuffer<float> input (2, 5000);
        fillGuitarLike (input, 48000.0);

        juce::AudioBuffer<float> a (input);
        juce::MidiBuffer midi;
        whole.processor.processBlock (a, midi);

        juce::AudioBuffer<float> b (input);
        for (const auto& [start, length] : { std::pair { 0, 2048 }, { 2048, 2048 }, { 4096, 904 } })
        {
            // Each piece is a view into b's channel pointers from start, so processing it writes
            // the output in place; the three lengths add up to 5000.
            juce::AudioBuffer<float> piece (b.getArrayOfWritePointers(), 2, start, length);
            pieces.processor.processBlock (piece, midi);
        }

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 5000; ++i)
                ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << "channel " << ch << " sample " << i;
    }
}

TEST (ProcessorAdapters, MonoInputEqualsTheSameSignalOnBothStereoInputs)
{
    // A mono-in, stereo-out processor still gets a two-channel buffer, because the output has two
    // channels.
    Processor mono (Set::mono(), Set::stereo(), 48000.0, 512);
    Processor stereo (Set::stereo(), Set::stereo(), 48000.0, 512);

    juce::AudioBuffer<float> source (1, 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < 8; ++block)
    {
        fillGuitarLike (source, 48000.0, block * 512);
        juce::AudioBuffer<float> m (2, 512);
        m.copyFrom (0, 0, source, 0, 0, 512);
        m.clear (1, 0, 512); // the second channel is the host's output-only channel
        juce::AudioBuffer<float> s (2, 512);
        s.copyFrom (0, 0, source, 0, 0, 512);
        s.copyFrom (1, 0, source, 0, 0, 512);

        // The outputs must match exactly over eight consecutive blocks, including any state
        // carried from one block to the next.
        mono.processor.processBlock (m, midi);
        stereo.processor.processBlock (s, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (m.getSample (ch, i), s.getSample (ch, i));
    }
}

TEST (ProcessorAdapters, MonoOutputCarriesTheFoldDownAndLeavesTheRightInputAlone)
{
    for (int channel : { 0, 1 })
    {
        SCOPED_TRACE (channel);
        Processor toMono (Set::stereo(), Set::mono(), 48000.0, 512);
        Processor toStereo (Set::stereo(), Set::stereo(), 48000.0, 512);
        toMono.setMode (channel);
        toStereo.setMode (channel);

        juce::MidiBuffer midi;
        juce::AudioBuffer<float> input (2, 512);
        for (int block = 0; block < 8; ++block)
        {
            fillGuitarLike (input, 48000.0, block * 512);
            juce::AudioBuffer<float> m (input), s (input);
            toMono.processor.processBlock (m, midi);
            toStereo.processor.processBlock (s, midi);
            for (int i = 0; i < 512; ++i)
            {
                // The average is computed in float exactly as written here, so the mono output
                // must equal (L + R) × 0.5 with no other rounding.
                ASSERT_EQ (m.getSample (0, i), (s.getSample (0, i) + s.getSample (1, i)) * 0.5f);
                // With a stereo input and a mono output, channel 1 holds input only, and
                // processBlock must leave it untouched.
                ASSERT_EQ (m.getSample (1, i), input.getSample (1, i));
            }
        }
    }
}

TEST (ProcessorAudio, BothChannelsGiveFiniteNonSilentStereo)
{
    for (int channel : { 0, 1 })
    {
        SCOPED_TRACE (channel);
        Processor p (Set::stereo(), Set::stereo(), 44100.0, 256);
        p.setMode (channel);
        juce::MidiBuffer midi;
        double energy = 0;
        for (int block = 0; block < 200; ++block)
        {
            juce::AudioBuffer<float> buffer (2, 256);
            fillGuitarLike (buffer, 44100.0, block * 256);
            p.processor.processBlock (buffer, midi);
            ASSERT_TRUE (allFinite (buffer, 2));
            energy += buffer.getRMSLevel (0, 0, 256) + buffer.getRMSLevel (1, 0, 256);
        }
        // 200 blocks of 256 samples at 44.1 kHz is about 1.16 s; two RMS values per block give 400
        // terms, so the mean RMS per channel per block must exceed 0.001.
        EXPECT_GT (energy / 400.0, 1e-3);
    }
}
} // namespace
