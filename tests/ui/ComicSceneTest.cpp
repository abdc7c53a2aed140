// The comic scene driven frame by frame with a seeded random source and synthetic input:
// its events, its cycles (meter, look target, blink, drips, particles, shake), the areas
// it marks for repainting and its two spring rules.

#include "ui/ComicScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using krl::ui::ComicScene;
using krl::ui::Particle;
using krl::ui::SceneInput;
using krl::ui::Spring;

namespace
{
// Every scene in this file starts from this seed. Tests that check random draws build a
// juce::Random with the same seed and replay it, so the scene's draws must come from its own
// juce::Random, and the tests compare scene.random.getSeed() against the replica.
constexpr juce::int64 kSeed = 20261212;
// At 64 frames a second a duration of t seconds spans t * 64 frames. For example, 0.75 s is
// exactly 48 frames and 1.7 s is 108.8 frames, which becomes 109 whole frames.
constexpr float kDt = 1.0f / 64.0f; // exact in binary, so frame counts are exact
// The full 1536 x 1024 picture. A frame that marks this rectangle repaints everything, as the
// first frame and the shake frames do.
const juce::Rectangle<float> kWholePicture { 0.0f, 0.0f, 1536.0f, 1024.0f };

// Each call gets a fresh, empty dirty list, so the returned list holds only what this one update
// marked. That lets each frame's repaint be checked on its own.
juce::RectangleList<float> step (ComicScene& scene, const SceneInput& in, float dt = kDt)
{
    juce::RectangleList<float> dirty;
    scene.update (in, dt, dirty);
    return dirty;
}

// Advances time without looking at the repaint. `frames` updates of `dt` each move the scene on by
// frames * dt seconds.
void run (ComicScene& scene, const SceneInput& in, int frames, float dt = kDt)
{
    for (int i = 0; i < frames; ++i)
        step (scene, in, dt);
}

// Only activeChannel is set; every other field keeps the SceneInput default. The switch test
// expects the default output value to read "+0.0 dB".
SceneInput channelInput (int channel)
{
    SceneInput in;
    in.activeChannel = channel;
    return in;
}

// A scene past its first frame, on `channel`, whose timers are pushed far away so that
// nothing happens by chance: no drip starts, no blink, no new idle choice.
ComicScene& quieten (ComicScene& scene)
{
    // A thousand seconds is far beyond any run here, the longest being 6 s. No timer set this way
    // can fire during a test.
    for (auto& d : scene.drips)
        d.wait = 1000.0f;
    scene.blinkTimer = 1000.0f;
    scene.idleTimer = 1000.0f;
    return scene;
}

// RectangleList::containsRectangle is true only when the union of the marked areas covers the
// whole rectangle, so one small mark is not enough.
bool marksWholePicture (const juce::RectangleList<float>& dirty)
{
    return dirty.containsRectangle (kWholePicture);
}

// Unit direction from an eye's centre to where its pupil points.
juce::Point<float> pupilDirection (const ComicScene& scene, int eye)
{
    // offX and offY are the pupil's offset from the eye centre. Dividing by their length gives a
    // unit vector that can be dotted with directionFromEye.
    const auto& e = scene.eyes[(size_t)eye];
    const juce::Point<float> off { e.offX, e.offY };
    return off / off.getDistanceFromOrigin();
}

juce::Point<float> directionFromEye (int eye, juce::Point<float> target)
{
    // The eye centre comes from the fixed layout, not from the scene. The vector is normalised so
    // that its dot with pupilDirection is the cosine of the angle between where the pupil points
    // and where the target lies.
    const auto& l = krl::ui::eyeLayout[(size_t)eye];
    const auto d = target - juce::Point<float> { l.centreX, l.centreY };
    return d / d.getDistanceFromOrigin();
}

// For unit vectors this is the cosine of the angle between them. A result above 0.9999 means
// within about 0.8 degrees, and above 0.999 means within about 2.6 degrees.
float dot (juce::Point<float> a, juce::Point<float> b) { return a.x * b.x + a.y * b.y; }
} // namespace

// ---------------------------------------------------------------------------------
// Construction and the first frame
// ---------------------------------------------------------------------------------

TEST (ComicSceneStart, NewSceneHasSevenWaitingDripsAndNothingFlying)
{
    ComicScene scene (kSeed);
    // There is one drip per anchor, in anchor order.
    ASSERT_EQ (scene.drips.size(), krl::ui::dripAnchors.size());
    for (size_t i = 0; i < scene.drips.size(); ++i)
    {
        const auto& d = scene.drips[i];
        EXPECT_EQ (juce::Point<float> (d.posX, d.posY), krl::ui::dripAnchors[i]);
        EXPECT_FALSE (d.growing);
        // 6 is the smallest size a drip start can draw, since a start draws 6 + 4u.
        EXPECT_EQ (d.dripSize, 6.0f);
        // The wait is 0.5 + 5u with u in [0, 1), so it lies in [0.5, 5.5).
        EXPECT_GE (d.wait, 0.5f);
        EXPECT_LT (d.wait, 5.5f);
    }
    EXPECT_TRUE (scene.particles.empty());
    EXPECT_TRUE (scene.splashes.empty());
    // Room for particles and splashes is reserved up front. The capped-count test relies on this
    // to show that pushing never reallocates.
    EXPECT_GE (scene.particles.capacity(), 160u);
    EXPECT_GE (scene.splashes.capacity(), 32u);
    // A burst is drawn only while burstAge is below 0.75, so a new scene shows none.
    EXPECT_GE (scene.burstAge, 0.75f);

    // The waits are the first seven draws of the generator, in anchor order.
    juce::Random replica (kSeed);
    for (const auto& d : scene.drips)
        EXPECT_EQ (d.wait, 0.5f + 5.0f * replica.nextFloat());
    // Matching generator states after seven replayed draws show that the constructor draws nothing
    // beyond the seven waits.
    EXPECT_EQ (scene.random.getSeed(), replica.getSeed());
}

TEST (ComicSceneStart, FirstFrameRepaintsAllSnapsPointersAndRaisesNoEvent)
{
    // Both channels behave the same on the first frame: whichever channel the scene starts on,
    // that channel is not treated as a switch.
    for (int channel : { 0, 1 })
    {
        SCOPED_TRACE (channel);
        ComicScene scene (kSeed);
        SceneInput in = channelInput (channel);
        // knobPos values are normalised positions in [0, 1]. They map to angles of -135, -54 and
        // 135 degrees through 270 * pos - 135.
        in.knobPos = { 0.0f, 0.3f, 1.0f };
        // Index 2 holds the output level in dB, which the readout shows as "-6.0 dB".
        in.knobValue[2] = -6.0f;
        in.mouseX = 500.0f;
        in.mouseY = 400.0f;

        const auto dirty = step (scene, in);
        EXPECT_TRUE (marksWholePicture (dirty));
        EXPECT_FALSE (scene.firstFrame);
        EXPECT_EQ (scene.activeChannel, channel);
        for (size_t i = 0; i < 3; ++i)
        {
            // The first frame sets each pointer spring straight to its angle with zero velocity,
            // so the pointers do not swing in from an old value.
            EXPECT_EQ (scene.knobAngle[i].springValue, 270.0f * in.knobPos[i] - 135.0f);
            EXPECT_EQ (scene.knobAngle[i].springVelocity, 0.0f);
        }
        // No channel event: no burst, spray, shake or channel text.
        EXPECT_GE (scene.burstAge, 0.75f);
        EXPECT_TRUE (scene.particles.empty());
        EXPECT_EQ (scene.shakeAmp, 0.0f);
        // With no knob change and no switch, the readout shows the output level with one decimal.
        EXPECT_EQ (scene.shownText, "-6.0 dB");
        // The mouse has not moved yet, nothing is held: an idle choice was made.
        EXPECT_GE (scene.idleTimer, 0.6f - kDt);
        EXPECT_LE (scene.idleTimer, 3.0f);
        // The mouse position is stored so that a later frame can tell whether the mouse has moved
        // since.
        EXPECT_EQ (scene.lastMouseX, 500.0f);
        EXPECT_EQ (scene.lastMouseY, 400.0f);
    }
}

// ---------------------------------------------------------------------------------
// Channel switches and the readout
// ---------------------------------------------------------------------------------

struct SwitchCase
{
    const char* name;
    // The channel switched to: 0 is Clean and 1 is Heavy.
    int to;
    // How many particles the switch sprays.
    size_t particles;
    // shake is the starting shake amplitude in pixels, and 0 means no shake. burstRadius is the
    // radius of the burst drawn at the switch.
    float shake, burstRadius;
    juce::Point<float> burstCentre;
    const char* text;
};

// gtest calls this to print a parameter, so failures name the case instead of dumping its bytes.
static void PrintTo (const SwitchCase& c, std::ostream* os) { *os << c.name; }

class ComicSceneSwitch : public ::testing::TestWithParam<SwitchCase>
{
};

TEST_P (ComicSceneSwitch, SpraysBurstsShakesAndShowsItsName)
{
    // The scene starts one frame on the other channel and is quietened. After that, the switch
    // frame is the only event, and its random draws are all from the switch.
    const auto& c = GetParam();
    ComicScene scene (kSeed);
    step (scene, channelInput (1 - c.to));
    quieten (scene);

    // This frame is the switch: the input's channel differs from the scene's channel.
    step (scene, channelInput (c.to));
    EXPECT_EQ (scene.activeChannel, c.to);
    EXPECT_EQ (scene.particles.size(), c.particles);
    for (const auto& p : scene.particles)
    {
        // Every sprayed particle carries the colour of the channel switched to and is a spray
        // particle, not a drop.
        EXPECT_EQ (p.isClean, c.to == 0);
        EXPECT_FALSE (p.isDrop);
    }
    EXPECT_EQ (scene.burstRadius, c.burstRadius);
    EXPECT_EQ (juce::Point<float> (scene.burstX, scene.burstY), c.burstCentre);
    EXPECT_EQ (scene.burstClean, c.to == 0);
    // Each spike is 0.62 + 0.5u, so it lies in [0.62, 1.12).
    for (float spike : scene.spikes)
    {
        EXPECT_GE (spike, 0.62f);
        EXPECT_LT (spike, 1.12f);
    }
    EXPECT_EQ (scene.shownText, c.text);

    // The shake starts at its full amplitude and decays in the same frame.
    if (c.shake > 0.0f)
        EXPECT_NEAR (scene.shakeAmp, c.shake * std::exp (-8.0f * kDt), 1e-5f);
    else
        EXPECT_EQ (scene.shakeAmp, 0.0f);
    // Clean starts a blink at once.
    EXPECT_EQ (scene.blinkPhase >= 0.0f, c.to == 0);

    // The name shows for one second, then the output level again.
    run (scene, channelInput (c.to), 62); // 63 frames: 0.984 s
    EXPECT_EQ (scene.shownText, c.text);
    // Frames 64 and 65 reach 1.0 s and 1.016 s. The name must be gone by the second of them.
    run (scene, channelInput (c.to), 2);
    EXPECT_EQ (scene.shownText, "+0.0 dB");
}

// The Heavy switch sprays twice as many particles as Clean (28 against 14), shakes by 9 px and
// draws a larger burst. Both bursts share x = 1242 but sit at different heights.
INSTANTIATE_TEST_SUITE_P (Channels, ComicSceneSwitch,
                          ::testing::Values (SwitchCase { "ToHeavy", 1, 28, 9.0f, 150.0f, { 1242.0f, 438.0f }, "HEAVY!" },
                                             SwitchCase { "ToClean", 0, 14, 0.0f, 96.0f, { 1242.0f, 326.5f }, "CLEAN" }),
                          [] (const auto& testCase)
                          { return std::string (testCase.param.name); });

TEST (ComicSceneSwitchDraws, SpikesThenFiveNumbersPerParticleInOrder)
{
    for (int to : { 0, 1 })
    {
        SCOPED_TRACE (to);
        ComicScene scene (kSeed);
        step (scene, channelInput (1 - to));
        quieten (scene);
        // Reseeding after the quiet first frame lets a replica started from 99 follow every draw
        // of the switch frame.
        scene.random.setSeed (99);
        step (scene, channelInput (to));

        juce::Random replica (99);
        // The spikes are drawn first, one number each, before any particle.
        for (float spike : scene.spikes)
            EXPECT_EQ (spike, 0.62f + 0.5f * replica.nextFloat());

        // Clean sprays half the particles at 0.7 of Heavy's force, which scales both the speed and
        // the upward lift.
        const float force = to == 1 ? 1.0f : 0.7f;
        ASSERT_EQ (scene.particles.size(), to == 1 ? 28u : 14u);
        for (const auto& p : scene.particles)
        {
            // There are five draws per particle, in this order: angle, speed, distance from the
            // centre, radius and life.
            const float a = juce::MathConstants<float>::twoPi * replica.nextFloat();
            const float speed = (280.0f + 720.0f * replica.nextFloat()) * force;
            const float d = 30.0f + 40.0f * replica.nextFloat();
            const float radius = 3.5f + 8.0f * replica.nextFloat();
            const float life = 0.5f + 0.55f * replica.nextFloat();
            // A flattened ring thrown upward, already moved by one frame.
            EXPECT_NEAR (p.velX, speed * std::cos (a), 1e-3f);
            // The ring's vertical velocity is flattened to 0.75 and lifted by 260 * force px/s.
            // Then one frame of gravity at 1800 px/s² adds 28.125 px/s.
            EXPECT_NEAR (p.velY, 0.75f * speed * std::sin (a) - 260.0f * force + 1800.0f * kDt, 1e-3f);
            // The position moves with the already-updated velocity, so the update is
            // semi-implicit.
            EXPECT_NEAR (p.posX, scene.burstX + d * std::cos (a) + p.velX * kDt, 1e-3f);
            // The starting ring is flattened to 0.6 vertically, while the velocity ring is
            // flattened to 0.75.
            EXPECT_NEAR (p.posY, scene.burstY + 0.6f * d * std::sin (a) + p.velY * kDt, 1e-3f);
            EXPECT_EQ (p.radius, radius);
            EXPECT_EQ (p.life, life);
        }
        if (to == 1) // then the first shake offsets, x first
        {
            EXPECT_EQ (scene.shakeX, (2.0f * replica.nextFloat() - 1.0f) * scene.shakeAmp);
            EXPECT_EQ (scene.shakeY, (2.0f * replica.nextFloat() - 1.0f) * scene.shakeAmp);
        }
        // Equal seeds here mean the scene drew exactly the numbers replayed above: spikes,
        // particles and, for Heavy only, the two shake offsets.
        EXPECT_EQ (scene.random.getSeed(), replica.getSeed()) << "the switch frame draws nothing else";
    }
}

struct ReadoutCase
{
    const char* name;
    // The knob whose value changes: 0 is Drive, 1 is Tone and 2 is Output.
    int knob;
    float value;
    const char* text;
};

static void PrintTo (const ReadoutCase& c, std::ostream* os) { *os << c.name; }

class ComicSceneReadout : public ::testing::TestWithParam<ReadoutCase>
{
};

TEST_P (ComicSceneReadout, KnobChangeShowsItsValueForOnePointThreeSeconds)
{
    const auto& c = GetParam();
    ComicScene scene (kSeed);
    // The scene starts on Heavy, so the next frame is also a switch to Clean and would show
    // "CLEAN" if the knob did not win.
    step (scene, channelInput (1));
    quieten (scene);

    // Together with a channel change the knob's text wins.
    SceneInput in = channelInput (0);
    // knobValue is indexed by knob, the same way as changedKnob.
    in.knobValue[(size_t)c.knob] = c.value;
    in.changedKnob = c.knob;
    step (scene, in);
    EXPECT_EQ (scene.shownText, c.text);

    // -1 means no knob changed this frame, so the hold timer runs down.
    in.changedKnob = -1;
    // The output value changes so that the readout's return is visible and cannot be confused with
    // the knob's text.
    in.knobValue[2] = -20.0f;
    run (scene, in, 82); // 83 frames: 1.297 s
    EXPECT_EQ (scene.shownText, c.text);
    // The 84th frame is at 1.3125 s, past the 1.3 s hold, so the readout shows the output level
    // again.
    run (scene, in, 1);
    EXPECT_EQ (scene.shownText, "-20.0 dB");
}

// The value is shown with one decimal even when whole ("DRIVE 10.0"). The Output knob shows in the
// dB form, not with a knob name, and -6.26 rounds to -6.3.
INSTANTIATE_TEST_SUITE_P (Knobs, ComicSceneReadout,
                          ::testing::Values (ReadoutCase { "Drive", 0, 7.3f, "DRIVE 7.3" },
                                             ReadoutCase { "DriveWhole", 0, 10.0f, "DRIVE 10.0" },
                                             ReadoutCase { "Tone", 1, 2.0f, "TONE 2.0" },
                                             ReadoutCase { "Output", 2, -6.26f, "-6.3 dB" }),
                          [] (const auto& testCase)
                          { return std::string (testCase.param.name); });

TEST (ComicSceneReadoutHold, HeldKnobKeepsTheTextUpUntilHalfASecondAfterRelease)
{
    ComicScene scene (kSeed);
    step (scene, channelInput (1));
    quieten (scene);

    SceneInput in = channelInput (1);
    in.knobValue[0] = 3.0f;
    in.changedKnob = 0;
    // draggedKnob marks the knob as held; the readout's hold does not run down while it is set.
    in.draggedKnob = 0;
    step (scene, in);
    in.changedKnob = -1;
    // Three seconds held, well past the 1.3 s that an unheld change lasts.
    run (scene, in, 64 * 3);
    EXPECT_EQ (scene.shownText, "DRIVE 3.0");

    // Release: from here a half-second hold starts.
    in.draggedKnob = -1;
    run (scene, in, 30); // 0.47 s
    EXPECT_EQ (scene.shownText, "DRIVE 3.0");
    // After 32 frames, 0.5 s has passed since release and the output level is back.
    run (scene, in, 2);
    EXPECT_EQ (scene.shownText, "+0.0 dB");
}

TEST (ComicSceneReadoutHold, FormatVolumeText)
{
    const struct
    {
        float db;
        const char* text;
    } cases[] {
        { -60.0f, "-INF dB" },
        { -59.9f, "-INF dB" },
        { -59.89f, "-59.9 dB" },
        { -0.04f, "+0.0 dB" },
        { 0.04f, "+0.0 dB" },
        { 12.0f, "+12.0 dB" },
        { -12.36f, "-12.4 dB" },
        { 3.14f, "+3.1 dB" },
    };
    ComicScene scene (kSeed);
    for (const auto& c : cases)
    {
        SceneInput in;
        in.knobValue[2] = c.db;
        // Only knobValue[2] is set, so the text depends on the output value alone.
        EXPECT_EQ (scene.formatVolumeText (in), c.text) << c.db;
    }
}

// ---------------------------------------------------------------------------------
// Meter and transients
// ---------------------------------------------------------------------------------

TEST (ComicSceneMeter, LevelMapsToBarsBetweenMinus54And0Db)
{
    const struct
    {
        // Bars are 12 * (dB + 54) / 54, clamped to [0, 12]. For example, -27 dB gives 6 and -9 dB
        // gives 45 / 54 * 12 = 10. Levels at or below -54 dB give 0, and levels at or above 0 dB
        // give 12.
        float db, bars;
    } cases[] { { -100.0f, 0.0f }, { -54.0f, 0.0f }, { -27.0f, 6.0f }, { -9.0f, 10.0f }, { 0.0f, 12.0f }, { 6.0f, 12.0f } };
    for (const auto& c : cases)
    {
        ComicScene scene (kSeed);
        SceneInput in;
        in.levelDb = c.db;
        // Two seconds at a constant level lets both the bars and the peak settle.
        run (scene, in, 128);
        EXPECT_NEAR (scene.meterBars, c.bars, 1e-4f) << c.db;
        EXPECT_NEAR (scene.meterPeak, c.bars, 1e-4f) << c.db;
    }
}

TEST (ComicSceneMeter, BarsFallAtSevenPerSecondAndThePeakHoldsThenFallsAtFive)
{
    ComicScene scene (kSeed);
    SceneInput in;
    in.levelDb = 0.0f;
    run (scene, in, 128);
    ASSERT_NEAR (scene.meterBars, 12.0f, 1e-4f);

    // Silence, so the bars fall and the peak is left above them.
    in.levelDb = -100.0f;
    float peakStartedFalling = -1.0f;
    for (int frame = 1; frame <= 64 * 4; ++frame)
    {
        const float before = scene.meterPeak;
        step (scene, in);
        const float t = (float)frame * kDt;
        // The bars fall linearly at 7 bars a second and are empty after 12 / 7, about 1.71 s.
        EXPECT_NEAR (scene.meterBars, std::max (0.0f, 12.0f - 7.0f * t), 1e-3f) << t;
        EXPECT_GE (scene.meterPeak, scene.meterBars) << t;
        // This records the first frame in which the peak drops below its held value.
        if (scene.meterPeak < before && peakStartedFalling < 0.0f)
            peakStartedFalling = t;
        // While the peak is still above the bars it falls at exactly 5 per second, that is 5/64
        // per frame.
        if (peakStartedFalling >= 0.0f && scene.meterPeak > scene.meterBars)
        {
            EXPECT_NEAR (before - scene.meterPeak, 5.0f * kDt, 1e-4f) << t;
        }
    }
    // The peak holds for 0.8 s before falling. It then reaches 0 at 0.8 + 12 / 5 = 3.2 s, inside
    // the 4 s run.
    EXPECT_GE (peakStartedFalling, 0.8f);
    EXPECT_LE (peakStartedFalling, 0.8f + kDt);
    // Both values end at exactly 0, not at a small remainder.
    EXPECT_EQ (scene.meterPeak, 0.0f);
    EXPECT_EQ (scene.meterBars, 0.0f);
}

TEST (ComicSceneMeter, PeakNeverDropsBelowRisingBars)
{
    ComicScene scene (kSeed);
    SceneInput in;
    // Rising and falling steps of different sizes, 50 frames each, check the peak rule both while
    // the bars climb and while they drop.
    const float levels[] { 0.0f, -100.0f, -20.0f, -40.0f, -5.0f, -60.0f };
    for (float level : levels)
    {
        in.levelDb = level;
        for (int i = 0; i < 50; ++i)
        {
            step (scene, in);
            ASSERT_GE (scene.meterPeak, scene.meterBars);
        }
    }
}

TEST (ComicSceneMeter, MeterRepaintCoversTheGlowAndIsMarkedOnlyWhenItChanges)
{
    // The meter repaint area covers the bars and their glow ellipse with one pixel to spare.
    const auto area = krl::ui::meterRepaintArea();
    EXPECT_TRUE (area.contains (krl::ui::meterArea));
    EXPECT_TRUE (area.contains (krl::ui::meterGlowEllipse.expanded (1.0f)));

    ComicScene scene (kSeed);
    SceneInput in;
    in.levelDb = -10.0f;
    step (scene, in);
    quieten (scene);
    // On the second frame the bars are still rising toward -10 dB, so the whole meter area is
    // marked.
    const auto rising = step (scene, in);
    EXPECT_TRUE (rising.containsRectangle (area));

    run (scene, in, 200); // settled
    const auto still = step (scene, in);
    // Once the bars and peak are still, the meter marks nothing. In the quiet test, the only mark
    // left is the active panel.
    EXPECT_FALSE (still.intersectsRectangle (krl::ui::meterArea));
}

struct TransientCase
{
    const char* name;
    float fromDb, toDb;
    int channel;
    float kick; // the eyes' jitter velocity after the kick frame, 0 for none
};

static void PrintTo (const TransientCase& c, std::ostream* os) { *os << c.name; }

class ComicSceneTransient : public ::testing::TestWithParam<TransientCase>
{
};

TEST_P (ComicSceneTransient, KicksTheEyesOnlyOnALoudAttack)
{
    // Each case settles both level followers on fromDb, then jumps to toDb for one frame and
    // measures the eyes' kick.
    const auto& c = GetParam();
    ComicScene scene (kSeed);
    SceneInput in = channelInput (c.channel);
    in.levelDb = c.fromDb;
    step (scene, in);
    quieten (scene);
    run (scene, in, 200); // both followers settled on the first level
    for (auto& e : scene.eyes)
        e.jitX = e.jitY = e.jitVx = e.jitVy = 0.0f; // the settling may have kicked them
    // Setting both followers equal makes the gap on the kick frame depend only on the step size.
    scene.fastDb = scene.slowDb = c.fromDb; // settled exactly

    // pupilBias before the kick, used to show that a kick lowers it beyond its usual decay.
    const float biasBefore = scene.pupilBias;
    in.levelDb = c.toDb;
    step (scene, in);
    for (const auto& e : scene.eyes)
    {
        // One jitter step has already damped the kick: v (1 - 22 dt).
        const float speed = std::hypot (e.jitVx, e.jitVy) / (1.0f - 22.0f * kDt);
        EXPECT_NEAR (speed, c.kick, 1e-2f);
    }
    if (c.kick > 0.0f)
    {
        // Without a kick, the bias only decays by exp(-5 dt) per frame. A kick lowers it by more
        // than 0.04 below that.
        EXPECT_LT (scene.pupilBias, biasBefore * std::exp (-5.0f * kDt) - 0.04f);
    }
}

// A Heavy kick is 260 px/s and a Clean kick is 110 px/s. No kick happens for an attack ending at
// -43 dB or below, for a 5 dB step, or for a one-frame gap of exactly 6 dB. Since a 12 dB step
// gives a 6 dB gap, the 12.5 dB step gives 6.25 dB and kicks.
INSTANTIATE_TEST_SUITE_P (
    Attacks, ComicSceneTransient,
    ::testing::Values (TransientCase { "LoudAttackOnHeavy", -100.0f, -30.0f, 1, 260.0f },
                       TransientCase { "LoudAttackOnClean", -100.0f, -30.0f, 0, 110.0f },
                       TransientCase { "AttackBelowMinus42", -100.0f, -43.0f, 1, 0.0f },
                       TransientCase { "StepOfFiveDb", -40.0f, -35.0f, 1, 0.0f },
                       TransientCase { "StepOfTwentyDb", -40.0f, -20.0f, 0, 110.0f },
                       // One frame of a 12 dB step opens a gap of exactly 6 dB, which is not enough.
                       TransientCase { "GapOfExactlySixDb", -40.0f, -28.0f, 1, 0.0f },
                       TransientCase { "GapOfSixAndAQuarterDb", -40.0f, -27.5f, 1, 260.0f }),
    [] (const auto& testCase)
    { return std::string (testCase.param.name); });

TEST (ComicSceneTransientCooldown, AtMostOneKickPerFourteenHundredthsOfASecond)
{
    ComicScene scene (kSeed);
    SceneInput in;
    step (scene, in);
    quieten (scene);
    // Seconds at which a kick happened.
    std::vector<float> kicks;
    for (int frame = 0; frame < 64 * 3; ++frame)
    {
        in.levelDb = (frame % 2 == 0) ? -10.0f : -80.0f; // an attack every other frame
        step (scene, in);
        // The cooldown is set to exactly 0.14 on a kick frame and only counts down after that, so
        // equality finds the kick frames.
        if (scene.transientCooldown == 0.14f)
            kicks.push_back ((float)frame * kDt);
    }
    // More than five kicks in 3 s shows that the alternating level keeps triggering them.
    ASSERT_GT (kicks.size(), 5u);
    // Consecutive kicks are never closer than 0.14 s, which at 64 frames a second is at least nine
    // frames.
    for (size_t i = 1; i < kicks.size(); ++i)
        EXPECT_GE (kicks[i] - kicks[i - 1], 0.14f - 1e-4f);
}

// ---------------------------------------------------------------------------------
// Where the eyes look, and the blink
// ---------------------------------------------------------------------------------

struct LookCase
{
    const char* name;
    bool afterHeavySwitch;
    int draggedKnob;
    // mouseOver means the mouse is inside the picture. mouseMoving makes the x position alternate
    // every frame.
    bool mouseOver, mouseMoving;
    juce::Point<float> expected;
};

static void PrintTo (const LookCase& c, std::ostream* os) { *os << c.name; }

class ComicSceneLook : public ::testing::TestWithParam<LookCase>
{
};

TEST_P (ComicSceneLook, FirstMatchingTargetWins)
{
    const auto& c = GetParam();
    ComicScene scene (kSeed);
    // In the Heavy case the scene starts on Clean, so the loop's first frame, on channel 1, is a
    // switch to Heavy. Otherwise it is already on Heavy and nothing switches.
    step (scene, channelInput (c.afterHeavySwitch ? 0 : 1));
    quieten (scene);
    // The idle target is set by hand. With stare off, it is the target that applies when nothing
    // else does.
    scene.lookX = 100.0f; // the idle target
    scene.lookY = 950.0f;
    scene.stare = false;

    SceneInput in = channelInput (1);
    in.draggedKnob = c.draggedKnob;
    in.mouseOver = c.mouseOver;
    in.mouseX = 300.0f;
    in.mouseY = 900.0f;
    const int frames = c.afterHeavySwitch ? 40 : 64 * 3; // a Heavy look lasts 0.75 s
    for (int i = 0; i < frames; ++i)
    {
        if (c.mouseMoving)
            in.mouseX = (i % 2 == 0) ? 300.0f : 300.6f;
        step (scene, in);
    }

    for (int eye : { 0, 1 })
    {
        const auto& l = krl::ui::eyeLayout[(size_t)eye];
        const auto& e = scene.eyes[(size_t)eye];
        EXPECT_GT (dot (pupilDirection (scene, eye), directionFromEye (eye, c.expected)), 0.9999f) << eye;
        // The pupil goes as far as the free room allows, less for nearer targets.
        const float d = c.expected.getDistanceFrom ({ l.centreX, l.centreY });
        // The free room is the eye radius less the scaled pupil and a 7-pixel margin, scaled by d
        // / (d + 110). A target 110 px away gets half the room, and a target 330 px away gets
        // three quarters.
        const float reach = (l.eyeRadius - e.pupilScale * l.pupilRadius - 7.0f) * d / (d + 110.0f);
        EXPECT_NEAR (std::hypot (e.offX, e.offY), reach, 0.25f) << eye; // the pupils still narrow a little
    }
}

// This follows the priority order: the Heavy switch's look point, then a held knob, then a moving
// mouse over the picture, then the idle target. The idle target also applies when the mouse has
// been still for the whole three seconds, or when it is outside the picture.
INSTANTIATE_TEST_SUITE_P (
    Priority, ComicSceneLook,
    ::testing::Values (LookCase { "HeavyLookBeatsAll", true, 1, true, true, krl::ui::heavyLookPoint },
                       LookCase { "HeldKnobBeatsMouse", false, 2, true, true, { 870.0f, 683.0f } },
                       LookCase { "MovingMouse", false, -1, true, true, { 300.0f, 900.0f } },
                       LookCase { "MouseStillTooLong", false, -1, true, false, { 100.0f, 950.0f } },
                       LookCase { "MouseOutside", false, -1, false, true, { 100.0f, 950.0f } }),
    [] (const auto& testCase)
    { return std::string (testCase.param.name); });

TEST (ComicSceneLookHeavy, HeavyLookLastsThreeQuartersOfASecond)
{
    ComicScene scene (kSeed);
    // The scene starts on Clean, so the first moved frame switches to Heavy and starts the look.
    step (scene, channelInput (0));
    quieten (scene);
    SceneInput in = channelInput (1);
    in.mouseOver = true;
    in.mouseY = 900.0f;
    auto moveMouse = [&] (int frames)
    {
        for (int i = 0; i < frames; ++i)
        {
            in.mouseX = (i % 2 == 0) ? 300.0f : 300.6f;
            step (scene, in);
        }
    };
    // 47 frames are 0.734 s, still inside the 0.75 s look.
    moveMouse (47); // 0.734 s after the switch
    for (int eye : { 0, 1 })
        EXPECT_GT (dot (pupilDirection (scene, eye), directionFromEye (eye, krl::ui::heavyLookPoint)), 0.999f);
    moveMouse (24); // 0.75 s reached in the first of these frames
    for (int eye : { 0, 1 })
        EXPECT_GT (dot (pupilDirection (scene, eye), directionFromEye (eye, { 300.0f, 900.0f })), 0.999f);
}

TEST (ComicSceneLookIdle, EachIdleChoiceTakesItsDrawsInOrder)
{
    // Find seeds whose first draw lands in each band of the choice, then replay them.
    const float bands[] { 0.1f, 0.4f, 0.6f, 0.75f, 0.9f };
    for (float band : bands)
    {
        juce::int64 seed = 1;
        // A linear search for a seed whose first nextFloat falls in the probe's band. This lets
        // each branch run on a real generator instead of a forced value.
        for (;; ++seed)
        {
            const float u = juce::Random (seed).nextFloat();
            const float lo = band < 0.35f ? 0.0f : band < 0.52f ? 0.35f
                                               : band < 0.68f   ? 0.52f
                                               : band < 0.85f   ? 0.68f
                                                                : 0.85f;
            const float hi = band < 0.35f ? 0.35f : band < 0.52f ? 0.52f
                                                : band < 0.68f   ? 0.68f
                                                : band < 0.85f   ? 0.85f
                                                                 : 1.0f;
            if (u >= lo && u < hi)
                break;
        }
        SCOPED_TRACE (band);

        ComicScene scene (kSeed);
        step (scene, SceneInput {});
        quieten (scene);
        // A zero timer forces a new idle choice on the next frame. Setting stare first shows that
        // the first band clears it.
        scene.idleTimer = 0.0f;
        scene.stare = true;
        // Reseeding just before the choice makes the choice's draws the only ones replayed below.
        scene.random.setSeed (seed);
        step (scene, SceneInput {});

        juce::Random replica (seed);
        const float u1 = replica.nextFloat();
        // This band looks at x = 1455.5, with y drawn in [111, 191), and turns staring off.
        if (u1 < 0.35f)
        {
            EXPECT_EQ (scene.lookX, 1455.5f);
            EXPECT_EQ (scene.lookY, 80.0f * replica.nextFloat() + 151.0f - 40.0f);
            EXPECT_FALSE (scene.stare);
        }
        else if (u1 < 0.52f)
        {
            // This band uses a fixed point and draws nothing more before the timer.
            EXPECT_EQ (juce::Point<float> (scene.lookX, scene.lookY), juce::Point<float> (1240.0f, 690.0f));
        }
        else if (u1 < 0.68f)
        {
            // This band looks at one of the three knob centres, picked with nextInt (3).
            const auto& k = krl::ui::knobLayout[(size_t)replica.nextInt (3)];
            EXPECT_EQ (juce::Point<float> (scene.lookX, scene.lookY), juce::Point<float> (k.centreX, k.centreY));
        }
        else if (u1 < 0.85f)
        {
            // This band stares. No target draw follows, so the next draw is the timer.
            EXPECT_TRUE (scene.stare);
        }
        else
        {
            // This band looks at a random point of the 1536 x 1024 picture, x first and then y.
            const float x = 1536.0f * replica.nextFloat();
            EXPECT_EQ (scene.lookX, x);
            EXPECT_EQ (scene.lookY, 1024.0f * replica.nextFloat());
        }
        // Every choice ends by drawing its timer as 0.6 + 2.4u.
        EXPECT_EQ (scene.idleTimer, 0.6f + 2.4f * replica.nextFloat());
        // Matching seeds show that the choice drew nothing beyond what was replayed.
        EXPECT_EQ (scene.random.getSeed(), replica.getSeed());
    }
}

TEST (ComicSceneBlink, FirstBlinkAfterTwoSecondsLastsAFifthOfASecond)
{
    ComicScene scene (kSeed);
    SceneInput in;
    step (scene, in); // 1 frame
    // Drips and the idle choice are held off, but the blink timer is left alone so the natural
    // first blink happens.
    for (auto& d : scene.drips)
        d.wait = 1000.0f;
    scene.idleTimer = 1000.0f;

    int firstBlinkFrame = -1, blinkFrames = 0;
    // Frames are numbered from 2 because one frame has already run.
    for (int frame = 2; frame <= 64 * 3; ++frame)
    {
        const float phaseBefore = scene.blinkPhase;
        const auto dirty = step (scene, in);
        // A frame counts as blinking if the phase was running before it or is running after it.
        // That includes both the starting frame and the ending frame.
        if (phaseBefore >= 0.0f || scene.blinkPhase >= 0.0f)
        {
            if (firstBlinkFrame < 0)
                firstBlinkFrame = frame;
            ++blinkFrames;
            // Blinking frames repaint both eyes.
            EXPECT_TRUE (dirty.containsRectangle (krl::ui::eyeBox (0)));
            EXPECT_TRUE (dirty.containsRectangle (krl::ui::eyeBox (1)));
        }
        if (phaseBefore >= 0.0f && scene.blinkPhase < 0.0f)
            break;
    }
    // The first blink starts on the 128th frame, at 2.0 s.
    EXPECT_EQ (firstBlinkFrame, 128); // 2 s
    // 0.2 s is 12.8 frames; with the frame that ends it, the blink touches 13 frames.
    EXPECT_EQ (blinkFrames, 13);      // 0.2 s at 64 frames a second
    // A finished blink draws its next wait as 1.8 + 4.5u, in [1.8, 6.3).
    EXPECT_GE (scene.blinkTimer, 1.8f);
    EXPECT_LT (scene.blinkTimer, 6.3f);
}

TEST (ComicSceneBlink, EndingDrawsTheWaitThenTheDoubling)
{
    ComicScene scene (kSeed);
    SceneInput in;
    step (scene, in);
    quieten (scene);
    // At 0.99 the phase passes its end on the next frame, so that frame ends the blink.
    scene.blinkPhase = 0.99f;
    scene.random.setSeed (77);
    step (scene, in);

    juce::Random replica (77);
    EXPECT_EQ (scene.blinkPhase, -1.0f);
    EXPECT_EQ (scene.blinkTimer, 1.8f + 4.5f * replica.nextFloat());
    // After the wait, one more draw decides a double blink, with a 20% chance.
    EXPECT_EQ (scene.doubleBlinkPending, replica.nextFloat() < 0.2f);
    EXPECT_EQ (scene.random.getSeed(), replica.getSeed());
}

TEST (ComicSceneBlink, DoubleBlinkFollowsSeventyMillisecondsLater)
{
    ComicScene scene (kSeed);
    SceneInput in;
    step (scene, in);
    quieten (scene);
    // Mid-blink with a double blink pending, so its ending uses the pending double instead of the
    // random draws.
    scene.blinkPhase = 0.5f;
    scene.doubleBlinkPending = true;
    int frames = 0;
    while (scene.blinkPhase >= 0.0f)
    {
        step (scene, in);
        // This guards against a blink that never ends.
        ASSERT_LT (++frames, 100);
    }
    EXPECT_FALSE (scene.doubleBlinkPending);
    // The pending double is used up, and the next blink is scheduled 0.07 s away instead of after
    // a random wait.
    EXPECT_NEAR (scene.blinkTimer, 0.07f, 1e-6f);
    // 0.07 s is 4.48 frames: the fifth frame starts the second blink.
    run (scene, in, 4);
    EXPECT_LT (scene.blinkPhase, 0.0f);
    step (scene, in);
    EXPECT_GE (scene.blinkPhase, 0.0f);
}

// ---------------------------------------------------------------------------------
// Drips, drops, splashes and droplets
// ---------------------------------------------------------------------------------

TEST (ComicSceneDrips, ScaledTimeRunsFasterWithLevelAndOnHeavy)
{
    const struct
    {
        int channel;
        float levelDb, factor;
    } cases[] { { 0, -100.0f, 1.0f }, { 1, -100.0f, 1.35f }, { 0, 0.0f, 3.2f }, { 1, -27.0f, 2.1f * 1.35f } };
    for (const auto& c : cases)
    {
        ComicScene scene (kSeed);
        SceneInput in = channelInput (c.channel);
        in.levelDb = c.levelDb;
        step (scene, in);
        quieten (scene);
        // Any drip serves; index 3 is set growing by hand so the test needs no start draw.
        auto& drip = scene.drips[3];
        drip.growing = true;
        drip.growth = 0.2f;
        step (scene, in);
        // Growth advances by the scaled time over 1.7. At a factor of 1, a drip grows from 0 to 1
        // in 1.7 s.
        EXPECT_NEAR (drip.growth - 0.2f, c.factor * kDt / 1.7f, 1e-6f) << c.channel << " " << c.levelDb;
    }
}

TEST (ComicSceneDrips, DripGrowsThenLetsGoOfADropAndWaits)
{
    ComicScene scene (kSeed);
    SceneInput in = channelInput (0);
    step (scene, in);
    quieten (scene);
    auto& drip = scene.drips[2];
    // A wait this short runs out on the next frame.
    drip.wait = 0.001f;

    step (scene, in); // starts growing, grows from the next frame on
    ASSERT_TRUE (drip.growing);
    EXPECT_EQ (drip.growth, 0.0f);
    // The start draws the size as 6 + 4u, so it lies in [6, 10).
    EXPECT_GE (drip.dripSize, 6.0f);
    EXPECT_LT (drip.dripSize, 10.0f);

    int frames = 0;
    while (drip.growing)
    {
        const auto dirty = step (scene, in);
        // Every frame of growth marks the drip's box at its anchor, which holds the whole drip at
        // any growth.
        EXPECT_TRUE (dirty.containsRectangle (krl::ui::dripBox (drip.posX, drip.posY)));
        if (drip.growing)
        {
            // Nothing falls while the drip is growing; the drop appears only on the release frame.
            EXPECT_TRUE (scene.particles.empty());
        }
        ASSERT_LT (++frames, 200);
    }
    // 1.7 * 64 = 108.8, so growth reaches 1 on the 109th frame.
    EXPECT_EQ (frames, 109); // 1.7 s at 64 frames a second

    ASSERT_EQ (scene.particles.size(), 1u);
    const auto& drop = scene.particles[0];
    EXPECT_TRUE (drop.isDrop);
    EXPECT_FALSE (drop.isClean);
    // The drop keeps the bulb's size.
    EXPECT_NEAR (drop.radius, drip.dripSize, 1e-5f);
    // A drop lives up to 4 s.
    EXPECT_EQ (drop.life, 4.0f);
    EXPECT_EQ (drop.age, kDt);
    // Released at the bulb centre with 60 px/s downward, moved once in the same frame.
    const float velY = 60.0f + 1800.0f * kDt;
    EXPECT_EQ (drop.velY, velY);
    EXPECT_EQ (drop.posX, drip.posX);
    // The bulb centre is 14 + dripSize below the anchor, the same place makeDropPath gives.
    EXPECT_NEAR (drop.posY, drip.posY + 14.0f + drip.dripSize + velY * kDt, 1e-4f);
    // The landing floor is drawn 45 to 140 px below the anchor.
    EXPECT_GE (drop.floorY, drip.posY + 45.0f);
    EXPECT_LT (drop.floorY, drip.posY + 140.0f);
    EXPECT_FALSE (drip.growing);
    EXPECT_EQ (drip.growth, 0.0f);
    // After release the drip draws a new wait in [2, 9).
    EXPECT_GE (drip.wait, 2.0f);
    EXPECT_LT (drip.wait, 9.0f);
}

TEST (ComicSceneDrips, StartDrawsTheSizeAndReleaseDrawsTheFloorThenTheWait)
{
    ComicScene scene (kSeed);
    SceneInput in = channelInput (0);
    step (scene, in);
    quieten (scene);
    auto& drip = scene.drips[5];

    drip.wait = 0.001f;
    scene.random.setSeed (31);
    step (scene, in);
    juce::Random replica (31);
    // Starting a drip draws exactly one number: the size.
    EXPECT_EQ (drip.dripSize, 6.0f + 4.0f * replica.nextFloat());
    EXPECT_EQ (scene.random.getSeed(), replica.getSeed());

    // Growth this close to 1 releases on the next frame.
    drip.growth = 0.999f;
    scene.random.setSeed (32);
    step (scene, in);
    replica.setSeed (32);
    ASSERT_EQ (scene.particles.size(), 1u);
    // Release draws the floor first and then the next wait, and nothing else.
    EXPECT_EQ (scene.particles[0].floorY, 95.0f * replica.nextFloat() + (drip.posY + 45.0f));
    EXPECT_EQ (drip.wait, 2.0f + 7.0f * replica.nextFloat());
    EXPECT_EQ (scene.random.getSeed(), replica.getSeed());
}

TEST (ComicSceneDrips, LandingMakesOneSplashAndThreeDropletsInTheSameFrame)
{
    ComicScene scene (kSeed);
    SceneInput in;
    step (scene, in);
    quieten (scene);

    // A drop placed by hand 40 px above its floor and falling at 60 px/s.
    Particle drop;
    drop.posX = 500.0f;
    drop.posY = 600.0f;
    drop.velY = 60.0f;
    drop.radius = 8.0f;
    drop.life = 4.0f;
    drop.floorY = 640.0f;
    drop.isDrop = true;
    scene.particles.push_back (drop);

    int frames = 0;
    juce::RectangleList<float> dirty;
    while (scene.splashes.empty())
    {
        // Until it lands, the drop is the only particle.
        ASSERT_EQ (scene.particles.size(), 1u);
        dirty = step (scene, in);
        ASSERT_LT (++frames, 64);
    }
    ASSERT_EQ (scene.splashes.size(), 1u);
    const auto& splash = scene.splashes[0];
    // The splash sits at the drop's x on its floor line, not at the point the drop reached in that
    // frame.
    EXPECT_EQ (juce::Point<float> (splash.posX, splash.posY), juce::Point<float> (500.0f, 640.0f));
    // The splash radius is the drop's radius.
    EXPECT_EQ (splash.radius, 8.0f);
    // A splash lives 0.5 s.
    EXPECT_EQ (splash.life, 0.5f);
    EXPECT_EQ (splash.age, kDt); // ages in the frame that made it

    ASSERT_EQ (scene.particles.size(), 3u); // the drop is gone
    for (const auto& p : scene.particles)
    {
        EXPECT_FALSE (p.isDrop);
        EXPECT_EQ (juce::Point<float> (p.posX, p.posY), juce::Point<float> (500.0f, 640.0f)); // not moved yet
        EXPECT_EQ (p.age, 0.0f);
        // Droplet velocities lie in [-220, 220) px/s across and between 110 and 280 px/s upward.
        EXPECT_GE (p.velX, -220.0f);
        EXPECT_LT (p.velX, 220.0f);
        EXPECT_LE (p.velY, -110.0f);
        EXPECT_GT (p.velY, -280.0f);
        // Radius is 0.25 to 0.4 of the drop's 8 px, which is [2, 3.2). Life is [0.3, 0.45) s.
        EXPECT_GE (p.radius, 2.0f);
        EXPECT_LT (p.radius, 3.2f);
        EXPECT_GE (p.life, 0.3f);
        EXPECT_LT (p.life, 0.45f);
        // A floor this far down lies well past the removal line at 1064, so droplets end by
        // leaving the picture or by age, never by landing.
        EXPECT_GT (p.floorY, 1e8f);
        // Not moved yet, but already painted: the splash's box covers them.
        EXPECT_TRUE (dirty.containsRectangle (krl::ui::particleBox (p.posX, p.posY, p.velX, p.velY, p.radius)));
    }

    run (scene, in, 32); // 0.5 s: splash and droplets are gone
    EXPECT_TRUE (scene.splashes.empty());
    EXPECT_TRUE (scene.particles.empty());
}

TEST (ComicSceneDrips, LandingDrawsFourNumbersPerDropletInOrder)
{
    ComicScene scene (kSeed);
    SceneInput in;
    step (scene, in);
    quieten (scene);
    Particle drop;
    drop.posX = 400.0f;
    // One pixel above its floor at 600 px/s, the drop lands on the first frame.
    drop.posY = 699.0f;
    drop.velY = 600.0f;
    drop.radius = 10.0f;
    drop.life = 4.0f;
    drop.floorY = 700.0f;
    drop.isDrop = true;
    scene.particles.push_back (drop);
    // Reseeding here makes the landing's draws the only ones replayed.
    scene.random.setSeed (5);
    step (scene, in);

    juce::Random replica (5);
    ASSERT_EQ (scene.particles.size(), 3u);
    for (const auto& p : scene.particles)
    {
        // Four draws per droplet in this order: sideways speed, upward speed, radius as a fraction
        // of the drop's 10 px (so 2.5 to 4 px), then life.
        EXPECT_EQ (p.velX, (2.0f * replica.nextFloat() - 1.0f) * 220.0f);
        EXPECT_EQ (p.velY, -(110.0f + 170.0f * replica.nextFloat()));
        EXPECT_EQ (p.radius, (0.25f + 0.15f * replica.nextFloat()) * 10.0f);
        EXPECT_EQ (p.life, 0.3f + 0.15f * replica.nextFloat());
    }
}

TEST (ComicSceneParticles, RemovedBelowThePictureOrAtTheEndOfTheirLife)
{
    ComicScene scene (kSeed);
    SceneInput in;
    step (scene, in);
    quieten (scene);
    auto make = [] (float y, float velY, float age, float life)
    {
        Particle p;
        p.posX = 100.0f;
        p.posY = y;
        p.velY = velY;
        p.radius = 4.0f;
        p.age = age;
        p.life = life;
        return p;
    };
    scene.particles = { make (1060.0f, 600.0f, 0.0f, 1.0f), // falls past 1064
                        make (500.0f, 0.0f, 0.0f, 1.0f),    // stays
                        make (500.0f, 0.0f, 0.99f, 1.0f),   // reaches its life
                        make (1063.0f, 0.0f, 0.0f, 1.0f) }; // stays (1063 + 28 / 64 < 1064)
    // The scene reserves maxParticles before any frame runs; reserving here gives the replaced
    // list the same room.
    scene.particles.reserve (ComicScene::maxParticles);
    step (scene, in);
    // The two survivors keep their order: removal does not reorder the list.
    ASSERT_EQ (scene.particles.size(), 2u);
    // One frame of gravity from rest moves it 1800 / 64 / 64, about 0.44 px.
    EXPECT_NEAR (scene.particles[0].posY, 500.0f + 1800.0f * kDt * kDt, 1e-4f);
    EXPECT_LT (scene.particles[1].posY, 1064.0f);
    EXPECT_GT (scene.particles[1].posY, 1063.0f);
}

TEST (ComicSceneParticles, CountStaysCappedWithoutReallocatingWhenTheModeFlipsEveryFrame)
{
    ComicScene scene (kSeed);
    step (scene, channelInput (1));
    // Buffer addresses after the first frame, used to show later that they never change.
    const auto* particleData = scene.particles.data();
    const auto* splashData = scene.splashes.data();
    for (int frame = 0; frame < 64 * 4; ++frame)
    {
        // The channel flips every frame, so each frame is a switch that sprays 14 or 28 particles.
        step (scene, channelInput (frame % 2));
        ASSERT_LE (scene.particles.size(), ComicScene::maxParticles);
    }
    // The list fills past half its cap, so the cap is being tested under load.
    EXPECT_GT (scene.particles.size(), ComicScene::maxParticles / 2);
    // The same buffers mean neither list was reallocated despite all the pushes and removals.
    EXPECT_EQ (scene.particles.data(), particleData);
    EXPECT_EQ (scene.splashes.data(), splashData);
}

// ---------------------------------------------------------------------------------
// Shake and the random source
// ---------------------------------------------------------------------------------

TEST (ComicSceneShake, DecaysToExactlyZeroWithOneLastWholeRepaint)
{
    ComicScene scene (kSeed);
    step (scene, channelInput (0));
    quieten (scene);
    // The switch to Heavy starts the 9 px shake.
    step (scene, channelInput (1));
    ASSERT_GT (scene.shakeAmp, 0.05f);

    // The switch frame counts as the first shaking frame.
    int shakingFrames = 1, restFrame = -1;
    for (int frame = 0; frame < 128; ++frame)
    {
        const float ampBefore = scene.shakeAmp;
        const auto dirty = step (scene, channelInput (1));
        // 0.05 px is the amplitude below which the shake stops.
        if (ampBefore > 0.05f)
        {
            ++shakingFrames;
            EXPECT_NEAR (scene.shakeAmp, ampBefore * std::exp (-8.0f * kDt), 1e-6f);
            // Offsets are drawn in [-amp, amp), so the picture moves at most by the current
            // amplitude.
            EXPECT_LE (std::abs (scene.shakeX), scene.shakeAmp);
            EXPECT_LE (std::abs (scene.shakeY), scene.shakeAmp);
            EXPECT_TRUE (marksWholePicture (dirty));
        }
        else if (restFrame < 0)
        {
            // The first frame at rest sets the amplitude and both offsets to exactly 0. It marks
            // the whole picture once more so the last shifted image is painted over.
            restFrame = frame;
            EXPECT_EQ (scene.shakeX, 0.0f);
            EXPECT_EQ (scene.shakeY, 0.0f);
            EXPECT_EQ (scene.shakeAmp, 0.0f);
            EXPECT_TRUE (marksWholePicture (dirty));
        }
        else
        {
            // After that frame, no whole-picture repaint happens while nothing else changes.
            EXPECT_FALSE (marksWholePicture (dirty)) << frame;
        }
    }
    // 9 px decay by exp (-8 t) to 0.05 px: 0.65 s.
    EXPECT_EQ (shakingFrames, (int)std::ceil (std::log (9.0f / 0.05f) / 8.0f / kDt));
    EXPECT_GE (restFrame, 0);
}

TEST (ComicSceneQuiet, QuietFrameDrawsNoRandomNumberAndRepaintsOnlyTheActivePanel)
{
    for (int channel : { 0, 1 })
    {
        SCOPED_TRACE (channel);
        ComicScene scene (kSeed);
        SceneInput in = channelInput (channel);
        in.levelDb = -20.0f;
        step (scene, in);
        quieten (scene);
        // Three seconds lets the meter, the pupils and the pointers settle.
        run (scene, in, 64 * 3);

        const auto seed = scene.random.getSeed();
        const auto dirty = step (scene, in);
        // A frame with nothing due draws no random number.
        EXPECT_EQ (scene.random.getSeed(), seed);
        // Even a quiet frame repaints the whole active panel, and only that panel.
        EXPECT_EQ (dirty.getBounds(), channel == 1 ? krl::ui::heavyPanelArea : krl::ui::cleanPanelArea);
    }
}

TEST (ComicSceneRandom, SameSeedSameScene)
{
    ComicScene a (kSeed), b (kSeed);
    SceneInput in;
    for (int frame = 0; frame < 64 * 6; ++frame)
    {
        // The channel flips every 50 frames, and every seventh frame is loud. This drives
        // switches, sprays, kicks and drips in both scenes.
        in.activeChannel = (frame / 50) % 2;
        in.levelDb = (frame % 7 == 0) ? -5.0f : -50.0f;
        step (a, in);
        step (b, in);
    }
    ASSERT_EQ (a.particles.size(), b.particles.size());
    for (size_t i = 0; i < a.particles.size(); ++i)
        EXPECT_EQ (juce::Point<float> (a.particles[i].posX, a.particles[i].posY),
                   juce::Point<float> (b.particles[i].posX, b.particles[i].posY));
    // Equal generator states show that the two scenes drew the same count of numbers, not just
    // that they ended with matching particles.
    EXPECT_EQ (a.random.getSeed(), b.random.getSeed());
}

// ---------------------------------------------------------------------------------
// Each element's marked box holds everything the element paints
// ---------------------------------------------------------------------------------

TEST (ComicSceneBoxes, BurstBoxHoldsTheDotsAtTheLargestOvershoot)
{
    // Scan the burst's life for its largest scale, then place the outermost possible dot
    // (longest spike, largest dot radius) and its 4-pixel outline.
    float largestScale = 0.0f;
    // The scale curve rises from 0 at t = 0 to 1 at t = 0.12 s and overshoots on the way. Its
    // largest value is at q = -3.8 / 8.7, about -0.437, giving 1 + 0.121, so about 1.12 at t of
    // about 0.068 s.
    for (float t = 0.0f; t < 0.12f; t += 1.0e-5f)
    {
        const float q = t / 0.12f - 1.0f;
        largestScale = std::max (largestScale, 1.0f + q * q * (2.9f * q + 1.9f));
    }
    EXPECT_NEAR (largestScale, 1.12f, 0.005f);
    EXPECT_LE (largestScale, krl::ui::burstMaxScale);

    for (float radius : { 96.0f, 150.0f })
    {
        const auto box = krl::ui::burstBox (1242.0f, 438.0f, radius);
        // R is the burst radius at its largest scale.
        const float R = largestScale * radius;
        const float longestSpike = 1.12f;
        // The outermost dot centre lies (spike + 0.28) R out. Its radius is (0.04 spike + 0.05) R,
        // and the 4-pixel outline adds 2 px.
        const float dotReach = (longestSpike + 0.28f) * R + (0.04f * longestSpike + 0.05f) * R + 2.0f;
        EXPECT_GE (box.getWidth() / 2.0f, dotReach + 1.0f) << radius; // and its soft edge
        // The burst is squashed to 0.8 vertically, so the box only needs 0.8 of the horizontal
        // reach plus the soft edge.
        EXPECT_GE (box.getHeight() / 2.0f, 0.8f * dotReach + 1.0f) << radius;
        EXPECT_EQ (box.getCentre(), juce::Point<float> (1242.0f, 438.0f));
    }
}

TEST (ComicSceneBoxes, BurstIsMarkedEveryFrameItShowsAndOnceMoreToClearIt)
{
    ComicScene scene (kSeed);
    step (scene, channelInput (1));
    quieten (scene);
    // The switch to Clean starts the burst; that frame is the first one counted below.
    step (scene, channelInput (0));
    const auto box = krl::ui::burstBox (scene.burstX, scene.burstY, scene.burstRadius);
    int marked = 1;
    while (scene.burstAge < 0.75f)
    {
        EXPECT_TRUE (step (scene, channelInput (0)).containsRectangle (box));
        ++marked;
    }
    EXPECT_EQ (marked, 48); // 0.75 s at 64 frames a second, the last one clearing
}

TEST (ComicSceneBoxes, GrowingDripStaysInsideItsBox)
{
    for (float size : { 6.0f, 8.0f, 10.0f })
        for (int step20 = 0; step20 <= 20; ++step20)
        {
            // Growth is sampled from 0 to 1 in steps of 0.05, for the smallest, middle and largest
            // sizes a drip can draw.
            const float growth = (float)step20 / 20.0f;
            juce::Path closed, open;
            juce::Point<float> bulb;
            float bulbRadius = 0.0f;
            // makeDropPath fills the closed and open outlines and reports the bulb's centre and
            // radius.
            krl::ui::makeDropPath ({ 400.0f, 580.0f }, growth, size, closed, open, bulb, bulbRadius);
            const auto painted = closed.getBounds().expanded (1.3f + 1.0f); // outline and soft edge
            EXPECT_TRUE (krl::ui::dripBox (400.0f, 580.0f).contains (painted)) << size << " " << growth;
        }
}

TEST (ComicSceneBoxes, DropPathEndsInItsBulb)
{
    juce::Path closed, open;
    juce::Point<float> bulb;
    float radius = 0.0f;
    krl::ui::makeDropPath ({ 100.0f, 200.0f }, 1.0f, 8.0f, closed, open, bulb, radius);
    EXPECT_EQ (radius, 8.0f);
    // At full growth the bulb centre is 14 + radius below the anchor.
    EXPECT_EQ (bulb, juce::Point<float> (100.0f, 200.0f + 14.0f + 8.0f));
    const auto bounds = closed.getBounds();
    // The path ends at the bulb's bottom and is as wide as the bulb, so the bulb is the widest and
    // lowest part.
    EXPECT_NEAR (bounds.getBottom(), bulb.y + radius, 1e-3f);
    EXPECT_NEAR (bounds.getX(), bulb.x - radius, 1e-3f);
    // The top of the path is 5 px above the anchor.
    EXPECT_NEAR (bounds.getY(), 195.0f, 1e-3f);
    EXPECT_EQ (open.getBounds(), bounds); // the same outline, only the top edge added
}

TEST (ComicSceneBoxes, KnobPointerAtAnyAngleStaysInsideItsBox)
{
    for (int knob = 0; knob < 3; ++knob)
    {
        const auto& k = krl::ui::knobLayout[(size_t)knob];
        // The pill's far corners lie 14 + L/2 along the pointer and w/2 across it; its
        // larger shadow is the pill scaled by 1.14 and moved by (2.5, 4.5); the hover
        // ring has radius r + 7 and a 5-pixel line. One more pixel for the soft edges.
        const float pill = std::hypot (14.0f + k.pointerLength / 2.0f, k.pointerWidth / 2.0f);
        // The shadow reach is the pill reach scaled by 1.14 plus the length of its (2.5, 4.5)
        // offset.
        const float shadow = 1.14f * pill + std::hypot (2.5f, 4.5f);
        // The ring reach is the ring radius r + 7 plus half its 5-pixel line.
        const float ring = k.radius + 7.0f + 2.5f;
        const float reach = std::max (shadow, ring) + 1.0f;
        EXPECT_TRUE (krl::ui::knobBox (knob).contains (krl::ui::squareBox (k.centreX, k.centreY, reach))) << knob;
    }
}

TEST (ComicSceneBoxes, PanelBounceAndPressStayInsideThePanelArea)
{
    // Switch back and forth with the new panel pressed, and track how far the pictures
    // are scaled about their switch centres.
    ComicScene scene (kSeed);
    step (scene, channelInput (1));
    quieten (scene);
    float largest = 1.0f;
    // Six rounds of 12 frames each. Every round switches channel and presses the new channel's
    // panel, so bounce and press stack up.
    for (int round = 0; round < 6; ++round)
        for (int frame = 0; frame < 12; ++frame)
        {
            SceneInput in = channelInput (round % 2);
            in.cleanDown = round % 2 == 0;
            in.heavyDown = round % 2 == 1;
            step (scene, in);
            for (const auto* pop : { &scene.cleanPop, &scene.heavyPop })
                largest = std::max (largest, 1.0f + pop->springValue);
        }
    // The overshoot goes beyond 5%, so the containment check below covers a real bounce.
    EXPECT_GT (largest, 1.05f);

    const struct
    {
        juce::Rectangle<float> image, switchArea, panel;
    } panels[] { { krl::ui::cleanImageArea, krl::ui::cleanSwitchArea, krl::ui::cleanPanelArea },
                 { krl::ui::heavyImageArea, krl::ui::heavySwitchArea, krl::ui::heavyPanelArea } };
    for (const auto& p : panels)
    {
        // Each panel area is its image with a 26-pixel margin on every side.
        EXPECT_EQ (p.panel, p.image.expanded (26.0f));
        const auto centre = p.switchArea.getCentre();
        // The image is scaled about its switch centre, which is the point the bounce grows from.
        const auto scaled = p.image.transformedBy (juce::AffineTransform::scale (largest, largest, centre.x, centre.y));
        EXPECT_TRUE (p.panel.contains (scaled));
        // The outermost glow ring: 17 beyond the switch area, 3 more for its line.
        EXPECT_TRUE (p.panel.contains (p.switchArea.expanded (20.0f)));
    }
}

TEST (ComicSceneBoxes, ParticlesAreRepaintedWhereTheyWereAndWhereTheyAre)
{
    ComicScene scene (kSeed);
    step (scene, channelInput (0));
    quieten (scene);
    step (scene, channelInput (1));
    // The loop runs for up to 80 frames or until all sprayed particles are gone.
    for (int frame = 0; frame < 80 && ! scene.particles.empty(); ++frame)
    {
        std::vector<juce::Rectangle<float>> before;
        for (const auto& p : scene.particles)
            before.push_back (juce::Rectangle<float> (p.posX, p.posY, 0.0f, 0.0f).expanded (krl::ui::particleStretch (p.velX, p.velY) * p.radius + 3.0f));
        const auto dirty = step (scene, channelInput (1));
        for (const auto& b : before)
            EXPECT_TRUE (dirty.containsRectangle (b));
        for (const auto& p : scene.particles)
            EXPECT_TRUE (dirty.containsRectangle (krl::ui::particleBox (p.posX, p.posY, p.velX, p.velY, p.radius)));
    }
}

TEST (ComicSceneBoxes, MovingPupilsAndPointersMarkTheirBoxes)
{
    ComicScene scene (kSeed);
    SceneInput in;
    step (scene, in);
    quieten (scene);
    in.mouseOver = true;
    in.mouseX = 200.0f;
    in.mouseY = 900.0f;
    // Knob 1's pointer is moved and knob 0 is hovered, while knob 2 is left unchanged.
    in.knobPos[1] = 0.9f;
    in.hoveredKnob = 0;
    const auto dirty = step (scene, in);
    EXPECT_TRUE (dirty.containsRectangle (krl::ui::eyeBox (0)));
    EXPECT_TRUE (dirty.containsRectangle (krl::ui::eyeBox (1)));
    EXPECT_TRUE (dirty.containsRectangle (krl::ui::knobBox (0))); // highlight
    EXPECT_TRUE (dirty.containsRectangle (krl::ui::knobBox (1))); // pointer
    // Knob 2, neither moved nor hovered, has no mark over its inner part.
    EXPECT_FALSE (dirty.intersectsRectangle (krl::ui::knobBox (2).reduced (20.0f)));

    // The pupils stay inside the eye: the free room less a 7-pixel margin.
    run (scene, in, 64);
    for (int eye : { 0, 1 })
    {
        const auto& l = krl::ui::eyeLayout[(size_t)eye];
        const auto& e = scene.eyes[(size_t)eye];
        // After a second of following the mouse, pupil plus offset stays within the eye radius
        // less 7 px.
        EXPECT_LT (std::hypot (e.offX, e.offY) + e.pupilScale * l.pupilRadius, l.eyeRadius - 7.0f);
    }
}

// ---------------------------------------------------------------------------------
// Springs
// ---------------------------------------------------------------------------------

TEST (Springs, StepSpringIntegratesInSubStepsWithAShorterLastOne)
{
    // Plain semi-implicit Euler with the given step lengths.
    auto reference = [] (Spring s, float target, float omega, float zeta, std::vector<float> steps)
    {
        // Velocity is updated first and the position then moves with the new velocity; this is
        // semi-implicit Euler.
        for (float h : steps)
        {
            s.springVelocity += (-omega * omega * (s.springValue - target) - 2.0f * zeta * omega * s.springVelocity) * h;
            s.springValue += s.springVelocity * h;
        }
        return s;
    };
    // The spring integrates in sub-steps of at most 1/240 s.
    const float sub = 1.0f / 240.0f;
    // The cases cover one whole sub-step; 0.01 s as two whole sub-steps and a 1/600 s remainder;
    // 0.05 s as exactly twelve sub-steps; and a frame shorter than one sub-step, which is taken as
    // a single step.
    const struct
    {
        float dt;
        std::vector<float> steps;
    } cases[] {
        { sub, { sub } },
        { 0.01f, { sub, sub, 0.01f - 2.0f * sub } },
        { 0.05f, { sub, sub, sub, sub, sub, sub, sub, sub, sub, sub, sub, sub } },
        { 0.001f, { 0.001f } },
    };
    for (const auto& c : cases)
    {
        const Spring start { 0.3f, 2.4f };
        Spring s = start;
        // The arguments are target 0, omega 17 and damping ratio 0.22, over the case's frame
        // length.
        krl::ui::stepSpring (s, 0.0f, 17.0f, 0.22f, c.dt);
        const auto want = reference (start, 0.0f, 17.0f, 0.22f, c.steps);
        EXPECT_NEAR (s.springValue, want.springValue, 1e-5f) << c.dt;
        EXPECT_NEAR (s.springVelocity, want.springVelocity, 1e-4f) << c.dt;
    }
    // A whole last sub-step would land elsewhere.
    Spring s { 0.3f, 2.4f };
    krl::ui::stepSpring (s, 0.0f, 17.0f, 0.22f, 0.01f);
    // Three whole sub-steps cover 0.0125 s, not 0.01 s, so they end elsewhere. This is what shows
    // that the last step is cut short.
    const auto whole = reference ({ 0.3f, 2.4f }, 0.0f, 17.0f, 0.22f, { sub, sub, sub });
    EXPECT_GT (std::abs (s.springValue - whole.springValue), 1e-3f);
}

TEST (Springs, StepSpringIgnoresEmptyOrNegativeFrames)
{
    for (float dt : { 0.0f, -0.01f })
    {
        Spring s { 0.7f, -3.0f };
        // A zero or negative frame leaves both value and velocity untouched, and nothing is
        // integrated backwards.
        krl::ui::stepSpring (s, 1.0f, 40.0f, 0.4f, dt);
        EXPECT_EQ (s.springValue, 0.7f);
        EXPECT_EQ (s.springVelocity, -3.0f);
    }
}

TEST (Springs, StepCriticalFollowsTheCriticallyDampedSolution)
{
    // x'' = -w^2 (x - T) - 2 w x', integrated finely in double with RK4.
    auto integrate = [] (double x, double v, double target, double omega, double dt)
    {
        // 20000 RK4 steps in double make the reference far more accurate than the tolerance below.
        const int n = 20000;
        const double h = dt / n;
        auto acc = [&] (double xx, double vv)
        { return -omega * omega * (xx - target) - 2.0 * omega * vv; };
        for (int i = 0; i < n; ++i)
        {
            const double k1x = v, k1v = acc (x, v);
            const double k2x = v + 0.5 * h * k1v, k2v = acc (x + 0.5 * h * k1x, v + 0.5 * h * k1v);
            const double k3x = v + 0.5 * h * k2v, k3v = acc (x + 0.5 * h * k2x, v + 0.5 * h * k2v);
            const double k4x = v + h * k3v, k4v = acc (x + h * k3x, v + h * k3v);
            x += h / 6.0 * (k1x + 2 * k2x + 2 * k3x + k4x);
            v += h / 6.0 * (k1v + 2 * k2v + 2 * k3v + k4v);
        }
        return std::pair<double, double> (x, v);
    };
    // The cases are a pointer swing from 0 to 90, a full sweep from -135 to 135 with starting
    // speed, a long 0.2 s frame, and a small move against the current velocity.
    const struct
    {
        float x, v, target, omega, dt;
    } cases[] { { 0.0f, 0.0f, 90.0f, 30.0f, 1.0f / 60.0f }, { -135.0f, 50.0f, 135.0f, 30.0f, 0.05f }, { 1.0f, 0.0f, 0.0f, 14.0f, 0.2f }, { 0.3f, -4.0f, 0.88f, 16.0f, 0.01f } };
    for (const auto& c : cases)
    {
        Spring s { c.x, c.v };
        krl::ui::stepCritical (s, c.target, c.omega, c.dt);
        const auto [x, v] = integrate (c.x, c.v, c.target, c.omega, c.dt);
        // The tolerance grows with the distance to the target and with the velocity, so large
        // moves are held to the same relative accuracy as small ones.
        const double scale = 1.0 + std::abs (c.target - c.x) + std::abs (c.v) / c.omega;
        EXPECT_NEAR (s.springValue, x, 2e-5 * scale) << c.target;
        EXPECT_NEAR (s.springVelocity, v, 2e-5 * scale * c.omega) << c.target;
    }

    Spring atRest { 42.5f, 0.0f };
    // A spring resting exactly on its target stays there with no rounding drift, even over a long
    // frame.
    krl::ui::stepCritical (atRest, 42.5f, 30.0f, 0.05f);
    EXPECT_EQ (atRest.springValue, 42.5f);
    EXPECT_EQ (atRest.springVelocity, 0.0f);
}
