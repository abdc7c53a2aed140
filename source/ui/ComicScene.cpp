/*
 * Advances the overlay's animation by one frame and reports which picture areas changed. update
 * runs its private steps in a fixed order. Each step reads the SceneInput and the scene's shared
 * member state, and adds the boxes it touched to the dirty list. Motion uses two spring rules:
 * stepSpring for the bouncy panel pops and presses, and stepCritical for pointers, highlights,
 * hovers and pupils. One juce::Random feeds every random choice, so the same seed, inputs and
 * frame times replay the same animation.
 */
#include "ui/ComicScene.h"

#include <algorithm>
#include <cmath>

namespace krl::ui
{
namespace
{
constexpr float twoPi = juce::MathConstants<float>::twoPi;
// The full picture, marked on the first frame and whenever the shake moves everything.
const juce::Rectangle<float> wholePicture { 0.0f, 0.0f, 1536.0f, 1024.0f };

// Anything below this line has fallen off the picture.
constexpr float particleFloor = 1064.0f;
// y of particles that never land.
constexpr float noFloor = 1.0e9f;

float clamp01 (float x) noexcept { return juce::jlimit (0.0f, 1.0f, x); }
} // namespace

//==============================================================================
void stepSpring (Spring& spring, float target, float omega, float zeta, float dt) noexcept
{
    // The negated test also returns on a NaN dt, not only on zero or a negative dt.
    if (! (dt > 0.0f))
        return;

    // At dt = 0.01 the loop takes two sub-steps of 1/240 s and then the remaining 0.00167 s.
    constexpr float subStep = 1.0f / 240.0f;
    float x = spring.springValue;
    float v = spring.springVelocity;
    float rest = dt;
    do
    {
        const float h = std::min (subStep, rest);
        // Velocity is updated first and position then uses the new velocity: the semi-implicit
        // order, which keeps the oscillation from gaining energy.
        v = v + (-omega * omega * (x - target) - 2.0f * zeta * omega * v) * h;
        x = x + v * h;
        // The full sub-step is subtracted even after a shorter last step, which drives rest to
        // zero or below and ends the loop.
        rest = rest - subStep;
    } while (rest > 0.0f);

    spring.springValue = x;
    spring.springVelocity = v;
}

void stepCritical (Spring& spring, float target, float omega, float dt) noexcept
{
    // Closed form x(t) = target + (d + k t) e^(-omega t) with k = omega d + v, so any dt, however
    // long, stays stable.
    const float e = std::exp (-omega * dt);
    const float d = spring.springValue - target;
    const float k = omega * d + spring.springVelocity;
    spring.springValue = (k * dt + d) * e + target;
    // This reads the old velocity still held in the member; only the value has been overwritten at
    // this point.
    spring.springVelocity = (spring.springVelocity - k * omega * dt) * e;
}

//==============================================================================
juce::Rectangle<float> squareBox (float x, float y, float halfSize) noexcept
{
    return { x - halfSize, y - halfSize, 2.0f * halfSize, 2.0f * halfSize };
}

juce::Rectangle<float> meterRepaintArea() noexcept
{
    return meterArea.getUnion (meterGlowEllipse.expanded (1.0f));
}

juce::Rectangle<float> knobBox (int knob) noexcept
{
    const auto& k = knobLayout[(size_t)knob];
    // A radius of 55 gives a half-size of 77, so the box is 154 px square.
    return squareBox (k.centreX, k.centreY, k.radius + 22.0f);
}

juce::Rectangle<float> eyeBox (int eye) noexcept
{
    const auto& e = eyeLayout[(size_t)eye];
    // Eye 0 has radius 55.6, so its box is 131.2 px square.
    return squareBox (e.centreX, e.centreY, e.eyeRadius + 10.0f);
}

juce::Rectangle<float> dripBox (float x, float y) noexcept
{
    // The box spans 18 px either side of the anchor, 8 px above and 44 px below. The largest bulb
    // (size 10, growth 1) has its bottom at y + 34.
    return { x - 18.0f, y - 8.0f, 36.0f, 52.0f };
}

juce::Rectangle<float> splashBox (float x, float y, float radius) noexcept
{
    return squareBox (x, y, 2.6f * radius + 4.0f);
}

float particleStretch (float velX, float velY) noexcept
{
    // A speed of 450 px/s stretches the particle by 1.5; from 810 px/s on, the stretch stays at
    // 1.9.
    return 1.0f + std::min (std::hypot (velX, velY) / 900.0f, 0.9f);
}

juce::Rectangle<float> particleBox (float x, float y, float velX, float velY, float radius) noexcept
{
    return squareBox (x, y, particleStretch (velX, velY) * radius + 4.0f);
}

juce::Rectangle<float> burstBox (float centreX, float centreY, float burstRadius) noexcept
{
    // Farthest dot edge: burstMaxScale * (1.12 + 0.28 + 0.04 * 1.12 + 0.05) = 1.6754.
    return squareBox (centreX, centreY, 1.68f * burstRadius + 4.0f);
}

//==============================================================================
void dropBulb (juce::Point<float> anchor, float growth, float size,
               juce::Point<float>& bulbCentre, float& bulbRadius) noexcept
{
    // The radius runs from 0.35 of the size at growth 0 to the whole size at growth 1; size 6
    // gives 2.1, then 6.
    const float r = (0.65f * growth + 0.35f) * size;
    // The neck grows with the square of growth, from 2 px to 17 px, so most of the stretching
    // comes late.
    const float neck = 15.0f * growth * growth + 2.0f;
    bulbRadius = r;
    // At growth 1 and size 6 the centre sits 17 + 6 - 3 = 20 px below the anchor.
    bulbCentre = { anchor.x, anchor.y + neck + r - 3.0f };
}

void makeDropPath (juce::Point<float> anchor, float growth, float size,
                   juce::Path& closedPath, juce::Path& openPath,
                   juce::Point<float>& bulbCentre, float& bulbRadius)
{
    dropBulb (anchor, growth, size, bulbCentre, bulbRadius);

    const float x = anchor.x, y = anchor.y;
    const float r = bulbRadius, by = bulbCentre.y;
    // Same formula as in dropBulb, which does not return the neck length.
    const float neck = 15.0f * growth * growth + 2.0f;
    // The neck's control points sit 60% of the way down the neck, measured from 5 px above the
    // anchor.
    const float neckY = y - 5.0f + 0.6f * neck;

    // The outline starts and ends 5 px above the anchor, 3.2 px to either side. openPath is added
    // to, not cleared, so callers pass an empty path.
    openPath.startNewSubPath (x - 3.2f, y - 5.0f);
    openPath.cubicTo (x - 3.2f, neckY, x - r, by - 1.1f * r, x - r, by);
    // Handles of 0.55 r give a near quarter circle for each half of the bulb's bottom.
    openPath.cubicTo (x - r, by + 0.55f * r, x - 0.55f * r, by + r, x, by + r);
    openPath.cubicTo (x + 0.55f * r, by + r, x + r, by + 0.55f * r, x + r, by);
    openPath.cubicTo (x + r, by - 1.1f * r, x + 3.2f, neckY, x + 3.2f, y - 5.0f);

    // closedPath is overwritten with the four curves and differs from openPath only in the edge
    // that closes across the top.
    closedPath = openPath;
    closedPath.closeSubPath();
}

//==============================================================================
ComicScene::ComicScene()
    : ComicScene (juce::Random())
{
}

ComicScene::ComicScene (juce::int64 randomSeed)
    : ComicScene (juce::Random (randomSeed))
{
}

// Both public constructors delegate here, so the one random member drives everything.
ComicScene::ComicScene (juce::Random source)
    : random (source)
{
    drips.reserve (dripAnchors.size());
    for (const auto& anchor : dripAnchors)
    {
        Drip d;
        d.posX = anchor.x;
        d.posY = anchor.y;
        // Each drip starts idle with a wait of 0.5 to 5.5 s, which staggers the seven drips.
        d.wait = 0.5f + 5.0f * random.nextFloat();
        d.growth = 0.0f;
        d.dripSize = 6.0f;
        d.growing = false;
        drips.push_back (d);
    }

    // Reserved up to the caps, so that no frame ever reallocates.
    particles.reserve (maxParticles);
    splashes.reserve (maxSplashes);
}

ComicScene::~ComicScene() = default;

void ComicScene::addParticle (const Particle& p)
{
    // When the list is full the particle is dropped without notice, so the vector never grows past
    // its reserve.
    if (particles.size() < maxParticles)
        particles.push_back (p);
}

void ComicScene::setReadout (const juce::String& text, float holdSeconds)
{
    readoutText = text;
    // The text stays on screen until updateMeterAndReadout has counted the hold down to zero;
    // after that the volume text shows.
    readoutHold = holdSeconds;
}

const juce::String& ComicScene::volumeText (const SceneInput& in)
{
    // The test is written as a negated == so that the NaN formattedVolumeDb starts with counts as
    // a change on the first call.
    if (! (in.knobValue[2] == formattedVolumeDb))
    {
        formattedVolumeDb = in.knobValue[2];
        formattedVolumeText = formatVolumeText (in);
    }
    return formattedVolumeText;
}

juce::String ComicScene::formatVolumeText (const SceneInput& in) const
{
    const float v = in.knobValue[2];
    // -59.9 dB itself already reads as -INF.
    if (v <= -59.9f)
        return "-INF dB";

    // Rounding to one decimal first lets the sign test below see the value that is shown: -0.04
    // becomes -0.0 here.
    float r = std::round (v * 10.0f) / 10.0f;
    if (r == 0.0f)
        r = 0.0f; // no "-0.0"
    // Only values of zero or more get a "+", because negatives carry their own "-". 3.25 gives
    // "+3.3 dB" and -6 gives "-6.0 dB".
    return juce::String (r >= 0.0f ? "+" : "") + juce::String ((double)r, 1) + " dB";
}

void ComicScene::channelChanged (int channel)
{
    // Any channel other than 1 is treated as Clean.
    const bool heavy = channel == 1;
    activeChannel = channel;

    const auto& area = heavy ? heavySwitchArea : cleanSwitchArea;
    // The burst centres on the pressed switch; for Heavy that is (1242, 438).
    burstX = area.getX() + area.getWidth() / 2.0f;
    burstY = area.getY() + area.getHeight() / 2.0f;
    burstRadius = heavy ? 150.0f : 96.0f;
    // Age 0 restarts the burst; ageBurst stops marking it once the age reaches 0.75 s.
    burstAge = 0.0f;
    burstClean = ! heavy;

    // Each switch draws thirteen new spike lengths, each between 0.62 and 1.12.
    for (auto& spike : spikes)
        spike = 0.62f + 0.5f * random.nextFloat();

    // A flattened ring of droplets thrown upward; gravity brings it down.
    const int count = heavy ? 28 : 14;
    const float force = heavy ? 1.0f : 0.7f;
    for (int i = 0; i < count; ++i)
    {
        const float a = twoPi * random.nextFloat();
        const float speed = (280.0f + 720.0f * random.nextFloat()) * force;
        const float d = 30.0f + 40.0f * random.nextFloat();
        const float radius = 3.5f + 8.0f * random.nextFloat();
        const float life = 0.5f + 0.55f * random.nextFloat();

        Particle p;
        p.posX = burstX + d * std::cos (a);
        // The factor 0.6 flattens the starting ring vertically, and 0.75 below flattens the throw.
        p.posY = burstY + 0.6f * d * std::sin (a);
        p.velX = speed * std::cos (a);
        // The -260 * force term lifts every droplet: one thrown sideways (a = 0) still starts
        // upward at 260 px/s for Heavy and 182 px/s for Clean.
        p.velY = 0.75f * speed * std::sin (a) - 260.0f * force;
        p.radius = radius;
        p.age = 0.0f;
        p.life = life;
        // These droplets never land or splash; they leave when their age runs out or when they
        // fall below particleFloor.
        p.floorY = noFloor;
        p.isClean = ! heavy;
        p.isDrop = false;
        addParticle (p);
    }

    if (heavy)
    {
        // The kicks set the pop springs in moveChannelPanelsAndMakerLabel bouncing: the new panel
        // by +2.4 and the old one by -1.
        heavyPop.springVelocity += 2.4f;
        cleanPop.springVelocity -= 1.0f;
    }
    else
    {
        cleanPop.springVelocity += 2.4f;
        heavyPop.springVelocity -= 1.0f;
    }

    // Built once, so that a switch only shares the text.
    static const juce::String heavyText ("HEAVY!"), cleanText ("CLEAN");
    if (heavy)
    {
        // Only Heavy shakes; decayShake takes the shake down from 9 px.
        shakeAmp = 9.0f;
        // A negative bias narrows the pupils and a positive one widens them; relaxPupilBias eases
        // it back toward 0.
        pupilBias = -0.38f;
        // chooseLookTarget holds the gaze on heavyLookPoint for 0.75 s.
        heavyLookTimer = 0.75f;
    }
    else
    {
        pupilBias = 0.28f;
        // A phase of 0 starts a blink at once, whatever blinkTimer says.
        blinkPhase = 0.0f;
    }
    readoutText = heavy ? heavyText : cleanText;
    readoutHold = 1.0f;
}

//==============================================================================
void ComicScene::update (const SceneInput& in, float dt, juce::RectangleList<float>& dirty)
{
    // Order matters. startFrame takes over the first frame's channel before handleEvents compares
    // it, so a restored channel is not taken as a switch. followLevel sets level01 for the later
    // steps. moveEyes uses advanceBlink's result.
    startFrame (in, dt, dirty);
    handleEvents (in);
    followLevel (in, dt);
    updateMeterAndReadout (in, dt, dirty);
    moveKnobPointers (in, dt, dirty);
    moveChannelPanelsAndMakerLabel (in, dt, dirty);
    const auto look = chooseLookTarget (in, dt);
    const bool blinking = advanceBlink (dt);
    relaxPupilBias (dt);
    moveEyes (look, blinking, dt, dirty);
    growDrips (dt, dirty);
    moveParticles (dt, dirty);
    ageSplashes (dt, dirty);
    ageBurst (dt, dirty);
    decayShake (dt, dirty);
}

bool ComicScene::heavyActive() const noexcept
{
    return activeChannel == 1;
}

void ComicScene::startFrame (const SceneInput& in, float dt, juce::RectangleList<float>& dirty)
{
    // The first frame takes over the channel and the pointers without animating.
    sceneTime += dt;
    if (firstFrame)
    {
        activeChannel = in.activeChannel;
        for (size_t i = 0; i < 3; ++i)
        {
            // Maps knobPos 0..1 to -135..+135 degrees, with the same formula as moveKnobPointers,
            // so the pointer starts at rest on its target.
            knobAngle[i].springValue = 270.0f * in.knobPos[i] - 135.0f;
            knobAngle[i].springVelocity = 0.0f;
        }
        lastMouseX = in.mouseX;
        lastMouseY = in.mouseY;
        firstFrame = false;
        dirty.add (wholePicture);
    }
}

void ComicScene::handleEvents (const SceneInput& in)
{
    // A knob readout of the same frame replaces a channel's text.
    if (in.activeChannel != activeChannel)
        channelChanged (in.activeChannel);

    // A changedKnob outside 0..2, such as the default -1, leaves the readout as it is.
    switch (in.changedKnob)
    {
        case 0:
            // DRIVE and TONE are formatted on every change; only the volume text goes through the
            // cache.
            readoutText = "DRIVE " + juce::String ((double)in.knobValue[0], 1);
            readoutHold = 1.3f;
            break;
        case 1:
            readoutText = "TONE " + juce::String ((double)in.knobValue[1], 1);
            readoutHold = 1.3f;
            break;
        case 2:
            setReadout (volumeText (in), 1.3f);
            break;
        default:
            break;
    }

    // While a knob is held, the readout keeps at least 0.5 s left, so it never falls back to the
    // volume text in the middle of a drag.
    if (in.draggedKnob >= 0)
        readoutHold = std::max (0.5f, readoutHold);
}

void ComicScene::followLevel (const SceneInput& in, float dt)
{
    // The pupils jolt and shrink on every attack of the playing.
    levelDb = in.levelDb;
    // Maps -54..0 dB onto 0..1: -27 dB gives 0.5, and silence (-100 dB) gives 0.
    level01 = clamp01 ((levelDb + 54.0f) / 54.0f);
    // There are two one-pole followers, a fast one at 35/s and a slow one at 3/s. The min keeps a
    // long frame from stepping past the level.
    fastDb += (levelDb - fastDb) * std::min (35.0f * dt, 1.0f);
    slowDb += (levelDb - slowDb) * std::min (3.0f * dt, 1.0f);
    transientCooldown -= dt;

    // An attack is the fast follower leading the slow one by more than 6 dB above -42 dB. The 0.14
    // s cooldown allows at most about seven jolts a second.
    if (fastDb - slowDb > 6.0f && levelDb > -42.0f && transientCooldown <= 0.0f)
    {
        const bool heavy = heavyActive();
        transientCooldown = 0.14f;
        const float force = heavy ? 260.0f : 110.0f;
        for (auto& eye : eyes)
        {
            const float a = twoPi * random.nextFloat();
            // This only kicks the jitter velocity; the stiff jitter spring in moveEyes pulls it
            // back.
            eye.jitVx += force * std::cos (a);
            eye.jitVy += force * std::sin (a);
        }
        pupilBias -= heavy ? 0.1f : 0.05f;
    }
}

void ComicScene::updateMeterAndReadout (const SceneInput& in, float dt, juce::RectangleList<float>& dirty)
{
    // Rise fast, fall at 7 bars a second, hold the peak.
    const float targetBars = juce::jlimit (0.0f, 12.0f, (levelDb + 54.0f) / 54.0f * 12.0f);
    if (targetBars > meterBars)
        meterBars += (targetBars - meterBars) * std::min (28.0f * dt, 1.0f);
    else
        meterBars = std::max (meterBars - 7.0f * dt, targetBars);

    // Reaching or passing the peak re-arms the 0.8 s hold.
    if (meterBars >= meterPeak)
    {
        meterPeak = meterBars;
        peakHold = 0.8f;
    }
    else
    {
        peakHold -= dt;
        if (peakHold <= 0.0f)
            meterPeak = std::max (meterPeak - 5.0f * dt, meterBars);
    }

    // The glow eases toward the bar fraction 0..1.
    meterGlow += (meterBars / 12.0f - meterGlow) * std::min (10.0f * dt, 1.0f);

    // The hold keeps counting below zero; a negative hold just means the volume text shows.
    readoutHold -= dt;
    // Either branch yields a reference to a member, so a frame at rest builds no new string.
    const auto& text = readoutHold > 0.0f ? readoutText : volumeText (in);
    // Changes under 0.01 bar are not repainted. drawnBars and drawnPeak start at -1, which forces
    // the first repaint.
    if (std::abs (meterBars - drawnBars) > 0.01f || std::abs (meterPeak - drawnPeak) > 0.01f || text != shownText)
    {
        drawnBars = meterBars;
        drawnPeak = meterPeak;
        // shownText records what is on screen, so the same text in the next frame causes no
        // repaint.
        shownText = text;
        dirty.add (meterRepaintArea());
    }
}

void ComicScene::moveKnobPointers (const SceneInput& in, float dt, juce::RectangleList<float>& dirty)
{
    for (size_t i = 0; i < 3; ++i)
    {
        const float oldAngle = knobAngle[i].springValue;
        const float oldHighlight = knobHighlight[i].springValue;
        const int knob = (int)i;
        stepCritical (knobAngle[i], 270.0f * in.knobPos[i] - 135.0f, 30.0f, dt);
        // Hovering or dragging lights the knob; at omega 14 the highlight follows more slowly than
        // the pointer at 30.
        stepCritical (knobHighlight[i], (in.hoveredKnob == knob || in.draggedKnob == knob) ? 1.0f : 0.0f, 14.0f, dt);

        // The thresholds of 0.02 degrees and 0.002 highlight stop repaints once the springs have
        // all but settled.
        if (std::abs (knobAngle[i].springValue - oldAngle) > 0.02f
            || std::abs (knobHighlight[i].springValue - oldHighlight) > 0.002f)
            dirty.add (knobBox (knob));
    }
}

void ComicScene::moveChannelPanelsAndMakerLabel (const SceneInput& in, float dt, juce::RectangleList<float>& dirty)
{
    // The active panel's glow pulses every frame, so it is always repainted.
    const float oldCleanPop = cleanPop.springValue, oldHeavyPop = heavyPop.springValue;
    const float oldCleanPress = cleanPress.springValue, oldHeavyPress = heavyPress.springValue;
    const float oldCleanHover = cleanHover.springValue, oldHeavyHover = heavyHover.springValue;

    // The pop springs rest at 0 and move only from the kicks in channelChanged; zeta 0.22 lets
    // them wobble.
    stepSpring (cleanPop, 0.0f, 17.0f, 0.22f, dt);
    stepSpring (heavyPop, 0.0f, 17.0f, 0.22f, dt);
    // The press springs are stiffer (omega 40) and less bouncy (zeta 0.4).
    stepSpring (cleanPress, in.cleanDown ? 1.0f : 0.0f, 40.0f, 0.4f, dt);
    stepSpring (heavyPress, in.heavyDown ? 1.0f : 0.0f, 40.0f, 0.4f, dt);
    stepCritical (cleanHover, in.cleanHover ? 1.0f : 0.0f, 12.0f, dt);
    stepCritical (heavyHover, in.heavyHover ? 1.0f : 0.0f, 12.0f, dt);

    // The glow eases toward 0.35 at silence and 1.0 at full level.
    glowLevel += (0.65f * level01 + 0.35f - glowLevel) * std::min (8.0f * dt, 1.0f);

    const bool heavy = heavyActive();
    const auto moved = [] (float now, float before)
    { return std::abs (now - before) > 0.002f; };
    if (moved (cleanPop.springValue, oldCleanPop) || moved (cleanPress.springValue, oldCleanPress)
        || moved (cleanHover.springValue, oldCleanHover) || ! heavy)
        dirty.add (cleanPanelArea);
    if (moved (heavyPop.springValue, oldHeavyPop) || moved (heavyPress.springValue, oldHeavyPress)
        || moved (heavyHover.springValue, oldHeavyHover) || heavy)
        dirty.add (heavyPanelArea);

    const float oldMaker = makerHover.springValue;
    stepCritical (makerHover, in.makerHover ? 1.0f : 0.0f, 14.0f, dt);
    if (moved (makerHover.springValue, oldMaker))
        dirty.add (makerLabelArea);
}

ComicScene::LookTarget ComicScene::chooseLookTarget (const SceneInput& in, float dt)
{
    // Heavy's look, then a held knob, then a moving mouse, else the idle choice.
    if (std::hypot (in.mouseX - lastMouseX, in.mouseY - lastMouseY) > 0.5f)
        mouseStill = 0.0f;
    else
        mouseStill += dt;
    lastMouseX = in.mouseX;
    lastMouseY = in.mouseY;

    // Both timers keep falling below zero while unused; an expired idleTimer triggers a new choice
    // only once the idle branch is reached.
    idleTimer -= dt;
    heavyLookTimer -= dt;

    if (heavyLookTimer > 0.0f)
        return { heavyLookPoint.x, heavyLookPoint.y, false };

    // The range check keeps a draggedKnob outside 0..2 from indexing knobLayout.
    if (in.draggedKnob >= 0 && in.draggedKnob < 3)
    {
        const auto& k = knobLayout[(size_t)in.draggedKnob];
        return { k.centreX, k.centreY, false };
    }

    // The mouse holds the gaze only while it is over the editor and has moved within the last 2.5
    // s.
    if (in.mouseOver && mouseStill < 2.5f)
        return { in.mouseX, in.mouseY, false };

    if (idleTimer <= 0.0f)
        makeIdleChoice();
    return { lookX, lookY, stare };
}

void ComicScene::makeIdleChoice()
{
    // One draw picks among five behaviours: 35% a spot at x 1455.5 with y 111..191, 17% a fixed
    // point, 16% a random knob, 17% a stare, 15% anywhere in the picture.
    const float choice = random.nextFloat();
    stare = false;
    if (choice < 0.35f)
    {
        lookX = 1455.5f;
        lookY = 80.0f * random.nextFloat() + 151.0f - 40.0f;
    }
    else if (choice < 0.52f)
    {
        lookX = 1240.0f;
        lookY = 690.0f;
    }
    else if (choice < 0.68f)
    {
        const auto& k = knobLayout[(size_t)random.nextInt (3)];
        lookX = k.centreX;
        lookY = k.centreY;
    }
    else if (choice < 0.85f)
    {
        // A stare leaves lookX and lookY as they were, and moveEyes centres the pupils.
        stare = true;
    }
    else
    {
        lookX = 1536.0f * random.nextFloat();
        lookY = 1024.0f * random.nextFloat();
    }
    // Each choice lasts 0.6 to 3 s.
    idleTimer = 0.6f + 2.4f * random.nextFloat();
}

bool ComicScene::advanceBlink (float dt)
{
    // Sometimes twice in a row.
    blinkTimer -= dt;
    // A phase below 0 means the eyes are open and waiting for the timer.
    if (blinkPhase < 0.0f && blinkTimer <= 0.0f)
        blinkPhase = 0.0f;

    // The value is taken before the phase moves, so the frame that finishes a blink still reports
    // blinking and repaints the eyes.
    const bool blinking = blinkPhase >= 0.0f;
    if (blinking)
    {
        // A blink lasts 0.2 s, which is about 12 frames at 60 fps.
        blinkPhase += dt / 0.2f;
        if (blinkPhase >= 1.0f)
        {
            blinkPhase = -1.0f;
            // A pending second blink follows 0.07 s later; after it comes the usual wait of 1.8 to
            // 6.3 s.
            if (doubleBlinkPending)
            {
                doubleBlinkPending = false;
                blinkTimer = 0.07f;
            }
            else
            {
                blinkTimer = 1.8f + 4.5f * random.nextFloat();
                // There is a 20% chance that the next blink is a double.
                doubleBlinkPending = random.nextFloat() < 0.2f;
            }
        }
    }
    return blinking;
}

void ComicScene::relaxPupilBias (float dt)
{
    // The decay does not depend on frame rate; the bias halves in about 0.14 s.
    pupilBias *= std::exp (-5.0f * dt);
}

void ComicScene::moveEyes (const LookTarget& look, bool blinking, float dt, juce::RectangleList<float>& dirty)
{
    // Loud playing and Heavy narrow the pupils; they turn toward the target by up to the
    // free room inside the eye.
    const bool heavy = heavyActive();
    for (size_t j = 0; j < eyes.size(); ++j)
    {
        auto& eye = eyes[j];
        const auto& layout = eyeLayout[j];
        const float oldX = eye.offX + eye.jitX;
        const float oldY = eye.offY + eye.jitY;
        const float oldScale = eye.pupilScale;

        // The eye's plain fields are put into a Spring so stepCritical can drive them, and are
        // written back after.
        Spring scale { eye.pupilScale, eye.scaleVel };
        // The target is 1.04 for Clean or 0.88 for Heavy, 0.1 smaller at full level, plus the
        // bias.
        stepCritical (scale, (heavy ? 0.88f : 1.04f) - 0.1f * level01 + pupilBias, 16.0f, dt);
        eye.pupilScale = scale.springValue;
        eye.scaleVel = scale.springVelocity;

        float offTargetX = 0.0f, offTargetY = 0.0f;
        if (! look.staring)
        {
            const float dx = look.x - layout.centreX;
            const float dy = look.y - layout.centreY;
            const float d = std::hypot (dx, dy);
            // The guard avoids dividing by zero when the target is the eye's centre.
            if (d >= 0.001f)
            {
                // The free room is the eye radius minus the scaled pupil minus 7. The factor d /
                // (d + 110) eases it in, and the final / d normalises dx and dy. For eye 0 at
                // scale 1 the room is 28.7, so a target 110 px away moves the pupil 14.35 px.
                const float k = (layout.eyeRadius - eye.pupilScale * layout.pupilRadius - 7.0f) * d / (d + 110.0f) / d;
                offTargetX = dx * k;
                offTargetY = dy * k;
            }
        }

        // Heavy pupils turn faster.
        const float omega = heavy ? 38.0f : 28.0f;
        Spring offX { eye.offX, eye.offVx };
        Spring offY { eye.offY, eye.offVy };
        stepCritical (offX, offTargetX, omega, dt);
        stepCritical (offY, offTargetY, omega, dt);
        eye.offX = offX.springValue;
        eye.offVx = offX.springVelocity;
        eye.offY = offY.springValue;
        eye.offVy = offY.springVelocity;

        // The jitter is an explicit spring (stiffness 900, damping 22) that rings briefly after
        // each kick from followLevel.
        eye.jitVx += (-900.0f * eye.jitX - 22.0f * eye.jitVx) * dt;
        eye.jitVy += (-900.0f * eye.jitY - 22.0f * eye.jitVy) * dt;
        eye.jitX += eye.jitVx * dt;
        eye.jitY += eye.jitVy * dt;

        const float moved = std::hypot (eye.offX + eye.jitX - oldX, eye.offY + eye.jitY - oldY);
        // Blinking frames always repaint, because the lids are moving.
        if (moved > 0.05f || std::abs (eye.pupilScale - oldScale) > 0.001f || blinking)
            dirty.add (eyeBox ((int)j));
    }
}

void ComicScene::growDrips (float dt, juce::RectangleList<float>& dirty)
{
    // The level and Heavy make the drips run faster than real time.
    const float dripTime = (1.0f + 2.2f * level01) * (heavyActive() ? 1.35f : 1.0f) * dt;
    for (auto& drip : drips)
    {
        if (! drip.growing)
        {
            // Idle drips are never marked dirty.
            drip.wait -= dripTime;
            if (drip.wait <= 0.0f)
            {
                drip.growing = true;
                drip.growth = 0.0f;
                // Each new drip takes a size of 6 to 10, the range dripBox covers.
                drip.dripSize = 6.0f + 4.0f * random.nextFloat();
            }
            continue;
        }

        // Growth from 0 to 1 takes 1.7 s of drip time.
        drip.growth += dripTime / 1.7f;
        // The box is also marked in the frame that releases the drop, which repaints the spot with
        // the drip reset.
        dirty.add (dripBox (drip.posX, drip.posY));
        if (drip.growth >= 1.0f)
            releaseDrop (drip);
    }
}

void ComicScene::releaseDrop (Drip& drip)
{
    juce::Point<float> bulbCentre;
    float bulbRadius = 0.0f;
    // The drop starts exactly where the fully grown bulb hung, with the bulb's radius.
    dropBulb ({ drip.posX, drip.posY }, 1.0f, drip.dripSize, bulbCentre, bulbRadius);

    Particle drop;
    drop.posX = bulbCentre.x;
    drop.posY = bulbCentre.y;
    drop.velX = 0.0f;
    drop.velY = 60.0f;
    drop.radius = bulbRadius;
    drop.age = 0.0f;
    drop.life = 4.0f;
    // The drop lands 45 to 140 px below its anchor.
    drop.floorY = 95.0f * random.nextFloat() + (drip.posY + 45.0f);
    drop.isClean = false;
    drop.isDrop = true;
    addParticle (drop);

    drip.growing = false;
    drip.growth = 0.0f;
    // The drip then waits 2 to 9 s of drip time before it grows again.
    drip.wait = 2.0f + 7.0f * random.nextFloat();
}

void ComicScene::moveParticles (float dt, juce::RectangleList<float>& dirty)
{
    // Droplets thrown up by a landing go behind the particles that were there before the
    // pass and are not moved in the frame that made them; they are appended by index, so
    // the pass never reads an element it appended.
    const float gravity = 1800.0f * dt;
    const size_t movingCount = particles.size();
    for (size_t i = 0; i < movingCount; ++i)
    {
        auto& p = particles[i];
        // The old box is taken before the move; its union with the new box clears the old spot and
        // covers the new one in one mark.
        const auto oldBox = particleBox (p.posX, p.posY, p.velX, p.velY, p.radius);
        // Velocity is updated before position, so the move already includes this frame's gravity.
        p.velY += gravity;
        p.posX += p.velX * dt;
        p.posY += p.velY * dt;
        p.age += dt;
        dirty.add (oldBox.getUnion (particleBox (p.posX, p.posY, p.velX, p.velY, p.radius)));

        // A drop ends when it reaches its floor: setting age to life makes the removal below take
        // it out.
        if (p.isDrop && p.posY >= p.floorY)
        {
            // The values are saved first because landDrop appends to particles while p still
            // refers into it.
            const float x = p.posX, floor = p.floorY, dropRadius = p.radius;
            const bool clean = p.isClean;
            p.age = p.life; // p must not be touched after the droplets are appended
            landDrop (x, floor, dropRadius, clean);
        }
    }

    // Stable removal; the new droplets (age 0, above the floor) always stay, behind the
    // survivors in the order they were made.
    particles.erase (std::remove_if (particles.begin(), particles.end(),
                                     [] (const Particle& p)
                                     { return p.age >= p.life || p.posY > particleFloor; }),
                     particles.end());
}

void ComicScene::landDrop (float x, float floorY, float dropRadius, bool clean)
{
    // With the splash list full, the splash is skipped but the droplets are still made.
    if (splashes.size() < maxSplashes)
    {
        Splash s;
        s.posX = x;
        s.posY = floorY;
        s.radius = dropRadius;
        s.age = 0.0f;
        s.life = 0.5f;
        s.isClean = clean;
        splashes.push_back (s);
    }

    // Three droplets fly up at 110 to 280 px/s and sideways at up to 220 px/s either way, each
    // 0.25 to 0.4 of the drop's radius.
    for (int n = 0; n < 3; ++n)
    {
        Particle droplet;
        droplet.velX = (2.0f * random.nextFloat() - 1.0f) * 220.0f;
        droplet.velY = -(110.0f + 170.0f * random.nextFloat());
        droplet.radius = (0.25f + 0.15f * random.nextFloat()) * dropRadius;
        droplet.life = 0.3f + 0.15f * random.nextFloat();
        droplet.posX = x;
        droplet.posY = floorY;
        droplet.age = 0.0f;
        // The droplets never land, so one splash never sets off another.
        droplet.floorY = noFloor;
        droplet.isClean = false;
        droplet.isDrop = false;
        addParticle (droplet);
    }
}

void ComicScene::ageSplashes (float dt, juce::RectangleList<float>& dirty)
{
    for (auto& s : splashes)
    {
        s.age += dt;
        // Each splash is marked in every frame, including the frame that removes it, which clears
        // its last picture.
        dirty.add (splashBox (s.posX, s.posY, s.radius));
    }
    splashes.erase (std::remove_if (splashes.begin(), splashes.end(),
                                    [] (const Splash& s)
                                    { return s.age >= s.life; }),
                    splashes.end());
}

void ComicScene::ageBurst (float dt, juce::RectangleList<float>& dirty)
{
    // The frame that ends the burst still marks it, which clears the last picture.
    if (burstAge < 0.75f)
    {
        // burstAge starts at 10, so nothing is marked before the first switch.
        burstAge += dt;
        dirty.add (burstBox (burstX, burstY, burstRadius));
    }
}

void ComicScene::decayShake (float dt, juce::RectangleList<float>& dirty)
{
    // Decays to exactly 0 with one last whole repaint.
    if (shakeAmp > 0.05f)
    {
        // The amplitude decays by a factor of e^-8 each second: from 9 px it drops below 0.05 in
        // about 0.65 s.
        shakeAmp *= std::exp (-8.0f * dt);
        // A new random offset each frame, within plus or minus the amplitude.
        shakeX = (2.0f * random.nextFloat() - 1.0f) * shakeAmp;
        shakeY = (2.0f * random.nextFloat() - 1.0f) * shakeAmp;
        dirty.add (wholePicture);
    }
    else if (shakeX != 0.0f || shakeY != 0.0f)
    {
        // This runs once after the shake dies out; afterwards both offsets are 0 and nothing more
        // is marked.
        shakeX = 0.0f;
        shakeY = 0.0f;
        shakeAmp = 0.0f;
        dirty.add (wholePicture);
    }
}
} // namespace krl::ui
