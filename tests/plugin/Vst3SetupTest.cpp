// Processing set-ups the module refuses, and hosts that activate and process anyway: what
// they hear must be silence, never the amp prepared for another rate.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Vst3ModuleFixture.h"
#include "Vst3RawComponent.h"

namespace
{
using Vst3Setup = krakeltest::LoadedModule;
using krakeltest::RawComponent;

bool silent (const std::vector<float>& samples)
{
    return std::all_of (samples.begin(), samples.end(), [] (float v) { return v == 0.0f; });
}

bool sounds (const std::vector<float>& samples)
{
    return std::any_of (samples.begin(), samples.end(), [] (float v) { return v != 0.0f && v != 7.0f && std::isfinite (v); });
}

// Eight blocks of the steady input, each answered kResultOk; whether the last sounds on
// both sides.
bool playsEightBlocks (RawComponent& raw)
{
    for (int block = 0; block < 8; ++block)
        if (raw.process() != Steinberg::kResultOk)
            return false;
    return sounds (raw.l) && sounds (raw.r);
}

// Each host sequence ends in a refused set-up followed by activation and processing, as
// a host does that ignores the refusal. The component either was never set up, or had an
// accepted 48 kHz set-up that played; then it was deactivated (or, breaking the rules,
// set up again while active).
TEST_F (Vst3Setup, AfterARefusedSetupEveryBlockIsSilentUntilOneIsAccepted)
{
    const struct
    {
        const char* what;
        bool playedBefore, deactivated;
        double rate;
        int maxBlock;
    } rows[] = {
        { "fresh, 16 kHz", false, false, 16000.0, 512 },
        { "fresh, 8 kHz", false, false, 8000.0, 512 },
        { "fresh, just below 22.05 kHz", false, false, 22049.0, 512 },
        { "fresh, 384 kHz", false, false, 384000.0, 512 },
        { "fresh, 48 kHz without room for a sample", false, false, 48000.0, 0 },
        { "48 kHz played, then 16 kHz", true, true, 16000.0, 512 },
        { "48 kHz played, then 384 kHz", true, true, 384000.0, 512 },
        { "48 kHz played, then 48 kHz without room for a sample", true, true, 48000.0, 0 },
        { "48 kHz playing, set up at 16 kHz without deactivating", true, false, 16000.0, 512 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        RawComponent raw (*module);
        if (row.playedBefore)
        {
            ASSERT_EQ (raw.setUp (128), Steinberg::kResultOk);
            raw.setActive (true);
            ASSERT_TRUE (playsEightBlocks (raw));
            if (row.deactivated)
                raw.setActive (false);
        }

        EXPECT_EQ (raw.setUp (row.maxBlock, row.rate), Steinberg::kResultFalse);
        // Activation is refused, so a host that checks learns that nothing runs; one that
        // does not gets silence from every block.
        if (! row.playedBefore || row.deactivated)
            EXPECT_EQ (raw.activate (true), Steinberg::kResultFalse);
        for (int block = 0; block < 8; ++block)
        {
            EXPECT_EQ (raw.process(), Steinberg::kResultOk);
            EXPECT_TRUE (silent (raw.l) && silent (raw.r)) << "block " << block;
            // In place: the input buffer is the output.
            EXPECT_EQ (raw.process (128, 1, &raw.inBus, 1, &raw.inBus), Steinberg::kResultOk);
            EXPECT_TRUE (silent (raw.a) && silent (raw.b)) << "block " << block;
        }
        // Deactivating and activating again changes nothing while the refusal stands.
        raw.activate (false);
        EXPECT_EQ (raw.activate (true), Steinberg::kResultFalse);
        EXPECT_EQ (raw.process(), Steinberg::kResultOk);
        EXPECT_TRUE (silent (raw.l) && silent (raw.r));

        // An accepted set-up and activation sound as usual.
        raw.activate (false);
        ASSERT_EQ (raw.setUp (128), Steinberg::kResultOk);
        raw.setActive (true);
        EXPECT_TRUE (playsEightBlocks (raw));
        raw.setActive (false);
    }
}

// A host that sets up again while the component is active, breaking the VST3 rules: JUCE
// does not prepare the plug-in then, so a new rate gives silence until the host activates
// it again; the same rate (another block size too) plays on.
TEST_F (Vst3Setup, ASetupAcceptedWhileActiveMustNotPlayAnotherRate)
{
    const struct
    {
        const char* what;
        double rate;
        int maxBlock;
        bool playsOn;
    } rows[] = {
        { "96 kHz", 96000.0, 128, false },
        { "44.1 kHz", 44100.0, 128, false },
        { "the same set-up again", 48000.0, 128, true },
        { "the same rate, longer blocks", 48000.0, 512, true },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        RawComponent raw (*module);
        ASSERT_EQ (raw.setUp (128), Steinberg::kResultOk);
        raw.setActive (true);
        ASSERT_TRUE (playsEightBlocks (raw));

        ASSERT_EQ (raw.setUp (row.maxBlock, row.rate), Steinberg::kResultOk);
        for (int block = 0; block < 4; ++block)
        {
            EXPECT_EQ (raw.process(), Steinberg::kResultOk);
            EXPECT_EQ (sounds (raw.l) && sounds (raw.r), row.playsOn) << "block " << block;
            if (! row.playsOn)
                EXPECT_TRUE (silent (raw.l) && silent (raw.r)) << "block " << block;
        }

        // Activated again, it is prepared for the new set-up and plays.
        raw.setActive (false);
        raw.setActive (true);
        EXPECT_TRUE (playsEightBlocks (raw));
        raw.setActive (false);
    }
}

// The rates the module runs at, both ends included, set up and activated as a DAW does.
TEST_F (Vst3Setup, EveryStandardRateFrom22050To192000IsAccepted)
{
    for (const double rate : { 22050.0, 24000.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        RawComponent raw (*module);
        ASSERT_EQ (raw.setUp (128, rate), Steinberg::kResultOk);
        EXPECT_EQ (raw.activate (true), Steinberg::kResultOk);
        EXPECT_TRUE (playsEightBlocks (raw));
        raw.setActive (false);
    }
}
} // namespace
