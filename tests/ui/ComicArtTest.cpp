/*
 * Checks the picture tools in krl::ui. The first group checks the per-output-pixel tap lists that
 * computeResampleWeights builds: exact tables for shrinking, enlarging, equal size and one pixel,
 * and sums of one with ascending in-range indices. The second group checks resizeImageHighQuality
 * byte for byte against a rounded 2×2 average, and its handling of equal, degenerate, RGB and
 * empty inputs. The last group checks that getSharedComicArt decodes the five pictures at fixed
 * sizes and hands out one shared object, both while it is held and when threads ask at once.
 */
#include <gtest/gtest.h>

#include "JuceEnvironment.h"
#include "ui/ComicArt.h"

#include <numeric>
#include <thread>

namespace
{
// The call runs during static initialisation, so JUCE is set up before any test; gtest takes
// ownership of the environment.
const auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment());

using krl::ui::computeResampleWeights;
using krl::ui::ResampleTap;
using Taps = std::vector<ResampleTap>;

// ASSERT_EQ returns only from this helper on a size mismatch, so the caller's loop goes on to the
// next row.
void expectTaps (const Taps& actual, const Taps& expected, const std::string& label)
{
    ASSERT_EQ (actual.size(), expected.size()) << label;
    for (size_t k = 0; k < expected.size(); ++k)
    {
        EXPECT_EQ (actual[k].index, expected[k].index) << label << " tap " << k;
        EXPECT_NEAR (actual[k].weight, expected[k].weight, 1e-6f) << label << " tap " << k;
    }
}

struct TapRow
{
    int from, to, output;
    Taps taps;
};

TEST (ComicArtResampleWeights, TapTablesForShrinkingEnlargingAndOnePixel)
{
    // For 1536→1024, each output pixel spans 1.5 source pixels. Output 0 covers [0, 1.5): all of
    // pixel 0 (1/1.5 = 2/3) and half of pixel 1 (0.5/1.5 = 1/3). Output 1 covers [1.5, 3) and gets
    // 1/3 and 2/3. For enlarging 1536→3072, output 0's centre falls at (0.5)/2 − 0.5 = −0.25 in
    // source pixels. Both of its taps land on index 0 (0.25 + 0.75), because the edge repeats
    // instead of reading outside.
    const TapRow rows[] = {
        { 1536, 1024, 0, { { 0, 2.0f / 3.0f }, { 1, 1.0f / 3.0f } } },
        { 1536, 1024, 1, { { 1, 1.0f / 3.0f }, { 2, 2.0f / 3.0f } } },
        { 1536, 1024, 1023, { { 1534, 1.0f / 3.0f }, { 1535, 2.0f / 3.0f } } },
        { 1536, 768, 0, { { 0, 0.5f }, { 1, 0.5f } } },
        { 1536, 768, 767, { { 1534, 0.5f }, { 1535, 0.5f } } },
        { 1536, 3072, 0, { { 0, 0.25f }, { 0, 0.75f } } },
        { 1536, 3072, 1, { { 0, 0.75f }, { 1, 0.25f } } },
        { 1536, 3072, 3071, { { 1535, 0.75f }, { 1535, 0.25f } } },
        { 1536, 1536, 700, { { 700, 1.0f } } },
    };
    for (const auto& row : rows)
    {
        const auto table = computeResampleWeights (row.from, row.to);
        ASSERT_EQ (table.size(), static_cast<size_t> (row.to));
        expectTaps (table[static_cast<size_t> (row.output)], row.taps,
                    std::to_string (row.from) + "->" + std::to_string (row.to) + " output " + std::to_string (row.output));
    }

    // One output pixel averages the whole axis.
    const auto one = computeResampleWeights (1536, 1);
    ASSERT_EQ (one.size(), 1u);
    ASSERT_EQ (one[0].size(), 1536u);
    for (size_t j = 0; j < 1536; ++j)
    {
        EXPECT_EQ (one[0][j].index, static_cast<int> (j));
        EXPECT_NEAR (one[0][j].weight, 1.0f / 1536.0f, 1e-9f);
    }
}

TEST (ComicArtResampleWeights, EveryShrinkListSumsToOneAndStaysInside)
{
    // The pairs include ratios that are not whole numbers and the small 7→3 case, where tap
    // boundaries fall mid-pixel.
    for (const auto& [from, to] : { std::pair { 1536, 960 }, { 1536, 1200 }, { 1024, 667 }, { 1024, 480 }, { 7, 3 } })
    {
        const auto table = computeResampleWeights (from, to);
        for (size_t i = 0; i < table.size(); ++i)
        {
            float sum = 0.0f;
            int previous = -1;
            for (const auto& tap : table[i])
            {
                sum += tap.weight;
                EXPECT_GE (tap.index, 0);
                EXPECT_LT (tap.index, from);
                EXPECT_GT (tap.index, previous); // ascending, once each
                previous = tap.index;
            }
            EXPECT_NEAR (sum, 1.0f, 1e-5f) << from << "->" << to << " output " << i;
        }
    }
}

juce::Image randomPicture (int w, int h, juce::int64 seed)
{
    juce::Random random (seed);
    // A software image gives BitmapData direct access to the pixel bytes, and the fixed seed makes
    // the picture the same on every run.
    juce::Image image (juce::Image::ARGB, w, h, false, juce::SoftwareImageType());
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            // Premultiplied: no colour channel above alpha.
            auto* p = data.getPixelPointer (x, y);
            const int alpha = random.nextInt (256);
            p[3] = static_cast<juce::uint8> (alpha);
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<juce::uint8> (random.nextInt (alpha + 1));
        }
    return image;
}

TEST (ComicArtResize, HalvingIsTheTwoByTwoAverageRoundedHalfUpByteForByte)
{
    const auto source = randomPicture (64, 48, 1234);
    const auto half = krl::ui::resizeImageHighQuality (source, 32, 24);
    ASSERT_EQ (half.getWidth(), 32);
    ASSERT_EQ (half.getHeight(), 24);

    const juce::Image::BitmapData in (source, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData out (half, juce::Image::BitmapData::readOnly);
    int checkedHalves = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x)
            for (int c = 0; c < 4; ++c)
            {
                const int sum = in.getPixelPointer (2 * x, 2 * y)[c] + in.getPixelPointer (2 * x + 1, 2 * y)[c]
                                + in.getPixelPointer (2 * x, 2 * y + 1)[c] + in.getPixelPointer (2 * x + 1, 2 * y + 1)[c];
                // This counts the sums that are exactly .5 after dividing, so the later check
                // proves that the rounding rule was actually exercised.
                checkedHalves += (sum % 4 == 2) ? 1 : 0;
                // The expected byte is the four-pixel average rounded half up. For example, a sum
                // of 10 gives 12/4 = 3 (2.5 rounds up), and 9 gives 11/4 = 2 (2.25 rounds down).
                ASSERT_EQ (out.getPixelPointer (x, y)[c], (sum + 2) / 4) << x << "," << y << " channel " << c;
            }
    EXPECT_GT (checkedHalves, 100); // exact halves occur and round up
}

TEST (ComicArtResize, EqualSizeKeepsEveryByteAndSmallTargetsBecomeOnePixel)
{
    const auto source = randomPicture (37, 21, 99);
    const auto same = krl::ui::resizeImageHighQuality (source, 37, 21);
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 37; ++x)
            ASSERT_EQ (same.getPixelAt (x, y).getARGB(), source.getPixelAt (x, y).getARGB()) << x << "," << y;

    struct Row
    {
        int w, h, expectedW, expectedH;
    };
    // A width or height of zero or below becomes 1 while the other side keeps its value: (0, 5)
    // gives 1×5 and (−3, −3) gives 1×1.
    for (const auto& row : { Row { 0, 5, 1, 5 }, Row { -3, -3, 1, 1 }, Row { 1, 1, 1, 1 } })
    {
        const auto small = krl::ui::resizeImageHighQuality (source, row.w, row.h);
        EXPECT_EQ (small.getWidth(), row.expectedW);
        EXPECT_EQ (small.getHeight(), row.expectedH);
    }

    // A single pixel of a flat picture is that picture's colour.
    juce::Image flat (juce::Image::ARGB, 30, 20, false);
    flat.clear (flat.getBounds(), juce::Colour (0xff336699));
    EXPECT_EQ (krl::ui::resizeImageHighQuality (flat, 1, 1).getPixelAt (0, 0).getARGB(), 0xff336699u);
}

TEST (ComicArtResize, AnRgbSourceIsTreatedAsOpaqueAndAnEmptyOneIsNotRead)
{
    juce::Image rgb (juce::Image::RGB, 8, 8, false);
    rgb.clear (rgb.getBounds(), juce::Colour (0xff204080));
    const auto resized = krl::ui::resizeImageHighQuality (rgb, 4, 4);
    // An RGB source comes back as ARGB, with every pixel fully opaque.
    EXPECT_EQ (resized.getFormat(), juce::Image::ARGB);
    EXPECT_EQ (resized.getPixelAt (2, 2).getARGB(), 0xff204080u);

    // A null image still yields a picture of the requested size, all transparent black.
    const auto fromNothing = krl::ui::resizeImageHighQuality (juce::Image(), 5, 4);
    ASSERT_EQ (fromNothing.getWidth(), 5);
    ASSERT_EQ (fromNothing.getHeight(), 4);
    EXPECT_EQ (fromNothing.getPixelAt (2, 2).getARGB(), 0u);
}

TEST (ComicArtSet, TheFivePicturesDecodeAtTheirSizesAndAreSharedWhileHeld)
{
    auto art = krl::ui::getSharedComicArt();
    struct Row
    {
        const juce::Image* image;
        int w, h;
    };
    const Row rows[] = { { &art->base, 1536, 1024 }, { &art->cleanOn, 206, 100 }, { &art->cleanOff, 206, 100 }, { &art->heavyOn, 214, 104 }, { &art->heavyOff, 214, 104 } };
    for (const auto& row : rows)
    {
        EXPECT_EQ (row.image->getWidth(), row.w);
        EXPECT_EQ (row.image->getHeight(), row.h);
    }

    // A second call made while the first result is held returns the very same object.
    EXPECT_EQ (krl::ui::getSharedComicArt(), art);
    const std::weak_ptr<krl::ui::ComicArt> weak = art;
    // Once the last holder lets go, the object must be freed, so the cache may keep no strong
    // reference of its own.
    art.reset();
    EXPECT_TRUE (weak.expired());
}

TEST (ComicArtSet, EditorsOpenedAtTheSameMomentDecodeOnce)
{
    // Four threads ask at once, and every one must receive the same pointer.
    std::shared_ptr<krl::ui::ComicArt> results[4];
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back ([&result]
                              { result = krl::ui::getSharedComicArt(); });
    for (auto& t : threads)
        t.join();
    for (const auto& result : results)
        EXPECT_EQ (result, results[0]);
}
} // namespace
