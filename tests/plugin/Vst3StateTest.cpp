// A project's saved state through the VST3 interfaces, as a DAW opens and saves it: the
// learned level survives saves made before the audio has taken it over, and foreign
// content of an accepted state is not saved again.

#include <gtest/gtest.h>

#include "ParameterIds.h"
#include "Vst3Host.h"
#include "Vst3ModuleFixture.h"

using namespace krakelhost;
namespace SpeakerArr = Steinberg::Vst::SpeakerArr;

namespace
{
using Vst3State = krakeltest::LoadedModule;
using krakeltest::stateBlockBytes;

std::string savedAttribute (const Instance& instance, const std::string& name)
{
    return krakeltest::savedRootAttribute (instance.getState(), name).value_or ("(none)");
}

// Blocks of silence, stereo in and out.
void playSilence (Instance& instance, int blocks)
{
    std::vector<float> a (256), b (256), l (256), r (256);
    float* ins[] = { a.data(), b.data() };
    float* outs[] = { l.data(), r.data() };
    for (int i = 0; i < blocks; ++i)
        ASSERT_TRUE (instance.process (ins, 2, outs, 2, 256));
}

// A project opened and saved again at each step of a session: the level stays as saved,
// whether or not the audio has taken it over (−14 lies off its bin's centre, −13.75).
TEST_F (Vst3State, ALevelRestoredIsSavedAgainAsRestoredAtEveryStep)
{
    auto instance = newInstance();
    ASSERT_TRUE (instance->setState (stateBlockBytes (R"(<?xml version="1.0" encoding="UTF-8"?> <Krakel learnedInputDb="-14.0"><PARAM id="drive" value="7.0"/></Krakel>)")));
    const auto bypass = instance->findParameter ("Bypass");
    ASSERT_TRUE (bypass.has_value());

    EXPECT_EQ (savedAttribute (*instance, krl::ids::learnedInputDb), "-14.0") << "opened, never activated";
    ASSERT_TRUE (instance->setLayout (SpeakerArr::kStereo, SpeakerArr::kStereo));
    ASSERT_TRUE (instance->activate (48000.0, 256));
    EXPECT_EQ (savedAttribute (*instance, krl::ids::learnedInputDb), "-14.0") << "activated, no block";
    instance->setParameter (*bypass, 1.0);
    playSilence (*instance, 40);
    EXPECT_EQ (savedAttribute (*instance, krl::ids::learnedInputDb), "-14.0") << "bypassed";
    instance->setParameter (*bypass, 0.0);
    playSilence (*instance, 40);
    EXPECT_EQ (savedAttribute (*instance, krl::ids::learnedInputDb), "-14.0") << "silence";
    instance->deactivate();

    // Restored again while inactive: the new level, at once.
    ASSERT_TRUE (instance->setState (stateBlockBytes (R"(<Krakel learnedInputDb="-20.25"/>)")));
    EXPECT_EQ (savedAttribute (*instance, krl::ids::learnedInputDb), "-20.25");
}

// A level beyond −96…+4 dB, the span the learner's bins cover, is used and saved at its
// nearer end, before and after the audio takes it over, and the save reopens as saved;
// one inside is saved as written.
TEST_F (Vst3State, ALevelBeyondTheLearnersSpanIsSavedAtItsNearerEnd)
{
    const std::pair<const char*, const char*> rows[] = {
        { "1e30", "4.0" }, { "100", "4.0" }, { "4.5", "4.0" }, { "-3.4028234e38", "-96.0" }, { "-97", "-96.0" }, { "-20.25", "-20.25" },
    };
    for (const auto& [text, held] : rows)
    {
        SCOPED_TRACE (text);
        auto instance = newInstance();
        ASSERT_TRUE (instance->setState (stateBlockBytes (R"(<Krakel learnedInputDb="-30.25"/>)")));
        ASSERT_TRUE (instance->setLayout (SpeakerArr::kStereo, SpeakerArr::kStereo));
        ASSERT_TRUE (instance->activate (48000.0, 256));
        playSilence (*instance, 2);

        ASSERT_TRUE (instance->setState (stateBlockBytes (std::string ("<Krakel learnedInputDb=\"") + text + R"("><PARAM id="drive" value="3.0"/></Krakel>)")));
        EXPECT_EQ (savedAttribute (*instance, krl::ids::learnedInputDb), held) << "before a block";
        playSilence (*instance, 2);
        EXPECT_EQ (savedAttribute (*instance, krl::ids::learnedInputDb), held) << "after blocks";

        const auto saved = instance->getState();
        auto reopened = newInstance();
        ASSERT_TRUE (reopened->setState (saved));
        EXPECT_EQ (reopened->getState(), saved);
    }
}

// A state full of what Krakel does not write is saved again as Krakel writes it.
TEST_F (Vst3State, ForeignContentIsNotSavedAgain)
{
    std::string attributes;
    for (int i = 0; i < 2000; ++i)
        attributes += " a" + std::to_string (i) + "=\"x\"";
    auto instance = newInstance();
    ASSERT_TRUE (instance->setState (stateBlockBytes ("<krakel" + attributes + R"( learnedInputDb="-3.0"><PARAM id="drive" value="7.0" x="1"/><Foreign><PARAM id="tone" value="1"/></Foreign></krakel>)")));
    const auto xml = xmlFromJuceState (instance->getState());
    ASSERT_TRUE (xml.has_value());
    EXPECT_LT (xml->size(), 400u) << *xml;
    EXPECT_NE (xml->find ("<Krakel learnedInputDb=\"-3.0\"><PARAM id=\"drive\" value=\"7.0\"/>"), std::string::npos) << *xml;
}
} // namespace
