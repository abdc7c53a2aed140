// The pictures as the editor sees them: decoded by JUCE, both from the committed files
// and from the copies compiled into the plug-in, with the switch pairs interchangeable
// and the background carrying its features where the animated overlay draws. Where the
// overlay lands comes from the scene's own tables.

#include "ArtFiles.h"

#include "BinaryData.h"
#include "ui/ComicScene.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

using namespace arttest;

namespace
{
juce::Image decodeFile (const char* fileName)
{
    return juce::ImageFileFormat::loadFrom (juce::File (juce::String (picturePath (fileName))));
}

struct Embedded
{
    const char* fileName;
    const char* data;
    int size;
};

const Embedded kEmbedded[] {
    { "base.jpg", BinaryData::base_jpg, BinaryData::base_jpgSize },
    { "clean_on.png", BinaryData::clean_on_png, BinaryData::clean_on_pngSize },
    { "clean_off.png", BinaryData::clean_off_png, BinaryData::clean_off_pngSize },
    { "heavy_on.png", BinaryData::heavy_on_png, BinaryData::heavy_on_pngSize },
    { "heavy_off.png", BinaryData::heavy_off_png, BinaryData::heavy_off_pngSize },
};

float luminance (juce::Colour c)
{
    return 0.299f * c.getRed() + 0.587f * c.getGreen() + 0.114f * c.getBlue();
}

struct PatchStats
{
    float meanR = 0, meanG = 0, meanB = 0, meanLum = 0, maxLum = 0, minLum = 255;
};

// Colour statistics of the pixels inside a rectangle of the picture.
PatchStats patch (const juce::Image& image, juce::Rectangle<int> area)
{
    PatchStats s;
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            const auto l = luminance (c);
            s.meanR += c.getRed();
            s.meanG += c.getGreen();
            s.meanB += c.getBlue();
            s.meanLum += l;
            s.maxLum = std::max (s.maxLum, l);
            s.minLum = std::min (s.minLum, l);
            ++n;
        }
    s.meanR /= float (n);
    s.meanG /= float (n);
    s.meanB /= float (n);
    s.meanLum /= float (n);
    return s;
}

juce::Rectangle<int> around (double x, double y, int half)
{
    return { int (std::lround (x)) - half, int (std::lround (y)) - half, 2 * half + 1, 2 * half + 1 };
}

bool isPaintOrange (const PatchStats& s)
{
    return s.meanR > 200 && s.meanG < 150 && s.meanB < 110;
}

const juce::Image& base()
{
    static const juce::Image image = decodeFile (kBase.fileName);
    return image;
}

constexpr double kPi = 3.14159265358979323846;
} // namespace

TEST (ArtworkDecoding, JuceDecodesAllFivePicturesAtTheirSizes)
{
    std::vector<Picture> all { kBase };
    all.insert (all.end(), std::begin (kSwitchPictures), std::end (kSwitchPictures));
    for (const auto& p : all)
    {
        SCOPED_TRACE (p.fileName);
        const auto image = decodeFile (p.fileName);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), p.width);
        EXPECT_EQ (image.getHeight(), p.height);
        EXPECT_EQ (image.hasAlphaChannel(), std::string (p.fileName).find (".png") != std::string::npos);
    }
}

TEST (ArtworkDecoding, EmbeddedCopiesEqualTheFilesAndDecodeFromMemory)
{
    for (const auto& e : kEmbedded)
    {
        SCOPED_TRACE (e.fileName);
        const auto bytes = readBytes (e.fileName);
        ASSERT_EQ (std::size_t (e.size), bytes.size());
        EXPECT_EQ (std::memcmp (e.data, bytes.data(), bytes.size()), 0);
        const auto image = juce::ImageFileFormat::loadFrom (e.data, std::size_t (e.size));
        EXPECT_TRUE (image.isValid());
    }
}

struct SwitchPair
{
    const char* on;
    const char* off;
    juce::Rectangle<float> imageArea;  // where the scene draws the picture
    juce::Rectangle<float> switchArea; // the hot spot; both in background pixels

    // The hot spot in the switch picture's own pixels.
    juce::Rectangle<int> switchInPicture() const
    {
        return (switchArea - imageArea.getPosition()).toNearestInt();
    }
};

static void PrintTo (const SwitchPair& pair, std::ostream* os) { *os << pair.on << " / " << pair.off; }

class SwitchPairs : public ::testing::TestWithParam<SwitchPair>
{
};

TEST_P (SwitchPairs, LitAndUnlitShareOneOutline)
{
    const auto on = decodeFile (GetParam().on);
    const auto off = decodeFile (GetParam().off);
    ASSERT_TRUE (on.isValid() && off.isValid());
    ASSERT_EQ (on.getBounds(), off.getBounds());

    int differing = 0, transparent = 0, opaque = 0;
    for (int y = 0; y < on.getHeight(); ++y)
        for (int x = 0; x < on.getWidth(); ++x)
        {
            const auto a = on.getPixelAt (x, y).getAlpha();
            differing += a != off.getPixelAt (x, y).getAlpha();
            transparent += a == 0;
            opaque += a == 255;
        }
    EXPECT_EQ (differing, 0);

    // A button on a transparent ground: clear corners, a solid switch area.
    const auto w = on.getWidth() - 1, h = on.getHeight() - 1;
    for (auto corner : { juce::Point<int> (0, 0), { w, 0 }, { 0, h }, { w, h } })
        EXPECT_EQ (on.getPixelAt (corner.x, corner.y).getAlpha(), 0) << corner.toString();
    const auto area = GetParam().switchInPicture();
    for (int y = area.getY() + 4; y < area.getBottom() - 4; ++y)
        for (int x = area.getX() + 4; x < area.getRight() - 4; ++x)
            ASSERT_EQ (on.getPixelAt (x, y).getAlpha(), 255) << x << "," << y;
    EXPECT_GT (transparent, 0);
    EXPECT_GT (opaque, area.getWidth() * area.getHeight() * 3 / 4);
}

TEST_P (SwitchPairs, LitIsOrangeAndUnlitIsBeige)
{
    const auto on = decodeFile (GetParam().on);
    const auto off = decodeFile (GetParam().off);
    ASSERT_TRUE (on.isValid() && off.isValid());
    // A strip of the button face left of the lettering.
    const auto area = GetParam().switchInPicture();
    const juce::Rectangle<int> face (area.getX() + 12, area.getY() + 24, 8, area.getHeight() - 36);

    const auto lit = patch (on, face);
    EXPECT_GT (lit.meanR, 200.0f);
    EXPECT_LT (lit.meanG, 140.0f);
    EXPECT_LT (lit.meanB, 100.0f);

    const auto unlit = patch (off, face);
    EXPECT_GT (unlit.meanR, 190.0f);
    EXPECT_GT (unlit.meanG, 160.0f);
    EXPECT_GT (unlit.meanB, 110.0f);
    EXPECT_LT (unlit.meanR - unlit.meanB, 100.0f);
}

INSTANTIATE_TEST_SUITE_P (CleanAndHeavy, SwitchPairs,
                          ::testing::Values (SwitchPair { "clean_on.png", "clean_off.png", krl::ui::cleanImageArea, krl::ui::cleanSwitchArea },
                                             SwitchPair { "heavy_on.png", "heavy_off.png", krl::ui::heavyImageArea, krl::ui::heavySwitchArea }),
                          [] (const auto& testInfo)
                          { return testInfo.index == 0 ? std::string ("Clean") : std::string ("Heavy"); });

// ---------------------------------------------------------------------------------
// The background under the overlay (picture pixels)
// ---------------------------------------------------------------------------------

TEST (BaseUnderOverlay, EyesArePaleBallsWithInkRimsInTanSkin)
{
    const auto& image = base();
    ASSERT_TRUE (image.isValid());
    // A direction (radians, 0 right, y down) per eye where bare skin shows beside it.
    const double skinAngles[] { kPi, 0.0 };
    for (size_t j = 0; j < krl::ui::eyeLayout.size(); ++j)
    {
        const struct
        {
            double cx, cy, radius, skinAngle;
        } eye { krl::ui::eyeLayout[j].centreX, krl::ui::eyeLayout[j].centreY, krl::ui::eyeLayout[j].eyeRadius, skinAngles[j] };
        SCOPED_TRACE (eye.cx);
        // No painted pupil: the middle of the eye is pale all over.
        const int half = int (eye.radius * 0.45);
        const auto inner = patch (image, around (eye.cx, eye.cy, half));
        EXPECT_GT (inner.meanLum, 215.0f);
        EXPECT_GT (inner.minLum, 170.0f);

        // An ink rim right outside the eye circle, all the way round.
        float rimLum = 0;
        for (int k = 0; k < 36; ++k)
        {
            const double a = 2 * kPi * k / 36;
            const auto p = patch (image, around (eye.cx + std::cos (a) * (eye.radius + 4.5),
                                                 eye.cy + std::sin (a) * (eye.radius + 4.5), 1));
            rimLum += p.meanLum / 36;
        }
        EXPECT_LT (rimLum, 70.0f);

        // Tan skin beside the eye, where the sliding eyelids come from.
        const double d = eye.radius + 28;
        const auto skin = patch (image, around (eye.cx + std::cos (eye.skinAngle) * d,
                                                eye.cy + std::sin (eye.skinAngle) * d, 4));
        EXPECT_GT (skin.meanR, 200.0f);
        EXPECT_GT (skin.meanG, 165.0f);
        EXPECT_GT (skin.meanB, 110.0f);
        EXPECT_LT (skin.meanB, 200.0f);
        EXPECT_GT (skin.meanR - skin.meanB, 35.0f);
    }
}

TEST (BaseUnderOverlay, KnobCapsCarryNoPointerAndTheirScalesSpanTheSweep)
{
    const auto& image = base();
    ASSERT_TRUE (image.isValid());
    for (const auto& layout : krl::ui::knobLayout)
    {
        const double k[2] { layout.centreX, layout.centreY };
        SCOPED_TRACE (k[0]);
        // The overlay's pointer is the only dark mark on the cap.
        for (int a = 0; a < 360; a += 15)
            for (double r : { 0.0, 12.0, 24.0, 34.0 })
            {
                const auto p = patch (image, around (k[0] + std::sin (a * kPi / 180) * r,
                                                     k[1] - std::cos (a * kPi / 180) * r, 1));
                EXPECT_GT (p.meanLum, 120.0f) << a << " deg, r " << r;
            }
        // Ink ticks at both ends of the pointer's sweep and straight up.
        for (double a : { -135.0, 0.0, 135.0 })
        {
            const auto p = patch (image, around (k[0] + std::sin (a * kPi / 180) * 68,
                                                 k[1] - std::cos (a * kPi / 180) * 68, 1));
            EXPECT_LT (p.meanLum, 100.0f) << a << " deg";
        }
    }
}

TEST (BaseUnderOverlay, MeterDisplayAndMakerLabelAreaAreDarkAndEmpty)
{
    const auto& image = base();
    ASSERT_TRUE (image.isValid());
    // The meter display: dim slots (0xb23a0904) and the orange readout must read on it.
    const auto meter = patch (image, krl::ui::meterArea.toNearestInt().reduced (10));
    EXPECT_LT (meter.meanLum, 35.0f);
    EXPECT_LT (meter.maxLum, 70.0f);
    // The maker label is written into an empty dark area.
    const auto label = patch (image, krl::ui::makerLabelArea.toNearestInt());
    EXPECT_LT (label.meanLum, 40.0f);
    EXPECT_LT (label.maxLum, 70.0f);
}

TEST (BaseUnderOverlay, ChannelPlateBehindTheSwitchesIsDark)
{
    const auto& image = base();
    ASSERT_TRUE (image.isValid());
    // The glow rings reach 17 px beyond each switch area; the plate there is dark.
    for (auto switchArea : { krl::ui::cleanSwitchArea, krl::ui::heavySwitchArea })
    {
        const auto area = switchArea.toNearestInt();
        const auto outer = area.expanded (17);
        const auto left = patch (image, outer.withWidth (12));
        const auto right = patch (image, outer.withLeft (outer.getRight() - 12));
        EXPECT_LT (left.meanLum, 70.0f);
        EXPECT_LT (right.meanLum, 70.0f);
    }
}

TEST (BaseUnderOverlay, DripAnchorsHangUnderOrangePaintWithRoomBelow)
{
    const auto& image = base();
    ASSERT_TRUE (image.isValid());
    for (const auto& anchor : krl::ui::dripAnchors)
    {
        const auto a = anchor.toInt();
        SCOPED_TRACE (a.x);
        // Paint just above the anchor, where the drip's neck starts.
        EXPECT_TRUE (isPaintOrange (patch (image, around (a.x + 1, a.y - 8, 1))));
        // None below it, down the growing drip's length.
        for (int dy = 6; dy <= 36; dy += 3)
            EXPECT_FALSE (isPaintOrange (patch (image, around (a.x, a.y + dy, 1)))) << dy;
    }
}
