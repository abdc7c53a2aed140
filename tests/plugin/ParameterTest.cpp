/*
 * Checks what a host sees of the processor's parameters: exactly four, in a fixed order, with
 * their IDs, names, default texts and plain defaults, labels, version hint 1 and automation. It
 * then checks text conversion both ways, where the volume's normalised travel puts its plain
 * values, and that drive snaps to a fixed grid. Each test gets a fresh processor from the fixture.
 */
#include <gtest/gtest.h>

#include "JuceEnvironment.h"
#include "Parameters.h"
#include "PluginProcessor.h"

namespace
{
// Registered at namespace scope, so gtest runs this environment's setup before any test constructs
// a processor.
const auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment());

class ParameterTest : public ::testing::Test
{
protected:
    KrakelAudioProcessor processor;

    // Looks parameters up through the processor's own tree, so each test reads the same objects
    // the host is handed.
    juce::RangedAudioParameter& param (const char* id) { return *processor.parameters.getParameter (id); }
};

TEST_F (ParameterTest, HostSeesFourParametersInOrderWithNamesAndDefaults)
{
    struct Row
    {
        const char* id;
        const char* name;
        const char* defaultText;
        float defaultPlain;
        const char* label;
    };
    const Row rows[] = {
        { krl::ids::mode, "Preset", "Heavy", 1.0f, "" },
        { krl::ids::drive, "Drive", "5.0", 5.0f, "" },
        { krl::ids::tone, "Tone", "5.0", 5.0f, "" },
        { krl::ids::volume, "Output", "0.0 dB", 0.0f, "dB" },
    };

    const auto& all = processor.getParameters();
    // Rows are matched to parameters by position, so the order of rows must follow the order in
    // which the processor creates its parameters.
    ASSERT_EQ (all.size(), 4);
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (rows[i].id);
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (all[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), rows[i].id);
        EXPECT_EQ (p->getName (64), rows[i].name);
        EXPECT_EQ (p->getCurrentValueAsText(), rows[i].defaultText);
        // The default is kept normalised; converting it back gives the plain value, such as 1.0
        // for Heavy.
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), rows[i].defaultPlain);
        EXPECT_EQ (p->getLabel(), rows[i].label);
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_TRUE (p->isAutomatable());
    }
}

TEST_F (ParameterTest, ValueToTextTable)
{
    struct Row
    {
        const char* id;
        float plain;
        const char* text;
    };
    // Near the bottom of the volume range, -59.9 dB still reads "-inf dB" while -59.8 dB gets a
    // number, so the cut-off lies between them; 7.26 shows as "7.3", one decimal.
    const Row rows[] = {
        { krl::ids::volume, -60.0f, "-inf dB" },
        { krl::ids::volume, -59.9f, "-inf dB" },
        { krl::ids::volume, -59.8f, "-59.8 dB" },
        { krl::ids::volume, -6.0f, "-6.0 dB" },
        { krl::ids::volume, 12.0f, "12.0 dB" },
        { krl::ids::volume, 0.0f, "0.0 dB" },
        { krl::ids::drive, 10.0f, "10.0" },
        { krl::ids::drive, 0.0f, "0.0" },
        { krl::ids::tone, 7.26f, "7.3" },
        { krl::ids::mode, 0.0f, "Clean" },
        { krl::ids::mode, 1.0f, "Heavy" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.id) + " " + juce::String (row.plain));
        auto& p = param (row.id);
        EXPECT_EQ (p.getText (p.convertTo0to1 (row.plain), 32), row.text);
    }
}

TEST_F (ParameterTest, TextToValueTable)
{
    struct Row
    {
        const char* id;
        const char* text;
        float plain;
    };
    // Volume parsing of "-inf" ignores case, leading spaces and the unit; text without a number
    // gives a plain 0 for volume and drive.
    const Row rows[] = {
        { krl::ids::volume, "-inf dB", -60.0f },
        { krl::ids::volume, "   -INF DB", -60.0f },
        { krl::ids::volume, "-Inf", -60.0f },
        { krl::ids::volume, "3.5 dB", 3.5f },
        { krl::ids::volume, "no number", 0.0f },
        { krl::ids::volume, "-6", -6.0f },
        { krl::ids::drive, "7.25", 7.25f },
        { krl::ids::drive, "abc", 0.0f },
        { krl::ids::tone, "10", 10.0f },
        { krl::ids::mode, "Heavy", 1.0f },
        { krl::ids::mode, "Clean", 0.0f },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.id) + " '" + row.text + "'");
        auto& p = param (row.id);
        EXPECT_NEAR (p.convertFrom0to1 (p.getValueForText (row.text)), row.plain, 1e-4f);
    }
}

TEST_F (ParameterTest, VolumeTravelPutsZeroDecibelsAtTheMiddle)
{
    auto& volume = param (krl::ids::volume);
    // Halfway is 0 dB because 0.5 raised to 1/skew is 5/6, and -60 + 72 · 5/6 = 0.
    const std::pair<float, float> rows[] = { { 0.0f, -60.0f }, { 0.25f, -10.0f }, { 0.5f, 0.0f }, { 0.75f, 6.8f }, { 1.0f, 12.0f } };
    for (const auto& [normalised, plain] : rows)
        EXPECT_NEAR (volume.convertFrom0to1 (normalised), plain, 1e-4f) << normalised;

    // The skew is ln 0.5 / ln (5/6) ≈ 3.80178, the value that puts 0 dB at the middle.
    EXPECT_NEAR (volume.getNormalisableRange().skew, 3.80178f, 1e-4f);
}

TEST_F (ParameterTest, DriveKeepsItsHundredthGrid)
{
    auto& drive = param (krl::ids::drive);
    // 7.25 survives being set and read back as a raw value, and 7.254 returns as 7.25 after a
    // round trip, so the range rounds to a grid that holds 7.25.
    drive.setValueNotifyingHost (drive.convertTo0to1 (7.25f));
    EXPECT_NEAR (processor.parameters.getRawParameterValue (krl::ids::drive)->load(), 7.25f, 1e-5f);
    EXPECT_NEAR (drive.convertFrom0to1 (drive.convertTo0to1 (7.254f)), 7.25f, 1e-5f);
}
} // namespace
