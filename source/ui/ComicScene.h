#pragma once

// The editor's animated overlay: knob pointers, the level meter and its readout, two
// eyes, paint drips, particles and splashes, the channel-switch burst and the screen
// shake. Everything is held and drawn in pixels of the 1536 x 1024 background picture
// (x right, y down). The scene knows nothing of the editor, the display or a clock: the
// editor hands it one SceneInput and the frame time per display refresh, and repaints
// the areas the update reports.

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <limits>
#include <vector>

namespace krl::ui
{
struct ComicArt;

//==============================================================================
// A value with its velocity, advanced toward a target by one of the two rules below.
struct Spring
{
    float springValue = 0.0f;
    float springVelocity = 0.0f;
};

// Damped spring x'' = -omega^2 (x - target) - 2 zeta omega x', semi-implicit Euler in
// sub-steps of at most 1/240 s (the last one shorter). A dt of 0 or less changes nothing.
void stepSpring (Spring& spring, float target, float omega, float zeta, float dt) noexcept;

// The exact critically damped step over dt: settles without overshoot.
void stepCritical (Spring& spring, float target, float omega, float dt) noexcept;

//==============================================================================
struct EyeState
{
    float offX = 0.0f, offVx = 0.0f;
    float offY = 0.0f, offVy = 0.0f;
    float pupilScale = 1.0f, scaleVel = 0.0f;
    float jitX = 0.0f, jitY = 0.0f;
    float jitVx = 0.0f, jitVy = 0.0f;
};

struct Drip
{
    float posX = 0.0f, posY = 0.0f;
    float wait = 0.0f;
    float growth = 0.0f;
    float dripSize = 6.0f;
    bool growing = false;
};

struct Particle
{
    float posX = 0.0f, posY = 0.0f;
    float velX = 0.0f, velY = 0.0f;
    float radius = 0.0f;
    float age = 0.0f;
    float life = 0.0f;
    float floorY = 1.0e9f;
    bool isClean = false;
    bool isDrop = false;
};

struct Splash
{
    float posX = 0.0f, posY = 0.0f;
    float radius = 0.0f;
    float age = 0.0f, life = 0.0f;
    bool isClean = false;
};

// What the editor tells the scene each frame; every frame starts from these defaults.
struct SceneInput
{
    std::array<float, 3> knobPos { 0.5f, 0.5f, 0.5f };   // drive, tone, output; 0..1
    std::array<float, 3> knobValue { 5.0f, 5.0f, 0.0f }; // drive 0..10, tone 0..10, output dB
    int activeChannel = 1;                               // 0 Clean, 1 Heavy
    float levelDb = -100.0f;                             // -100 when silent or stale
    float mouseX = 0.0f, mouseY = 0.0f;                  // picture pixels
    bool mouseOver = false;
    int draggedKnob = -1;
    int hoveredKnob = -1;
    int changedKnob = -1;
    bool cleanHover = false, heavyHover = false;
    bool cleanDown = false, heavyDown = false;
    bool makerHover = false;
};

//==============================================================================
// Scene geometry in picture pixels. tools/art/geometry.py draws the artwork around the
// same numbers; a test keeps the two equal.
inline const juce::Rectangle<float> cleanSwitchArea { 1147.0f, 287.0f, 190.0f, 79.0f };
inline const juce::Rectangle<float> heavySwitchArea { 1147.0f, 398.0f, 190.0f, 80.0f };
inline const juce::Rectangle<float> cleanImageArea { 1140.0f, 276.0f, 206.0f, 100.0f };
inline const juce::Rectangle<float> heavyImageArea { 1136.0f, 388.0f, 214.0f, 104.0f };
inline const juce::Rectangle<float> meterArea { 1062.0f, 588.0f, 362.0f, 210.0f };
inline const juce::Rectangle<float> cleanPanelArea { 1114.0f, 250.0f, 258.0f, 152.0f };
inline const juce::Rectangle<float> heavyPanelArea { 1110.0f, 362.0f, 266.0f, 156.0f };
inline const juce::Rectangle<float> makerLabelArea { 1130.0f, 956.0f, 372.0f, 50.0f };
inline const juce::Point<float> heavyLookPoint { 942.0f, 178.0f };

// The meter's glow ellipse; it reaches beyond meterArea on the left, right and top.
inline const juce::Rectangle<float> meterGlowEllipse { 1020.0f, 547.0f, 440.0f, 250.0f };

inline const std::array<juce::Point<float>, 7> dripAnchors { {
    { 160.0f, 626.0f },
    { 308.0f, 552.0f },
    { 401.0f, 582.0f },
    { 509.0f, 569.0f },
    { 640.0f, 560.0f },
    { 699.0f, 516.0f },
    { 834.0f, 579.0f },
} };

struct KnobLayout
{
    float centreX, centreY, radius, pointerLength, pointerWidth;
};

// 0 drive, 1 tone, 2 output.
inline constexpr std::array<KnobLayout, 3> knobLayout { {
    { 245.0f, 686.0f, 55.0f, 59.8f, 29.4f },
    { 562.0f, 683.0f, 55.0f, 60.8f, 29.6f },
    { 870.0f, 683.0f, 55.0f, 60.0f, 29.3f },
} };

struct EyeLayout
{
    float centreX, centreY, eyeRadius, pupilRadius;
};

inline constexpr std::array<EyeLayout, 2> eyeLayout { {
    { 848.7f, 154.7f, 55.6f, 19.9f },
    { 1035.5f, 151.0f, 71.3f, 27.9f },
} };

//==============================================================================
// Element boxes. Each is both the area the update marks when the element changes and
// the box the drawing culls the element with, so the two can never disagree.

// Square of half-size r around (x, y).
juce::Rectangle<float> squareBox (float x, float y, float halfSize) noexcept;

// Meter, readout and the glow ellipse (with a pixel for its soft edge).
juce::Rectangle<float> meterRepaintArea() noexcept;

// A knob pointer with its highlight: (cx, cy, radius + 22).
juce::Rectangle<float> knobBox (int knob) noexcept;

// An eye with its lids: (cx, cy, R + 10).
juce::Rectangle<float> eyeBox (int eye) noexcept;

// A growing drip hanging at (x, y), for the sizes 6..10 and growth 0..1 that occur.
juce::Rectangle<float> dripBox (float x, float y) noexcept;

// A splash of size `radius` at any age: half-size 2.6 radius + 4.
juce::Rectangle<float> splashBox (float x, float y, float radius) noexcept;

// Stretch of a particle along its motion: 1 + min (speed / 900, 0.9).
float particleStretch (float velX, float velY) noexcept;

// A particle at full radius and its speed stretch: half-size stretch * radius + 4.
juce::Rectangle<float> particleBox (float x, float y, float velX, float velY, float radius) noexcept;

// Largest scale of the burst during its overshoot (1 + q^2 (2.9 q + 1.9) at q = -38/87).
inline constexpr float burstMaxScale = 1.1209f;

// Everything the burst paints at any age: its dots reach (1.12 + 0.28) R plus their own
// radius of up to 0.0948 R, times the overshoot scale (about 1.68 R), plus the 4-pixel
// outline and its soft edge.
juce::Rectangle<float> burstBox (float centreX, float centreY, float burstRadius) noexcept;

//==============================================================================
// Shared drawing helpers.

// The comic lettering: "Impact" when installed, else the default typeface in bold at 0.9
// of the height.
juce::Font makeComicFont (float height);

// A closed uniform Catmull-Rom curve through the ring of points (at least one).
juce::Path makeSmoothClosedPath (const std::vector<juce::Point<float>>& ring);

// Bulb of a drip hanging at `anchor` with growth g (0..1) and size s:
// radius (0.65 g + 0.35) s, centre (x, y + 15 g^2 + 2 + radius - 3).
void dropBulb (juce::Point<float> anchor, float growth, float size,
               juce::Point<float>& bulbCentre, float& bulbRadius) noexcept;

// The teardrop outline of a growing drip: the closed outline to fill, the open one to
// stroke (its top edge at the anchor stays unlined), and the bulb it ends in.
void makeDropPath (juce::Point<float> anchor, float growth, float size,
                   juce::Path& closedPath, juce::Path& openPath,
                   juce::Point<float>& bulbCentre, float& bulbRadius);

// The edge curve of one eyelid at height y for an eye centred at cx, running from xL to
// xR with lid depth k.
juce::Path makeEyelidPath (float y, float cx, float xL, float xR, float k);

// How far the lids are closed (0 open, 1 shut) at a blink phase of 0..1.
float eyelidClosure (float blinkPhase) noexcept;

//==============================================================================
class ComicScene
{
public:
    // The random source is seeded from the clock and other run-time sources.
    ComicScene();
    // A repeatable scene, for tests and benchmarks.
    explicit ComicScene (juce::int64 randomSeed);
    ~ComicScene();
    // Copyable: benchmarks restore a prepared scene by assignment.
    ComicScene (const ComicScene&) = default;
    ComicScene& operator= (const ComicScene&) = default;

    // One animation frame of dt seconds. Every picture area that must be repainted is
    // added to `dirty` (picture pixels); nothing is removed from it.
    void update (const SceneInput& in, float dt, juce::RectangleList<float>& dirty);

    // Paints the overlay in picture pixels under the editor's transform.
    void draw (juce::Graphics& g, const ComicArt& art) const;

    // The channel-switch event; raised by update when the channel changes.
    void channelChanged (int channel);

    void setReadout (const juce::String& text, float holdSeconds);

    // The output level text of the input's output knob ("-INF dB", "+0.0 dB", ...).
    juce::String formatVolumeText (const SceneInput& in) const;

    // Most particles and splashes alive at once; new ones beyond are dropped (their random
    // numbers are still drawn). Switching by hand eight times a second keeps about 150
    // particles alive (twelve times: 220), and the seven drips never make more than seven
    // splashes at once; a host that automates the mode every frame would otherwise grow
    // the lists without end.
    static constexpr size_t maxParticles = 256;
    static constexpr size_t maxSplashes = 32;

    juce::Random random;
    float sceneTime = 0.0f;
    bool firstFrame = true;
    int activeChannel = 1;
    float levelDb = -100.0f;
    float level01 = 0.0f;
    float fastDb = -100.0f;
    float slowDb = -100.0f;
    float transientCooldown = 0.0f;
    float meterBars = 0.0f;
    float meterPeak = 0.0f;
    float peakHold = 0.0f;
    float drawnBars = -1.0f;
    float drawnPeak = -1.0f;
    float meterGlow = 0.0f;
    std::array<Spring, 3> knobAngle {};
    std::array<Spring, 3> knobHighlight {};
    Spring cleanHover;
    Spring heavyHover;
    Spring makerHover;
    Spring cleanPress;
    Spring heavyPress;
    Spring cleanPop;
    Spring heavyPop;
    float glowLevel = 0.0f;
    std::array<EyeState, 2> eyes {};
    float lookX = 1455.5f, lookY = 151.0f;
    float idleTimer = 0.0f;
    float mouseStill = 10.0f;
    float blinkTimer = 2.0f;
    float blinkPhase = -1.0f;
    float pupilBias = 0.0f;
    float heavyLookTimer = 0.0f;
    float lastMouseX = 0.0f, lastMouseY = 0.0f;
    bool doubleBlinkPending = false;
    bool stare = false;
    std::vector<Drip> drips;
    std::vector<Particle> particles;
    std::vector<Splash> splashes;
    float burstX = 0.0f, burstY = 0.0f;
    float burstRadius = 90.0f;
    float burstAge = 10.0f;
    bool burstClean = false;
    std::array<float, 13> spikes {};
    float shakeX = 0.0f, shakeY = 0.0f;
    float shakeAmp = 0.0f;
    juce::String readoutText;
    juce::String shownText;
    float readoutHold = 0.0f;

private:
    explicit ComicScene (juce::Random source);

    void addParticle (const Particle& p);

    // Where the pupils turn this frame; staring centres them whatever the point.
    struct LookTarget
    {
        float x, y;
        bool staring;
    };

    // The steps of one update, in the order update runs them. Each draws its random
    // numbers in its own order, so the order of the steps is part of the animation.
    void startFrame (const SceneInput& in, float dt, juce::RectangleList<float>& dirty);
    void handleEvents (const SceneInput& in);
    void followLevel (const SceneInput& in, float dt);
    void updateMeterAndReadout (const SceneInput& in, float dt, juce::RectangleList<float>& dirty);
    void moveKnobPointers (const SceneInput& in, float dt, juce::RectangleList<float>& dirty);
    void moveChannelPanelsAndMakerLabel (const SceneInput& in, float dt, juce::RectangleList<float>& dirty);
    LookTarget chooseLookTarget (const SceneInput& in, float dt);
    bool advanceBlink (float dt); // whether the eyes blink this frame, taken before the phase moves
    void relaxPupilBias (float dt);
    void moveEyes (const LookTarget& look, bool blinking, float dt, juce::RectangleList<float>& dirty);
    void growDrips (float dt, juce::RectangleList<float>& dirty);
    void moveParticles (float dt, juce::RectangleList<float>& dirty);
    void ageSplashes (float dt, juce::RectangleList<float>& dirty);
    void ageBurst (float dt, juce::RectangleList<float>& dirty);
    void decayShake (float dt, juce::RectangleList<float>& dirty);

    // Parts of the steps above.
    void makeIdleChoice();             // a new idle look target and how long it lasts
    void releaseDrop (Drip& drip);     // a grown drip lets its drop fall and waits again
    void landDrop (float x, float floorY, float dropRadius, bool clean); // splash and droplets
    bool heavyActive() const noexcept; // Heavy is active; from the events step on, as the input says

    // formatVolumeText, rebuilt only when the output level changes, so that a frame at
    // rest allocates nothing.
    const juce::String& volumeText (const SceneInput& in);
    float formattedVolumeDb = std::numeric_limits<float>::quiet_NaN();
    juce::String formattedVolumeText;

    void drawChannelPanel (juce::Graphics& g, const juce::Image& on, const juce::Image& off,
                           juce::Rectangle<float> imageArea, juce::Rectangle<float> switchArea,
                           bool active, const Spring& pop, const Spring& press,
                           const Spring& hover) const;
    void drawMeter (juce::Graphics& g) const;
    void drawKnobPointer (juce::Graphics& g, int knob) const;
    void drawEye (juce::Graphics& g, int eye) const;
    void drawDripsAndParticles (juce::Graphics& g) const;
    void drawBurst (juce::Graphics& g) const;

    // Lets the scene's tests reach the drawing steps one by one.
    friend struct ComicSceneTestAccess;
};
} // namespace krl::ui
