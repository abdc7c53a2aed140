// The editor snapshot that the README's pictures come from must be repeatable, or every
// run would rewrite the committed pictures with other pixels.

#include "EditorSnapshot.h"
#include "JuceEnvironment.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
const auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment());

// Rows of pixels that differ between two images of the same size.
int differingRows (const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);
    const auto rowBytes = static_cast<size_t> (da.width * da.pixelStride);
    int rows = 0;
    for (int y = 0; y < da.height; ++y)
        if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), rowBytes) != 0)
            ++rows;
    return rows;
}

TEST (EditorSnapshot, TwoRendersInOneProcessArePixelForPixelEqual)
{
    const auto first = editor_snapshot::render (720);
    const auto second = editor_snapshot::render (720);

    ASSERT_EQ (first.getBounds(), juce::Rectangle<int> (0, 0, 720, 480));
    ASSERT_EQ (second.getBounds(), first.getBounds());
    EXPECT_EQ (differingRows (first, second), 0);
}
} // namespace
