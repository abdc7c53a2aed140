// Allocation trap around ModelHost::process and ModelHost::reset. This program replaces
// the global operator new and also interposes the C allocator (Eigen's aligned buffers
// come from malloc, not from operator new), counting calls while the trap is armed on
// the current thread.

#include "dsp/ModelHost.h"
#include "ModelTexts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

extern "C" {
// The C library's own allocator entry points, declared so that the replacements below can reach
// the real allocator without calling back into themselves.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace
{
// The counter is shared by every thread, but the flag is per thread, so only allocations made on
// the thread that armed the trap are counted.
std::atomic<long> allocationCount { 0 };
thread_local bool trapArmed = false;

// Called before the allocation is attempted, so a call that fails is still counted.
inline void countAllocation()
{
    if (trapArmed)
        allocationCount.fetch_add(1, std::memory_order_relaxed);
}

// Plain operator new passes alignment 0 and goes to malloc; an over-aligned request goes to
// memalign instead. For example, 64 is above alignof(std::max_align_t), which is 16 on x86-64. A
// zero size becomes 1, so operator new gets a real block to return rather than a null that would
// throw.
void* allocateOrThrow(size_t size, size_t alignment)
{
    countAllocation();
    void* p = alignment > alignof(std::max_align_t) ? __libc_memalign(alignment, size == 0 ? 1 : size)
                                                    : __libc_malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

// Constructing the trap zeroes the count and then arms it, so each scope reads only its own
// allocations; count() must be read before the destructor disarms it.
struct AllocationTrap
{
    AllocationTrap()
    {
        allocationCount = 0;
        trapArmed = true;
    }
    ~AllocationTrap() { trapArmed = false; }
    long count() const { return allocationCount.load(); }
};
} // namespace

extern "C" {
// Because this program defines malloc, calls from the libraries it links, Eigen's included, land
// here, are counted and are then forwarded to the real allocator.
void* malloc(size_t size)
{
    countAllocation();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size)
{
    countAllocation();
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size)
{
    countAllocation();
    return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size)
{
    countAllocation();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size)
{
    countAllocation();
    return __libc_memalign(alignment, size);
}
// On failure this returns ENOMEM as the error code and leaves *result untouched.
int posix_memalign(void** result, size_t alignment, size_t size)
{
    countAllocation();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *result = p;
    return 0;
}
// Releases are not counted; only acquiring memory breaks the test.
void free(void* p)
{
    __libc_free(p);
}
}

// These forms call the real allocator directly rather than the malloc above, so each new is
// counted once, not twice.
void* operator new(size_t size) { return allocateOrThrow(size, 0); }
void* operator new[](size_t size) { return allocateOrThrow(size, 0); }
void* operator new(size_t size, std::align_val_t a) { return allocateOrThrow(size, static_cast<size_t>(a)); }
void* operator new[](size_t size, std::align_val_t a) { return allocateOrThrow(size, static_cast<size_t>(a)); }
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    countAllocation();
    return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    countAllocation();
    return __libc_malloc(size == 0 ? 1 : size);
}
// Every delete form releases through __libc_free, which serves blocks from both the malloc and the
// memalign paths.
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t) noexcept { __libc_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { __libc_free(p); }

namespace
{
// Calling through a volatile pointer stops the compiler from folding away the malloc and free pair
// in the test, so the interposed malloc really runs.
void* (*volatile mallocThroughPointer)(size_t) = &malloc;
}

TEST(ModelHostAllocation, TrapSeesNewAndMalloc)
{
    long counted = 0;
    {
        AllocationTrap trap;
        auto* v = new std::vector<float>(100);
        void* p = mallocThroughPointer(64);
        counted = trap.count();
        free(p);
        delete v;
    }
    EXPECT_GE(counted, 3); // the vector object, its storage, the malloc

    // prepare allocates (host buffers, the model's buffers): the trap must see that too
    const auto text = testmodels::makeText(testmodels::embeddedShape(), 3);
    ModelHost host;
    // The model is loaded before the trap is armed, so only prepare's allocations are counted.
    ASSERT_TRUE(host.loadModel(text.data(), text.size()));
    {
        AllocationTrap trap;
        host.prepare(44100.0, 512);
        counted = trap.count();
    }
    EXPECT_GT(counted, 4);
}

TEST(ModelHostAllocation, ProcessAndResetAllocateNothing)
{
    const auto text = testmodels::makeText(testmodels::embeddedShape(), 3);

    // The rates include 48000.4, a rate that is not a whole number.
    for (bool withModel : { true, false })
        for (double rate : { 48000.0, 48000.4, 44100.0, 88200.0, 96000.0, 192000.0, 32000.0 })
            for (int maxBlock : { 16, 64, 512 })
            {
                SCOPED_TRACE(testing::Message() << (withModel ? "model, " : "no model, ") << rate
                                                << " Hz, block " << maxBlock);
                ModelHost host;
                if (withModel)
                    ASSERT_TRUE(host.loadModel(text.data(), text.size()));
                host.prepare(rate, maxBlock);

                // The fixed seed gives the same block lengths, from 1 to maxBlock, on every run.
                std::mt19937 rng(17);
                std::uniform_int_distribution<int> length(1, maxBlock);
                std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
                std::vector<float> buffer(static_cast<size_t>(4 * maxBlock + 100));
                for (auto& v : buffer)
                    v = sample(rng);
                std::vector<int> blocks;
                for (int i = 0; i < 40; ++i)
                    blocks.push_back(length(rng));
                // The block is 4 × maxBlock + 100 samples, for example 164 when maxBlock is 16.
                // That is longer than prepare allowed for, so process must split it without
                // growing its buffers.
                blocks.push_back(static_cast<int>(buffer.size())); // longer than prepared: split inside

                long counted = 0;
                {
                    AllocationTrap trap;
                    for (int n : blocks)
                        host.process(buffer.data(), n);
                    // After reset, one more block checks that processing from a reset state also
                    // allocates nothing.
                    host.reset();
                    host.process(buffer.data(), maxBlock);
                    counted = trap.count();
                }
                EXPECT_EQ(counted, 0);
            }
}
