#pragma once

#include <algorithm>
#include <vector>

// Power-of-two ring of floats. The owner sizes it in its prepare step and indexes it
// inline with its own read rule; the mask keeps every index inside the buffer.
struct RingDelay
{
    std::vector<float> buffer;
    int mask = 0;
    int writePos = 0;

    RingDelay() = default;
    RingDelay (const RingDelay&) = delete;
    RingDelay& operator= (const RingDelay&) = delete;
    RingDelay (RingDelay&&) noexcept = default;
    RingDelay& operator= (RingDelay&&) noexcept = default;

    // Sizes the ring to the smallest power of two ≥ minimumSize (at least 1), all zeros.
    void allocate (int minimumSize)
    {
        int size = 1;
        while (size < minimumSize)
            size <<= 1;
        buffer.assign (static_cast<size_t> (size), 0.0f);
        mask = size - 1;
        writePos = 0;
    }

    void clear() noexcept
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        writePos = 0;
    }
};
