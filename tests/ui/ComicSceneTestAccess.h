#pragma once

#include "ui/ComicScene.h"

namespace krl::ui
{
// The scene's drawing steps one by one, so that a test can paint a single element into
// an image of its own. One definition for every test file of the program.
struct ComicSceneTestAccess
{
    static void drawPanel (const ComicScene& s, juce::Graphics& g, const juce::Image& on, const juce::Image& off,
                           bool clean, bool active)
    {
        if (clean)
            s.drawChannelPanel (g, on, off, cleanImageArea, cleanSwitchArea, active, s.cleanPop, s.cleanPress,
                                s.cleanHover);
        else
            s.drawChannelPanel (g, on, off, heavyImageArea, heavySwitchArea, active, s.heavyPop, s.heavyPress,
                                s.heavyHover);
    }
    static void drawMeter (const ComicScene& s, juce::Graphics& g) { s.drawMeter (g); }
    static void drawKnobPointer (const ComicScene& s, juce::Graphics& g, int knob) { s.drawKnobPointer (g, knob); }
    static void drawEye (const ComicScene& s, juce::Graphics& g, int eye) { s.drawEye (g, eye); }
    static void drawDripsAndParticles (const ComicScene& s, juce::Graphics& g) { s.drawDripsAndParticles (g); }
    static void drawBurst (const ComicScene& s, juce::Graphics& g) { s.drawBurst (g); }
};
} // namespace krl::ui
