#include "dsp/Resampler.h"

#include "SignalHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace dsptest;

namespace
{
// Amplitude of `frequency` in the middle of y (away from the ends, where the kernel runs
// out of signal).
double middleAmplitude (const std::vector<float>& y, double frequency, double rate)
{
    const int quarter = static_cast<int> (y.size() / 4);
    return toneAmplitude (y, frequency, rate, quarter, 3 * quarter);
}
} // namespace

TEST (Resampler, TonesInTheBandKeepTheirLevelAndTonesAboveItVanish)
{
    const struct
    {
        double from, to, frequency, gainDb, toleranceDb;
    } cases[] = {
        // flat to 0.45 of the slower rate
        { 48000.0, 96000.0, 1000.0, 0.0, 0.01 },
        { 48000.0, 96000.0, 21600.0, 0.0, 0.01 },
        { 48000.0, 44100.0, 19845.0, 0.0, 0.01 },
        { 48000.0, 22050.0, 9922.5, 0.0, 0.01 },
        { 44100.0, 192000.0, 19845.0, 0.0, 0.01 },
        // at the cut, 0.47 of the slower rate: half the amplitude
        { 48000.0, 44100.0, 20727.0, -6.02, 0.1 },
        // from 0.49 of the slower rate on, gone (what would fold into the band)
        { 48000.0, 22050.0, 10804.5, -200.0, 120.0 },
        { 48000.0, 22050.0, 15000.0, -200.0, 120.0 },
        { 48000.0, 32000.0, 23000.0, -200.0, 120.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.from << " -> " << c.to << " Hz, tone " << c.frequency << " Hz");
        const auto x = sine (c.frequency, c.from, static_cast<int> (c.from / 4), 0.5);
        const auto y = resampleBandLimited (x.data(), x.size(), c.from, c.to);
        ASSERT_EQ (y.size(), static_cast<size_t> (std::ceil (double (x.size()) * c.to / c.from)));
        // a tone above the slower Nyquist frequency folds; look for it where it lands
        const double landed = c.frequency < 0.5 * c.to ? c.frequency : c.to - c.frequency;
        const double gainDb = gainToDb (std::max (1e-12, middleAmplitude (y, landed, c.to) / 0.5));
        if (c.gainDb < -100.0)
        {
            EXPECT_LT (gainDb, -80.0);
        }
        else
        {
            EXPECT_NEAR (gainDb, c.gainDb, c.toleranceDb);
        }
    }
}

TEST (Resampler, SamplesKeepTheirTimes)
{
    // A slow ramp, which a band-limited kernel reproduces: output sample n is the input
    // at n / toRate seconds.
    std::vector<float> x (4800);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = std::sin (2.0f * float (pi) * 50.0f * float (i) / 48000.0f);
    const auto y = resampleBandLimited (x.data(), x.size(), 48000.0, 44100.0);
    for (size_t n = 1000; n < 3000; n += 97)
        EXPECT_NEAR (y[n], std::sin (2.0 * pi * 50.0 * double (n) / 44100.0), 1e-4) << n;
}

TEST (Resampler, EqualRatesCopyAndNothingGivesNothing)
{
    const std::vector<float> x { 0.5f, -1.0f, 0.25f };
    EXPECT_EQ (resampleBandLimited (x.data(), x.size(), 48000.0, 48000.0), x);
    EXPECT_TRUE (resampleBandLimited (x.data(), 0, 48000.0, 44100.0).empty());
    EXPECT_TRUE (resampleBandLimited (x.data(), x.size(), 0.0, 44100.0).empty());
}

TEST (Resampler, ReadsNothingOutsideItsInput)
{
    // The input sits inside a larger buffer between NaNs: a kernel tap that reaches one
    // sample too far on either side turns its output into NaN. Short inputs (shorter than
    // the kernel's reach) and the last output samples are where such a tap lands.
    const double ratePairs[][2] = {
        { 48000.0, 44100.0 }, { 48000.0, 96000.0 }, { 48000.0, 22050.0 },
        { 44100.0, 48000.0 }, { 48000.0, 192000.0 }, { 96000.0, 48000.0 },
    };
    const size_t lengths[] = { 1, 2, 3, 7, 64, 129, 1000 };
    constexpr size_t guard = 4;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const auto& rates : ratePairs)
        for (const size_t length : lengths)
        {
            SCOPED_TRACE (testing::Message() << rates[0] << " -> " << rates[1] << " Hz, " << length << " samples");
            std::vector<float> exact (length);
            for (size_t i = 0; i < length; ++i)
                exact[i] = 0.5f - float ((i * 7919) % 1000) / 1000.0f;
            std::vector<float> guarded (guard, nan);
            guarded.insert (guarded.end(), exact.begin(), exact.end());
            guarded.insert (guarded.end(), guard, nan);

            const auto expected = resampleBandLimited (exact.data(), exact.size(), rates[0], rates[1]);
            const auto y = resampleBandLimited (guarded.data() + guard, length, rates[0], rates[1]);
            ASSERT_EQ (y.size(), expected.size());
            size_t notFinite = 0;
            for (size_t n = 0; n < y.size(); ++n)
                notFinite += std::isfinite (y[n]) ? 0 : 1;
            EXPECT_EQ (notFinite, 0u);
            EXPECT_EQ (y, expected);
        }
}
