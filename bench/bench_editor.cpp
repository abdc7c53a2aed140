// Cost of the editor's background resample and of a full paint of the editor.
// The resample runs once per size change (150 ms after it), the paint once per repainted
// frame: at rest it should take well under one frame at 72 frames a second (13.9 ms).
// Counter "workBytes": size of the resampler's float buffer.
#include "../tests/ui/EditorTestAccess.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
using Access = EditorTestAccess;

const juce::Image& basePicture()
{
    static const auto art = krl::ui::getSharedComicArt();
    return art->base;
}

void BM_ResizeHighQuality (benchmark::State& state)
{
    const auto& base = basePicture();
    const int w = static_cast<int> (state.range (0)), h = static_cast<int> (state.range (1));
    for (auto _ : state)
        benchmark::DoNotOptimize (krl::ui::resizeImageHighQuality (base, w, h));
    state.counters["workBytes"] = static_cast<double> (base.getHeight()) * w * 4 * sizeof (float);
}
BENCHMARK (BM_ResizeHighQuality)->Args ({ 960, 640 })->Args ({ 1536, 1024 })->Args ({ 3072, 2048 })->Unit (benchmark::kMillisecond);

// An editor in a typical state: the scene has run 2 s with the engine's meter moving.
struct OpenEditor
{
    KrakelAudioProcessor processor;
    std::unique_ptr<KrakelAudioProcessorEditor> editor;

    OpenEditor (int width, bool fitting)
    {
        editor = Access::open (processor);
        editor->setSize (width, juce::roundToInt (width / 1.5));
        double now = 10.0;
        for (int frame = 0; frame < 144; ++frame)
        {
            processor.engine.outputRms.store (0.2f + 0.1f * std::sin (0.3f * static_cast<float> (frame)));
            processor.engine.meterSerial.fetch_add (1);
            Access::animateFrameAt (*editor, now += 1.0 / 72.0);
        }
        Access::paint (*editor, 1.0f);
        if (fitting)
            Access::timerCallback (*editor);
    }
};

void BM_EditorPaint (benchmark::State& state)
{
    const int width = static_cast<int> (state.range (0));
    const bool fitting = state.range (1) != 0;
    OpenEditor open (width, fitting);
    auto& editor = *open.editor;

    juce::Image target (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), false);
    for (auto _ : state)
    {
        juce::Graphics g (target);
        editor.paint (g);
    }
    state.SetLabel (fitting ? "cache fitting" : "cache stale");
}
BENCHMARK (BM_EditorPaint)->Args ({ 960, 1 })->Args ({ 960, 0 })->Args ({ 1536, 1 })->Args ({ 1536, 0 })->Unit (benchmark::kMillisecond);

// The parts of a paint at rest: the background alone, and the scene alone.
void BM_EditorPaintParts (benchmark::State& state)
{
    const int width = static_cast<int> (state.range (0));
    const bool sceneOnly = state.range (1) != 0;
    OpenEditor open (width, true);
    auto& editor = *open.editor;
    const auto background = Access::scaledBackground (editor);
    const auto& art = *Access::comicArt (editor);
    auto& scene = Access::scene (editor);
    const float scale = static_cast<float> (width) / 1536.0f;

    juce::Image target (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), false);
    for (auto _ : state)
    {
        juce::Graphics g (target);
        if (sceneOnly)
        {
            g.addTransform (juce::AffineTransform::scale (scale));
            scene.draw (g, art);
        }
        else
        {
            g.fillAll (juce::Colours::black);
            g.drawImage (background, target.getBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
        }
    }
    state.SetLabel (sceneOnly ? "scene draw" : "black + cached picture");
}
BENCHMARK (BM_EditorPaintParts)->Args ({ 960, 0 })->Args ({ 960, 1 })->Args ({ 1536, 0 })->Args ({ 1536, 1 })->Unit (benchmark::kMillisecond);
} // namespace
