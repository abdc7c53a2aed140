#pragma once

// The editor as a user sees it while playing, painted offscreen (no display needed) and
// repeatably: the scene's random source has a fixed seed, the frame clock is handed in and
// the mouse is held outside the window, so equal builds paint equal pixels.

#include "EditorTestAccess.h"

#include <cmath>

namespace editor_snapshot
{
inline constexpr juce::int64 sceneSeed = 1;

// One block of a repeating, decaying E-minor chord, fed to the processor.
inline void playChord (KrakelAudioProcessor& p, juce::AudioBuffer<float>& buffer, int& sample)
{
    const double notes[] = { 82.41, 123.47, 164.81 };
    juce::MidiBuffer midi;
    for (int s = 0; s < buffer.getNumSamples(); ++s, ++sample)
    {
        const double t = static_cast<double> (sample % 48000) / 48000.0;
        double v = 0.0;
        for (const double f : notes)
            v += std::sin (juce::MathConstants<double>::twoPi * f * t);
        const float x = static_cast<float> (0.2 * std::exp (-2.0 * t) * v);
        buffer.setSample (0, s, x);
        buffer.setSample (1, s, x);
    }
    p.processBlock (buffer, midi);
}

// The editor at `width` (3 : 2) after two seconds of frames of the chord, so that the
// meter, the pointers and the drips are in motion as in use.
inline juce::Image render (int width)
{
    using Access = EditorTestAccess;

    KrakelAudioProcessor processor;
    processor.prepareToPlay (48000.0, 667);
    auto editor = Access::open (processor);
    Access::scene (*editor) = krl::ui::ComicScene (sceneSeed);
    Access::mousePosition (*editor) = []
    { return juce::Point<int> { -1, -1 }; };
    editor->setSize (width, juce::roundToInt (width / 1.5));

    juce::AudioBuffer<float> buffer (2, 667); // one frame of audio at 72 frames a second
    int sample = 0;
    double now = 1.0;
    for (int frame = 0; frame < 144; ++frame)
    {
        playChord (processor, buffer, sample);
        Access::animateFrameAt (*editor, now += 1.0 / 72.0);
    }

    // At rest: the first paint finds no cache, the timer builds it, the next paint uses it.
    Access::paint (*editor, 1.0f);
    Access::timerCallback (*editor);
    juce::Image image (juce::Image::RGB, editor->getWidth(), editor->getHeight(), true);
    {
        juce::Graphics g (image);
        editor->paintEntireComponent (g, true);
    }
    return image;
}
} // namespace editor_snapshot
