#pragma once

// Counts heap allocations made on the current thread while a trap is alive. A program
// that links this replaces the C allocator entry points: operator new and Eigen's
// aligned buffers both end up there, so nothing on the audio path slips past.
namespace krakeltest
{
class AllocationTrap
{
public:
    AllocationTrap();
    ~AllocationTrap();
    AllocationTrap (const AllocationTrap&) = delete;
    AllocationTrap& operator= (const AllocationTrap&) = delete;

    // Allocations since this trap was armed, and the bytes they asked for together.
    long count() const;
    long long bytes() const;
};
} // namespace krakeltest
