// The plug-in must sound the same at every rate it accepts: the guitar DI, resampled to
// each rate, through the real channels at default knobs, against the 48 kHz render of
// the original, in third-octave bands. Up to min (0.4 × rate, 16 kHz) every band within
// ±1 dB (bands whose upper edge lies below it); above it, up to the rate's Nyquist
// frequency (24 kHz at the higher rates, where the 48 kHz render ends), no band more than
// 1 dB louder from 44.1 kHz up and 2.5 dB below it, where the Clean channel's air shelf
// and exciter, which run at the host rate, lift the treble just below Nyquist.
#include "EngineTestSupport.h"
#include "dsp/Resampler.h"

#include "PluginProcessor.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

using namespace enginetest;

namespace
{
constexpr double referenceRate = 48000.0;
constexpr double measureFrom = 1.0, measureSeconds = 6.0; // after the gates and the reverb fill
// Bands this far below the loudest band of the 48 kHz render hold nothing audible (the
// Heavy cabinet leaves its top octaves at rounding level) and are not compared.
constexpr double floorBelowLoudest = 60.0;
// How much louder than at 48 kHz a band above min (0.4 × rate, 16 kHz) may be.
double aboveBandLimit (double rate) { return rate < 44100.0 ? 2.5 : 1.0; }

const char* channelName (int channel) { return channel == 0 ? "Clean" : "Heavy"; }


struct Render
{
    std::vector<float> left, right;
    int latency = 0;
};

Render render (const std::vector<float>& input, double rate, int channel, float levelDb)
{
    AmpEngine engine;
    engine.prepare (rate, 512);
    // A restored level with weight no playing can outweigh: the gain stays put.
    auto& learner = engine.levelLearner;
    learner.setLevel (levelDb);
    learner.bins[InputLevelLearner::bin (levelDb)] = learner.totalWeight = 1.0e9f;

    const int length = std::min (int (input.size()), int (std::ceil ((measureFrom + measureSeconds) * rate)) + engine.latencySamples);
    Render r;
    r.left.resize (size_t (length));
    r.right.resize (size_t (length));
    r.latency = engine.latencySamples;
    engine.process (input.data(), r.left.data(), r.right.data(), length, channel, 0.0f, 0.0f, 0.0f);
    return r;
}

// Power per third-octave band (centres 1000 × 2^(k/3) Hz from 25 Hz, up to the last band
// below Nyquist) of measureSeconds from measureFrom, after the latency: Welch averages of
// Hann windows 0.5 s long (whatever the rate, so that every rate sees the same smoothed
// spectrum), zero-padded to at least twice their length, bins weighted by the share of
// their width inside each band.
struct Bands
{
    std::vector<double> centre, db;
};

Bands bandsOf (const std::vector<float>& x, double rate, int latency)
{
    const int length = int (std::lround (0.5 * rate));
    int order = 1;
    while ((1 << order) < 2 * length)
        ++order;
    const int size = 1 << order;
    const int start = int (measureFrom * rate) + latency;
    const int end = start + int (measureSeconds * rate);

    std::vector<double> window (static_cast<size_t> (length));
    double windowPower = 0.0;
    for (int i = 0; i < length; ++i)
    {
        window[size_t (i)] = 0.5 - 0.5 * std::cos (2.0 * 3.141592653589793 * (i + 0.5) / length);
        windowPower += window[size_t (i)] * window[size_t (i)];
    }

    juce::dsp::FFT fft (order);
    std::vector<float> data (size_t (2 * size));
    std::vector<double> power (size_t (size / 2 + 1), 0.0);
    int segments = 0;
    for (int pos = start; pos + length <= end; pos += length / 2, ++segments)
    {
        std::fill (data.begin(), data.end(), 0.0f);
        for (int i = 0; i < length; ++i)
            data[size_t (i)] = float (x[size_t (pos + i)] * window[size_t (i)]);
        fft.performFrequencyOnlyForwardTransform (data.data());
        for (int k = 0; k <= size / 2; ++k)
            power[size_t (k)] += double (data[size_t (k)]) * data[size_t (k)];
    }
    // mean square of x per bin (both halves of the spectrum), whatever the rate and size
    for (auto& p : power)
        p *= 2.0 / (double (size) * windowPower * std::max (1, segments));

    Bands bands;
    const double binWidth = rate / size;
    for (int k = -16;; ++k)
    {
        const double centre = 1000.0 * std::pow (2.0, k / 3.0);
        const double low = centre * std::pow (2.0, -1.0 / 6.0), high = centre * std::pow (2.0, 1.0 / 6.0);
        if (low >= 0.5 * rate)
            break;
        double sum = 0.0;
        for (int b = int (low / binWidth); b <= std::min (size / 2, int (high / binWidth) + 1); ++b)
        {
            const double inside = std::min (high, (b + 0.5) * binWidth) - std::max (low, (b - 0.5) * binWidth);
            if (inside > 0.0)
                sum += power[size_t (b)] * inside / binWidth;
        }
        bands.centre.push_back (centre);
        bands.db.push_back (10.0 * std::log10 (std::max (1e-30, sum)));
    }
    return bands;
}

// The DI and the learned level, read once per program.
struct Source
{
    std::vector<float> di;
    float levelDb = 0.0f;
};

const Source& source()
{
    static const Source s = []
    {
        Source made;
        made.di = readMonoWav (KRAKEL_GUITAR_DI);
        // Every render is pinned to the level learned at 48 kHz, so that the rates differ in
        // their conversion only, not in how sampled peaks fall.
        made.levelDb = made.di.empty() ? -14.0f : learnedLevelOf (made.di, referenceRate);
        return made;
    }();
    return s;
}

// The 48 kHz bands per channel and side, made once per program.
const Bands& reference (int channel, int side)
{
    static std::mutex lock;
    static Bands made[2][2];
    static bool done[2] = { false, false };
    std::lock_guard<std::mutex> guard (lock);
    if (! done[channel])
    {
        const auto r = render (source().di, referenceRate, channel, source().levelDb);
        made[channel][0] = bandsOf (r.left, referenceRate, r.latency);
        made[channel][1] = bandsOf (r.right, referenceRate, r.latency);
        done[channel] = true;
    }
    return made[channel][side];
}

class RateTone : public testing::TestWithParam<double>
{
};
} // namespace

TEST_P (RateTone, EveryThirdOctaveBandMatchesFortyEightKilohertz)
{
    const double rate = GetParam();
    if (! KrakelAudioProcessor::supportsSampleRate (rate))
        GTEST_SKIP() << "the plug-in refuses " << rate << " Hz";
    ASSERT_GT (source().di.size(), size_t (8 * 48000));
    const auto input = resampleBandLimited (source().di.data(), source().di.size(), referenceRate, rate);
    const double top = std::min (0.4 * rate, 16000.0);
    const double edge = std::pow (2.0, 1.0 / 6.0); // a band's upper edge over its centre

    for (int channel = 0; channel < 2; ++channel)
    {
        const auto r = render (input, rate, channel, source().levelDb);
        for (int side = 0; side < 2; ++side)
        {
            SCOPED_TRACE (testing::Message() << channelName (channel) << (side == 0 ? " left" : " right"));
            const Bands bands = bandsOf (side == 0 ? r.left : r.right, rate, r.latency);
            const Bands& ref = reference (channel, side);
            const double floorDb = *std::max_element (ref.db.begin(), ref.db.end()) - floorBelowLoudest;
            double lowest = 0.0, highest = 0.0, highestAbove = -100.0;
            double lowestAt = 0.0, highestAt = 0.0, aboveAt = 0.0;
            for (size_t b = 0; b < bands.db.size() && b < ref.db.size(); ++b)
            {
                const double f = bands.centre[b], deviation = bands.db[b] - ref.db[b];
                if (f * edge > 0.5 * std::min (rate, referenceRate) || std::max (bands.db[b], ref.db[b]) < floorDb)
                    continue;
                if (f * edge <= top)
                {
                    EXPECT_LE (std::abs (deviation), 1.0) << f << " Hz band";
                    if (deviation < lowest)
                        lowest = deviation, lowestAt = f;
                    if (deviation > highest)
                        highest = deviation, highestAt = f;
                }
                else
                {
                    EXPECT_LE (deviation, aboveBandLimit (rate)) << f << " Hz band";
                    if (deviation > highestAbove)
                        highestAbove = deviation, aboveAt = f;
                }
            }
            std::cout << "[ figures  ] " << rate << " Hz " << channelName (channel) << (side == 0 ? " L" : " R")
                      << ": bands to " << top << " Hz " << lowest << " dB (" << lowestAt << " Hz) ... +" << highest
                      << " dB (" << highestAt << " Hz); above, at most " << highestAbove << " dB (" << aboveAt << " Hz)\n";
        }
    }
}

// Every standard rate: those the plug-in accepts must pass, the others are skipped, so
// that widening the range brings its rates in.
INSTANTIATE_TEST_SUITE_P (StandardRates, RateTone,
                          testing::Values (8000.0, 11025.0, 16000.0, 22050.0, 24000.0, 32000.0, 44100.0,
                                           88200.0, 96000.0, 176400.0, 192000.0),
                          [] (const auto& test)
                          { return std::to_string (int (test.param)) + "Hz"; });
