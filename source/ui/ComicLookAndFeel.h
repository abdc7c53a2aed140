#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace krl::ui
{
// The editor's look-and-feel: JUCE's defaults, except that tooltips are single-line
// comic cards (cream, ink frame, bold ink text) placed beside the pointer on the side
// facing the middle of the editor.
class ComicLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ComicLookAndFeel() = default;

    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    // The tooltip's lettering: default sans-serif, 15 px, bold.
    static juce::Font tooltipFont();
};
} // namespace krl::ui
