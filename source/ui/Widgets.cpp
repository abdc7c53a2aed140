/*
 * Implements the two invisible overlays. InvisibleKnob is a rotary slider whose hitTest limits it
 * to a circle and whose mouse overrides keep the hovered and pressed flags the editor passes to
 * the scene. HotSpot is a button that paints nothing and shows a pointing hand.
 */
#include "ui/Widgets.h"

#include <cmath>

namespace krl::ui
{
InvisibleKnob::InvisibleKnob()
{
    setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // 220 pixels of drag cover the knob's full range.
    setMouseDragSensitivity (220);
    setOpaque (false);
}

bool InvisibleKnob::hitTest (int x, int y)
{
    const float cx = static_cast<float> (getWidth()) * 0.5f;
    const float cy = static_cast<float> (getHeight()) * 0.5f;
    const float d = std::hypot (cx - static_cast<float> (x), cy - static_cast<float> (y));
    // The radius is half the width, so only square bounds make the circle fit; points in the
    // corners fail.
    return d <= static_cast<float> (getWidth()) * 0.5f;
}

void InvisibleKnob::paint (juce::Graphics&) {}

void InvisibleKnob::mouseEnter (const juce::MouseEvent& e)
{
    hovered = true;
    juce::Slider::mouseEnter (e);
}

void InvisibleKnob::mouseExit (const juce::MouseEvent& e)
{
    hovered = false;
    juce::Slider::mouseExit (e);
}

void InvisibleKnob::mouseDown (const juce::MouseEvent& e)
{
    pressed = true;
    juce::Slider::mouseDown (e);
}

void InvisibleKnob::mouseUp (const juce::MouseEvent& e)
{
    // The base class handles the release before pressed clears, so a value change made during
    // mouseUp still sees the knob as pressed.
    juce::Slider::mouseUp (e);
    pressed = false;
}

HotSpot::HotSpot (const juce::String& name)
    : juce::Button (name)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setOpaque (false);
}

void HotSpot::paintButton (juce::Graphics&, bool, bool) {}
} // namespace krl::ui
