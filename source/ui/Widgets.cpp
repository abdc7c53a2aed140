#include "ui/Widgets.h"

#include <cmath>

namespace krl::ui
{
InvisibleKnob::InvisibleKnob()
{
    setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    setMouseDragSensitivity (220);
    setOpaque (false);
}

bool InvisibleKnob::hitTest (int x, int y)
{
    const float cx = static_cast<float> (getWidth()) * 0.5f;
    const float cy = static_cast<float> (getHeight()) * 0.5f;
    const float d = std::hypot (cx - static_cast<float> (x), cy - static_cast<float> (y));
    return d <= static_cast<float> (getWidth()) * 0.5f;
}

void InvisibleKnob::paint (juce::Graphics&) {}

HotSpot::HotSpot (const juce::String& name)
    : juce::Button (name)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setOpaque (false);
}

void HotSpot::paintButton (juce::Graphics&, bool, bool) {}
} // namespace krl::ui
