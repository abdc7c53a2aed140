// The channels' gates in play: an interface noise floor under the notes, with and
// without digital silence first (a transport started from silence, a muted input).
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

using namespace enginetest;

namespace
{
constexpr double rate = 48000.0;
constexpr int noteSamples = int (0.4 * rate);
constexpr int pauseSamples = int (1.2 * rate);
constexpr int cycle = noteSamples + pauseSamples;

// `silentSeconds` of exact zeros, then `cycles` of a plucked note (−12 dBFS peak, stopped
// after 0.4 s) and a 1.2 s pause, over white noise at `noiseDb` RMS from the end of the
// silence on.
std::vector<float> notesOverNoise (double silentSeconds, int cycles, double noiseDb)
{
    const int silent = int (silentSeconds * rate);
    auto noise = whiteNoise (cycles * cycle, float (std::pow (10.0, noiseDb / 20.0)), 11);
    std::vector<float> out (size_t (silent), 0.0f);
    for (int i = 0; i < cycles * cycle; ++i)
    {
        const int k = i % cycle;
        double v = 0.0;
        if (k < noteSamples)
        {
            const double t = k / rate;
            const double env = 0.25 * std::exp (-t * 8.0) * std::min (1.0, t * 2000.0) * std::min (1.0, (noteSamples - k) / 96.0);
            for (int h = 1; h <= 5; ++h)
                v += env * std::sin (2.0 * 3.141592653589793 * 110.0 * h * t) / (h * h);
        }
        out.push_back (float (v) + noise[size_t (i)]);
    }
    return out;
}

struct PlayResult
{
    std::vector<double> pauseDb;  // output RMS of the last quarter of each pause
    std::vector<bool> gateClosed; // gate state at the end of each pause
    double notesDb = 0.0;         // output RMS over the notes
};

PlayResult play (krl::AmpChannel& channel, const NoiseGate& gate, double silentSeconds, int cycles, double noiseDb)
{
    channel.prepare (rate, 512);
    auto input = notesOverNoise (silentSeconds, cycles, noiseDb);
    std::vector<float> left (input.size()), right (input.size());
    PlayResult result;
    const size_t silent = size_t (silentSeconds * rate);
    // Blocks of at most 512 samples that end on every pause end, to look at the gate there.
    for (size_t pos = 0; pos < input.size();)
    {
        size_t end = std::min (input.size(), pos + 512);
        if (pos >= silent)
            end = std::min (end, silent + ((pos - silent) / size_t (cycle) + 1) * size_t (cycle));
        else
            end = std::min (end, silent);
        const int n = int (end - pos);
        channel.process (input.data() + pos, left.data() + pos, right.data() + pos, n);
        if (end > silent && (end - silent) % size_t (cycle) == 0)
            result.gateClosed.push_back (! gate.isOpen);
        pos = end;
    }
    double notes = 0.0;
    for (int c = 0; c < cycles; ++c)
    {
        const size_t start = silent + size_t (c * cycle);
        notes += std::pow (rmsOf (left.data() + start, noteSamples), 2.0);
        const double pause = rmsOf (left.data() + start + noteSamples + 3 * pauseSamples / 4, pauseSamples / 4);
        result.pauseDb.push_back (20.0 * std::log10 (pause + 1e-12));
    }
    result.notesDb = 10.0 * std::log10 (notes / cycles);
    return result;
}
} // namespace

TEST (ChannelGates, PausesCloseOverAnInterfaceNoiseFloorAfterDigitalSilence)
{
    // From the floor's lowest level (lowest threshold minus the offset) to the noise takes
    // (noise − lowest floor) / 1.5 dB per second; pauses from then on must be closed, with or
    // without a second of digital silence before the playing.
    struct Case
    {
        const char* name;
        bool heavy;
        int cycles;
        double minPauseDistanceDb; // pause level under the notes, once closed (0: not checked)
    };
    // Clean only ducks by 36 dB and its reverb tail rings through the pauses: there the
    // gate's state tells.
    const Case cases[] = { { "heavy", true, 8, 60.0 }, { "clean", false, 11, 0.0 } };
    // A DI peaking at −20 dBFS over a −80 dBFS interface noise floor, brought to the
    // −12 dBFS playing level by the level learner: the noise arrives at −72 dBFS.
    const double noiseDb = -72.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (double silence : { 0.0, 1.0 })
        {
            SCOPED_TRACE (testing::Message() << "silence " << silence << " s");
            std::unique_ptr<krl::AmpChannel> channel;
            const NoiseGate* gate;
            if (c.heavy)
            {
                auto h = std::make_unique<krl::HeavyChannel>();
                gate = &h->gate;
                channel = std::move (h);
            }
            else
            {
                auto cl = std::make_unique<krl::CleanChannel>();
                gate = &cl->gate;
                channel = std::move (cl);
            }
            const auto r = play (*channel, *gate, silence, c.cycles, noiseDb);
            const double floorLowestDb = gate->settings.minThresholdDb - gate->settings.floorOffsetDb;
            const double climb = (noiseDb - floorLowestDb) / gate->settings.floorRiseDbPerSec;

            std::printf ("%s, %.0f s silence: notes %.1f dBFS, pauses", c.name, silence, r.notesDb);
            for (double p : r.pauseDb)
                std::printf (" %.1f", p);
            std::printf (" dBFS\n");

            ASSERT_EQ (int (r.gateClosed.size()), c.cycles);
            for (int k = 0; k < c.cycles; ++k)
            {
                const double pauseStart = k * cycle / rate + noteSamples / rate;
                if (pauseStart < climb)
                    continue;
                EXPECT_TRUE (r.gateClosed[size_t (k)]) << "pause " << k;
                if (c.minPauseDistanceDb > 0.0)
                {
                    EXPECT_LT (r.pauseDb[size_t (k)], r.notesDb - c.minPauseDistanceDb) << "pause " << k;
                }
            }
        }
    }
}
