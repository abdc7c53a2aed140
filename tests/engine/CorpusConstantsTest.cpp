// tools/models/corpus.py feeds the models what the channels put in front of them, from
// its own copies of the channels' settings. This compares those copies with the
// prepared engine and channels, so that neither side can change alone.
#include "EngineTestSupport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

namespace
{
nlohmann::json corpusConstants()
{
    const std::string command = std::string (KRAKEL_SYSTEM_PYTHON) + " " + KRAKEL_CORPUS_PY + " --constants";
    std::unique_ptr<FILE, int (*) (FILE*)> pipe (popen (command.c_str(), "r"), pclose);
    if (pipe == nullptr)
        return {};
    std::string output;
    char chunk[4096];
    while (const auto n = fread (chunk, 1, sizeof (chunk), pipe.get()))
        output.append (chunk, n);
    return nlohmann::json::parse (output, nullptr, false);
}

// Time constant in ms of a complementary-form coefficient exp(−1 / (ms × r / 1000)).
double complementaryMs (float coef, double rate) { return -1000.0 / (rate * std::log (double (coef))); }
} // namespace

TEST (CorpusConstants, MatchThePlugIn)
{
    const auto c = corpusConstants();
    ASSERT_TRUE (c.is_object()) << "corpus.py --constants gave no JSON";

    const double rate = 48000.0;
    AmpEngine engine;
    engine.prepare (rate, 512);
    const auto& clean = *engine.cleanChannel;
    const auto& heavy = *engine.heavyChannel;

    // Drive table: the bottom and top of the drive control in dB.
    EXPECT_FLOAT_EQ (-clean.driveDbNeg, c["clean_drive_db"]["-1"].get<float>());
    EXPECT_FLOAT_EQ (clean.driveDbPos, c["clean_drive_db"]["1"].get<float>());
    EXPECT_FLOAT_EQ (-heavy.driveDbNeg, c["heavy_drive_db"]["-1"].get<float>());
    EXPECT_FLOAT_EQ (heavy.driveDbPos, c["heavy_drive_db"]["1"].get<float>());
    EXPECT_EQ (c["clean_drive_db"]["0"].get<double>(), 0.0);
    EXPECT_EQ (c["heavy_drive_db"]["0"].get<double>(), 0.0);

    // Clean compressor.
    const auto& comp = c["clean_compressor"];
    EXPECT_FLOAT_EQ (clean.compressor.thresholdDb, comp["threshold_db"].get<float>());
    EXPECT_NEAR (clean.compressor.slope, 1.0 / comp["ratio"].get<double>() - 1.0, 1e-6);
    EXPECT_FLOAT_EQ (clean.compressor.kneeDb, comp["knee_db"].get<float>());
    EXPECT_FLOAT_EQ (clean.compressor.makeupDb, comp["makeup_db"].get<float>());
    EXPECT_NEAR (complementaryMs (1.0f - clean.compressor.detectorCoef, rate), comp["detector_ms"].get<double>(), 0.01);
    EXPECT_NEAR (complementaryMs (clean.compressor.attackCoef, rate), comp["attack_ms"].get<double>(), 0.05);
    EXPECT_NEAR (complementaryMs (clean.compressor.releaseCoef, rate), comp["release_ms"].get<double>(), 2.0);

    // Clean pre-emphasis shelf, coefficient by coefficient at 48 kHz.
    const auto& b = c["clean_shelf"]["b"];
    const auto& a = c["clean_shelf"]["a"];
    EXPECT_NEAR (clean.preShelf.b0, b[0].get<double>(), 1e-9);
    EXPECT_NEAR (clean.preShelf.b1, b[1].get<double>(), 1e-9);
    EXPECT_NEAR (clean.preShelf.b2, b[2].get<double>(), 1e-9);
    EXPECT_NEAR (clean.preShelf.a1, a[1].get<double>(), 1e-9);
    EXPECT_NEAR (clean.preShelf.a2, a[2].get<double>(), 1e-9);

    // Input trims.
    EXPECT_NEAR (clean.inputTrim, std::pow (10.0, c["clean_input_trim_db"].get<double>() / 20.0), 1e-6);
    EXPECT_NEAR (heavy.inputTrim, std::pow (10.0, c["heavy_input_trim_db"].get<double>() / 20.0), 1e-6);
}
