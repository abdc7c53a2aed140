// The audio path must not allocate: count every operator new while the engine
// processes, for every channel state (steady, first block, crossfade) and rate.
// (Eigen's aligned buffers inside the model library use malloc directly and are not
// seen here; the model library guards those in its own tests.)
#include "dsp/AmpEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

namespace
{
thread_local bool counting = false;
std::atomic<int> allocations { 0 };

void* countedAlloc (std::size_t size)
{
    if (counting)
        allocations.fetch_add (1);
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* countedAlignedAlloc (std::size_t size, std::align_val_t alignment)
{
    if (counting)
        allocations.fetch_add (1);
    const auto a = static_cast<std::size_t> (alignment);
    if (void* p = std::aligned_alloc (a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}

struct CountScope
{
    CountScope() { counting = true; }
    ~CountScope() { counting = false; }
};
} // namespace

void* operator new (std::size_t size) { return countedAlloc (size); }
void* operator new[] (std::size_t size) { return countedAlloc (size); }
void* operator new (std::size_t size, std::align_val_t a) { return countedAlignedAlloc (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return countedAlignedAlloc (size, a); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

TEST (EngineAllocation, CounterSeesAllocations)
{
    allocations = 0;
    {
        CountScope scope;
        std::vector<float> v (100);
        ASSERT_FALSE (v.empty());
    }
    EXPECT_GE (allocations.load(), 1);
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

            allocations = 0;
            {
                CountScope scope;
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
            }
            EXPECT_EQ (allocations.load(), 0);
        }
    }
}
