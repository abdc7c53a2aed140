// Every allocation on the test thread while processBlock runs is counted.

#include <gtest/gtest.h>

#include <cmath>

#include "AllocationTrap.h"
#include "JuceEnvironment.h"
#include "PluginProcessor.h"

namespace
{
const auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment());

using Set = juce::AudioChannelSet;

struct Counts
{
    // Counts are gathered over every block, so one check at the end covers the whole run.
    int nonFinite = 0, denormal = 0;
};

void count (const juce::AudioBuffer<float>& buffer, int channels, Counts& counts)
{
    for (int ch = 0; ch < channels; ++ch)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float v = buffer.getSample (ch, i);
            counts.nonFinite += std::isfinite (v) ? 0 : 1;
            // Subnormals are counted alongside NaN and infinity, because the test requires none of
            // them in the output.
            counts.denormal += std::fpclassify (v) == FP_SUBNORMAL ? 1 : 0;
        }
    }
}

// Checks the trap itself: unless a vector of 100 floats registers an allocation, the zero counts
// elsewhere would prove nothing.
TEST (AllocationTrap, TheTrapSeesAllocations)
{
    long counted = 0;
    {
        krakeltest::AllocationTrap trap;
        auto* p = new std::vector<float> (100);
        delete p;
        counted = trap.count();
    }
    EXPECT_GT (counted, 0);
}

TEST (UnsupportedSampleRate, PreparationAllocatesNothing)
{
    // A damaged file header or a broken host: nothing is sized for such a rate.
    KrakelAudioProcessor processor;
    // A very large, a huge, a tiny and a negative rate, all prepared on one reused processor, and
    // none of them may allocate.
    for (double rate : { 4294967295.0, 1e12, 100.0, -48000.0 })
    {
        long allocations = 0;
        {
            krakeltest::AllocationTrap trap;
            processor.prepareToPlay (rate, 512);
            allocations = trap.count();
        }
        EXPECT_EQ (allocations, 0) << rate;
    }
}

struct Case
{
    Set in, out;
    double rate;
    int block;
};

class ProcessBlockAllocates : public ::testing::TestWithParam<Case>
{
};

TEST_P (ProcessBlockAllocates, NothingForAnyChannelSwitchControlChangeOrBypass)
{
    const auto c = GetParam();
    KrakelAudioProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (c.in);
    layout.outputBuses.add (c.out);
    ASSERT_TRUE (processor.setBusesLayout (layout));
    processor.prepareToPlay (c.rate, c.block);

    const int channels = std::max (c.in.size(), c.out.size());
    // The buffer is sized to the largest n the loop can draw, and setSize is called with
    // avoidReallocating set, so resizing for each block reuses this storage.
    juce::AudioBuffer<float> buffer (channels, 4096);
    juce::MidiBuffer midi;
    auto& params = processor.parameters;

    Counts counts;
    long allocations = 0;
    // A fixed seed makes every run draw the same block sizes and parameter values.
    juce::Random random (42);
    double phase = 0;

    // Block sizes wander up to twice the announced size, as some hosts do.
    for (int block = 0; block < 160; ++block)
    {
        // The mode switches at blocks 20, 60, 100 and 140: to 0 where block % 80 == 20 (blocks 20
        // and 100), and to 1 at 60 and 140.
        if (block % 40 == 20)
            params.getParameter (krl::ids::mode)->setValueNotifyingHost (block % 80 == 20 ? 0.0f : 1.0f);
        if (block % 16 == 5)
        {
            params.getParameter (krl::ids::drive)->setValueNotifyingHost (random.nextFloat());
            params.getParameter (krl::ids::tone)->setValueNotifyingHost (random.nextFloat());
            // Drive, tone and volume jump at blocks 5, 21, 37 and so on; volume stays between 0.3
            // and 1.0.
            params.getParameter (krl::ids::volume)->setValueNotifyingHost (0.3f + 0.7f * random.nextFloat());
        }

        // nextInt(x) gives 0..x-1, so n runs from 1 to min(4096, 2 × announced): 1..32 for an
        // announced 16, and 1..4096 for 2048.
        const int n = 1 + random.nextInt (std::min (4096, 2 * c.block));
        buffer.setSize (channels, n, false, false, true);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                buffer.setSample (ch, i, static_cast<float> (0.3 * std::sin (phase + 0.05 * i) * (block % 9 == 0 ? 0.0 : 1.0)));
        // The phase advances by the block's length, so the sine continues across blocks.
        phase += 0.05 * n;

        {
            krakeltest::AllocationTrap trap;
            // Some blocks bypassed, as a host's bypass switch would.
            if (block % 11 == 3)
                processor.processBlockBypassed (buffer, midi);
            else
                processor.processBlock (buffer, midi);
            // Only the processing call runs inside the trap; filling and counting run outside it.
            allocations += trap.count();
        }
        // Only the output channels are counted; with a stereo input and a mono output, the second
        // channel still holds input.
        count (buffer, c.out.size(), counts);
    }

    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (counts.nonFinite, 0);
    EXPECT_EQ (counts.denormal, 0);
}

std::vector<Case> cases()
{
    std::vector<Case> result;
    const std::pair<Set, Set> layouts[] = { { Set::mono(), Set::mono() }, { Set::mono(), Set::stereo() }, { Set::stereo(), Set::mono() }, { Set::stereo(), Set::stereo() } };
    for (const auto& [in, out] : layouts)
        for (double rate : { 22050.0, 44100.0, 48000.0, 96000.0 })
            for (int block : { 16, 64, 512, 2048 })
                result.push_back ({ in, out, rate, block });
    return result;
}

std::string describe (const Case& c)
{
    // Gives names such as mono_to_stereo_44100Hz_512, which are used both as test names and in
    // failure messages.
    return std::string (c.in == Set::mono() ? "mono" : "stereo") + "_to_" + (c.out == Set::mono() ? "mono" : "stereo") + "_"
           + std::to_string (static_cast<int> (c.rate)) + "Hz_" + std::to_string (c.block);
}

// Declared in the same namespace as Case, so gtest finds this PrintTo by argument-dependent lookup
// and prints the parameter readably instead of as raw bytes.
void PrintTo (const Case& c, std::ostream* os) { *os << describe (c); }

std::string caseName (const ::testing::TestParamInfo<Case>& testCase) { return describe (testCase.param); }

INSTANTIATE_TEST_SUITE_P (Layouts, ProcessBlockAllocates, ::testing::ValuesIn (cases()), caseName);
} // namespace
