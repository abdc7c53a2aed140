/*
 * Checks the ring buffer that delay owners index themselves. allocate picks the smallest
 * power-of-two size not below the request, zeroes it and resets writePos. clear zeroes the samples
 * and the position without resizing. Reads and writes wrap by masking with size − 1. The struct
 * can only be moved, and the move hands over the buffer.
 */
#include "dsp/RingDelay.h"

#include <gtest/gtest.h>

#include <type_traits>

static_assert (! std::is_copy_constructible_v<RingDelay>, "rings must not be copied by accident");
static_assert (std::is_nothrow_move_constructible_v<RingDelay>);

TEST (RingDelay, StartsEmpty)
{
    RingDelay ring;
    EXPECT_TRUE (ring.buffer.empty());
    EXPECT_EQ (ring.mask, 0);
    EXPECT_EQ (ring.writePos, 0);
}

TEST (RingDelay, AllocatesTheSmallestPowerOfTwo)
{
    struct Case
    {
        int minimum, size;
    };
    // Worked: 774 rounds up to 1024 (mask 1023), and 0 still gets one sample with mask 0.
    const Case cases[] = { { 0, 1 }, { 1, 1 }, { 2, 2 }, { 3, 4 }, { 774, 1024 }, { 1024, 1024 }, { 1025, 2048 }, { 3559, 4096 } };
    for (const auto& c : cases)
    {
        RingDelay ring;
        // A nonzero position shows that allocate resets it.
        ring.writePos = 5;
        ring.allocate (c.minimum);
        EXPECT_EQ (static_cast<int> (ring.buffer.size()), c.size) << c.minimum;
        EXPECT_EQ (ring.mask, c.size - 1);
        EXPECT_EQ (ring.writePos, 0);
        for (float s : ring.buffer)
            ASSERT_EQ (s, 0.0f);
    }
}

TEST (RingDelay, ClearZeroesSamplesAndPositionButKeepsTheSize)
{
    RingDelay ring;
    ring.allocate (100);
    for (size_t i = 0; i < ring.buffer.size(); ++i)
        ring.buffer[i] = static_cast<float> (i) + 1.0f;
    ring.writePos = 77;
    ring.clear();
    EXPECT_EQ (ring.buffer.size(), 128u);
    EXPECT_EQ (ring.mask, 127);
    EXPECT_EQ (ring.writePos, 0);
    for (float s : ring.buffer)
        ASSERT_EQ (s, 0.0f);

    RingDelay empty;
    empty.writePos = 3;
    empty.clear();
    EXPECT_TRUE (empty.buffer.empty());
    EXPECT_EQ (empty.mask, 0);
    EXPECT_EQ (empty.writePos, 0);
}

TEST (RingDelay, MaskedIndexingDelaysByExactlyTheRequestedAmount)
{
    // The owners' rule: read (writePos − delay) & mask, then write and advance.
    RingDelay ring;
    // 13 rounds up to a 16-sample ring; at the first step (0 − 13) & 15 = 3, a zeroed slot.
    ring.allocate (13);
    const int delay = 13;
    for (int i = 0; i < 100; ++i)
    {
        const float out = ring.buffer[static_cast<size_t> ((ring.writePos - delay) & ring.mask)];
        // Step i writes i + 1, so with delay 13 step i reads what step i − 13 wrote, and zeros
        // before that.
        EXPECT_EQ (out, i >= delay ? static_cast<float> (i - delay + 1) : 0.0f) << i;
        ring.buffer[static_cast<size_t> (ring.writePos)] = static_cast<float> (i + 1);
        ring.writePos = (ring.writePos + 1) & ring.mask;
    }
}

TEST (RingDelay, MovingTakesTheBuffer)
{
    RingDelay a;
    a.allocate (8);
    a.buffer[3] = 2.0f;
    RingDelay b (std::move (a));
    EXPECT_EQ (b.buffer.size(), 8u);
    EXPECT_EQ (b.mask, 7);
    EXPECT_EQ (b.buffer[3], 2.0f);
}
