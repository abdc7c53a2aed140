// Writes the editor as a user sees it at rest to PNG files, offscreen (no display needed):
//   editor_snapshot <output folder>   ->  editor-720.png, editor-960.png, editor-1536.png
// The processor plays a repeating chord for two seconds of frames first, so the meter,
// the pointers and the drips are in motion as in use.
#include "EditorTestAccess.h"

#include <cmath>
#include <iostream>

namespace
{
using Access = EditorTestAccess;

void playChord (KrakelAudioProcessor& p, juce::AudioBuffer<float>& buffer, int& sample)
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
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: editor_snapshot <output folder>\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    folder.createDirectory();

    for (const int width : { 720, 960, 1536 })
    {
        KrakelAudioProcessor processor;
        processor.prepareToPlay (48000.0, 667);
        auto editor = Access::open (processor);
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

        const auto file = folder.getChildFile ("editor-" + juce::String (width) + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, out))
        {
            std::cerr << "cannot write " << file.getFullPathName() << "\n";
            return 1;
        }
        std::cout << file.getFullPathName() << "\n";
    }
    return 0;
}
