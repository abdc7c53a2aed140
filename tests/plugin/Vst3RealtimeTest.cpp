// The built Krakel.vst3 on a host's audio thread: every allocation on the test thread
// while IAudioProcessor::process runs is counted, the VST3 client's work included. The
// host side (Instance::process) allocates nothing itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>

#include "AllocationTrap.h"
#include "ParameterIds.h"
#include "Vst3Host.h"
#include "Vst3ModuleFixture.h"
#include "Vst3RawComponent.h"

using namespace krakelhost;
namespace SpeakerArr = Steinberg::Vst::SpeakerArr;

namespace
{
using Vst3Process = krakeltest::LoadedModule;

// Proves the trap counts allocations made inside the loaded module; without this, the zero counts
// asserted elsewhere would prove nothing.
TEST_F (Vst3Process, TheTrapSeesAllocationsInsideTheModule)
{
    std::string error;
    auto instance = Instance::create (*module, error);
    ASSERT_NE (instance, nullptr) << error;
    const auto drive = *instance->findParameter (krl::ids::drive);

    // The client builds the text as a juce::String on the heap; the host's copy is short
    // enough for the small-string buffer.
    long counted = 0;
    {
        krakeltest::AllocationTrap trap;
        const auto text = instance->parameterText (drive, 0.5);
        counted = trap.count();
        EXPECT_EQ (text, "5.0");
    }
    // Checked after the trap's scope has closed, so gtest's own work is not counted.
    EXPECT_GT (counted, 0);
}

TEST_F (Vst3Process, AnUnsupportedSampleRateIsRefusedWithoutAllocating)
{
    std::string error;
    auto instance = Instance::create (*module, error);
    ASSERT_NE (instance, nullptr) << error;
    ASSERT_TRUE (instance->setLayout (SpeakerArr::kStereo, SpeakerArr::kStereo));
    // Two very high rates and one very low rate; each must be refused, and nothing may be
    // allocated while refusing it.
    for (double rate : { 4294967295.0, 1e12, 100.0 })
    {
        long allocations = 0;
        bool activated = true;
        {
            krakeltest::AllocationTrap trap;
            activated = instance->activate (rate, 512);
            allocations = trap.count();
        }
        EXPECT_FALSE (activated) << rate;
        EXPECT_EQ (allocations, 0) << rate;
    }
}

// A host that processes before activating the plug-in, or after deactivating it, gets
// silence, and nothing is allocated for it (a block longer than any announced included).
TEST_F (Vst3Process, ProcessWhileInactiveWritesSilenceWithoutAllocating)
{
    // Three ways of reaching process while inactive; each row starts from a fresh instance.
    const struct
    {
        const char* what;
        bool setUp, played;
    } rows[] = {
        { "never set up", false, false },
        { "set up, never activated", true, false },
        { "deactivated after playing", true, true },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        std::string error;
        auto instance = Instance::create (*module, error);
        ASSERT_NE (instance, nullptr) << error;
        ASSERT_TRUE (instance->setLayout (SpeakerArr::kStereo, SpeakerArr::kStereo));
        if (row.setUp)
            ASSERT_TRUE (instance->acceptsSampleRate (48000.0, 64));
        // 4096 samples is far longer than the 64 announced. The outputs start at 7, so counting
        // zeros afterwards proves silence was written rather than the buffer being left alone.
        std::vector<float> a (4096, 0.25f), b (4096, 0.25f), l (4096, 7.0f), r (4096, 7.0f);
        float* ins[] = { a.data(), b.data() };
        float* outs[] = { l.data(), r.data() };
        if (row.played)
        {
            ASSERT_TRUE (instance->activate (48000.0, 64, &error)) << error;
            ASSERT_TRUE (instance->process (ins, 2, outs, 2, 64));
            instance->deactivate();
            // Reset after the played block, so the zero count below comes only from the inactive
            // call.
            std::fill (l.begin(), l.end(), 7.0f);
            std::fill (r.begin(), r.end(), 7.0f);
        }

        long allocations = 0;
        bool ok = false;
        {
            krakeltest::AllocationTrap trap;
            ok = instance->process (ins, 2, outs, 2, 4096);
            allocations = trap.count();
        }
        EXPECT_TRUE (ok);
        EXPECT_EQ (allocations, 0);
        EXPECT_EQ (std::count (l.begin(), l.end(), 0.0f), 4096);
        EXPECT_EQ (std::count (r.begin(), r.end(), 0.0f), 4096);
    }
}

// A host that ignores a refused set-up and activates and processes anyway gets silence,
// and nothing is allocated for it.
TEST_F (Vst3Process, ProcessAfterARefusedSetupWritesSilenceWithoutAllocating)
{
    // Accepted 48 kHz set-up (the default rate), one played block and deactivation; then a refused
    // 16 kHz set-up and activation through activate, which, unlike setActive, ignores the refusal.
    krakeltest::RawComponent raw (*module);
    ASSERT_EQ (raw.setUp (128), Steinberg::kResultOk);
    raw.setActive (true);
    ASSERT_EQ (raw.process(), Steinberg::kResultOk);
    raw.setActive (false);
    ASSERT_EQ (raw.setUp (128, 16000.0), Steinberg::kResultFalse);
    raw.activate (true);

    long allocations = 0;
    Steinberg::tresult answer = Steinberg::kResultFalse;
    {
        krakeltest::AllocationTrap trap;
        answer = raw.process();
        allocations = trap.count();
    }
    // Processing still answers kResultOk; the refusal shows only as silence.
    EXPECT_EQ (answer, Steinberg::kResultOk);
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (std::count (raw.l.begin(), raw.l.end(), 0.0f), 128);
    EXPECT_EQ (std::count (raw.r.begin(), raw.r.end(), 0.0f), 128);
}

// One layout to test: input and output channel counts (1 or 2), rate, and the block size announced
// at activation.
struct Case
{
    int numIn, numOut;
    double rate;
    int block;
};

class Vst3ProcessAllocates : public Vst3Process
    , public ::testing::WithParamInterface<Case>
{
};

TEST_P (Vst3ProcessAllocates, NothingForChannelSwitchesControlChangesOrLongBlocks)
{
    const auto c = GetParam();
    std::string error;
    auto instance = Instance::create (*module, error);
    ASSERT_NE (instance, nullptr) << error;
    const auto arrangement = [] (int channels)
    { return channels == 1 ? SpeakerArr::kMono : SpeakerArr::kStereo; };
    ASSERT_TRUE (instance->setLayout (arrangement (c.numIn), arrangement (c.numOut)));
    ASSERT_TRUE (instance->activate (c.rate, c.block, &error)) << error;

    const auto mode = *instance->findParameter (krl::ids::mode);
    const auto drive = *instance->findParameter (krl::ids::drive);
    const auto tone = *instance->findParameter (krl::ids::tone);
    const auto volume = *instance->findParameter (krl::ids::volume);

    // Up to three times the announced size: longer blocks go through the client in pieces.
    const int longest = 3 * c.block;
    std::vector<std::vector<float>> in (2, std::vector<float> (static_cast<size_t> (longest)));
    std::vector<std::vector<float>> out (2, std::vector<float> (static_cast<size_t> (longest)));
    float* ins[] = { in[0].data(), in[1].data() };
    float* outs[] = { out[0].data(), out[1].data() };

    // A fixed seed makes every run draw the same lengths and control values.
    std::mt19937 rng (42);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    long allocations = 0;
    int nonFinite = 0;
    double phase = 0;
    bool heavy = true;

    // The mode toggles at blocks 20, 60, 100 and 140. Since heavy starts true, the first toggle
    // sends 0.0 and the next sends 1.0.
    for (int block = 0; block < 160; ++block)
    {
        // Both channels, and a block in which the channel and all three controls change.
        if (block % 40 == 20)
        {
            heavy = ! heavy;
            instance->setParameter (mode, heavy ? 1.0 : 0.0);
        }
        // The other three controls change at blocks 5, 21, 37 and so on, and also in the mode
        // blocks. Volume stays between 0.3 and 1.0.
        if (block % 16 == 5 || block % 40 == 20)
        {
            instance->setParameter (drive, unit (rng));
            instance->setParameter (tone, unit (rng));
            instance->setParameter (volume, 0.3 + 0.7 * unit (rng));
        }

        const int n = 1 + static_cast<int> (rng() % static_cast<unsigned> (longest));
        // Phase carries over between blocks, so the sine input runs on without a jump from one
        // block to the next.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                in[static_cast<size_t> (ch)][static_cast<size_t> (i)] = static_cast<float> (0.3 * std::sin (phase + 0.05 * i));
        phase += 0.05 * n;

        bool ok = false;
        {
            krakeltest::AllocationTrap trap;
            ok = instance->process (ins, c.numIn, outs, c.numOut, n);
            // Only process runs inside the trap; the setParameter calls above are not counted.
            allocations += trap.count();
        }
        ASSERT_TRUE (ok) << block;
        // Only the first n samples of each used output channel are checked; the rest may hold
        // samples from longer earlier blocks.
        for (int ch = 0; ch < c.numOut; ++ch)
            nonFinite += static_cast<int> (std::count_if (out[static_cast<size_t> (ch)].begin(), out[static_cast<size_t> (ch)].begin() + n, [] (float v)
                                                          { return ! std::isfinite (v); }));
    }

    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (nonFinite, 0);
}

// Four layouts times three rates times two block sizes makes 24 cases.
std::vector<Case> cases()
{
    std::vector<Case> result;
    for (const auto& [numIn, numOut] : { std::pair { 1, 1 }, std::pair { 1, 2 }, std::pair { 2, 1 }, std::pair { 2, 2 } })
        for (double rate : { 22050.0, 44100.0, 48000.0 })
            for (int block : { 32, 512 })
                result.push_back ({ numIn, numOut, rate, block });
    return result;
}

// For example, one input, two outputs, 44100 and 512 give "mono_to_stereo_44100Hz_512".
std::string describe (const Case& c)
{
    const auto name = [] (int channels)
    { return channels == 1 ? "mono" : "stereo"; };
    return std::string (name (c.numIn)) + "_to_" + name (c.numOut) + "_" + std::to_string (static_cast<int> (c.rate)) + "Hz_"
           + std::to_string (c.block);
}

// gtest uses this to print the parameter in failure messages instead of raw bytes.
void PrintTo (const Case& c, std::ostream* os) { *os << describe (c); }

// The described name contains only letters, digits and underscores, which gtest accepts as a
// test-name suffix.
std::string caseName (const ::testing::TestParamInfo<Case>& testCase) { return describe (testCase.param); }

INSTANTIATE_TEST_SUITE_P (Layouts, Vst3ProcessAllocates, ::testing::ValuesIn (cases()), caseName);
} // namespace
