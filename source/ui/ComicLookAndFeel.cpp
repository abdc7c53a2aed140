#include "ui/ComicLookAndFeel.h"

#include "ui/ComicFont.h"

#include <cmath>

namespace krl::ui
{
namespace
{
const juce::Colour comicInk { 0xff151012 };
const juce::Colour comicCream { 0xfff7e7c9 };

constexpr int boxHeight = 30;
constexpr int boxPadding = 26; // added to the text width
constexpr int gapRight = 22;   // box left edge right of a pointer in the left half
constexpr int gapLeft = 10;    // box right edge left of a pointer in the right half
constexpr int gapBelow = 8;    // box top below a pointer in the upper half
constexpr int gapAbove = 38;   // box top above a pointer in the lower half
constexpr float frameWidth = 2.5f;
constexpr float cornerSize = 6.0f;
constexpr float textInset = 11.0f;
} // namespace

juce::Font ComicLookAndFeel::tooltipFont() { return makeFont ({}, 15.0f, true); }

juce::Rectangle<int> ComicLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> pos,
                                                         juce::Rectangle<int> area)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (tooltipFont(), tipText, 0.0f, 0.0f);
    const float textWidth = glyphs.getBoundingBox (0, -1, true).getWidth();

    const int w = static_cast<int> (std::ceil (textWidth)) + boxPadding;
    const auto centre = area.getCentre();

    const int x = pos.x > centre.x ? pos.x - w - gapLeft : pos.x + gapRight;
    const int y = pos.y > centre.y ? pos.y - gapAbove : pos.y + gapBelow;

    return juce::Rectangle<int> (x, y, w, boxHeight).constrainedWithin (area);
}

void ComicLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const auto w = static_cast<float> (width);
    const auto h = static_cast<float> (height);

    g.fillAll (comicInk);

    g.setColour (comicCream);
    g.fillRoundedRectangle (juce::Rectangle<float> (0.0f, 0.0f, w, h).reduced (frameWidth), cornerSize);

    g.setColour (comicInk);
    g.setFont (tooltipFont());
    g.drawText (text, juce::Rectangle<float> (textInset, 0.0f, std::max (w - 2.0f * textInset, 0.0f), std::max (h, 0.0f)),
                juce::Justification::centred, true);
}
} // namespace krl::ui
