// The comic scene's drawing: everything here reads the scene and paints; nothing changes
// the scene and nothing built here outlives the paint. Coordinates are picture pixels.

#include "ui/ComicArt.h"
#include "ui/ComicFont.h"
#include "ui/ComicScene.h"

#include <cmath>

namespace krl::ui
{
namespace
{
// Paints the comic scene in a fixed order, so that later elements cover earlier ones: burst, the
// two channel panels, the label, the meter, the knob pointers, the eyes, and then the drips,
// splashes and particles. Each element is first tested against the repaint region with meetsClip
// and is then drawn under an ElementClip narrowed to its own box. Animation comes from the scene's
// Spring members, read through springValue, and from ages, phases and levels. Small pure helpers
// supply the meter slot geometry, the burst's timing curves, smoothed closed outlines and eyelid
// curves.
const juce::Colour comicInk { 0xff151012 };
const juce::Colour comicTan { 0xfff3dcb3 };
const juce::Colour comicOrange { 0xffff5a1c };
const juce::Colour comicCream { 0xfff7e7c9 };

// An alpha fraction as a colour's alpha, 0 at or below 0 and opaque at or above 1.
juce::Colour withAlphaFraction (juce::Colour c, float alpha) noexcept
{
    return c.withAlpha (juce::jlimit (0.0f, 1.0f, alpha));
}

// An element is painted only when its box meets the area being repainted.
bool meetsClip (const juce::Graphics& g, juce::Rectangle<float> box)
{
    return g.clipRegionIntersects (box.getSmallestIntegerContainer());
}

// Narrows the clip to one element's box (and two pixels more) while the element is drawn.
// The pixels stay the same, since nothing an element paints leaves its box, but JUCE's
// software renderer clips every filled shape against the whole clip region, and against
// a repaint region of many rectangles that clipping would cost more than the drawing.
class ElementClip
{
public:
    // The saved state is taken in the member initialiser, before the clip is narrowed, so the
    // earlier clip returns when the object goes out of scope at the end of the caller's block.
    ElementClip (juce::Graphics& g, juce::Rectangle<float> box) : saved (g)
    {
        g.reduceClipRegion (box.getSmallestIntegerContainer().expanded (2));
    }

private:
    // Restores the Graphics state, the clip included, when the ElementClip is destroyed.
    juce::Graphics::ScopedSaveState saved;
};

//==============================================================================
// Meter slots, 0 (quiet, left) to 11 (loud, right); all share the bottom edge.
constexpr int meterSlots = 12;
// Slot i's rounded box runs from slotTop (i) down to this shared bottom.
constexpr float slotBottom = 715.0f;
constexpr float slotWidth = 19.0f;

// Slots step right by 26.56 px: slot 0 starts at x 1083.8 and slot 11 at 1375.96.
float slotLeft (int i) noexcept { return 1083.8f + 26.56f * (float) i; }
// Each slot's top rises 6.52 px, so the heights grow from 22.3 px (slot 0) to 94.02 px (slot 11).
float slotTop (int i) noexcept { return 692.7f - 6.52f * (float) i; }
float slotHeight (int i) noexcept { return slotBottom - slotTop (i); }

// The lit colour of slot i, along the stops from amber to red.
juce::Colour meterLitColour (int i) noexcept
{
    static constexpr float positions[] { 0.0f, 0.45f, 0.75f, 1.0f };
    static const juce::Colour colours[] { juce::Colour (0xfffda21f), juce::Colour (0xfffe7a0a),
                                          juce::Colour (0xfffd5a04), juce::Colour (0xfffb2200) };
    // t spreads the slots evenly over 0..1. For i = 5, t = 0.4545 lies past 0.45, so it blends the
    // second and third stops by (0.4545 - 0.45) / 0.3 = 0.015.
    const float t = (float) i / 11.0f;
    for (int k = 0; k < 3; ++k)
        if (positions[k + 1] >= t)
            return colours[k].interpolatedWith (colours[k + 1],
                                                (t - positions[k]) / (positions[k + 1] - positions[k]));
    // Reached only for i above 11, which returns the last stop.
    return colours[3];
}

//==============================================================================
// The burst's scale: grows from nothing, overshoots at 68 ms and settles at 1 at 0.12 s.
float burstScale (float age) noexcept
{
    // Held at exactly 1 afterwards; the curve below also gives 1 at 0.12 s, so there is no jump.
    if (age >= 0.12f)
        return 1.0f;
    const float q = age / 0.12f - 1.0f;
    // q runs from -1 to 0. At age 0 the value is 1 + 1 * (-2.9 + 1.9) = 0. It peaks where 8.7q² +
    // 3.8q = 0, at q = -0.437 (age ≈ 0.068 s), with a value of about 1.12.
    return 1.0f + q * q * (2.9f * q + 1.9f);
}

float burstAlpha (float age) noexcept
{
    // Opaque until 0.35 s, then a linear fade to 0 at 0.75 s. At 0.55 s, for example, the alpha is
    // 0.5. This is why draw skips the burst from 0.75 s on.
    return age < 0.35f ? 1.0f : juce::jmax (0.0f, 1.0f - (age - 0.35f) / 0.4f);
}

juce::Path roundedBox (float x, float y, float w, float h, float corner)
{
    juce::Path p;
    // All four corners are rounded with the same radius.
    p.addRoundedRectangle (x, y, w, h, corner, corner, true, true, true, true);
    return p;
}
} // namespace

//==============================================================================
juce::Font makeComicFont (float height)
{
    // The static caches the typeface lookup, so it runs once and not on every paint.
    static const bool impactInstalled = isTypefaceInstalled ("Impact");
    if (impactInstalled)
        return makeFont ("Impact", height, false);
    // When the preferred face is missing, the fallback has no face name and 90% of the asked
    // height.
    return makeFont ({}, height * 0.9f, true);
}

juce::Path makeSmoothClosedPath (const std::vector<juce::Point<float>>& ring)
{
    juce::Path path;
    const auto n = ring.size();
    if (n == 0)
        return path;

    // Indices wrap modulo n so that the outline closes. The caller passes i + n - 1 rather than i
    // - 1, which keeps the size_t from wrapping below zero at i = 0.
    const auto at = [&] (size_t i) { return ring[i % n]; };
    path.startNewSubPath (ring[0]);
    for (size_t i = 0; i < n; ++i)
    {
        const auto previous = at (i + n - 1), here = at (i), next = at (i + 1), afterNext = at (i + 2);
        // Turns a uniform Catmull-Rom spline into cubic Béziers: each segment from here to next
        // gets control points one sixth of the neighbouring chords away, so the curve passes
        // through every ring point with a continuous tangent.
        path.cubicTo (here + (next - previous) / 6.0f, next - (afterNext - here) / 6.0f, next);
    }
    path.closeSubPath();
    return path;
}

juce::Path makeEyelidPath (float y, float cx, float xL, float xR, float k)
{
    juce::Path edge;
    edge.startNewSubPath (xL, y - 0.6f * k);
    // Both ends sit at y - 0.6k. The quadratic's middle reaches y + 0.2k, so the edge sags 0.8k
    // below its ends at cx.
    edge.quadraticTo (cx, y + k, xR, y - 0.6f * k);
    return edge;
}

float eyelidClosure (float blinkPhase) noexcept
{
    // Closing eases in as x² over the first 40% of the phase; at phase 0.2, x = 0.5 gives 0.25.
    if (blinkPhase < 0.4f)
    {
        const float x = blinkPhase / 0.4f;
        return x * x;
    }
    // The lid stays fully shut from 0.4 to 0.55.
    if (blinkPhase < 0.55f)
        return 1.0f;
    // The lid reopens as (1 - q)² over the remaining 45%; at phase 0.775, q = 0.5 gives 0.25.
    const float q = (blinkPhase - 0.55f) / 0.45f;
    return (1.0f - q) * (1.0f - q);
}

//==============================================================================
void ComicScene::draw (juce::Graphics& g, const ComicArt& art) const
{
    // The panel pictures are drawn scaled by the squash transform, so high-quality resampling
    // keeps them smooth.
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    // Behind the switch pictures.
    if (const auto box = burstBox (burstX, burstY, burstRadius); burstAge < 0.75f && meetsClip (g, box))
    {
        // burstAge < 0.75 matches burstAlpha, which reaches 0 at 0.75 s, so a faded burst costs
        // nothing.
        const ElementClip clip (g, box);
        drawBurst (g);
    }

    // Exactly one panel is active, chosen by activeChannel being 0 or 1. Each panel gets its own
    // pop, press and hover springs.
    drawChannelPanel (g, art.cleanOn, art.cleanOff, cleanImageArea, cleanSwitchArea, activeChannel == 0,
                      cleanPop, cleanPress, cleanHover);
    drawChannelPanel (g, art.heavyOn, art.heavyOff, heavyImageArea, heavySwitchArea, activeChannel == 1,
                      heavyPop, heavyPress, heavyHover);

    if (meetsClip (g, makerLabelArea))
    {
        const ElementClip clip (g, makerLabelArea);
        g.setFont (makeComicFont (27.0f));
        // The label blends from half-transparent cream towards orange as the hover spring rises.
        g.setColour (comicCream.withAlpha (0.5f).interpolatedWith (comicOrange, makerHover.springValue));
        g.drawText ("BY VANTRELL ZUROZ", makerLabelArea, juce::Justification::centredRight, false);
    }

    if (meetsClip (g, meterRepaintArea()))
    {
        const ElementClip clip (g, meterRepaintArea());
        drawMeter (g);
    }

    // Each knob and each eye is culled and clipped to its own box on its own, so a small repaint
    // touches only what it meets.
    for (int i = 0; i < (int) knobLayout.size(); ++i)
        if (meetsClip (g, knobBox (i)))
        {
            const ElementClip clip (g, knobBox (i));
            drawKnobPointer (g, i);
        }

    for (int j = 0; j < (int) eyeLayout.size(); ++j)
        if (meetsClip (g, eyeBox (j)))
        {
            const ElementClip clip (g, eyeBox (j));
            drawEye (g, j);
        }

    // Last, so that particles fly over everything; culls element by element.
    drawDripsAndParticles (g);
}

void ComicScene::drawChannelPanel (juce::Graphics& g, const juce::Image& on, const juce::Image& off,
                                   juce::Rectangle<float> imageArea, juce::Rectangle<float> switchArea,
                                   bool active, const Spring& pop, const Spring& press,
                                   const Spring& hover) const
{
    // The 26 px margin holds the outermost glow ring (17 px out plus half its 6 px stroke) and any
    // growth from the pop spring.
    if (! meetsClip (g, imageArea.expanded (26.0f)))
        return;
    const ElementClip clip (g, imageArea.expanded (26.0f));

    const auto centre = switchArea.getCentre();

    if (active)
    {
        // Four rings, outermost and faintest first; the glow pulses with the scene time.
        const float v = (0.8f + 0.2f * std::sin (2.6f * sceneTime)) * glowLevel * 0.11f;
        // v pulses between 0.6 and 1.0 of glowLevel * 0.11. At v = 0.11, alphas run from 0.055 on
        // the outer ring to 0.22 on the inner ring.
        for (int i = 1; i <= 4; ++i)
        {
            // k runs from 4 down to 1, so the rings expand by 17, 13, 9 and 5 px, with corner
            // radii from 30 down to 18.
            const float k = (float) (5 - i);
            g.setColour (withAlphaFraction (comicOrange, (float) i * v * 0.5f));
            g.drawRoundedRectangle (switchArea.expanded (4.0f * k + 1.0f), 4.0f * k + 14.0f, 6.0f);
        }
    }

    // A full press shrinks the picture by 4.5% and pop adds to the scale. For example, press 1 and
    // pop 0.1 give 0.955 * 1.1 ≈ 1.05.
    const float u = (1.0f - 0.045f * press.springValue) * (1.0f + pop.springValue);
    const auto squash = juce::AffineTransform::scale (u, u, centre.x, centre.y);

    // Image drawing uses the current opacity, and the glow rings left a translucent colour set, so
    // opacity is reset or the picture would be faded.
    g.setOpacity (1.0f);
    const auto& picture = active ? on : off;
    if (picture.isValid())
        g.drawImageTransformed (picture,
                                juce::AffineTransform::translation (imageArea.getX(), imageArea.getY())
                                    .followedBy (squash));

    if (hover.springValue > 0.01f)
    {
        g.setColour (withAlphaFraction (juce::Colours::white, 0.1f * hover.springValue));
        // The squash is applied to the highlight as well so that it tracks the scaled picture;
        // transformedBy yields the bounding rectangle.
        g.fillRoundedRectangle (switchArea.reduced (7.0f).transformedBy (squash), 12.0f);
    }
}

void ComicScene::drawMeter (juce::Graphics& g) const
{
    if (meterGlow > 0.01f)
    {
        const juce::Colour glow (0xffff4a12);
        // A radial gradient centred at (1240, 672) that fades to fully transparent 205 px out.
        juce::ColourGradient gradient (withAlphaFraction (glow, 0.3f * meterGlow), 1240.0f, 672.0f,
                                       glow.withAlpha ((juce::uint8) 0), 1445.0f, 672.0f, true);
        g.setGradientFill (gradient);
        g.fillEllipse (meterGlowEllipse);
    }

    for (int i = 0; i < meterSlots; ++i)
    {
        // Dark empty tracks for every slot, each with a small tick below the shared bottom edge
        // (719 to 725).
        g.setColour (juce::Colour (0xb23a0904));
        g.fillRoundedRectangle ({ slotLeft (i), slotTop (i), slotWidth, slotHeight (i) }, 2.5f);
        g.setColour (juce::Colour (0xff5a1408));
        g.fillRect (juce::Rectangle<float> (slotLeft (i) + 8.5f, 719.0f, 2.0f, 6.0f));
    }

    // Lit bars grow from the slot bottoms; every slot after the first unlit one is unlit.
    for (int i = 0; i < meterSlots; ++i)
    {
        // f is the lit fraction of slot i. With meterBars 3.4, slots 0 to 2 are full, slot 3 is
        // 0.4 lit, and slot 4 gives f = 0 and stops the loop.
        const float f = juce::jlimit (0.0f, 1.0f, meterBars - (float) i);
        if (f <= 0.0f)
            break;

        const float x = slotLeft (i), top = slotTop (i), h = slotHeight (i);
        // h + top is always slotBottom, so the lit part rises from the bottom. For slot 3 at f
        // 0.4: 715 - 0.4 * 41.86 ≈ 698.3.
        const float litTop = (h + top) - f * h;
        const float litHeight = juce::jmax (0.0f, (h + top) - litTop);
        const auto c = meterLitColour (i);

        // Two faint halos (alpha 23 and 41 out of 255), 10 px and 4.5 px wider than the bar, come
        // before the gradient body.
        g.setColour (c.withAlpha ((juce::uint8) 23));
        g.fillRoundedRectangle ({ x - 10.0f, litTop - 10.0f, 39.0f, juce::jmax (0.0f, litHeight + 20.0f) }, 10.0f);
        g.setColour (c.withAlpha ((juce::uint8) 41));
        g.fillRoundedRectangle ({ x - 4.5f, litTop - 4.5f, 28.0f, juce::jmax (0.0f, litHeight + 9.0f) }, 6.0f);
        g.setGradientFill (juce::ColourGradient (c.brighter (0.3f), x, litTop, c.darker (0.2f), x,
                                                 litTop + litHeight, false));
        g.fillRoundedRectangle ({ x, litTop, slotWidth, litHeight }, 2.5f);
    }

    if (meterPeak > 0.05f)
    {
        // The 0.001 puts a peak of exactly m bars at the top of slot m - 1.
        const int n = juce::jlimit (0, meterSlots - 1, (int) std::floor (meterPeak - 0.001f));
        // Peak 3.0 gives n = 2 and q = 1, the top of slot 2; peak 3.4 gives n = 3 and q = 0.4. A
        // peak above 12 clamps to the top of slot 11.
        const float q = juce::jlimit (0.0f, 1.0f, meterPeak - (float) n);
        // The 3 px marker is centred on this height within slot n.
        const float y = (slotHeight (n) + slotTop (n)) - q * slotHeight (n);
        g.setColour (meterLitColour (n).brighter (0.6f));
        g.fillRoundedRectangle ({ slotLeft (n), y - 1.5f, slotWidth, 3.0f }, 1.5f);
    }

    g.setFont (makeComicFont (46.0f));
    // A dark copy offset 2 px right and 3 px down, drawn first, shadows the orange readout.
    g.setColour (juce::Colour (0xff1c0503));
    g.drawText (shownText, juce::Rectangle<float> (1082.0f, 741.0f, 340.0f, 56.0f), juce::Justification::centred,
                false);
    g.setColour (juce::Colour (0xffff4d1a));
    g.drawText (shownText, juce::Rectangle<float> (1080.0f, 738.0f, 340.0f, 56.0f), juce::Justification::centred,
                false);
}

void ComicScene::drawKnobPointer (juce::Graphics& g, int knob) const
{
    const auto& k = knobLayout[(size_t) knob];
    const float cx = k.centreX, cy = k.centreY, r = k.radius;
    const float length = k.pointerLength, w = k.pointerWidth;

    const float highlight = knobHighlight[(size_t) knob].springValue;
    if (highlight > 0.01f)
    {
        g.setColour (withAlphaFraction (comicOrange, 0.4f * highlight));
        // The highlight ring sits 7 px outside the knob's radius, with a 5 px stroke.
        g.drawEllipse ({ cx - (r + 7.0f), cy - (r + 7.0f), 2.0f * (r + 7.0f), 2.0f * (r + 7.0f) }, 5.0f);
    }

    // Local shapes point up (negative y) with the pill centred 14 units from the knob centre.
    const float top = -14.0f - length / 2.0f;
    // The pill spans length, centred 14 units above the local origin, and its corner radius w / 2
    // makes its ends fully round.
    const auto pill = roundedBox (-w / 2.0f, top, w, length, w / 2.0f);
    // A 3 px strip inset 12 units from both ends and 4 units from the pill's left edge.
    const auto shine = roundedBox (4.0f - w / 2.0f, top + 12.0f, 3.0f, length - 24.0f, 1.5f);
    const auto tick = roundedBox (-2.8f, top + 5.0f, 5.6f, 15.0f, 2.8f);

    // The angle spring is in degrees and is turned into radians. The rotation is about the knob
    // centre, so an angle of 0 points straight up.
    const auto t = juce::AffineTransform::rotation (knobAngle[(size_t) knob].springValue * 0.017453292f)
                       .translated (cx, cy);

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 31));
    // The first shadow is scaled 1.14× before the rotation, so it grows about the knob centre and
    // is then offset down and right.
    g.fillPath (pill, juce::AffineTransform::scale (1.14f).followedBy (t).translated (2.5f, 4.5f));
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 46));
    g.fillPath (pill, t.translated (3.0f, 5.0f));

    // The gradient's end points pass through t, so the dark-to-light shading turns with the
    // pointer across its width.
    juce::ColourGradient body (juce::Colour (0xff4a4143), juce::Point<float> (-w / 2.0f, -14.0f).transformedBy (t),
                               juce::Colour (0xff0b0809), juce::Point<float> (w / 2.0f, -14.0f).transformedBy (t),
                               false);
    body.addColour (0.45, juce::Colour (0xff151113));
    g.setGradientFill (body);
    g.fillPath (pill, t);

    g.setColour (juce::Colours::black);
    g.strokePath (pill, juce::PathStrokeType (1.6f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt), t);

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 33));
    g.fillPath (shine, t);

    g.setColour (comicCream);
    g.fillPath (tick, t);
}

void ComicScene::drawEye (juce::Graphics& g, int eye) const
{
    const auto& layout = eyeLayout[(size_t) eye];
    const auto& state = eyes[(size_t) eye];
    const float cx = layout.centreX, cy = layout.centreY, R = layout.eyeRadius;

    // Nested inside the caller's ElementClip, so the rim clip below is undone before the next eye.
    juce::Graphics::ScopedSaveState saved (g);

    // Nothing of the eye reaches past its rim; the clip stays on the eye, not the pupil.
    juce::Path rim;
    rim.addEllipse (cx - (R + 1.0f), cy - (R + 1.0f), 2.0f * (R + 1.0f), 2.0f * (R + 1.0f));
    // Everything later, the lids included, is trimmed to a circle 1 px larger than the eye.
    g.reduceClipRegion (rim);

    // The pupil follows its gaze offset plus jitter; the rim clip cuts off any part pushed outside
    // the eye.
    const float px = cx + state.offX + state.jitX, py = cy + state.offY + state.jitY;
    const float pr = layout.pupilRadius * state.pupilScale;
    const auto disc = [&g] (float x, float y, float radius, juce::Colour c)
    {
        g.setColour (c);
        g.fillEllipse (x - radius, y - radius, 2.0f * radius, 2.0f * radius);
    };
    disc (px, py, pr, comicInk);
    disc (px - 0.32f * pr, py - 0.38f * pr, 0.27f * pr, juce::Colour (0xfffffaf0));
    disc (px + 0.3f * pr, py + 0.32f * pr, 0.1f * pr, juce::Colour (0xb0fffaf0));

    // A negative blinkPhase means no blink is under way, so only the pupil is drawn.
    if (blinkPhase < 0.0f)
        return;
    const float c = eyelidClosure (blinkPhase);
    if (c <= 0.001f)
        return;

    // The lids slide in from outside the eye and meet a little below its centre.
    const float k = 0.35f * R;
    // The lid edges run 8 px past the rim on both sides, so their ends never show inside the eye.
    const float xL = cx - R - 8.0f, xR = cx + R + 8.0f;
    const float mid = cy + 0.22f * R;
    // Open, the upper edge's lowest point (y + 0.2k) lands at cy - R - 4, just outside the rim.
    const float top0 = cy - R - 0.2f * k - 4.0f;
    // Open, the lower edge's ends (y - 0.6k) sit at cy + R + 4 and the rest hangs lower still.
    const float bot0 = cy + R + 0.6f * k + 4.0f;
    // Both edges move linearly towards mid with c. For R = 40 (k = 14), c = 0.25 puts the upper
    // edge at cy - 46.8 + 55.6 * 0.25 ≈ cy - 32.9.
    const float topY = top0 + (mid - top0) * c;
    const float botY = bot0 + (mid - bot0) * c;

    const auto upperEdge = makeEyelidPath (topY, cx, xL, xR, k);
    const auto lowerEdge = makeEyelidPath (botY, cx, xL, xR, k);

    auto upperLid = upperEdge;
    // The lid shape is closed well beyond the rim and left to the clip to trim.
    upperLid.lineTo (xR, cy - R - k - 12.0f);
    upperLid.lineTo (xL, cy - R - k - 12.0f);
    upperLid.closeSubPath();
    g.setGradientFill (juce::ColourGradient (comicTan, cx, cy - R, comicTan.darker (0.16f), cx, topY + k, false));
    g.fillPath (upperLid);

    auto lowerLid = lowerEdge;
    lowerLid.lineTo (xR, cy + R + k + 12.0f);
    lowerLid.lineTo (xL, cy + R + k + 12.0f);
    lowerLid.closeSubPath();
    g.setGradientFill (juce::ColourGradient (comicTan.darker (0.1f), cx, botY, comicTan, cx, cy + R, false));
    g.fillPath (lowerLid);

    g.setColour (comicInk);
    g.strokePath (upperEdge, juce::PathStrokeType (6.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    // Near full closure both edges lie on the same curve, so only the thicker upper line is drawn.
    if (c < 0.98f)
        g.strokePath (lowerEdge,
                      juce::PathStrokeType (4.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void ComicScene::drawDripsAndParticles (juce::Graphics& g) const
{
    const juce::PathStrokeType roundStroke (2.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    for (const auto& drip : drips)
    {
        // Only growing drips are drawn.
        if (! drip.growing || ! meetsClip (g, dripBox (drip.posX, drip.posY)))
            continue;
        const ElementClip clip (g, dripBox (drip.posX, drip.posY));

        const juce::Point<float> anchor (drip.posX, drip.posY);
        juce::Path closedPath, openPath;
        juce::Point<float> bulb;
        float bulbRadius = 0.0f;
        // The drop outline, its open outline, the bulb centre and the bulb radius are filled in
        // through the reference arguments.
        makeDropPath (anchor, drip.growth, drip.dripSize, closedPath, openPath, bulb, bulbRadius);

        // Shading runs from the anchor down to the bottom of the bulb.
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xffff6c24), anchor, juce::Colour (0xffe0380c),
                                                 { bulb.x, bulb.y + bulbRadius }, false));
        g.fillPath (closedPath);
        // The open outline leaves the drip's top edge at the anchor unlined.
        g.setColour (comicInk);
        g.strokePath (openPath, roundStroke);
        g.setColour (juce::Colours::white.withAlpha (0.85f));
        g.fillEllipse (bulb.x - 0.55f * bulbRadius, bulb.y - 0.5f * bulbRadius, 0.42f * bulbRadius,
                       0.62f * bulbRadius);
    }

    for (const auto& splash : splashes)
    {
        const float x = splash.posX, y = splash.posY, s = splash.radius;
        if (! meetsClip (g, splashBox (x, y, s)))
            continue;
        const ElementClip clip (g, splashBox (x, y, s));

        // Widens and flattens in its first 0.1 s; full for half its life, then fades.
        const float spread = juce::jmin (10.0f * splash.age, 1.0f);
        // Over the first 0.1 s the half-width grows from s to 2.1s and the half-height falls from
        // 0.8s to 0.45s.
        const float hw = s * (1.0f + 1.1f * spread);
        const float hh = s * (0.8f - 0.35f * spread);
        const float lived = splash.age / splash.life;
        // At lived 0.75 the alpha is 0.5. Past the end of life it goes negative, and
        // withAlphaFraction clamps it to transparent.
        const float a = lived < 0.5f ? 1.0f : 1.0f - 2.0f * (lived - 0.5f);

        juce::Path ellipse;
        ellipse.addEllipse (x - hw, y - hh, 2.0f * hw, 2.0f * hh);
        g.setColour (withAlphaFraction (splash.isClean ? comicCream : comicOrange, a));
        g.fillPath (ellipse);
        g.setColour (withAlphaFraction (comicInk, a));
        g.strokePath (ellipse, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
        g.setColour (withAlphaFraction (juce::Colours::white, 0.7f * a));
        g.fillEllipse (x - hw / 2.0f, y - 0.6f * hh, hw / 2.0f, hh / 2.0f);
    }

    for (const auto& p : particles)
    {
        // Falling drops keep their size; the others shrink away over their life.
        const float r = p.isDrop ? p.radius : p.radius * std::sqrt (juce::jmax (1.0f - p.age / p.life, 0.0f));
        // Radius shrinks with the square root of the remaining life (about 0.71 at half life);
        // shrunken ones below 0.5 px are skipped.
        if (r < 0.5f)
            continue;

        const float stretch = particleStretch (p.velX, p.velY);
        // The culling box grows with the stretched length and adds 3 px for the outline.
        const auto box = squareBox (p.posX, p.posY, r * stretch + 3.0f);
        if (! meetsClip (g, box))
            continue;
        const ElementClip clip (g, box);

        // Local +y runs along the motion, so the stretch follows the velocity.
        const auto t = juce::AffineTransform::rotation (std::atan2 (p.velY, p.velX) - juce::MathConstants<float>::halfPi)
                           .translated (p.posX, p.posY);
        // Rotating by the heading minus π/2 turns local +y onto the velocity direction, so the
        // long axis lines up with the motion.
        juce::Path body, shine;
        // An ellipse r wide and r * stretch long along local y.
        body.addEllipse (-r, -r * stretch, 2.0f * r, 2.0f * r * stretch);
        body.applyTransform (t);
        shine.addEllipse (-r / 2.0f, -r * stretch / 2.0f, 0.32f * r, 0.42f * r * stretch);
        shine.applyTransform (t);

        const auto base = p.isClean ? comicCream : comicOrange;
        const auto bounds = body.getBounds();
        g.setGradientFill (juce::ColourGradient (base.brighter (0.15f), bounds.getTopLeft(), base.darker (0.18f),
                                                 bounds.getBottomRight(), false));
        g.fillPath (body);
        g.setColour (comicInk);
        // The outline is capped at 2.4 px and thinner on small particles, so it never swamps them.
        g.strokePath (body, juce::PathStrokeType (juce::jmin (0.45f * r, 2.4f), juce::PathStrokeType::mitered,
                                                  juce::PathStrokeType::butt));
        g.setColour (juce::Colours::white.withAlpha (0.7f));
        g.fillPath (shine);
    }
}

void ComicScene::drawBurst (juce::Graphics& g) const
{
    const float age = burstAge;
    const float a = burstAlpha (age);
    // A fully faded burst draws nothing.
    if (a <= 0.0f)
        return;

    const float cx = burstX, cy = burstY;
    const float R = burstScale (age) * burstRadius;
    constexpr int spikeCount = 13;
    constexpr float step = juce::MathConstants<float>::twoPi / (float) spikeCount;
    constexpr float squash = 0.8f; // wider than tall

    // The ring alternates 13 tips, each at R times its own spikes entry, with 13 valleys at 0.5R
    // halfway between them. Every point is pressed to 0.8 in y, and spikes must hold at least 13
    // entries.
    std::vector<juce::Point<float>> ring;
    ring.reserve (2 * spikeCount);
    for (int i = 0; i < spikeCount; ++i)
    {
        const float theta = (float) i * step;
        const float tip = R * spikes[(size_t) i];
        ring.emplace_back (cx + std::cos (theta) * tip, cy + squash * std::sin (theta) * tip);
        const float valley = theta + juce::MathConstants<float>::pi / (float) spikeCount;
        ring.emplace_back (cx + std::cos (valley) * 0.5f * R, cy + squash * std::sin (valley) * 0.5f * R);
    }
    // Smoothing the ring rounds off both tips and valleys, while the curve still passes through
    // each of them.
    auto path = makeSmoothClosedPath (ring);

    // Dots on the rays of the even spikes, beyond their tips.
    for (int i = 0; i < spikeCount; i += 2)
    {
        const float theta = (float) i * step;
        // Dots go on spikes 0, 2, …, 12, seven in all, each 0.28R beyond its own tip.
        const float d = (spikes[(size_t) i] + 0.28f) * R;
        // A dot's size comes from the spike three places on, so the sizes vary without extra
        // state.
        const float rho = (0.04f * spikes[(size_t) ((i + 3) % spikeCount)] + 0.05f) * R;
        const float dx = cx + std::cos (theta) * d, dy = cy + squash * std::sin (theta) * d;
        // The dots become subpaths of the same path, so the fill and ink stroke below cover them
        // too.
        path.addEllipse (dx - rho, dy - rho, 2.0f * rho, 2.0f * rho);
    }

    const auto centreColour = juce::Colour (burstClean ? 0xfffff4deu : 0xffff7432u);
    const auto edgeColour = juce::Colour (burstClean ? 0xffecd6adu : 0xffe2410fu);
    // The radial gradient's centre is raised 0.3R above the burst centre and reaches the edge
    // colour at the centre-to-(cx, cy + R) distance, about 1.3R.
    g.setGradientFill (juce::ColourGradient (withAlphaFraction (centreColour, a), cx, cy - 0.3f * R,
                                             withAlphaFraction (edgeColour, a), cx, cy + R, true));
    g.fillPath (path);

    const juce::PathStrokeType stroke (4.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    g.setColour (withAlphaFraction (comicInk, a));
    g.strokePath (path, stroke);

    juce::Path shineArc;
    // An elliptical arc inside the burst on its left side, from 1.1 to 2.3 radians anticlockwise
    // of 12 o'clock, drawn with the same round stroke as a highlight.
    shineArc.addCentredArc (cx, cy, 0.62f * R, 0.42f * R, 0.0f, -2.3f, -1.1f, true);
    g.setColour (withAlphaFraction (juce::Colours::white, 0.75f * a));
    g.strokePath (shineArc, stroke);
}
} // namespace krl::ui
