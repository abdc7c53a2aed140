// The audio path must not allocate: count every allocation (operator new, and the
// malloc behind Eigen's buffers) while the engine processes, for every channel state
// (steady, first block, crossfade) and rate.
#include "engine/AmpEngine.h"
#include "AllocationTrap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

using krakeltest::AllocationTrap;

TEST (EngineAllocation, CounterSeesAllocations)
{
    long counted = 0;
    {
        AllocationTrap trap;
        std::vector<float> v (100);
        ASSERT_FALSE (v.empty());
        counted = trap.count();
    }
    EXPECT_GE (counted, 1);
}

TEST (EngineAllocation, ProcessNeverAllocates)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (int block : { 64, 512 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, block " << block);
            AmpEngine engine;
            engine.prepare (rate, block);
            std::vector<float> input (4096), left (4096), right (4096);
            for (size_t i = 0; i < input.size(); ++i)
                input[i] = 0.2f * std::sin (0.05f * float (i));

            long counted = 0;
            {
                AllocationTrap trap;
                // First block, steady Heavy, a switch with its whole crossfade, odd
                // chunk sizes, a tone sweep and a long call that is split up.
                int pos = 0;
                for (int step = 0; step < 60; ++step)
                {
                    const int n = 1 + (step * 37) % block;
                    const int channel = step < 20 ? 1 : (step < 40 ? 0 : 1);
                    engine.process (input.data() + (pos % 2048), left.data(), right.data(), n, channel,
                                    -3.0f, 0.1f * float (step % 7) - 0.3f, float (step % 5) * 0.4f - 1.0f);
                    pos += n;
                }
                engine.process (input.data(), left.data(), right.data(), 4096, 0, 0.0f, 0.0f, 0.0f);
                counted = trap.count();
            }
            EXPECT_EQ (counted, 0);
        }
    }
}
