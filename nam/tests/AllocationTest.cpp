// process() must not allocate: global operator new is counted, and Eigen's own allocation
// trap (EIGEN_RUNTIME_NO_MALLOC, armed in this test build) aborts on any Eigen heap use.

#include "TestSupport.h"

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
std::atomic<bool> counting { false };
std::atomic<long> allocations { 0 };
} // namespace

void* operator new (std::size_t size)
{
    if (counting.load())
        ++allocations;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }

TEST (Allocation, ProcessAllocatesNothing)
{
    namtest::registerWaveNet();
    const std::vector<std::vector<namtest::ArraySpec>> shapes {
        namtest::embeddedShape (false),
        namtest::embeddedShape (true),
        { { 1, 1, 3, 5, 2, { 1, 3, 7 }, true, false }, { 5, 1, 1, 3, 4, { 2, 5 }, false, true } }
    };
    auto input = namtest::testSignal (5000, 4);
    std::vector<float> output (input.size());
    for (const auto& shape : shapes)
    {
        auto dsp = nam::get_dsp (namtest::makeRandomDocument (shape, 8));
        for (int block : { 1, 64, 512, 2048 })
        {
            dsp->Reset (48000.0, block);
            allocations = 0;
            counting = true;
            Eigen::internal::set_is_malloc_allowed (false);
            for (size_t done = 0; done + static_cast<size_t> (block) <= input.size(); done += block)
            {
                float* in = input.data() + done;
                float* out = output.data() + done;
                dsp->process (&in, &out, block);
            }
            Eigen::internal::set_is_malloc_allowed (true);
            counting = false;
            EXPECT_EQ (allocations.load(), 0) << "block " << block;
        }
    }
}
