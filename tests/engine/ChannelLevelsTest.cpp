// Loudness of the two channels at default knobs on a guitar DI the models were never
// trained on (tests/engine/data/guitar-di.wav, made by tools/models/di.py): a channel
// switch must not jump in level, and Heavy must not live in the output clipper.
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <vector>

using namespace enginetest;

namespace
{
struct Levels
{
    double rmsDb = 0.0, peakDb = 0.0, kneeShare = 0.0;
};

// Default knobs: drive and tone at their centre, output 0 dB. The DI is played twice
// so that the level learner has learned it; the second pass is measured.
Levels play (int channel, const std::vector<float>& di)
{
    AmpEngine engine;
    engine.prepare (48000.0, 512);
    std::vector<float> left (di.size()), right (di.size());
    Levels levels;
    for (int pass = 0; pass < 2; ++pass)
        engine.process (di.data(), left.data(), right.data(), int (di.size()), channel, 0.0f, 0.0f, 0.0f);

    double sum = 0.0, peak = 0.0;
    size_t inKnee = 0;
    for (size_t i = 0; i < di.size(); ++i)
        for (float v : { left[i], right[i] })
        {
            sum += double (v) * v;
            peak = std::max (peak, double (std::abs (v)));
            inKnee += std::abs (v) > 0.7f ? 1u : 0u;
        }
    levels.rmsDb = 10.0 * std::log10 (sum / double (2 * di.size()));
    levels.peakDb = 20.0 * std::log10 (peak);
    levels.kneeShare = double (inKnee) / double (2 * di.size());
    return levels;
}
} // namespace

TEST (ChannelLevels, BothChannelsAreEquallyLoudAtDefaultKnobsAndHeavyStaysOutOfTheClipper)
{
    const auto di = readMonoWav (KRAKEL_GUITAR_DI);
    ASSERT_GT (di.size(), size_t (10 * 48000));

    const Levels clean = play (0, di);
    const Levels heavy = play (1, di);
    for (const auto& [name, l] : { std::pair { "Clean", clean }, std::pair { "Heavy", heavy } })
        std::cout << "[ figures  ] " << name << ": RMS " << l.rmsDb << " dBFS, peak " << l.peakDb
                  << " dBFS, " << 100.0 * l.kneeShare << " % of samples in the clipper's knee\n";

    EXPECT_NEAR (heavy.rmsDb, clean.rmsDb, 3.0);
    for (const Levels& l : { clean, heavy })
    {
        EXPECT_GT (l.rmsDb, -20.0);
        EXPECT_LT (l.rmsDb, -14.0);
    }
    // The clipper is the identity up to 0.7 (-3.1 dBFS): a peak under -3.1 dBFS at its
    // output never reached its knee.
    EXPECT_LT (heavy.peakDb, -3.1);
    EXPECT_LT (heavy.kneeShare, 0.01);
}
