/*
 * Static accessors hand tests references to the editor's widgets, art and state, which some tests
 * overwrite (the mouse position, the URL opener). Wrappers call its timer, animation, metering and
 * repaint-area logic with the time passed in. open builds an editor through the processor, and
 * paint renders it into an offscreen image.
 */
#pragma once

#include "PluginProcessor.h"
#include "ui/PluginEditor.h"

#include <memory>

// The editor's handlers and members, for the tests that drive it offscreen: no window,
// no message loop, the clock handed in.
struct EditorTestAccess
{
    using Editor = KrakelAudioProcessorEditor;

    static auto& knobs (Editor& e) { return e.knobs; }
    static auto& cleanSpot (Editor& e) { return e.cleanSpot; }
    static auto& heavySpot (Editor& e) { return e.heavySpot; }
    static auto& aboutSpot (Editor& e) { return e.aboutSpot; }
    static auto& scene (Editor& e) { return e.scene; }
    static auto& comicArt (Editor& e) { return e.comicArt; }
    static const juce::Image& scaledBackground (Editor& e) { return e.scaledBackground; }
    static int physW (Editor& e) { return e.physW; }
    static int physH (Editor& e) { return e.physH; }
    // Returned by non-const reference, so a test can set which knob counts as last changed.
    static int& lastChangedKnob (Editor& e) { return e.lastChangedKnob; }
    static auto& mousePosition (Editor& e) { return e.mousePosition; }
    static auto& openUrl (Editor& e) { return e.openUrl; }
    static bool timerRunning (Editor& e) { return e.isTimerRunning(); }

    static void timerCallback (Editor& e) { e.timerCallback(); }
    static void animateFrameAt (Editor& e, double now) { e.animateFrameAt (now); }
    static float meterLevelDb (Editor& e, double now) { return e.meterLevelDb (now); }
    static krl::ui::SceneInput makeSceneInput (Editor& e, double now) { return e.makeSceneInput (now); }
    static juce::RectangleList<int> areasToRepaint (Editor& e, const juce::RectangleList<float>& dirty)
    {
        return e.areasToRepaint (dirty);
    }
    // Calls the stored click handlers directly, with no mouse event involved.
    static void selectClean (Editor& e) { e.cleanSpot.onClick(); }
    static void selectHeavy (Editor& e) { e.heavySpot.onClick(); }

    // The editor the host would get.
    static std::unique_ptr<Editor> open (KrakelAudioProcessor& p)
    {
        auto* created = p.createEditor();
        auto* editor = dynamic_cast<Editor*> (created);
        // A component of another type is deleted here rather than leaked, and the null result lets
        // callers stop with ASSERT_NE.
        if (editor == nullptr)
            delete created;
        return std::unique_ptr<Editor> (editor);
    }

    // The editor painted as a display of the given scale factor would show it, moved by
    // `shift` editor pixels.
    static juce::Image paint (Editor& e, float scale, juce::Point<float> shift = {})
    {
        // The image is the editor size times scale, rounded: 1100 by 733 at 1.5 gives 1650 by
        // 1100, since 1099.5 rounds up; the last argument clears it to transparent.
        juce::Image image (juce::Image::ARGB, juce::roundToInt (static_cast<float> (e.getWidth()) * scale),
                           juce::roundToInt (static_cast<float> (e.getHeight()) * scale), true);
        juce::Graphics g (image);
        // Translation comes before scaling, so shift is in editor pixels: a shift of one at scale
        // 2 moves the drawing two image pixels.
        g.addTransform (juce::AffineTransform::translation (shift).scaled (scale));
        e.paint (g);
        return image;
    }
};
