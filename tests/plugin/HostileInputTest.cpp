// What a host or an upstream plug-in may hand over besides music: samples that are not
// finite or absurdly large or small, control values that are not numbers, sample rates
// outside the supported range.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>

#include "JuceEnvironment.h"
#include "PluginProcessor.h"

namespace
{
const auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment());

constexpr int blockSize = 256;

// A plucked-string-like signal at a guitar level, the same in both channels.
float guitar (long sample, double rate)
{
    const double t = static_cast<double> (sample) / rate;
    const double env = std::exp (-3.0 * std::fmod (t, 0.5));
    double v = 0;
    for (int h = 1; h <= 5; ++h)
        v += std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * h * t) / h;
    return static_cast<float> (0.2 * env * v);
}

struct Instance
{
    KrakelAudioProcessor processor;
    juce::AudioBuffer<float> buffer { 2, blockSize };
    juce::MidiBuffer midi;

    Instance (double rate, int channel)
    {
        auto* mode = processor.parameters.getParameter (krl::ids::mode);
        mode->setValueNotifyingHost (mode->convertTo0to1 (static_cast<float> (channel)));
        processor.prepareToPlay (rate, blockSize);
    }

    void set (const char* id, float plain)
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (std::isfinite (plain) ? p->convertTo0to1 (plain) : plain);
    }

    // Fills both input channels with input (sample index → value) from start and
    // processes one block.
    void run (long start, const std::function<float (long)>& input)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i, input (start + i));
        processor.processBlock (buffer, midi);
    }
};

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;
    return true;
}

float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float largest = 0;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = std::max (largest, std::fabs (a.getSample (ch, i) - b.getSample (ch, i)));
    return largest;
}

struct Poison
{
    const char* name;
    long length;                               // samples, from the poison's start
    std::function<float (long, double)> value; // sample within the poison, rate → value
};

const Poison poisons[] = {
    { "single_NaN", 1, [] (long, double)
      { return std::nanf (""); } },
    { "plus_inf", 1, [] (long, double)
      { return HUGE_VALF; } },
    { "minus_inf", 1, [] (long, double)
      { return -HUGE_VALF; } },
    { "FLT_MAX", 1, [] (long, double)
      { return FLT_MAX; } },
    { "NaN_burst", 500, [] (long, double)
      { return std::nanf (""); } },
    { "sine_1e30", 4800, [] (long i, double rate)
      { return static_cast<float> (1e30 * std::sin (2.0 * M_PI * 440.0 * double (i) / rate)); } },
    { "sine_1em30", 4800, [] (long i, double rate)
      { return static_cast<float> (1e-30 * std::sin (2.0 * M_PI * 440.0 * double (i) / rate)); } },
};

struct PoisonCase
{
    const Poison* poison;
    int channel;
    double rate;
};

class PoisonedInput : public ::testing::TestWithParam<PoisonCase>
{
};

TEST_P (PoisonedInput, OutputStaysFiniteAndRecoversWithinASecond)
{
    const auto c = GetParam();
    const double rate = c.rate;
    Instance poisoned (rate, c.channel), clean (rate, c.channel);

    // The poison arrives half a second in, in the middle of a block. Before every block
    // both instances are given the same learned level: that holds the level learner,
    // which would take its time to forget the poison's peak, still.
    const long poisonStart = static_cast<long> (rate / 2) + blockSize / 2;
    const long poisonEnd = poisonStart + c.poison->length;
    const long judgedFrom = poisonEnd + static_cast<long> (rate);
    const long end = judgedFrom + static_cast<long> (rate / 2);
    const auto poisonedInput = [&] (long i)
    { return i >= poisonStart && i < poisonEnd ? c.poison->value (i - poisonStart, rate) : guitar (i, rate); };
    const auto cleanInput = [&] (long i)
    { return guitar (i, rate); };

    float largest = 0;
    for (long start = 0; start < end; start += blockSize)
    {
        for (auto* instance : { &poisoned, &clean })
            instance->processor.engine.levelLearner.pendingLearnedDb.store (-20.0f);
        poisoned.run (start, poisonedInput);
        clean.run (start, cleanInput);
        ASSERT_TRUE (allFinite (poisoned.buffer)) << "block at " << start;
        if (start >= judgedFrom)
            largest = std::max (largest, largestDifference (poisoned.buffer, clean.buffer));
    }
    // What is left after a second: a loud poison (limited to +24 dBFS) leaves the Clean
    // channel's reverb (RT60 1.6 s) ringing like any loud note does, 37.5 dB down after
    // a second; everything else has forgotten it.
    EXPECT_LT (largest, 5e-3f);
}

std::vector<PoisonCase> poisonCases()
{
    std::vector<PoisonCase> result;
    for (const auto& poison : poisons)
        for (int channel : { 0, 1 })
            for (double rate : { 44100.0, 48000.0 })
                result.push_back ({ &poison, channel, rate });
    return result;
}

std::string describe (const PoisonCase& c)
{
    return std::string (c.poison->name) + (c.channel == 0 ? "_Clean_" : "_Heavy_") + std::to_string (static_cast<int> (c.rate));
}

void PrintTo (const PoisonCase& c, std::ostream* os) { *os << describe (c); }

std::string poisonCaseName (const ::testing::TestParamInfo<PoisonCase>& info) { return describe (info.param); }

INSTANTIATE_TEST_SUITE_P (Poisons, PoisonedInput, ::testing::ValuesIn (poisonCases()), poisonCaseName);

TEST (HostileInput, TheInputIsLimitedAndNonFiniteSamplesBecomeSilence)
{
    // Seen in the engine's gained input copy. Both input channels carry the sample, so
    // the mix to mono is part of it.
    const std::pair<float, float> rows[] = {
        { 0.5f, 0.5f },
        { -3.0f, 3.0f },
        { 16.0f, 16.0f },
        { 17.0f, 16.0f },
        { -1e30f, 16.0f },
        { FLT_MAX, 16.0f },
        { -FLT_MAX, 16.0f },
        { HUGE_VALF, 0.0f },
        { std::nanf (""), 0.0f },
    };
    for (const auto& [sample, expected] : rows)
    {
        SCOPED_TRACE (sample);
        Instance instance (48000.0, 1);
        instance.run (0, [value = sample] (long i)
                      { return i == 3 ? value : 0.0f; });
        EXPECT_TRUE (allFinite (instance.buffer));
        const float gain = instance.processor.engine.levelLearner.gainCurrent;
        EXPECT_NEAR (instance.processor.engine.inputBuffer[3] / gain, expected * (sample < 0 ? -1.0f : 1.0f), 1e-4f);
    }
}

TEST (HostileInput, AControlValueThatIsNotANumberKeepsTheLastFiniteOne)
{
    struct Row
    {
        const char* id;
        float before, after;
    };
    const Row rows[] = { { krl::ids::volume, -20.0f, -6.0f }, { krl::ids::drive, 8.0f, 2.0f }, { krl::ids::tone, 2.5f, 9.0f } };
    for (const auto& row : rows)
    {
        for (float bad : { std::nanf (""), -std::nanf ("") })
        {
            SCOPED_TRACE (row.id);
            Instance poisoned (48000.0, 1), clean (48000.0, 1);
            long start = 0;
            const auto runBoth = [&] (int blocks)
            {
                for (int b = 0; b < blocks; ++b, start += blockSize)
                {
                    poisoned.run (start, [] (long i)
                                  { return guitar (i, 48000.0); });
                    clean.run (start, [] (long i)
                               { return guitar (i, 48000.0); });
                    ASSERT_TRUE (allFinite (poisoned.buffer));
                    ASSERT_EQ (largestDifference (poisoned.buffer, clean.buffer), 0.0f) << "block " << b;
                }
            };

            // Never a finite value yet: the default holds.
            poisoned.set (row.id, bad);
            runBoth (4);

            poisoned.set (row.id, row.before);
            clean.set (row.id, row.before);
            runBoth (4);

            poisoned.set (row.id, bad);
            runBoth (20);

            poisoned.set (row.id, row.after);
            clean.set (row.id, row.after);
            runBoth (20);
        }
    }
}

TEST (HostileInput, SampleRatesOutsideTheSupportedRangePrepareNothingAndGiveSilence)
{
    for (double rate : { 4294967295.0, 768000.0, 192001.0, 22049.0, 16000.0, 7999.0, 0.0, -44100.0, std::nan (""), HUGE_VAL })
    {
        SCOPED_TRACE (rate);
        EXPECT_FALSE (KrakelAudioProcessor::supportsSampleRate (rate));

        // Also after a good preparation: the engine is not run at the wrong rate.
        for (bool preparedBefore : { false, true })
        {
            KrakelAudioProcessor processor;
            if (preparedBefore)
                processor.prepareToPlay (48000.0, blockSize);
            processor.prepareToPlay (rate, blockSize);
            EXPECT_EQ (processor.engine.inputBuffer.size(), preparedBefore ? size_t (blockSize) : size_t (0));

            juce::AudioBuffer<float> buffer (2, blockSize);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, guitar (i, 48000.0));
            juce::MidiBuffer midi;
            processor.processBlock (buffer, midi);
            EXPECT_EQ (buffer.getMagnitude (0, blockSize), 0.0f);
        }
    }
}

TEST (HostileInput, TheEndsOfTheSupportedRangeRun)
{
    for (double rate : { KrakelAudioProcessor::minSampleRate, KrakelAudioProcessor::maxSampleRate })
    {
        SCOPED_TRACE (rate);
        ASSERT_TRUE (KrakelAudioProcessor::supportsSampleRate (rate));
        KrakelAudioProcessor processor;
        processor.prepareToPlay (rate, 2048);
        juce::AudioBuffer<float> buffer (2, 2048);
        juce::MidiBuffer midi;
        double energy = 0;
        for (long start = 0; start < static_cast<long> (rate / 2); start += 2048)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 2048; ++i)
                    buffer.setSample (ch, i, guitar (start + i, rate));
            processor.processBlock (buffer, midi);
            ASSERT_TRUE (allFinite (buffer));
            energy += buffer.getRMSLevel (0, 0, 2048);
        }
        EXPECT_GT (energy, 0.01); // audible, well above silence
    }
}
} // namespace
