// The scene tables are the home of the overlay's geometry; the artwork tool draws the
// pictures around its own copy of the numbers (tools/art/geometry.py). This reads that
// copy through Python and fails when it differs from the tables.

#include "ui/ComicScene.h"

#include <gtest/gtest.h>

namespace
{
// Runs the art tool's Python once and returns its numbers as a parsed JSON object. It returns a
// void var when Python cannot start or prints something that is not JSON, and every test checks
// isObject() first.
const juce::var& artGeometry()
{
    // The static lambda runs once per test process, so all tests share one Python run and its
    // result, including a failed one.
    static const juce::var geometry = []
    {
        const juce::String script =
            "import json, sys\n"
            "sys.path.insert(0, sys.argv[1])\n"
            "import geometry as g\n"
            "names = ['EYES', 'KNOBS', 'KNOB_MIN_DEG', 'KNOB_MAX_DEG', 'CLEAN_SWITCH', 'HEAVY_SWITCH',\n"
            "         'CLEAN_IMAGE', 'HEAVY_IMAGE', 'PANEL_REPAINT_GROW', 'METER', 'METER_GLOW',\n"
            "         'MAKER_LABEL', 'DRIP_ANCHORS', 'DRIP_BOX']\n"
            "print(json.dumps({n: getattr(g, n) for n in names}))\n";
        juce::ChildProcess python;
        // The last argument becomes sys.argv[1], which the script puts on sys.path so that `import
        // geometry` finds tools/art/geometry.py.
        juce::StringArray args { KRAKEL_PYTHON, "-c", script, juce::String (KRAKEL_SOURCE_DIR) + "/tools/art" };
        if (! python.start (args, juce::ChildProcess::wantStdOut))
            return juce::var();
        const auto output = python.readAllProcessOutput();
        python.waitForProcessToFinish (60000);
        return juce::JSON::parse (output);
    }();
    return geometry;
}

// Going through double accepts JSON integers and fractions alike; the tests then compare floats
// exactly, so both sides must hold the same values.
float number (const juce::var& v) { return static_cast<float> (static_cast<double> (v)); }

// Reads a four-element list in the order x, y, width, height, the order the Rectangle constructor
// takes.
juce::Rectangle<float> rect (const juce::var& v)
{
    return { number (v[0]), number (v[1]), number (v[2]), number (v[3]) };
}

// EXPECT_TRUE records a missing name but carries on; the lookup then yields a void var, which
// number() turns into 0.
const juce::var& field (const char* name)
{
    const auto& g = artGeometry();
    EXPECT_TRUE (g.hasProperty (name)) << name;
    return g[name];
}
} // namespace

TEST (SceneGeometry, ArtToolReadsThroughPython)
{
    // Failing here gives one clear message naming the interpreter, while the other tests only stop
    // on the same condition.
    ASSERT_TRUE (artGeometry().isObject()) << "could not run " << KRAKEL_PYTHON << " on tools/art/geometry.py";
}

TEST (SceneGeometry, RectanglesEqualTheArtTool)
{
    ASSERT_TRUE (artGeometry().isObject());
    const struct
    {
        const char* name;
        juce::Rectangle<float> table;
    } cases[] {
        { "CLEAN_SWITCH", krl::ui::cleanSwitchArea },
        { "HEAVY_SWITCH", krl::ui::heavySwitchArea },
        { "CLEAN_IMAGE", krl::ui::cleanImageArea },
        { "HEAVY_IMAGE", krl::ui::heavyImageArea },
        { "METER", krl::ui::meterArea },
        { "METER_GLOW", krl::ui::meterGlowEllipse },
        { "MAKER_LABEL", krl::ui::makerLabelArea },
    };
    for (const auto& c : cases)
        EXPECT_EQ (rect (field (c.name)), c.table) << c.name;

    // Each panel area must be its image area grown by this amount on every side; a grow of 4 turns
    // a 100 by 50 image into a 108 by 58 panel starting 4 up and 4 left.
    const float grow = number (field ("PANEL_REPAINT_GROW"));
    EXPECT_EQ (krl::ui::cleanImageArea.expanded (grow), krl::ui::cleanPanelArea);
    EXPECT_EQ (krl::ui::heavyImageArea.expanded (grow), krl::ui::heavyPanelArea);

    // DRIP_BOX is relative to a drip's anchor, so dripBox (300, 500) must equal the box moved by
    // (300, 500).
    const auto box = rect (field ("DRIP_BOX"));
    EXPECT_EQ (box + juce::Point<float> (300.0f, 500.0f), krl::ui::dripBox (300.0f, 500.0f));
}

TEST (SceneGeometry, EyesKnobsAndDripsEqualTheArtTool)
{
    ASSERT_TRUE (artGeometry().isObject());
    const auto& eyes = field ("EYES");
    // A count mismatch stops the test before the loop could index past the end of either list.
    ASSERT_EQ (eyes.size(), (int)krl::ui::eyeLayout.size());
    for (int j = 0; j < eyes.size(); ++j)
    {
        const auto& e = krl::ui::eyeLayout[(size_t)j];
        EXPECT_EQ (number (eyes[j][0]), e.centreX) << j;
        EXPECT_EQ (number (eyes[j][1]), e.centreY) << j;
        EXPECT_EQ (number (eyes[j][2]), e.eyeRadius) << j;
        EXPECT_EQ (number (eyes[j][3]), e.pupilRadius) << j;
    }

    const auto& knobs = field ("KNOBS");
    ASSERT_EQ (knobs.size(), (int)krl::ui::knobLayout.size());
    for (int i = 0; i < knobs.size(); ++i)
    {
        const auto& k = krl::ui::knobLayout[(size_t)i];
        EXPECT_EQ (number (knobs[i][0]), k.centreX) << i;
        EXPECT_EQ (number (knobs[i][1]), k.centreY) << i;
        EXPECT_EQ (number (knobs[i][2]), k.radius) << i;
        EXPECT_EQ (number (knobs[i][3]), k.pointerLength) << i;
        EXPECT_EQ (number (knobs[i][4]), k.pointerWidth) << i;
    }

    const auto& anchors = field ("DRIP_ANCHORS");
    ASSERT_EQ (anchors.size(), (int)krl::ui::dripAnchors.size());
    for (int i = 0; i < anchors.size(); ++i)
        EXPECT_EQ (juce::Point<float> (number (anchors[i][0]), number (anchors[i][1])), krl::ui::dripAnchors[(size_t)i]) << i;
}

TEST (SceneGeometry, PointerSweepEqualsTheArtTool)
{
    ASSERT_TRUE (artGeometry().isObject());
    // The scene turns a knob at position 0 and 1 to the ends of the drawn scale.
    krl::ui::ComicScene scene (1);
    krl::ui::SceneInput in;
    // The third knob sits at 0.5 and is not checked.
    in.knobPos = { 0.0f, 1.0f, 0.5f };
    juce::RectangleList<float> dirty;
    // The test expects the springs to be at the scale's ends after this single 1/60 s frame.
    scene.update (in, 1.0f / 60.0f, dirty);
    EXPECT_EQ (scene.knobAngle[0].springValue, number (field ("KNOB_MIN_DEG")));
    EXPECT_EQ (scene.knobAngle[1].springValue, number (field ("KNOB_MAX_DEG")));
}
