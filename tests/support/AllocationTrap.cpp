/*
 * Replaces the C allocator entry points with versions that forward to glibc's internal __libc_
 * functions and, while the calling thread is armed, add one to a shared count and the requested
 * size to a shared byte total. Constructing an AllocationTrap zeroes both totals and arms its
 * thread; destroying it disarms that thread. free only forwards and changes no counter.
 */
#include "AllocationTrap.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);
}

namespace
{
// Per thread, so allocations made on other threads while a trap is alive are not counted.
thread_local bool armed = false;
// Shared by all threads; relaxed increments are enough because they are only read after the code
// under test has run.
std::atomic<long> allocations { 0 };
std::atomic<long long> allocatedBytes { 0 };

inline void noteAllocation (size_t size)
{
    if (armed)
    {
        allocations.fetch_add (1, std::memory_order_relaxed);
        allocatedBytes.fetch_add (static_cast<long long> (size), std::memory_order_relaxed);
    }
}
} // namespace

extern "C"
{
    void* malloc (size_t size)
    {
        noteAllocation (size);
        return __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size)
    {
        // Counted as the product of the two arguments, the bytes the caller asked for.
        noteAllocation (count * size);
        return __libc_calloc (count, size);
    }

    void* realloc (void* pointer, size_t size)
    {
        // Every realloc counts as a new allocation of the full new size, including one that
        // shrinks a block.
        noteAllocation (size);
        return __libc_realloc (pointer, size);
    }

    void* memalign (size_t alignment, size_t size)
    {
        noteAllocation (size);
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (size_t alignment, size_t size)
    {
        // Served by the same glibc memalign as memalign itself.
        noteAllocation (size);
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** out, size_t alignment, size_t size)
    {
        noteAllocation (size);
        void* pointer = __libc_memalign (alignment, size);
        if (pointer == nullptr)
            return ENOMEM;
        *out = pointer;
        return 0;
    }

    void free (void* pointer)
    {
        __libc_free (pointer);
    }
}

namespace krakeltest
{
AllocationTrap::AllocationTrap()
{
    // Zeroed before arming, so a new trap's totals start at 0; a trap created while another is
    // alive resets the totals the first one reads.
    allocations = 0;
    allocatedBytes = 0;
    armed = true;
}

AllocationTrap::~AllocationTrap() { armed = false; }

long AllocationTrap::count() const { return allocations.load(); }
long long AllocationTrap::bytes() const { return allocatedBytes.load(); }
} // namespace krakeltest
