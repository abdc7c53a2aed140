#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace krl::ui
{
// A rotary slider laid over a knob painted in the picture: it draws nothing and answers
// the mouse only inside the circle inscribed in its width, so a press in a corner of its
// bounds falls through to the editor.
class InvisibleKnob : public juce::Slider
{
public:
    InvisibleKnob();

    bool hitTest (int x, int y) override;
    void paint (juce::Graphics&) override;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    // The mouse is over the knob's circle; a button went down on the knob and is still
    // held. Both follow the events delivered to the knob (JUCE delivers them only inside
    // the circle), so the scene reads exactly what the knob was told.
    bool isHovered() const noexcept { return hovered; }
    bool isPressed() const noexcept { return pressed; }

private:
    bool hovered = false;
    bool pressed = false;
};

// A button laid over a part of the picture (a channel switch, the maker label): it draws
// nothing and shows a pointing hand. Its state is read by the scene for hover and press.
class HotSpot : public juce::Button
{
public:
    explicit HotSpot (const juce::String& name);

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};
} // namespace krl::ui
