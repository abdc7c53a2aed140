// Cost of one comic-scene update (no drawing), in microseconds per frame. A frame at 72
// frames a second lasts 13.9 ms; the update should take a small fraction of it.
//   AtRest: nothing held, no level; drips, blinks and idle looks run as they come.
//   Playing: a level that keeps the meter, the eyes and the drips busy.
//   HeavySwitchAtCap: the frame after a switch to Heavy with the particle list full
//   (the worst frame a host that automates the mode every frame can cause).
// Counter "dirtyRects": rectangles the frame leaves in the repaint list.
#include "ui/ComicScene.h"

#include <benchmark/benchmark.h>

namespace
{
using krl::ui::ComicScene;
using krl::ui::SceneInput;

constexpr float kFrame = 1.0f / 72.0f;

void BM_SceneUpdateAtRest (benchmark::State& state)
{
    ComicScene scene (1);
    SceneInput in;
    juce::RectangleList<float> dirty;
    scene.update (in, kFrame, dirty);
    for (auto _ : state)
    {
        dirty.clear();
        scene.update (in, kFrame, dirty);
        benchmark::DoNotOptimize (dirty);
    }
    state.counters["dirtyRects"] = (double)dirty.getNumRectangles();
    state.SetLabel ("us per frame");
}
BENCHMARK (BM_SceneUpdateAtRest)->Unit (benchmark::kMicrosecond);

void BM_SceneUpdatePlaying (benchmark::State& state)
{
    ComicScene scene (2);
    SceneInput in;
    in.mouseOver = true;
    juce::RectangleList<float> dirty;
    int frame = 0;
    for (auto _ : state)
    {
        ++frame;
        in.levelDb = (frame % 9 < 2) ? -6.0f : -24.0f; // an attack every eighth of a second
        in.mouseX = 600.0f + (float)(frame % 40);
        dirty.clear();
        scene.update (in, kFrame, dirty);
        benchmark::DoNotOptimize (dirty);
    }
    state.SetLabel ("us per frame");
}
BENCHMARK (BM_SceneUpdatePlaying)->Unit (benchmark::kMicrosecond);

void BM_SceneUpdateHeavySwitchAtCap (benchmark::State& state)
{
    // Flip the mode every frame until the particle list is full, ending on Clean.
    ComicScene prepared (3);
    juce::RectangleList<float> dirty;
    for (int frame = 0; frame < 144 || prepared.particles.size() + 28 < ComicScene::maxParticles; ++frame)
    {
        SceneInput in;
        in.activeChannel = frame % 2;
        dirty.clear();
        prepared.update (in, kFrame, dirty);
    }
    SceneInput clean;
    clean.activeChannel = 0;
    if (prepared.activeChannel != 0)
        prepared.update (clean, kFrame, dirty);

    SceneInput heavy;
    heavy.activeChannel = 1;
    ComicScene scene (3);
    size_t particles = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        scene = prepared; // the vectors keep their reserved room
        dirty.clear();
        state.ResumeTiming();
        scene.update (heavy, kFrame, dirty);
        benchmark::DoNotOptimize (dirty);
        particles = scene.particles.size();
    }
    state.counters["particles"] = (double)particles;
    state.counters["dirtyRects"] = (double)dirty.getNumRectangles();
    state.SetLabel ("us per frame");
}
BENCHMARK (BM_SceneUpdateHeavySwitchAtCap)->Unit (benchmark::kMicrosecond);
} // namespace
