/*
 * Decodes the editor's five embedded pictures once and shares them among the open editors, and
 * resizes pictures with a separable area-average or linear filter. A process-wide cache keeps a
 * weak reference to the shared set, and a new set is decoded under a mutex only when no editor
 * still holds one. Resizing builds per-axis tap tables, runs a horizontal pass into a float
 * buffer, then runs a vertical pass that rounds each channel back to bytes.
 */
#include "ui/ComicArt.h"

#include "BinaryData.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace krl::ui
{
namespace
{
// One per process: the weak reference to the set that the open editors share.
struct ComicArtCache
{
    std::mutex lock; // held through a decode, so a waiter sleeps instead of spinning
    // Because this reference is weak, the cache alone never keeps the pictures alive: once the
    // last editor drops its pointer they are freed, and the next call decodes afresh.
    std::weak_ptr<ComicArt> weakArt;
};

ComicArtCache& comicArtCache()
{
    static ComicArtCache cache;
    return cache;
}

juce::Image decode (const char* data, int size)
{
    return juce::ImageFileFormat::loadFrom (data, static_cast<size_t> (size));
}
} // namespace

std::shared_ptr<ComicArt> getSharedComicArt()
{
    auto& cache = comicArtCache();
    const std::lock_guard<std::mutex> hold (cache.lock);

    if (auto art = cache.weakArt.lock())
        return art;

    // Decoded under the lock, so editors opened at the same moment still decode once.
    auto art = std::make_shared<ComicArt>();
    art->base = decode (BinaryData::base_jpg, BinaryData::base_jpgSize);
    art->cleanOn = decode (BinaryData::clean_on_png, BinaryData::clean_on_pngSize);
    art->cleanOff = decode (BinaryData::clean_off_png, BinaryData::clean_off_pngSize);
    art->heavyOn = decode (BinaryData::heavy_on_png, BinaryData::heavy_on_pngSize);
    art->heavyOff = decode (BinaryData::heavy_off_png, BinaryData::heavy_off_pngSize);
    cache.weakArt = art;
    return art;
}

std::vector<std::vector<ResampleTap>> computeResampleWeights (int n, int m)
{
    if (m < 1)
        return {};

    std::vector<std::vector<ResampleTap>> taps (static_cast<size_t> (m));
    if (n < 1)
        return taps;

    const double ratio = static_cast<double> (n) / static_cast<double> (m);
    const auto clampIndex = [n] (int j)
    { return std::clamp (j, 0, n - 1); };

    for (int i = 0; i < m; ++i)
    {
        auto& list = taps[static_cast<size_t> (i)];

        // When shrinking or keeping the size, each output pixel covers the source span from i ×
        // ratio to (i + 1) × ratio. Each source pixel is weighted by its overlap divided by ratio,
        // so the weights sum to 1. For n = 4 and m = 3, output 0 takes pixel 0 at 0.75 and pixel 1
        // at 0.25.
        if (ratio >= 1.0)
        {
            const double start = i * ratio;
            const double end = start + ratio;
            const int first = static_cast<int> (std::floor (start));
            const int last = static_cast<int> (std::ceil (end)) - 1;
            list.reserve (static_cast<size_t> (last - first + 1));

            for (int j = first; j <= last; ++j)
            {
                const double overlap = std::min (j + 1.0, end) - std::max (static_cast<double> (j), start);
                // Slivers under 1e-6 left by rounding at span edges are dropped, and the clamp
                // keeps an index that rounding pushes to n inside the source.
                if (overlap > 1.0e-6)
                    list.push_back ({ clampIndex (j), static_cast<float> (overlap / ratio) });
            }
        }
        else
        {
            // When enlarging, c is the output pixel's centre in source coordinates, interpolated
            // between the two nearest source centres. For n = 2 and m = 4, output 0 has c = −0.25
            // and both taps clamp to pixel 0. Output 1 has c = 0.25, with pixel 0 at 0.75 and
            // pixel 1 at 0.25.
            const double c = (i + 0.5) * ratio - 0.5;
            const int j = static_cast<int> (std::floor (c));
            const float f = static_cast<float> (c - j);
            list.push_back ({ clampIndex (j), 1.0f - f });
            list.push_back ({ clampIndex (j + 1), f });
        }
    }

    return taps;
}

juce::Image resizeImageHighQuality (const juce::Image& source, int width, int height)
{
    const int W = std::max (1, width);
    const int H = std::max (1, height);

    if (! source.isValid())
        return juce::Image (juce::Image::ARGB, W, H, true, juce::NativeImageType());

    // The source becomes an ARGB software image so that each pixel is four bytes at a readable
    // address. The four channels are filtered alike, whatever their order in memory.
    const auto src = juce::SoftwareImageType().convert (source.convertedToFormat (juce::Image::ARGB));
    const int sw = src.getWidth();
    const int sh = src.getHeight();

    const auto xTaps = computeResampleWeights (sw, W);
    const auto yTaps = computeResampleWeights (sh, H);

    const size_t rowFloats = static_cast<size_t> (W) * 4;
    // This buffer holds the horizontal pass: sh rows of W pixels at four floats each, left
    // unrounded so the vertical pass loses no precision.
    std::vector<float> buffer (static_cast<size_t> (sh) * rowFloats, 0.0f);

    {
        const juce::Image::BitmapData in (src, juce::Image::BitmapData::readOnly);

        for (int r = 0; r < sh; ++r)
        {
            const juce::uint8* line = in.getLinePointer (r);
            float* out = buffer.data() + static_cast<size_t> (r) * rowFloats;

            for (int x = 0; x < W; ++x, out += 4)
            {
                float a = 0.0f, b = 0.0f, c = 0.0f, d = 0.0f;
                for (const auto& tap : xTaps[static_cast<size_t> (x)])
                {
                    const juce::uint8* p = line + tap.index * in.pixelStride;
                    a += static_cast<float> (p[0]) * tap.weight;
                    b += static_cast<float> (p[1]) * tap.weight;
                    c += static_cast<float> (p[2]) * tap.weight;
                    d += static_cast<float> (p[3]) * tap.weight;
                }
                out[0] = a;
                out[1] = b;
                out[2] = c;
                out[3] = d;
            }
        }
    }

    juce::Image target (juce::Image::ARGB, W, H, false, juce::SoftwareImageType());

    {
        const juce::Image::BitmapData outData (target, juce::Image::BitmapData::writeOnly);
        std::vector<float> sum (rowFloats);

        for (int y = 0; y < H; ++y)
        {
            // Tap by tap across the whole row: each channel still sums its taps in list
            // order, and the inner loop runs over contiguous floats.
            std::fill (sum.begin(), sum.end(), 0.0f);
            for (const auto& tap : yTaps[static_cast<size_t> (y)])
            {
                const float* row = buffer.data() + static_cast<size_t> (tap.index) * rowFloats;
                const float w = tap.weight;
                for (size_t k = 0; k < rowFloats; ++k)
                    sum[k] += w * row[k];
            }

            juce::uint8* line = outData.getLinePointer (y);
            for (int x = 0; x < W; ++x)
            {
                juce::uint8* p = line + x * outData.pixelStride;
                const float* s = sum.data() + static_cast<size_t> (x) * 4;
                for (int ch = 0; ch < 4; ++ch)
                    p[ch] = static_cast<juce::uint8> (std::clamp (static_cast<int> (s[ch] + 0.5f), 0, 255));
            }
        }
    }

    return juce::NativeImageType().convert (target);
}
} // namespace krl::ui
