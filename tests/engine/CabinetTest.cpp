#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include "BinaryData.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <vector>

using namespace enginetest;

namespace
{

// A channel that only carries a cabinet.
class CabinetOnly : public krl::AmpChannel
{
public:
    void prepare (double, int) override {}
    void reset() override { cabinet.reset(); }
    void process (float*, float*, float*, int) override {}
};

// Runs a signal through the loaded cabinet in blocks.
std::vector<float> runCabinet (krl::AmpChannel& channel, std::vector<float> x, int blockSize)
{
    for (size_t pos = 0; pos < x.size(); pos += size_t (blockSize))
        channel.processCabinet (x.data() + pos, int (std::min (x.size() - pos, size_t (blockSize))));
    return x;
}

std::vector<float> impulse (int length)
{
    std::vector<float> x (size_t (length), 0.0f);
    x[0] = 1.0f;
    return x;
}

} // namespace

TEST (Cabinet, MeasuringPointsFollowTheResponseRate)
{
    // 200 Hz and 4 kHz ends of the measuring range at 48 kHz and 44.1 kHz.
    EXPECT_EQ (krl::cabinetMeasureBin (0, 48000.0), 137);
    EXPECT_EQ (krl::cabinetMeasureBin (47, 48000.0), 2731);
    EXPECT_EQ (krl::cabinetMeasureBin (0, 44100.0), 149);
    EXPECT_EQ (krl::cabinetMeasureBin (47, 44100.0), 2972);

    // Log spacing: strictly increasing bins at 48 kHz.
    for (int j = 1; j < krl::cabinetMeasurePoints; ++j)
        EXPECT_GT (krl::cabinetMeasureBin (j, 48000.0), krl::cabinetMeasureBin (j - 1, 48000.0));
}

TEST (Cabinet, SingleSampleResponsesAreBroughtToUnity)
{
    struct Case
    {
        float value;
    };
    for (const Case c : { Case { 1.0f }, Case { 0.25f }, Case { 3.0f }, Case { -0.5f } })
    {
        SCOPED_TRACE (c.value);
        CabinetOnly channel;
        const auto wav = makeWav ({ c.value }, 48000.0);
        channel.loadCabinet (wav.getData(), wav.getSize(), 48000.0, 512);

        // Flat spectrum of magnitude |a|: gain 1 / |a|, the sign stays.
        const auto y = runCabinet (channel, impulse (1024), 512);
        EXPECT_NEAR (y[0], c.value > 0 ? 1.0f : -1.0f, 1e-5f);
        for (size_t i = 1; i < y.size(); ++i)
            ASSERT_NEAR (y[i], 0.0f, 1e-5f) << i;
    }
}

TEST (Cabinet, SilentResponseStaysSilent)
{
    CabinetOnly channel;
    const auto wav = makeWav (std::vector<float> (300, 0.0f), 48000.0);
    channel.loadCabinet (wav.getData(), wav.getSize(), 48000.0, 256);
    const auto y = runCabinet (channel, whiteNoise (2048, 0.3f, 3), 256);
    for (float v : y)
        ASSERT_EQ (v, 0.0f);
}

TEST (Cabinet, UnreadableDataPassesTheSignalAtAnyRate)
{
    const char garbage[] = "this is not a RIFF file at all, just bytes";
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        for (size_t size : { sizeof (garbage), size_t (0) })
        {
            CabinetOnly channel;
            channel.loadCabinet (garbage, size, rate, 128);
            const auto x = whiteNoise (1000, 0.2f, 11);
            const auto y = runCabinet (channel, x, 100);
            for (size_t i = 0; i < x.size(); ++i)
                ASSERT_NEAR (y[i], x[i], 1e-5f) << i;
        }
    }
}

TEST (Cabinet, LongResponseIsAnalysedOnItsHeadButLoadedWhole)
{
    // Head: an impulse of 2 (gain 0.5). A much larger sample beyond the analysis
    // window would pull the gain toward 1/8 if it were analysed.
    std::vector<float> response (40000, 0.0f);
    response[0] = 2.0f;
    response[33000] = 8.0f;
    EXPECT_NEAR (krl::cabinetNormalisationGain (response.data(), int (response.size()), 48000.0), 0.5f, 1e-6f);

    CabinetOnly channel;
    const auto wav = makeWav (response, 48000.0);
    channel.loadCabinet (wav.getData(), wav.getSize(), 48000.0, 512);
    const auto y = runCabinet (channel, impulse (34000), 512);
    EXPECT_NEAR (y[0], 1.0f, 1e-4f);
    EXPECT_NEAR (y[33000], 4.0f, 1e-3f);
    EXPECT_NEAR (y[20000], 0.0f, 1e-4f);
}

TEST (Cabinet, LoadedResponseHasZeroDbMeanLevel)
{
    // A cabinet-like response: decaying noise, far from 0 dB. After loading, the
    // impulse response of the convolution measures 0 dB on the 48 points.
    auto response = whiteNoise (7200, 0.05f, 5);
    for (size_t i = 0; i < response.size(); ++i)
        response[i] *= float (std::exp (-double (i) / 600.0));
    ASSERT_GT (std::abs (20.0 * std::log10 (krl::cabinetNormalisationGain (response.data(), 7200, 48000.0))), 3.0);

    CabinetOnly channel;
    const auto wav = makeWav (response, 48000.0);
    channel.loadCabinet (wav.getData(), wav.getSize(), 48000.0, 480);
    const auto y = runCabinet (channel, impulse (7200), 480);
    const float gainAfter = krl::cabinetNormalisationGain (y.data(), int (y.size()), 48000.0);
    EXPECT_NEAR (20.0 * std::log10 (gainAfter), 0.0, 0.01);
}

TEST (Cabinet, EmbeddedResponsesLoadAtEveryRate)
{
    struct Case
    {
        const char* data;
        int size;
    };
    for (const Case c : { Case { BinaryData::v30_sm57_wav, BinaryData::v30_sm57_wavSize },
                          Case { BinaryData::greenback_sm57_wav, BinaryData::greenback_sm57_wavSize } })
    {
        for (double rate : { 44100.0, 48000.0, 96000.0 })
        {
            SCOPED_TRACE (rate);
            CabinetOnly channel;
            channel.loadCabinet (c.data, size_t (c.size), rate, 512);
            const auto y = runCabinet (channel, impulse (int (0.2 * rate)), 512);
            ASSERT_TRUE (allFinite (y));
            // Normalised to about 0 dB between 200 Hz and 4 kHz: the impulse response
            // carries clearly audible, bounded energy.
            const double energy = rmsOf (y) * std::sqrt (double (y.size()));
            EXPECT_GT (energy, 0.1);
            EXPECT_LT (energy, 10.0);
        }
    }
}

TEST (Cabinet, ResetKeepsTheResponse)
{
    CabinetOnly channel;
    const auto wav = makeWav ({ 0.0f, 0.5f }, 48000.0); // a one-sample delay
    channel.loadCabinet (wav.getData(), wav.getSize(), 48000.0, 64);
    auto first = runCabinet (channel, whiteNoise (64, 0.3f, 9), 64);
    channel.reset();
    const auto x = impulse (64);
    const auto y = runCabinet (channel, x, 64);
    EXPECT_NEAR (y[0], 0.0f, 1e-6f); // history cleared
    EXPECT_NEAR (y[1], 1.0f, 1e-5f); // response kept, normalised
}

// A cabinet at another rate must sound as at the rate of its recording (48 kHz): its
// response is converted with a band-limited resampler, so the treble neither dulls nor
// picks up what folds over. Compared tone by tone from 50 Hz to 0.4 × the lower rate
// (at most 16 kHz), where the response lies within 60 dB of its loudest: within 0.2 dB
// up to 8 kHz; above, within 2 dB (a response that starts at once cannot keep, at a
// higher rate, the ringing a band-limited onset has before it: Greenback at 192 kHz
// -1.5 dB at 11.4 kHz, where JUCE's own conversion loses 5.3 dB).
TEST (Cabinet, EmbeddedResponsesSoundTheSameAtEveryRate)
{
    struct Case
    {
        const char* name;
        const char* data;
        int size;
    };
    const auto magnitudeAt = [] (const std::vector<float>& h, double frequency, double rate)
    {
        double re = 0.0, im = 0.0;
        for (size_t n = 0; n < h.size(); ++n)
        {
            const double w = 2.0 * 3.141592653589793 * frequency * double (n) / rate;
            re += h[n] * std::cos (w);
            im -= h[n] * std::sin (w);
        }
        return std::hypot (re, im);
    };
    for (const Case c : { Case { "V30", BinaryData::v30_sm57_wav, BinaryData::v30_sm57_wavSize },
                          Case { "Greenback", BinaryData::greenback_sm57_wav, BinaryData::greenback_sm57_wavSize } })
    {
        CabinetOnly reference;
        reference.loadCabinet (c.data, size_t (c.size), 48000.0, 512);
        const auto h48 = runCabinet (reference, impulse (int (0.2 * 48000)), 512);

        std::vector<double> frequencies;
        for (double f = 50.0; f <= 16000.0; f *= std::pow (2.0, 1.0 / 12.0))
            frequencies.push_back (f);
        double loudest = 0.0;
        for (double f : frequencies)
            loudest = std::max (loudest, magnitudeAt (h48, f, 48000.0));

        for (double rate : { 22050.0, 44100.0, 88200.0, 96000.0, 192000.0 })
        {
            SCOPED_TRACE (testing::Message() << c.name << " at " << rate << " Hz");
            CabinetOnly channel;
            channel.loadCabinet (c.data, size_t (c.size), rate, 512);
            const auto h = runCabinet (channel, impulse (int (0.2 * rate)), 512);
            double worst = 0.0, at = 0.0;
            for (double f : frequencies)
            {
                const double m48 = magnitudeAt (h48, f, 48000.0);
                if (f > 0.4 * std::min (rate, 48000.0) || m48 < loudest * 0.001)
                    continue;
                const double deviation = 20.0 * std::log10 (magnitudeAt (h, f, rate) / m48);
                EXPECT_NEAR (deviation, 0.0, f <= 8000.0 ? 0.2 : 2.0) << f << " Hz";
                if (std::abs (deviation) > std::abs (worst))
                    worst = deviation, at = f;
            }
            std::cout << "[ figures  ] " << c.name << " at " << rate << " Hz: largest difference from 48 kHz "
                      << worst << " dB (" << at << " Hz)\n";
        }
    }
}
