#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <vector>

namespace krl::ui
{
// The five pictures the editor draws, decoded from the module's embedded files. Created
// fully decoded, never changed, shared read-only by every open editor of the process.
struct ComicArt
{
    juce::Image base;     // 1536 × 1024, the whole editor picture
    juce::Image cleanOn;  // 206 × 100, Clean switch lit
    juce::Image cleanOff; // 206 × 100, Clean switch unlit
    juce::Image heavyOn;  // 214 × 104, Heavy switch lit
    juce::Image heavyOff; // 214 × 104, Heavy switch unlit
};

// The set that all open editors share: decoded by the first caller, handed to every
// further caller while any editor holds it, freed with the last holder. Any thread.
std::shared_ptr<ComicArt> getSharedComicArt();

// One source pixel's share in one output pixel along an axis.
struct ResampleTap
{
    int index = 0;
    float weight = 0.0f;
};

// Per output index, the source taps (ascending) that make it: area averaging when
// shrinking or keeping the size, linear interpolation between pixel centres (edges
// repeated) when enlarging. A target below 1 gives an empty table; an empty source gives
// lists without taps.
std::vector<std::vector<ResampleTap>> computeResampleWeights (int sourceSize, int targetSize);

// The picture resampled to max(1, width) × max(1, height) with separable float passes and
// each 8-bit channel rounded half up; premultiplied ARGB in the native image type, ready
// to be drawn one to one. An empty source gives a transparent picture and is not read.
juce::Image resizeImageHighQuality (const juce::Image& source, int width, int height);
} // namespace krl::ui
