// The comic scene's own state allocates nothing per frame: its lists are reserved up to
// their caps and the readout texts are shared or rebuilt only when they change. (Where
// the repaint areas overlap, juce::RectangleList::add itself allocates while merging;
// these frames add areas that do not overlap, so every allocation would be the scene's.)

#include "AllocationTrap.h"
#include "ui/ComicScene.h"

#include <gtest/gtest.h>

#include <cmath>

using krl::ui::ComicScene;
using krl::ui::SceneInput;

namespace
{
constexpr float kDt = 1.0f / 72.0f;
} // namespace

TEST (SceneAllocation, FramesWithTheMeterAndEyesMovingAllocateNothing)
{
    ComicScene scene (11);
    juce::RectangleList<float> dirty;
    dirty.ensureStorageAllocated (64);
    SceneInput in;
    in.knobValue[2] = -12.0f;
    scene.update (in, kDt, dirty); // the first frame formats the level text
    for (auto& d : scene.drips)
        d.wait = 1000.0f;
    scene.blinkTimer = 1000.0f;
    scene.idleTimer = 1000.0f;

    krakeltest::AllocationTrap trap;
    for (int frame = 0; frame < 72 * 10; ++frame)
    {
        in.levelDb = -40.0f + 20.0f * std::sin ((float)frame * 0.02f); // no attacks
        dirty.clear();
        scene.update (in, kDt, dirty);
    }
    EXPECT_EQ (trap.count(), 0);
    EXPECT_EQ (scene.shownText, "-12.0 dB");
}
