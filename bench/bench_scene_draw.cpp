// Cost of a whole animation frame of the comic scene on the software renderer, in
// milliseconds per frame, at the editor's default width (960 x 640) and at full picture
// size (1536 x 1024). Each frame is what the editor does on a display refresh: the scene
// update, then a paint of the repainted region, which draws the cached background picture
// one to one and the overlay under the picture-to-editor scale.
//   RestFrame: music playing (the meter moving), the mouse circling (the eyes tracking),
//   Heavy active (its glow pulses); the region is the update's dirty areas, each scaled,
//   grown by 2 editor pixels and clipped to the window. Goal: at most 2 ms at 960 x 640.
//   HeavySwitchFrame: the frame 68 ms after a switch to Heavy (burst at its largest, the
//   spray flying, the screen shaking), which repaints the whole window.
// Counters: "areas" (rectangles in the repainted region), "regionPixels" (their pixels).
#include "ui/ComicArt.h"
#include "ui/ComicScene.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
using krl::ui::ComicScene;
using krl::ui::SceneInput;

constexpr float pictureWidth = 1536.0f;
constexpr float frameSeconds = 1.0f / 60.0f;

const krl::ui::ComicArt& comicArt()
{
    static const auto art = krl::ui::getSharedComicArt();
    return *art;
}

// An editor's window: its canvas, the background cached at the window's size and the
// scale from picture pixels to window pixels.
struct Window
{
    explicit Window (int width)
        : scale ((float) width / pictureWidth),
          canvas (juce::Image::ARGB, width, width * 2 / 3, true, juce::SoftwareImageType()),
          background (krl::ui::resizeImageHighQuality (comicArt().base, canvas.getWidth(), canvas.getHeight()))
    {
    }

    // The update's dirty areas as window areas: scaled, grown by 2, clipped to the window.
    juce::RectangleList<int> regionFor (const juce::RectangleList<float>& dirty) const
    {
        juce::RectangleList<int> region;
        for (const auto& r : dirty)
        {
            const auto area = (r * scale).getSmallestIntegerContainer().expanded (2).getIntersection (canvas.getBounds());
            if (! area.isEmpty())
                region.add (area);
        }
        return region;
    }

    void paint (const ComicScene& scene, const juce::RectangleList<int>& region)
    {
        juce::Graphics g (canvas);
        g.reduceClipRegion (region);
        g.fillAll (juce::Colours::black);
        const float offX = scale * scene.shakeX, offY = scale * scene.shakeY;
        g.drawImage (background, { offX, offY, (float) canvas.getWidth(), (float) canvas.getHeight() },
                     juce::RectanglePlacement::stretchToFit);
        g.addTransform (juce::AffineTransform (scale, 0.0f, offX, 0.0f, scale, offY));
        scene.draw (g, comicArt());
    }

    float scale;
    juce::Image canvas;
    juce::Image background;
};

// Playing at about -20 dB with a beat, the mouse circling over the picture.
SceneInput playingInput (int frame)
{
    SceneInput in;
    const float t = (float) frame * frameSeconds;
    in.levelDb = -20.0f + 10.0f * std::sin (juce::MathConstants<float>::twoPi * 1.3f * t) + (frame % 15 < 2 ? 8.0f : 0.0f);
    in.mouseOver = true;
    in.mouseX = 900.0f + 300.0f * std::cos (t);
    in.mouseY = 400.0f + 200.0f * std::sin (t);
    return in;
}

void BM_SceneRestFrame (benchmark::State& state)
{
    Window window ((int) state.range (0));
    ComicScene scene (1);
    juce::RectangleList<float> dirty;
    int frame = 0;
    // Three seconds in: drips growing and falling, the meter and the eyes settled into play.
    for (; frame < 180; ++frame)
    {
        dirty.clear();
        scene.update (playingInput (frame), frameSeconds, dirty);
    }

    double areas = 0, pixels = 0;
    for (auto _ : state)
    {
        dirty.clear();
        scene.update (playingInput (frame++), frameSeconds, dirty);
        const auto region = window.regionFor (dirty);
        window.paint (scene, region);
        areas += region.getNumRectangles();
        for (const auto& r : region)
            pixels += (double) r.getWidth() * r.getHeight();
    }
    state.counters["areas"] = benchmark::Counter (areas, benchmark::Counter::kAvgIterations);
    state.counters["regionPixels"] = benchmark::Counter (pixels, benchmark::Counter::kAvgIterations);
}
BENCHMARK (BM_SceneRestFrame)->Arg (960)->Arg (1536)->Unit (benchmark::kMillisecond);

void BM_SceneHeavySwitchFrame (benchmark::State& state)
{
    Window window ((int) state.range (0));
    ComicScene prepared (2);
    juce::RectangleList<float> dirty;
    SceneInput clean = playingInput (0);
    clean.activeChannel = 0;
    for (int frame = 0; frame < 60; ++frame)
    {
        dirty.clear();
        prepared.update (clean, frameSeconds, dirty);
    }
    // Switch, and run up to the burst's overshoot.
    SceneInput heavy = clean;
    heavy.activeChannel = 1;
    const float step = 0.068f / 4.0f;
    for (int frame = 0; frame < 3; ++frame)
    {
        dirty.clear();
        prepared.update (heavy, step, dirty);
    }

    const juce::RectangleList<int> wholeWindow (window.canvas.getBounds());
    for (auto _ : state)
    {
        state.PauseTiming();
        ComicScene scene = prepared;
        dirty.clear();
        state.ResumeTiming();

        scene.update (heavy, step, dirty);
        window.paint (scene, wholeWindow);
    }
    state.counters["areas"] = 1;
    state.counters["regionPixels"] = (double) window.canvas.getWidth() * window.canvas.getHeight();
}
BENCHMARK (BM_SceneHeavySwitchFrame)->Arg (960)->Arg (1536)->Unit (benchmark::kMillisecond);
} // namespace
