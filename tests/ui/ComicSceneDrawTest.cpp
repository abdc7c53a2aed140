// The comic scene's drawing: the path builders' geometry, each element painted alone into
// a transparent 1536 x 1024 picture and measured from its pixels, the boxes every element
// must stay inside, the culling against the repaint area, and whole scenes compared with
// reference pictures.
//
// The reference pictures in tests/ui/reference/ hold the overlay alone, on a transparent
// 1536 x 1024 picture. After an intended change to the drawing, remake them, together with
// the same scenes over the background at 960 x 640 in tools/reports/scene-*.jpg for people:
//     KRAKEL_REMAKE_SCENE_REFERENCES=1 <build>/tests/ui/ui_tests --gtest_filter='ComicSceneReference.*'
// and look at the new pictures before committing them.

#include "ComicSceneTestAccess.h"
#include "JuceEnvironment.h"

#include "ui/ComicArt.h"
#include "ui/ComicScene.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{
// The call runs during static initialisation, so JUCE is set up before any test in this program
// runs.
const auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment());

using namespace krl::ui;
using Access = ComicSceneTestAccess;
using Paint = std::function<void (juce::Graphics&)>;

// Scene coordinates are picture pixels: everything here paints at scale 1, so one unit is one
// pixel.
constexpr int pictureWidth = 1536;
constexpr int pictureHeight = 1024;

// The image starts cleared to transparent, and the Graphics lives in its own block so it is
// destroyed before the image is returned. Every pixel whose alpha is not zero is therefore
// something the callback painted.
juce::Image paintAlone (const Paint& paint)
{
    juce::Image image (juce::Image::ARGB, pictureWidth, pictureHeight, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        paint (g);
    }
    return image;
}

// Premultiplied pixels of a software image.
class Pixels
{
public:
    // This keeps its own Image handle so the pixel data it locks stays alive as long as this
    // object. Because image is declared before data, it is constructed first, and the member order
    // must not be swapped.
    explicit Pixels (const juce::Image& im) : image (im), data (image, juce::Image::BitmapData::readOnly) {}

    juce::PixelARGB at (int x, int y) const
    {
        // This reads the bytes directly as a PixelARGB, so the image must be in ARGB format, and
        // the values are premultiplied.
        return *reinterpret_cast<const juce::PixelARGB*> (data.getPixelPointer (x, y));
    }
    int width() const { return data.width; }
    int height() const { return data.height; }

    template <typename Visit>
    void forEach (Visit&& visit) const
    {
        for (int y = 0; y < data.height; ++y)
            for (int x = 0; x < data.width; ++x)
                visit (x, y, at (x, y));
    }

private:
    juce::Image image;
    juce::Image::BitmapData data;
};

juce::Rectangle<int> paintedBounds (const juce::Image& image)
{
    // The bounds start inverted, so an image with no painted pixel leaves right at −1 and yields
    // an empty rectangle. Any alpha above zero counts, including faint anti-aliased edges.
    int left = pictureWidth, top = pictureHeight, right = -1, bottom = -1;
    Pixels (image).forEach ([&] (int x, int y, juce::PixelARGB p)
    {
        if (p.getAlpha() == 0)
            return;
        left = juce::jmin (left, x);
        top = juce::jmin (top, y);
        right = juce::jmax (right, x + 1);
        bottom = juce::jmax (bottom, y + 1);
    });
    return right < 0 ? juce::Rectangle<int>() : juce::Rectangle<int>::leftTopRightBottom (left, top, right, bottom);
}

// Painted pixels lying outside the pixels that `box` touches.
int countPaintedOutside (const juce::Image& image, juce::Rectangle<float> box)
{
    // Pixels that the box touches only partly are allowed. For example, a box from x 10.3 to 20.7
    // allows columns 10 to 20.
    const auto allowed = box.getSmallestIntegerContainer();
    int outside = 0;
    Pixels (image).forEach ([&] (int x, int y, juce::PixelARGB p)
    {
        if (p.getAlpha() != 0 && ! allowed.contains (x, y))
            ++outside;
    });
    return outside;
}

// Each spike falls in [0.62, 1.12), because nextFloat lies in [0, 1). The seed makes the burst's
// outline repeat exactly between runs.
std::array<float, 13> seededSpikes (juce::int64 seed)
{
    juce::Random random (seed);
    std::array<float, 13> spikes {};
    for (auto& s : spikes)
        s = 0.62f + 0.5f * random.nextFloat();
    return spikes;
}

// A scene at rest, fixed in every detail that drawing reads: Heavy lit, pointers up,
// meter dark with the output level text, no burst, no drip growing.
void setRest (ComicScene& s)
{
    s.sceneTime = 1.0f;
    s.activeChannel = 1;
    s.glowLevel = 0.35f;
    s.shownText = "+0.0 dB";
    s.blinkPhase = -1.0f;
    // An age of 10 is far past 0.75, the age from which the burst test expects nothing drawn.
    s.burstAge = 10.0f;
    s.particles.clear();
    s.splashes.clear();
    // The drip test expects drips that are not growing to paint nothing, whatever their growth and
    // size.
    for (auto& d : s.drips)
        d.growing = false;
}

void setHeavySwitch (ComicScene& s)
{
    setRest (s);
    // The burst is centred on the heavy switch at age 0.068, the moment the burst test expects its
    // 1.12 overshoot.
    s.burstX = heavySwitchArea.getCentreX();
    s.burstY = heavySwitchArea.getCentreY();
    s.burstRadius = 150.0f;
    s.burstAge = 0.068f;
    s.burstClean = false;
    s.spikes = seededSpikes (3);
    s.heavyPop.springValue = 0.09f;
    s.cleanPop.springValue = -0.04f;
    s.shownText = "HEAVY!";
    for (auto& e : s.eyes)
    {
        e.pupilScale = 0.62f;
        e.offX = -14.0f;
        e.offY = 9.0f;
    }
    // Particles start on an ellipse around the burst, flattened to 0.6 vertically. Their upward
    // bias of −260 makes the spray rise, and the fixed seed keeps the reference picture stable.
    juce::Random random (5);
    for (int i = 0; i < 28; ++i)
    {
        const float a = juce::MathConstants<float>::twoPi * random.nextFloat();
        const float speed = 280.0f + 720.0f * random.nextFloat();
        const float d = 60.0f + 140.0f * random.nextFloat();
        Particle p;
        p.posX = s.burstX + d * std::cos (a);
        p.posY = s.burstY + 0.6f * d * std::sin (a);
        p.velX = speed * std::cos (a);
        p.velY = 0.75f * speed * std::sin (a) - 260.0f;
        p.radius = 3.5f + 8.0f * random.nextFloat();
        p.life = 0.5f + 0.55f * random.nextFloat();
        p.age = 0.1f;
        s.particles.push_back (p);
    }
}

void setCleanMeterLit (ComicScene& s)
{
    setRest (s);
    // Channel 0 is the clean side: the panel tests treat the clean panel as active when
    // activeChannel is 0.
    s.activeChannel = 0;
    s.glowLevel = 0.9f;
    s.sceneTime = 2.3f;
    s.meterBars = 8.6f;
    s.meterPeak = 9.3f;
    s.meterGlow = 0.7f;
    s.shownText = "-6.2 dB";
    s.knobAngle[0].springValue = -80.0f;
    s.knobAngle[1].springValue = 35.0f;
    s.knobAngle[2].springValue = 110.0f;
    s.knobHighlight[1].springValue = 1.0f;
    s.cleanHover.springValue = 0.6f;
    s.makerHover.springValue = 0.4f;
    s.eyes[0].offX = s.eyes[1].offX = 20.0f;
    s.eyes[0].offY = s.eyes[1].offY = 18.0f;
    // One drip is caught part-grown and another full-grown, so both drip shapes appear in the
    // reference picture.
    s.drips[1].growing = true;
    s.drips[1].growth = 0.55f;
    s.drips[1].dripSize = 8.0f;
    s.drips[4].growing = true;
    s.drips[4].growth = 1.0f;
    s.drips[4].dripSize = 10.0f;
    Particle drop;
    drop.posX = 401.0f;
    drop.posY = 640.0f;
    drop.velY = 420.0f;
    drop.radius = 7.0f;
    drop.life = 4.0f;
    drop.age = 0.3f;
    drop.isDrop = true;
    s.particles.push_back (drop);
    Splash splash;
    splash.posX = 509.0f;
    splash.posY = 660.0f;
    splash.radius = 8.0f;
    splash.age = 0.2f;
    splash.life = 0.5f;
    s.splashes.push_back (splash);
}

void setBlink (ComicScene& s)
{
    setRest (s);
    // A phase of 0.3 lies in the closing ramp of eyelidClosure, so the lids are partly down; the
    // pupils look left.
    s.blinkPhase = 0.3f;
    s.eyes[0].offX = s.eyes[1].offX = -12.0f;
}

//==============================================================================
// Path builders

struct DropCase
{
    // In each row the bulb radius fits size·(0.35 + 0.65·growth); for growth 0.5 and size 10 that
    // is 10·0.675 = 6.75. The neck fits 2 + 15·growth², and the bulb centre sits neck + radius − 3
    // below the anchor: 5.75 + 6.75 − 3 = 9.5.
    float growth, size, bulbRadius, neckLength, bulbBelowAnchor;
};

TEST (ComicPathGeometry, DropPathGrowsItsNeckAndBulb)
{
    const DropCase cases[] { { 0.0f, 6.0f, 2.1f, 2.0f, 1.1f }, { 1.0f, 6.0f, 6.0f, 17.0f, 20.0f },
                             { 0.5f, 10.0f, 6.75f, 5.75f, 9.5f } };
    const juce::Point<float> anchor (400.0f, 300.0f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("growth " + std::to_string (c.growth) + ", size " + std::to_string (c.size));
        juce::Path closed, open;
        juce::Point<float> bulb;
        float radius = 0.0f;
        makeDropPath (anchor, c.growth, c.size, closed, open, bulb, radius);

        EXPECT_NEAR (radius, c.bulbRadius, 1.0e-4f);
        EXPECT_NEAR (bulb.x, anchor.x, 1.0e-4f);
        EXPECT_NEAR (bulb.y - anchor.y, c.bulbBelowAnchor, 1.0e-4f);

        // The neck: the left side leaves the top corner straight down by 0.6 of its length.
        juce::Path::Iterator it (open);
        ASSERT_TRUE (it.next());
        EXPECT_EQ (it.elementType, juce::Path::Iterator::startNewSubPath);
        // The open outline starts at the left top corner, 3.2 left of the anchor and 5 above it.
        EXPECT_NEAR (it.x1, anchor.x - 3.2f, 1.0e-4f);
        EXPECT_NEAR (it.y1, anchor.y - 5.0f, 1.0e-4f);
        ASSERT_TRUE (it.next());
        ASSERT_EQ (it.elementType, juce::Path::Iterator::cubicTo);
        // The first control point lies straight below the corner by 0.6 of the neck. For a neck of
        // 17 that is 10.2 units.
        EXPECT_NEAR (it.y1 - (anchor.y - 5.0f), 0.6f * c.neckLength, 1.0e-3f);

        // The bulb's lowest point, and the open outline ending at the other top corner.
        EXPECT_NEAR (open.getBounds().getBottom(), bulb.y + radius, 1.0e-3f);
        EXPECT_NEAR (open.getCurrentPosition().x, anchor.x + 3.2f, 1.0e-4f);
        EXPECT_NEAR (open.getCurrentPosition().y, anchor.y - 5.0f, 1.0e-4f);
        // The closed outline adds only the straight top edge.
        EXPECT_EQ (closed.getBounds(), open.getBounds());
        juce::Path::Iterator closedIt (closed);
        // The loop starts from a value other than closePath, so a path with no elements fails the
        // check below.
        auto last = juce::Path::Iterator::startNewSubPath;
        while (closedIt.next())
            last = closedIt.elementType;
        EXPECT_EQ (last, juce::Path::Iterator::closePath);
    }
}

TEST (ComicPathGeometry, SmoothClosedPathPassesThroughEveryPointAlongItsChords)
{
    juce::Random random (11);
    // Rings of 1 and 2 points are degenerate: there, a point's two neighbours coincide, and its
    // tangent chord is zero.
    for (const int n : { 1, 2, 3, 9, 26 })
    {
        SCOPED_TRACE ("ring of " + std::to_string (n));
        std::vector<juce::Point<float>> ring;
        for (int i = 0; i < n; ++i)
        {
            const float a = juce::MathConstants<float>::twoPi * (float) i / (float) n;
            const float r = 40.0f + 60.0f * random.nextFloat();
            ring.emplace_back (500.0f + r * std::cos (a), 400.0f + r * std::sin (a));
        }
        const auto path = makeSmoothClosedPath (ring);
        // The index wraps for negatives and overruns. For n = 9, i = −1 gives ((−1 % 9) + 9) % 9 =
        // 8.
        const auto point = [&] (int i) { return ring[(size_t) ((i % n + n) % n)]; };

        juce::Path::Iterator it (path);
        ASSERT_TRUE (it.next());
        ASSERT_EQ (it.elementType, juce::Path::Iterator::startNewSubPath);
        EXPECT_EQ (juce::Point<float> (it.x1, it.y1), ring[0]);

        for (int i = 0; i < n; ++i)
        {
            ASSERT_TRUE (it.next());
            ASSERT_EQ (it.elementType, juce::Path::Iterator::cubicTo);
            const juce::Point<float> leave (it.x1, it.y1), arrive (it.x2, it.y2), end (it.x3, it.y3);
            EXPECT_EQ (end, point (i + 1));

            // Leaving P(i) and arriving at P(i+1): tangents along the neighbours' chord.
            const auto expectAlong = [] (juce::Point<float> tangent, juce::Point<float> chord)
            {
                // With a zero chord, as in rings of one or two points, the control point must sit
                // on the point itself, which leaves no tangent.
                if (chord.getDistanceFromOrigin() < 1.0e-3f)
                {
                    EXPECT_LT (tangent.getDistanceFromOrigin(), 1.0e-3f);
                    return;
                }
                // A near-zero cross product, with tolerance scaled by the chord's squared length,
                // means the tangent is parallel to the chord. A positive dot product rules out a
                // tangent pointing backwards along it.
                EXPECT_NEAR (tangent.x * chord.y - tangent.y * chord.x, 0.0f, 1.0e-3f * chord.getDistanceSquaredFromOrigin());
                EXPECT_GT (tangent.getDotProduct (chord), 0.0f);
            };
            expectAlong (leave - point (i), point (i + 1) - point (i - 1));
            expectAlong (point (i + 1) - arrive, point (i + 2) - point (i));
        }
        ASSERT_TRUE (it.next());
        EXPECT_EQ (it.elementType, juce::Path::Iterator::closePath);
        EXPECT_FALSE (it.next());
    }
}

TEST (ComicPathGeometry, EyelidClosureClosesHoldsAndOpens)
{
    // Halfway through the closing ramp (0.2 of 0 to 0.4) and halfway through the opening ramp
    // (0.775 of 0.55 to 1), the table expects 0.25, a quarter rather than a half. Phases 0.4 to
    // 0.549 must hold the lids fully shut.
    const std::pair<float, float> table[] { { 0.0f, 0.0f },  { 0.2f, 0.25f },  { 0.4f, 1.0f }, { 0.47f, 1.0f },
                                            { 0.549f, 1.0f }, { 0.775f, 0.25f }, { 1.0f, 0.0f } };
    for (const auto& [phase, closure] : table)
        EXPECT_NEAR (eyelidClosure (phase), closure, 1.0e-5f) << "phase " << phase;
}

//==============================================================================
// Meter

float slotLeft (int i) { return 1083.8f + 26.56f * (float) i; }
// Slots step up 6.52 per slot while their bottoms stay at 715. Slot 0 is 715 − 692.7 = 22.3 tall,
// and slot 11 is 715 − 620.98 = 94.02.
float slotTop (int i) { return 692.7f - 6.52f * (float) i; }
float slotHeight (int i) { return 715.0f - slotTop (i); }

// Rows of slot i's middle column that a lit bar covers (opaque and bright).
int litRows (const Pixels& px, int i)
{
    // Adding 9.5 to the slot's left edge picks a column well inside the slot, away from its
    // anti-aliased sides.
    const int x = (int) std::floor (slotLeft (i) + 9.5f);
    int rows = 0;
    // Rows 600 to 715 cover the tallest slot, whose top is near 621.
    for (int y = 600; y < 716; ++y)
        if (px.at (x, y).getAlpha() == 255 && px.at (x, y).getRed() > 150)
            ++rows;
    return rows;
}

TEST (ComicMeterDrawing, LitBarsFillTheirSlotsFromTheBottom)
{
    struct Case
    {
        float bars;
        std::array<float, 12> fill;
    };
    // With 3.4 bars, slots 0 to 2 are full, slot 3 is lit to 0.4 of its height, and the rest stay
    // dark.
    const Case cases[] { { 0.0f, {} },
                         { 3.4f, { 1, 1, 1, 0.4f, 0, 0, 0, 0, 0, 0, 0, 0 } },
                         { 12.0f, { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 } } };
    for (const auto& c : cases)
    {
        ComicScene scene (1);
        setRest (scene);
        scene.shownText = {};
        scene.meterBars = c.bars;
        const auto image = paintAlone ([&] (juce::Graphics& g) { Access::drawMeter (scene, g); });
        const Pixels px (image);
        for (int i = 0; i < 12; ++i)
            EXPECT_NEAR ((float) litRows (px, i), c.fill[(size_t) i] * slotHeight (i), 1.5f)
                << "bars " << c.bars << ", slot " << i;
    }
}

TEST (ComicMeterDrawing, PeakMarkerSitsInItsSlotInItsSlotsColour)
{
    struct Case
    {
        float peak;
        int slot; // -1: no marker
        float y;
    };
    // The rows place a peak of 5.0 at the top of slot 4 and 5.5 halfway up slot 5. A peak of 0.05
    // shows no marker at all.
    const Case cases[] { { 0.05f, -1, 0.0f },
                         { 5.0f, 4, slotTop (4) },
                         { 5.5f, 5, 715.0f - 0.5f * slotHeight (5) },
                         { 12.0f, 11, slotTop (11) } };
    for (const auto& c : cases)
    {
        ComicScene scene (1);
        setRest (scene);
        scene.shownText = {};
        scene.meterPeak = c.peak;
        const auto image = paintAlone ([&] (juce::Graphics& g) { Access::drawMeter (scene, g); });
        const Pixels px (image);

        for (int i = 0; i < 12; ++i)
        {
            // The dim slot is dark; the marker is the only green in the meter.
            const int x = (int) std::floor (slotLeft (i) + 9.5f);
            float weight = 0.0f, weightedY = 0.0f;
            for (int y = 600; y < 716; ++y)
                if (const auto green = (float) px.at (x, y).getGreen(); green > 40.0f)
                {
                    weight += green;
                    weightedY += green * ((float) y + 0.5f);
                }
            if (i != c.slot)
            {
                EXPECT_EQ (weight, 0.0f) << "peak " << c.peak << ", slot " << i;
                continue;
            }
            ASSERT_GT (weight, 0.0f) << "peak " << c.peak;
            EXPECT_NEAR (weightedY / weight, c.y, 0.3f) << "peak " << c.peak;
        }
    }

    // Half-way up slot 5, in slot 5's lit colour (0xfffe7a0a nudged towards 0xfffd5a04)
    // brightened by 0.6.
    ComicScene scene (1);
    setRest (scene);
    scene.meterPeak = 5.5f;
    const auto image = paintAlone ([&] (juce::Graphics& g) { Access::drawMeter (scene, g); });
    // This samples the same point that the 5.5 row checked above, this time with the readout left
    // in the scene.
    const auto marker = Pixels (image).at ((int) (slotLeft (5) + 9.5f), (int) (715.0f - 0.5f * slotHeight (5)));
    EXPECT_EQ (marker.getAlpha(), 255);
    EXPECT_NEAR (marker.getRed(), 254, 2);
    EXPECT_NEAR (marker.getGreen(), 171, 3);
    EXPECT_NEAR (marker.getBlue(), 101, 3);
}

TEST (ComicMeterDrawing, GlowShowsAboveItsThresholdWithItsCentreAtThreeTenths)
{
    // A pixel between slots 5 and 6, below nothing but the glow.
    for (const auto& [glow, alpha] : { std::pair { 0.01f, 0 }, std::pair { 1.0f, 77 }, std::pair { 0.5f, 38 } })
    {
        ComicScene scene (1);
        setRest (scene);
        scene.shownText = {};
        scene.meterGlow = glow;
        const auto image = paintAlone ([&] (juce::Graphics& g) { Access::drawMeter (scene, g); });
        EXPECT_NEAR (Pixels (image).at (1239, 671).getAlpha(), alpha, 2) << "glow " << glow;
    }
}

//==============================================================================
// Channel panels

TEST (ComicPanelDrawing, InactivePanelAtRestIsItsPictureExactlyOnItsArea)
{
    const auto art = getSharedComicArt();
    for (const bool clean : { true, false })
    {
        SCOPED_TRACE (clean ? "clean" : "heavy");
        ComicScene scene (1);
        setRest (scene);
        // The panel under test is made the inactive one, and glowLevel is set to full to show that
        // glow does not reach an inactive panel.
        scene.activeChannel = clean ? 1 : 0;
        scene.glowLevel = 1.0f;
        const auto& off = clean ? art->cleanOff : art->heavyOff;
        const auto area = (clean ? cleanImageArea : heavyImageArea).toNearestInt();
        // The off picture is exactly the size of its area, so it is drawn one to one and can be
        // compared pixel by pixel.
        ASSERT_EQ (off.getBounds(), area.withZeroOrigin());

        const auto image = paintAlone ([&] (juce::Graphics& g)
        {
            Access::drawPanel (scene, g, clean ? art->cleanOn : art->heavyOn, off, clean, false);
        });
        // No rings: nothing outside the picture's own area.
        EXPECT_EQ (countPaintedOutside (image, area.toFloat()), 0);

        // The picture is converted to ARGB so that Pixels can read it. A difference of 1 allows
        // for rounding in the drawing.
        const auto expected = off.convertedToFormat (juce::Image::ARGB);
        const Pixels got (image), want (expected);
        int worst = 0;
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
            {
                const auto a = got.at (area.getX() + x, area.getY() + y), b = want.at (x, y);
                for (const int d : { a.getAlpha() - b.getAlpha(), a.getRed() - b.getRed(), a.getGreen() - b.getGreen(),
                                     a.getBlue() - b.getBlue() })
                    worst = juce::jmax (worst, std::abs (d));
            }
        EXPECT_LE (worst, 1);
    }
}

TEST (ComicPanelDrawing, ActivePanelRingsPulseWithTheGlow)
{
    // The outermost ring alone covers the column 3 pixels left of its edge line's centre;
    // at the top of the pulse its alpha is 0.5 v with v = 0.11 glowLevel.
    const auto art = getSharedComicArt();
    for (const auto& [glowLevel, alpha] : { std::pair { 1.0f, 14 }, std::pair { 0.5f, 7 } })
    {
        ComicScene scene (1);
        setRest (scene);
        scene.activeChannel = 0;
        scene.glowLevel = glowLevel;
        // 2.6·sceneTime equals π/2 here, the time this test takes as the top of the pulse.
        scene.sceneTime = juce::MathConstants<float>::halfPi / 2.6f;
        const auto image = paintAlone ([&] (juce::Graphics& g)
        { Access::drawPanel (scene, g, art->cleanOn, art->cleanOff, true, true); });
        // The sample sits 19 pixels left of the switch area's left edge, at its vertical centre.
        const auto ringPixel = Pixels (image).at ((int) cleanSwitchArea.getX() - 19, (int) cleanSwitchArea.getCentreY());
        EXPECT_NEAR (ringPixel.getAlpha(), alpha, 1) << "glow level " << glowLevel;
    }
}

//==============================================================================
// Knob pointers

TEST (ComicKnobDrawing, PointerPointsAlongItsAngle)
{
    // Bearing clockwise from straight up of the opaque body's centroid.
    for (const float angle : { -135.0f, -90.0f, 0.0f, 60.0f, 135.0f })
    {
        ComicScene scene (1);
        scene.knobAngle[1].springValue = angle;
        const auto image = paintAlone ([&] (juce::Graphics& g) { Access::drawKnobPointer (scene, g, 1); });
        // Only fully opaque pixels are counted, so anti-aliased edges cannot pull the centroid.
        double sx = 0, sy = 0, n = 0;
        Pixels (image).forEach ([&] (int x, int y, juce::PixelARGB p)
        {
            if (p.getAlpha() == 255)
            {
                sx += x + 0.5;
                sy += y + 0.5;
                n += 1;
            }
        });
        ASSERT_GT (n, 0.0);
        const double dx = sx / n - knobLayout[1].centreX, dy = sy / n - knobLayout[1].centreY;
        // Screen y grows downwards, so −dy points up. atan2 (dx, −dy) is then the clockwise
        // bearing from straight up; for example, dx = 14 and dy = 0 give 90°.
        EXPECT_NEAR (std::atan2 (dx, -dy) * 180.0 / juce::MathConstants<double>::pi, angle, 2.0);
        EXPECT_NEAR (std::hypot (dx, dy), 14.0, 2.5) << "pill centred 14 units out";
        if (std::abs (angle) == 135.0f)
        {
            // At ±135° the pointer's tip is past horizontal, so its body lies below the knob's
            // centre.
            EXPECT_GT (dy, 0.0) << "points downwards";
        }
    }
}

TEST (ComicKnobDrawing, HoverRingShowsAboveItsThreshold)
{
    // A pixel on the ring's centre line, right of the knob; the pointer points up.
    for (const auto& [highlight, alpha] : { std::pair { 0.01f, 0 }, std::pair { 1.0f, 102 }, std::pair { 0.5f, 51 } })
    {
        ComicScene scene (1);
        scene.knobHighlight[0].springValue = highlight;
        const auto image = paintAlone ([&] (juce::Graphics& g) { Access::drawKnobPointer (scene, g, 0); });
        const auto& k = knobLayout[0];
        // The expected alpha of 102 is 0.4 × 255, half the highlight gives half of it, and 0.01
        // draws nothing. The point lies 7 pixels outside the knob's radius.
        EXPECT_NEAR (Pixels (image).at ((int) (k.centreX + k.radius + 7.0f), (int) k.centreY).getAlpha(), alpha, 1)
            << "highlight " << highlight;
    }
}

//==============================================================================
// Drips, splashes, particles

TEST (ComicParticleDrawing, StretchFollowsTheMotion)
{
    struct Case
    {
        float velX, velY, stretch;
        bool vertical;
    };
    // The stretch grows with speed: 450 gives 1.5, while both 810 and 2000 give 1.9. A particle at
    // rest stays round, and the stretch lies along the motion, whether vertical or horizontal.
    const Case cases[] { { 0.0f, 450.0f, 1.5f, true },
                         { 0.0f, 2000.0f, 1.9f, true },
                         { -810.0f, 0.0f, 1.9f, false },
                         { 0.0f, 0.0f, 1.0f, true } };
    constexpr float r = 20.0f, stroke = 2.4f;
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("velocity " + std::to_string (c.velX) + ", " + std::to_string (c.velY));
        ComicScene scene (1);
        setRest (scene);
        Particle p;
        p.posX = 700.0f;
        p.posY = 500.0f;
        p.velX = c.velX;
        p.velY = c.velY;
        p.radius = r;
        p.life = 1.0f;
        p.isDrop = true;
        scene.particles.push_back (p);
        const auto bounds = paintedBounds (paintAlone ([&] (juce::Graphics& g) { Access::drawDripsAndParticles (scene, g); }));
        // For radius 20 and stretch 1.5, the size along the motion is 2·20·1.5 + 2.4 = 62.4, and
        // across it is 42.4. The 2.4 is the outline, min (0.45·20, 2.4).
        const float along = 2.0f * r * c.stretch + stroke, across = 2.0f * r + stroke;
        EXPECT_NEAR ((float) (c.vertical ? bounds.getHeight() : bounds.getWidth()), along, 2.0f);
        EXPECT_NEAR ((float) (c.vertical ? bounds.getWidth() : bounds.getHeight()), across, 2.0f);
    }
}

TEST (ComicParticleDrawing, SplashesSpreadAndFadeParticlesShrinkWithAge)
{
    // Splash of size 10 at (600, 620), life 0.5: painted size (outline 2 included) and the
    // alpha of its centre, which only the fill covers.
    struct SplashCase
    {
        float age, width, height;
        int centreAlpha;
    };
    // A splash widens from 22 to 44 while it flattens from 18 to 11, then keeps that size. It
    // fades instead: at 0.375 of its 0.5 life its centre is at half alpha.
    for (const auto& c : { SplashCase { 0.0f, 22.0f, 18.0f, 255 }, SplashCase { 0.2f, 44.0f, 11.0f, 255 },
                           SplashCase { 0.375f, 44.0f, 11.0f, 128 } })
    {
        ComicScene scene (1);
        setRest (scene);
        Splash splash;
        splash.posX = 600.0f;
        splash.posY = 620.0f;
        splash.radius = 10.0f;
        splash.age = c.age;
        splash.life = 0.5f;
        scene.splashes = { splash };
        const auto image = paintAlone ([&] (juce::Graphics& g) { Access::drawDripsAndParticles (scene, g); });
        const auto bounds = paintedBounds (image);
        EXPECT_NEAR ((float) bounds.getWidth(), c.width, 2.0f) << "splash at " << c.age;
        EXPECT_NEAR ((float) bounds.getHeight(), c.height, 2.0f) << "splash at " << c.age;
        EXPECT_NEAR (Pixels (image).at (600, 620).getAlpha(), c.centreAlpha, 1) << "splash at " << c.age;
    }

    // A spray particle at rest of radius 20, life 1: full size when new, half at 0.75 of
    // its life (outline min (0.45 r, 2.4) included); a drop keeps its size.
    struct ParticleCase
    {
        float age;
        bool isDrop;
        float size;
    };
    // A spray particle at 0.75 of its life is drawn at half radius (10), plus its 2.4 outline,
    // giving 22.4; a drop keeps 2·20 + 2.4 = 42.4.
    for (const auto& c : { ParticleCase { 0.0f, false, 42.4f }, ParticleCase { 0.75f, false, 22.4f },
                           ParticleCase { 0.75f, true, 42.4f } })
    {
        ComicScene scene (1);
        setRest (scene);
        Particle p;
        p.posX = 700.0f;
        p.posY = 500.0f;
        p.radius = 20.0f;
        p.life = 1.0f;
        p.age = c.age;
        p.isDrop = c.isDrop;
        scene.particles = { p };
        const auto bounds = paintedBounds (paintAlone ([&] (juce::Graphics& g) { Access::drawDripsAndParticles (scene, g); }));
        EXPECT_NEAR ((float) bounds.getWidth(), c.size, 2.0f) << "age " << c.age << (c.isDrop ? ", drop" : "");
        EXPECT_NEAR ((float) bounds.getHeight(), c.size, 2.0f) << "age " << c.age << (c.isDrop ? ", drop" : "");
    }
}

TEST (ComicDripDrawing, WaitingDripsAndSpentParticlesDrawNothing)
{
    ComicScene scene (1);
    setRest (scene);
    // These drips are not growing (setRest clears that), so their growth and size must not make
    // them draw.
    for (auto& d : scene.drips)
    {
        d.growth = 0.7f;
        d.dripSize = 9.0f;
    }
    Particle spent; // shrunk below half a pixel
    spent.posX = 500.0f;
    spent.posY = 500.0f;
    spent.radius = 8.0f;
    spent.life = 1.0f;
    spent.age = 0.999f;
    scene.particles.push_back (spent);
    EXPECT_TRUE (paintedBounds (paintAlone ([&] (juce::Graphics& g) { Access::drawDripsAndParticles (scene, g); }))
                     .isEmpty());
}

//==============================================================================
// Burst

TEST (ComicBurstDrawing, OvershootsAt68MsAndVanishesFrom750Ms)
{
    // Each age gets a new scene, so nothing carries over from one render to the next.
    const auto paintBurst = [] (float age)
    {
        ComicScene scene (1);
        setHeavySwitch (scene);
        scene.burstAge = age;
        return paintAlone ([&] (juce::Graphics& g) { Access::drawBurst (scene, g); });
    };
    // Reach from the centre, less the outline's half width.
    const auto reach = [] (const juce::Image& image)
    {
        const auto b = paintedBounds (image);
        // The reach is measured from the painted right edge, because the burst's farthest point on
        // that side sets the bounds.
        return (float) b.getRight() - heavySwitchArea.getCentreX() - 2.0f;
    };
    // The reach at 0.2 is the settled size. At 0.068 the burst must be 12% larger, and by 0.12 it
    // must be back to the settled size.
    const float settled = reach (paintBurst (0.2f));
    EXPECT_NEAR (reach (paintBurst (0.068f)) / settled, 1.12f, 0.006f);
    EXPECT_NEAR (reach (paintBurst (0.12f)) / settled, 1.0f, 0.006f);

    // The burst is still drawn at 0.749 and gone from 0.75 on, including long after.
    EXPECT_FALSE (paintedBounds (paintBurst (0.749f)).isEmpty());
    for (const float age : { 0.75f, 0.9f, 10.0f })
        EXPECT_TRUE (paintedBounds (paintBurst (age)).isEmpty()) << "age " << age;
}

TEST (ComicBurstDrawing, CleanIsCreamHeavyIsOrange)
{
    // The gradient's centre colour, 0.3 R above the burst's centre.
    for (const auto& [clean, colour] : { std::pair { true, juce::Colour (0xfffff4de) }, std::pair { false, juce::Colour (0xffff7432) } })
    {
        ComicScene scene (1);
        setHeavySwitch (scene);
        scene.burstAge = 0.2f;
        scene.burstClean = clean;
        const auto image = paintAlone ([&] (juce::Graphics& g) { Access::drawBurst (scene, g); });
        // The sample lies 0.3 R above the burst's centre, 45 pixels for R = 150.
        const auto p = Pixels (image).at ((int) scene.burstX, (int) (scene.burstY - 0.3f * scene.burstRadius));
        EXPECT_EQ (p.getAlpha(), 255) << (clean ? "clean" : "heavy");
        EXPECT_NEAR (p.getRed(), colour.getRed(), 2) << (clean ? "clean" : "heavy");
        EXPECT_NEAR (p.getGreen(), colour.getGreen(), 2) << (clean ? "clean" : "heavy");
        EXPECT_NEAR (p.getBlue(), colour.getBlue(), 2) << (clean ? "clean" : "heavy");
    }
}

//==============================================================================
// Eyes

TEST (ComicEyeDrawing, NothingOfAnEyeOutsideItsRim)
{
    struct Case
    {
        float offX, offY, pupilScale, blinkPhase;
    };
    // The cases push the pupil far off centre and enlarge it, and they take blink phases across
    // closing, shut and opening. Any of these could leak paint past the rim.
    const Case cases[] { { 0.0f, 0.0f, 1.0f, -1.0f },  { 60.0f, 0.0f, 1.3f, -1.0f }, { -40.0f, -45.0f, 1.0f, 0.05f },
                         { 0.0f, 70.0f, 1.0f, 0.2f }, { 10.0f, 0.0f, 1.0f, 0.5f },   { 0.0f, 0.0f, 1.0f, 0.9f } };
    for (int eye = 0; eye < 2; ++eye)
        for (const auto& c : cases)
        {
            ComicScene scene (1);
            scene.eyes[(size_t) eye].offX = c.offX;
            scene.eyes[(size_t) eye].offY = c.offY;
            scene.eyes[(size_t) eye].pupilScale = c.pupilScale;
            scene.blinkPhase = c.blinkPhase;
            const auto image = paintAlone ([&] (juce::Graphics& g) { Access::drawEye (scene, g, eye); });
            const auto& e = eyeLayout[(size_t) eye];
            int outside = 0;
            Pixels (image).forEach ([&] (int x, int y, juce::PixelARGB p)
            {
                // A pixel wholly beyond the circle of R + 1 has its centre more than
                // half a diagonal outside it.
                const float d = std::hypot ((float) x + 0.5f - e.centreX, (float) y + 0.5f - e.centreY);
                // 0.71 is about √2/2, half a pixel's diagonal.
                if (p.getAlpha() != 0 && d > e.eyeRadius + 1.0f + 0.71f)
                    ++outside;
            });
            EXPECT_EQ (outside, 0) << "eye " << eye << ", pupil " << c.offX << ", " << c.offY << ", blink " << c.blinkPhase;
        }
}

TEST (ComicEyeDrawing, ShutLidsCoverTheWholeEyeAndOpenLidsNone)
{
    for (int eye = 0; eye < 2; ++eye)
    {
        const auto& e = eyeLayout[(size_t) eye];
        // At phase 0.47 the lids are fully shut, so every pixel inside the rim must be opaque.
        // With the eye open, only the pupil is opaque, with an area of π·r² within 10%.
        for (const auto& [phase, covered] : { std::pair { 0.47f, true }, std::pair { -1.0f, false } })
        {
            ComicScene scene (1);
            scene.blinkPhase = phase;
            const auto image = paintAlone ([&] (juce::Graphics& g) { Access::drawEye (scene, g, eye); });
            int opaque = 0, inside = 0;
            Pixels (image).forEach ([&] (int x, int y, juce::PixelARGB p)
            {
                if (std::hypot ((float) x + 0.5f - e.centreX, (float) y + 0.5f - e.centreY) < e.eyeRadius)
                {
                    ++inside;
                    opaque += p.getAlpha() == 255 ? 1 : 0;
                }
            });
            if (covered)
                EXPECT_EQ (opaque, inside) << "eye " << eye;
            else // the pupil alone
                EXPECT_NEAR ((double) opaque, juce::MathConstants<double>::pi * e.pupilRadius * e.pupilRadius,
                             0.1 * juce::MathConstants<double>::pi * e.pupilRadius * e.pupilRadius)
                    << "eye " << eye;
        }
    }
}

//==============================================================================
// Containment: what each element paints stays inside the box that the update marks for
// it and the drawing culls it with.

struct ContainmentCase
{
    // Each case has a label for failures, a setup that pushes the element to its largest drawing,
    // the element's own drawing call, and the box it must stay within.
    std::string name;
    std::function<void (ComicScene&)> setUp;
    std::function<void (const ComicScene&, juce::Graphics&)> paint;
    juce::Rectangle<float> box;
};

std::vector<ContainmentCase> containmentCases()
{
    std::vector<ContainmentCase> cases;
    const auto art = getSharedComicArt();

    for (const bool clean : { true, false })
        for (const float age : { 0.03f, 0.068f, 0.12f, 0.5f })
        {
            const auto centre = (clean ? cleanSwitchArea : heavySwitchArea).getCentre();
            // The clean burst's radius is 96 and the heavy one's is 150, and each box is built
            // from the same centre and radius.
            const float radius = clean ? 96.0f : 150.0f;
            cases.push_back ({ std::string ("burst ") + (clean ? "clean" : "heavy") + " at " + std::to_string (age),
                               [=] (ComicScene& s)
                               {
                                   s.burstX = centre.x;
                                   s.burstY = centre.y;
                                   s.burstRadius = radius;
                                   s.burstAge = age;
                                   s.burstClean = clean;
                                   s.spikes.fill (1.12f); // the longest spikes the switch draws
                               },
                               [] (const ComicScene& s, juce::Graphics& g) { Access::drawBurst (s, g); },
                               burstBox (centre.x, centre.y, radius) });
        }

    // The texts differ in width, so the widest readout must still fit the meter's repaint area.
    for (const auto& text : { "HEAVY!", "-INF dB", "+12.0 dB", "TONE 10.0" })
        cases.push_back ({ std::string ("meter lit, glowing, showing ") + text,
                           [=] (ComicScene& s)
                           {
                               s.meterBars = 12.0f;
                               s.meterPeak = 12.0f;
                               s.meterGlow = 1.0f;
                               s.shownText = text;
                           },
                           [] (const ComicScene& s, juce::Graphics& g) { Access::drawMeter (s, g); }, meterRepaintArea() });

    for (int knob = 0; knob < 3; ++knob)
        for (const float angle : { -135.0f, -100.0f, -45.0f, 0.0f, 45.0f, 100.0f, 135.0f })
            cases.push_back ({ "knob " + std::to_string (knob) + " at " + std::to_string (angle),
                               [=] (ComicScene& s)
                               {
                                   s.knobAngle[(size_t) knob].springValue = angle;
                                   s.knobHighlight[(size_t) knob].springValue = 1.0f;
                               },
                               [=] (const ComicScene& s, juce::Graphics& g) { Access::drawKnobPointer (s, g, knob); },
                               knobBox (knob) });

    for (const bool clean : { true, false })
        for (const float pop : { -0.15f, 0.0f, 0.15f })
            cases.push_back ({ std::string ("panel ") + (clean ? "clean" : "heavy") + " active, pop " + std::to_string (pop),
                               [=] (ComicScene& s)
                               {
                                   s.activeChannel = clean ? 0 : 1;
                                   s.glowLevel = 1.0f;
                                   // This is the same pulse-top time as in the ring test, so the
                                   // active panel's rings are at their largest.
                                   s.sceneTime = juce::MathConstants<float>::halfPi / 2.6f;
                                   (clean ? s.cleanPop : s.heavyPop).springValue = pop;
                                   (clean ? s.cleanPress : s.heavyPress).springValue = 1.0f;
                                   (clean ? s.cleanHover : s.heavyHover).springValue = 1.0f;
                               },
                               [=] (const ComicScene& s, juce::Graphics& g)
                               {
                                   Access::drawPanel (s, g, clean ? art->cleanOn : art->heavyOn,
                                                      clean ? art->cleanOff : art->heavyOff, clean, true);
                               },
                               clean ? cleanPanelArea : heavyPanelArea });

    for (int eye = 0; eye < 2; ++eye)
        for (const float phase : { -1.0f, 0.1f, 0.5f, 0.8f })
            cases.push_back ({ "eye " + std::to_string (eye) + " blink " + std::to_string (phase),
                               [=] (ComicScene& s)
                               {
                                   s.blinkPhase = phase;
                                   s.eyes[(size_t) eye].offX = 80.0f; // pushed past the rim
                                   s.eyes[(size_t) eye].pupilScale = 1.4f;
                               },
                               [=] (const ComicScene& s, juce::Graphics& g) { Access::drawEye (s, g, eye); },
                               eyeBox (eye) });

    for (const float size : { 6.0f, 10.0f })
        for (const float growth : { 0.0f, 0.5f, 1.0f })
            cases.push_back ({ "drip size " + std::to_string (size) + " growth " + std::to_string (growth),
                               [=] (ComicScene& s)
                               {
                                   // A single growing drip is used, so the painted bounds come
                                   // from that drip alone.
                                   s.drips.resize (1);
                                   s.drips[0] = { 400.0f, 500.0f, 0.0f, growth, size, true };
                               },
                               [] (const ComicScene& s, juce::Graphics& g) { Access::drawDripsAndParticles (s, g); },
                               dripBox (400.0f, 500.0f) });

    for (const float age : { 0.0f, 0.05f, 0.2f, 0.45f })
        cases.push_back ({ "splash at " + std::to_string (age),
                           [=] (ComicScene& s)
                           {
                               Splash splash;
                               splash.posX = 600.0f;
                               splash.posY = 620.0f;
                               splash.radius = 11.0f;
                               splash.age = age;
                               splash.life = 0.5f;
                               s.splashes = { splash };
                           },
                           [] (const ComicScene& s, juce::Graphics& g) { Access::drawDripsAndParticles (s, g); },
                           splashBox (600.0f, 620.0f, 11.0f) });

    // The velocities include rest, straight down, straight right, a diagonal and a mixed one, so
    // the stretched shape is checked in every direction against a box that is given the same
    // velocity.
    for (const auto& v : { juce::Point<float> (0.0f, 0.0f), { 0.0f, 900.0f }, { 1500.0f, 0.0f }, { -700.0f, -700.0f },
                           { 300.0f, -500.0f } })
        cases.push_back ({ "particle moving " + std::to_string (v.x) + ", " + std::to_string (v.y),
                           [=] (ComicScene& s)
                           {
                               Particle p;
                               p.posX = 700.0f;
                               p.posY = 400.0f;
                               p.velX = v.x;
                               p.velY = v.y;
                               p.radius = 11.5f;
                               p.life = 1.0f;
                               s.particles = { p };
                           },
                           [] (const ComicScene& s, juce::Graphics& g) { Access::drawDripsAndParticles (s, g); },
                           particleBox (700.0f, 400.0f, v.x, v.y, 11.5f) });
    return cases;
}

TEST (ComicSceneContainment, EveryElementStaysInsideItsBox)
{
    // Each case also has to paint something; otherwise an element that drew nothing would pass the
    // containment check trivially.
    for (const auto& c : containmentCases())
    {
        ComicScene scene (1);
        setRest (scene);
        c.setUp (scene);
        const auto image = paintAlone ([&] (juce::Graphics& g) { c.paint (scene, g); });
        EXPECT_FALSE (paintedBounds (image).isEmpty()) << c.name;
        EXPECT_EQ (countPaintedOutside (image, c.box), 0)
            << c.name << ": painted " << paintedBounds (image).toString() << ", box " << c.box.toString();
    }
}

TEST (ComicSceneContainment, MakerLabelStaysInItsBoxInItsHoverColour)
{
    // Nothing else of the scene lies near the label: everything painted around it is the label's.
    const auto art = getSharedComicArt();
    for (const float hover : { 0.0f, 1.0f })
    {
        ComicScene scene (1);
        setRest (scene);
        scene.makerHover.springValue = hover;
        const auto image = paintAlone ([&] (juce::Graphics& g) { scene.draw (g, *art); });
        // The nearby region is the label's box grown by 60 and 40 and clipped to the picture. Any
        // painted pixel in it outside the label's own pixels counts as leaking.
        const auto near = makerLabelArea.expanded (60.0f, 40.0f).getSmallestIntegerContainer().getIntersection (image.getBounds());
        const auto allowed = makerLabelArea.getSmallestIntegerContainer();
        int inside = 0, outside = 0;
        juce::PixelARGB strongest (0, 0, 0, 0);
        const Pixels px (image);
        for (int y = near.getY(); y < near.getBottom(); ++y)
            for (int x = near.getX(); x < near.getRight(); ++x)
                if (const auto p = px.at (x, y); p.getAlpha() != 0)
                {
                    // The conditional picks which counter to increment.
                    ++(allowed.contains (x, y) ? inside : outside);
                    if (p.getAlpha() > strongest.getAlpha())
                        strongest = p;
                }
        EXPECT_GT (inside, 0) << "hover " << hover;
        EXPECT_EQ (outside, 0) << "hover " << hover;

        // Cream at half alpha at rest, opaque orange when hovered (the glyphs' solid cores).
        strongest.unpremultiply();
        const auto expected = hover == 0.0f ? juce::Colour (0x80f7e7c9) : juce::Colour (0xffff5a1c);
        EXPECT_EQ (strongest.getAlpha(), expected.getAlpha()) << "hover " << hover;
        EXPECT_NEAR (strongest.getRed(), expected.getRed(), 2) << "hover " << hover;
        EXPECT_NEAR (strongest.getGreen(), expected.getGreen(), 2) << "hover " << hover;
        EXPECT_NEAR (strongest.getBlue(), expected.getBlue(), 2) << "hover " << hover;
    }
}

//==============================================================================
// Culling: a repaint of one element's box issues the drawing of that element only.

class CountingContext : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    explicit CountingContext (const juce::Image& image) : LowLevelGraphicsSoftwareRenderer (image) {}

    int operations = 0;

    void fillRect (const juce::Rectangle<int>& r, bool replace) override
    {
        ++operations;
        LowLevelGraphicsSoftwareRenderer::fillRect (r, replace);
    }
    void fillRect (const juce::Rectangle<float>& r) override
    {
        ++operations;
        LowLevelGraphicsSoftwareRenderer::fillRect (r);
    }
    void fillRectList (const juce::RectangleList<float>& list) override
    {
        ++operations;
        LowLevelGraphicsSoftwareRenderer::fillRectList (list);
    }
    void fillPath (const juce::Path& path, const juce::AffineTransform& t) override
    {
        ++operations;
        LowLevelGraphicsSoftwareRenderer::fillPath (path, t);
    }
    void drawImage (const juce::Image& image, const juce::AffineTransform& t) override
    {
        ++operations;
        LowLevelGraphicsSoftwareRenderer::drawImage (image, t);
    }
    void drawGlyph (int glyph, const juce::AffineTransform& t) override
    {
        ++operations;
        LowLevelGraphicsSoftwareRenderer::drawGlyph (glyph, t);
    }
    void drawLine (const juce::Line<float>& line) override
    {
        ++operations;
        LowLevelGraphicsSoftwareRenderer::drawLine (line);
    }
};

int countOperations (const std::function<void (juce::Graphics&)>& paint, juce::Rectangle<int> clip)
{
    juce::Image image (juce::Image::ARGB, pictureWidth, pictureHeight, true, juce::SoftwareImageType());
    CountingContext context (image);
    juce::Graphics g (context);
    // The clip is set before painting, so the scene's culling sees it as the repaint area.
    g.reduceClipRegion (clip);
    paint (g);
    return context.operations;
}

TEST (ComicSceneCulling, RepaintOfOneBoxDrawsOnlyTheElementsThatMeetIt)
{
    const auto art = getSharedComicArt();
    const juce::Rectangle<int> everything (0, 0, pictureWidth, pictureHeight);

    // A busy scene: meter lit, hovers, growing drips, a drop, a splash, a blink, a spray
    // of particles around the middle of the picture.
    ComicScene busy (1);
    setCleanMeterLit (busy);
    busy.blinkPhase = 0.3f;
    juce::Random random (9);
    for (int i = 0; i < 20; ++i)
    {
        Particle p;
        p.posX = 300.0f + 500.0f * random.nextFloat();
        p.posY = 250.0f + 250.0f * random.nextFloat();
        p.velX = 400.0f * random.nextFloat();
        p.velY = -300.0f;
        p.radius = 6.0f;
        p.life = 1.0f;
        busy.particles.push_back (p);
    }
    // lone refers to the last particle of busy, which is not changed again afterwards.
    // loneParticle gets a copy of it.
    const auto& lone = busy.particles.back();

    ComicScene loneParticle (1);
    setRest (loneParticle);
    loneParticle.particles = { lone };

    ComicScene switching (1);
    setHeavySwitch (switching);
    // The spray is removed so that none of it reaches the left eye's box and adds operations
    // there.
    switching.particles.clear();

    struct Case
    {
        std::string name;
        const ComicScene& scene;
        juce::Rectangle<float> clip;
        std::function<void (juce::Graphics&)> alone;
    };
    // The one-particle box is 1×1 around the particle's centre. The lone scene's drips are not
    // growing, so they draw nothing, and its expected count comes from that one particle alone.
    const Case cases[] {
        { "meter", busy, meterArea, [&] (juce::Graphics& g) { Access::drawMeter (busy, g); } },
        { "drive knob", busy, knobBox (0), [&] (juce::Graphics& g) { Access::drawKnobPointer (busy, g, 0); } },
        { "right eye", busy, eyeBox (1), [&] (juce::Graphics& g) { Access::drawEye (busy, g, 1); } },
        { "clean panel top", busy, { 1200.0f, 255.0f, 40.0f, 40.0f },
          [&] (juce::Graphics& g) { Access::drawPanel (busy, g, art->cleanOn, art->cleanOff, true, true); } },
        { "one particle", busy, juce::Rectangle<float> (lone.posX, lone.posY, 0.0f, 0.0f).expanded (0.5f),
          [&] (juce::Graphics& g) { Access::drawDripsAndParticles (loneParticle, g); } },
        { "left eye during a switch", switching, eyeBox (0), [&] (juce::Graphics& g) { Access::drawEye (switching, g, 0); } },
    };
    for (const auto& c : cases)
    {
        // The expected count is what the element issues when drawn alone without a clip. The whole
        // scene clipped to the box must issue exactly that many, so no other element may draw
        // there.
        const int expected = countOperations (c.alone, everything);
        ASSERT_GT (expected, 0) << c.name;
        EXPECT_EQ (countOperations ([&] (juce::Graphics& g) { c.scene.draw (g, *art); }, c.clip.getSmallestIntegerContainer()),
                   expected)
            << c.name;
    }
}

//==============================================================================
// Whole scenes compared with the reference pictures.

juce::File sourceDir() { return juce::File (KRAKEL_SOURCE_DIR); }

// The overlay alone on a transparent picture: what the scene paints, without the fixed
// background picture under it (which would only make the stored pictures large).
juce::Image renderOverlay (const std::function<void (ComicScene&)>& setUp)
{
    const auto art = getSharedComicArt();
    ComicScene scene (1);
    setUp (scene);
    return paintAlone ([&] (juce::Graphics& g) { scene.draw (g, *art); });
}

// The scene as a person sees it in the editor at its default width of 960 pixels: the
// background picture with the overlay under the picture-to-editor scale.
juce::Image renderForPeople (const std::function<void (ComicScene&)>& setUp)
{
    const auto art = getSharedComicArt();
    ComicScene scene (1);
    setUp (scene);
    // 960/1536 = 0.625, which maps the 1536×1024 picture onto 960×640.
    constexpr float scale = 960.0f / (float) pictureWidth;
    juce::Image image (juce::Image::ARGB, 960, 640, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (juce::Colours::black);
    g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
    // The background is stretched onto the whole image before the scale is added, so only the
    // overlay goes through the transform.
    g.drawImage (art->base, image.getBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
    g.addTransform (juce::AffineTransform::scale (scale));
    scene.draw (g, *art);
    return image;
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    // The old file is deleted first, because a JUCE FileOutputStream appends to an existing file.
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}

// For people only: a small file is enough.
bool writeJpeg (const juce::Image& image, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (0.9f);
    return out.openedOk() && jpeg.writeImageToStream (image, out);
}

TEST (ComicSceneReference, WholeOverlaysMatchTheirReferencePictures)
{
    const std::pair<const char*, std::function<void (ComicScene&)>> scenes[] {
        { "scene-rest", setRest },
        { "scene-heavy-switch", setHeavySwitch },
        { "scene-clean-meter-lit", setCleanMeterLit },
        { "scene-blink", setBlink },
    };
    // Text pixels depend on the installed fonts: the maker label and the readout are left out.
    const juce::Rectangle<int> textBoxes[] { makerLabelArea.getSmallestIntegerContainer().expanded (2),
                                             juce::Rectangle<int> (1076, 734, 350, 67) };
    // Each channel may differ by up to 3, which allows for small rendering differences between
    // machines.
    constexpr int tolerance = 3;
    // Any non-empty value of the variable switches to writing instead of comparing.
    const bool remake = juce::SystemStats::getEnvironmentVariable ("KRAKEL_REMAKE_SCENE_REFERENCES", {}).isNotEmpty();

    for (const auto& [name, setUp] : scenes)
    {
        const auto image = renderOverlay (setUp);
        const auto reference = sourceDir().getChildFile ("tests/ui/reference").getChildFile (juce::String (name) + ".png");
        if (remake)
        {
            EXPECT_TRUE (writePng (image, reference)) << reference.getFullPathName();
            EXPECT_TRUE (writeJpeg (renderForPeople (setUp),
                                    sourceDir().getChildFile ("tools/reports").getChildFile (juce::String (name) + ".jpg")));
            // In remake mode the comparison is skipped, so a changed scene cannot fail while its
            // pictures are rewritten.
            continue;
        }

        // A reference that fails to load gives an invalid image, which the next check reports with
        // the remake hint.
        const auto expected = juce::ImageFileFormat::loadFrom (reference).convertedToFormat (juce::Image::ARGB);
        ASSERT_TRUE (expected.isValid()) << "missing " << reference.getFullPathName()
                                         << "; remake with KRAKEL_REMAKE_SCENE_REFERENCES=1";
        ASSERT_EQ (expected.getBounds(), image.getBounds()) << name;

        const Pixels got (image), want (expected);
        int differing = 0;
        juce::Point<int> firstDifference;
        for (int y = 0; y < pictureHeight; ++y)
            for (int x = 0; x < pictureWidth; ++x)
            {
                if (std::any_of (std::begin (textBoxes), std::end (textBoxes), [&] (auto b) { return b.contains (x, y); }))
                    continue;
                const auto a = got.at (x, y), b = want.at (x, y);
                if (std::abs (a.getAlpha() - b.getAlpha()) > tolerance || std::abs (a.getRed() - b.getRed()) > tolerance
                    || std::abs (a.getGreen() - b.getGreen()) > tolerance || std::abs (a.getBlue() - b.getBlue()) > tolerance)
                    if (differing++ == 0)
                        firstDifference = { x, y };
            }
        if (differing > 0)
        {
            // The failing render is saved in the temporary folder, so it can be looked at next to
            // the reference.
            const auto actual = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                    .getChildFile (juce::String (name) + "-actual.png");
            writePng (image, actual);
            ADD_FAILURE() << name << ": " << differing << " pixels differ, first at " << firstDifference.toString()
                          << "; this render is in " << actual.getFullPathName();
        }
    }
}
} // namespace
