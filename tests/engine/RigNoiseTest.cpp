// A new instance whose input carries only the idle rig's hiss or buzz must not learn it
// as the player's level: the input gain stays, both channels' gates close on the noise,
// and a guitar played afterwards is learned as on a new instance.
#include "EngineTestSupport.h"
#include "RigNoise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace enginetest;

namespace
{
constexpr double rate = 48000.0;
constexpr int second = 48000;

struct Noise
{
    const char* name;
    std::vector<float> (*make) (int numSamples);
};

const Noise noises[] = {
    { "Hiss", [] (int n)
      { return rignoise::hiss (n, -80.0, 20u); } },
    { "Buzz50Hz", [] (int n)
      { return rignoise::buzz (n, rate, 50.0, -70.0, false); } },
    { "SpikyBuzz60Hz", [] (int n)
      { return rignoise::buzz (n, rate, 60.0, -70.0, true); } },
};

const char* channelName (int channel) { return channel == 0 ? "Clean" : "Heavy"; }

double meanSquareDb (const std::vector<float>& left, const std::vector<float>& right, int start, int length)
{
    double sum = 0.0;
    for (int i = start; i < start + length; ++i)
        sum += (double (left[size_t (i)]) * left[size_t (i)] + double (right[size_t (i)]) * right[size_t (i)]) / 2.0;
    return 10.0 * std::log10 (std::max (1e-30, sum / length));
}


class RigNoise : public testing::TestWithParam<std::tuple<int, int>>
{
};
} // namespace

TEST_P (RigNoise, NewInstanceKeepsItsGainAndTheChannelQuietThenLearnsTheGuitar)
{
    const auto& noiseKind = noises[std::get<0> (GetParam())];
    const int channel = std::get<1> (GetParam());
    const auto di = readMonoWav (KRAKEL_GUITAR_DI);
    ASSERT_GT (di.size(), size_t (10 * second));

    // A minute of noise alone, then the DI played over the same noise.
    const int idle = 60 * second;
    const auto noise = noiseKind.make (idle + int (di.size()));
    auto engine = std::make_unique<AmpEngine>();
    engine->prepare (rate, 512);
    std::vector<float> left (noise.size()), right (noise.size());
    engine->process (noise.data(), left.data(), right.data(), idle, channel, 0.0f, 0.0f, 0.0f);

    EXPECT_EQ (engine->levelLearner.publishedLearnedDb.load(), -14.0f);
    EXPECT_EQ (engine->levelLearner.gainTarget, InputLevelLearner::gainForLevel (-14.0f));

    // Output level of every 5 s; the gate's floor needs a few seconds to climb above the noise.
    std::ostringstream table;
    for (int start = 0; start < idle; start += 5 * second)
    {
        const double db = meanSquareDb (left, right, start, 5 * second);
        table << ' ' << std::lround (db);
        if (start >= 15 * second)
        {
            EXPECT_LT (db, -60.0) << "from " << start / second << " s";
        }
    }
    std::cout << "[ figures  ] " << channelName (channel) << ", " << noiseKind.name << ", dBFS RMS every 5 s:" << table.str() << '\n';

    std::vector<float> playing (di);
    for (size_t i = 0; i < di.size(); ++i)
        playing[i] += noise[size_t (idle) + i];
    engine->process (playing.data(), left.data(), right.data(), int (playing.size()), channel, 0.0f, 0.0f, 0.0f);
    EXPECT_NEAR (engine->levelLearner.learnedDb, learnedLevelOf (di, rate), 1.0);
}

INSTANTIATE_TEST_SUITE_P (NoiseAndChannel, RigNoise, testing::Combine (testing::Range (0, 3), testing::Values (0, 1)), [] (const auto& test)
                          { return std::string (noises[std::get<0> (test.param)].name) + channelName (std::get<1> (test.param)); });
