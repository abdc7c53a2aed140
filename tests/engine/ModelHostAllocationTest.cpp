// Allocation trap around ModelHost::process and ModelHost::reset.

#include "engine/ModelHost.h"
#include "ModelTexts.h"
#include "AllocationTrap.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using krakeltest::AllocationTrap;

namespace
{
// The call goes through a volatile function pointer, so it cannot be folded into a known malloc
// call, and the trap sees a real allocation.
void* (*volatile mallocThroughPointer) (size_t) = &malloc;
}

TEST (ModelHostAllocation, TrapSeesNewAndMalloc)
{
    long counted = 0;
    {
        AllocationTrap trap;
        auto* v = new std::vector<float> (100);
        void* p = mallocThroughPointer (64);
        counted = trap.count();
        free (p);
        delete v;
    }
    EXPECT_GE (counted, 3); // the vector object, its storage, the malloc

    // prepare allocates (host buffers, the model's buffers): the trap must see that too
    const auto text = testmodels::makeText (testmodels::embeddedShape(), 3);
    ModelHost host;
    ASSERT_TRUE (host.loadModel (text.data(), text.size()));
    {
        AllocationTrap trap;
        host.prepare (44100.0, 512);
        counted = trap.count();
    }
    EXPECT_GT (counted, 4);
}

TEST (ModelHostAllocation, ProcessAndResetAllocateNothing)
{
    const auto text = testmodels::makeText (testmodels::embeddedShape(), 3);

    // Each case covers both the loaded model and the pass-through stage, and a rate that is not a
    // whole number of Hz.
    for (bool withModel : { true, false })
        for (double rate : { 48000.0, 48000.4, 44100.0, 88200.0, 96000.0, 192000.0, 32000.0 })
            for (int maxBlock : { 16, 64, 512 })
            {
                SCOPED_TRACE (testing::Message() << (withModel ? "model, " : "no model, ") << rate
                                                 << " Hz, block " << maxBlock);
                ModelHost host;
                if (withModel)
                {
                    ASSERT_TRUE (host.loadModel (text.data(), text.size()));
                }
                // Prepare runs before the trap is armed, because it is allowed to allocate; only
                // process and reset are counted.
                host.prepare (rate, maxBlock);

                std::mt19937 rng (17);
                // Block lengths run from 1 to the prepared maximum, and the fixed seed makes every
                // run replay the same sequence.
                std::uniform_int_distribution<int> length (1, maxBlock);
                std::uniform_real_distribution<float> sample (-0.5f, 0.5f);
                // The buffer is 4 × maxBlock + 100 samples, for example 2148 at a block of 512, so
                // the final call is over four times the prepared size.
                std::vector<float> buffer (static_cast<size_t> (4 * maxBlock + 100));
                for (auto& v : buffer)
                    v = sample (rng);
                std::vector<int> blocks;
                for (int i = 0; i < 40; ++i)
                    blocks.push_back (length (rng));
                blocks.push_back (static_cast<int> (buffer.size())); // longer than prepared: split inside

                long counted = 0;
                {
                    AllocationTrap trap;
                    for (int n : blocks)
                        host.process (buffer.data(), n);
                    // Processing again after reset shows that a cleared state needs no allocation
                    // either.
                    host.reset();
                    host.process (buffer.data(), maxBlock);
                    counted = trap.count();
                }
                EXPECT_EQ (counted, 0);
            }
}
