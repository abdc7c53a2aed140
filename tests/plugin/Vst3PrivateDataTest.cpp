// The cost of restoring a component state whose JUCE private data is damaged, counted
// by the allocation trap on the host's thread: the damaged data is refused before JUCE
// reads it, so it costs no more than a sound one. JUCE 7.0.5's reader believed its counts:
// a minute of work for one changed byte, gigabytes for one declared array.

#include <gtest/gtest.h>

#include <cstring>

#include "AllocationTrap.h"
#include "PrivateData.h"
#include "Vst3Host.h"
#include "Vst3ModuleFixture.h"

using namespace krakelhost;

namespace
{
using Vst3PrivateData = krakeltest::LoadedModule;

struct Cost
{
    long allocations = 0;
    long long bytes = 0;
};

TEST_F (Vst3PrivateData, DamagedDataCostsNoMoreThanSoundData)
{
    std::string error;
    auto instance = Instance::create (*module, error);
    ASSERT_NE (instance, nullptr) << error;

    // The module's own state, its private data replaced.
    const auto saved = instance->getState();
    uint32_t length = 0;
    std::memcpy (&length, saved.data() + 4, 4);
    const std::vector<uint8_t> block (saved.begin(), saved.begin() + length + 9);
    const auto withPrivateData = [&block] (const krakeltest::Bytes& privateData)
    {
        auto state = block;
        state.insert (state.end(), 8, 0);
        state.insert (state.end(), privateData.begin(), privateData.end());
        for (int i = 0; i < 8; ++i)
            state.push_back (static_cast<uint8_t> (static_cast<uint64_t> (privateData.size()) >> (8 * i)));
        for (const char* c = "JUCEPrivateData"; *c != 0; ++c)
            state.push_back (static_cast<uint8_t> (*c));
        return state;
    };
    const auto costOf = [&instance] (const std::vector<uint8_t>& state)
    {
        Cost cost;
        krakeltest::AllocationTrap trap;
        instance->setState (state);
        cost.allocations = trap.count();
        cost.bytes = trap.bytes();
        return cost;
    };

    const auto sound = withPrivateData (krakeltest::privateData (false));
    costOf (sound);
    const auto soundCost = costOf (sound);
    ASSERT_GT (soundCost.allocations, 0);

    for (const auto& row : krakeltest::damagedPrivateData())
    {
        SCOPED_TRACE (row.what);
        const auto cost = costOf (withPrivateData (row.bytes));
        EXPECT_LE (cost.allocations, soundCost.allocations + 16);
        EXPECT_LE (cost.bytes, soundCost.bytes + 16384);
    }
}
} // namespace
