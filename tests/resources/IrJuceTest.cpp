// The committed cabinet responses load through JUCE's WAV reader from memory, the
// way the amp channels read their embedded copies, and give exactly the stored floats.

#include "IrFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using namespace irtest;

class IrJuceReader : public ::testing::TestWithParam<IrFile>
{
};

TEST_P (IrJuceReader, ReadsOneChannelAt48kWithTheRawFloats)
{
    const auto bytes = readBytes (GetParam().fileName);
    ASSERT_EQ (bytes.size(), kFileBytes);
    const auto raw = samplesOf (bytes);

    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (
        new juce::MemoryInputStream (bytes.data(), bytes.size(), false), true));
    ASSERT_NE (reader, nullptr);

    EXPECT_EQ (reader->numChannels, 1u);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ (reader->lengthInSamples, juce::int64 (kFrames));
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_TRUE (reader->usesFloatingPointData);

    juce::AudioBuffer<float> buffer (1, int (kFrames));
    buffer.clear();
    ASSERT_TRUE (reader->read (&buffer, 0, int (kFrames), 0, true, false));
    int mismatches = 0;
    for (int i = 0; i < int (kFrames); ++i)
        if (buffer.getSample (0, i) != raw[size_t (i)] && ++mismatches <= 5)
            ADD_FAILURE() << "sample " << i << ": " << buffer.getSample (0, i) << " != " << raw[size_t (i)];
    EXPECT_EQ (mismatches, 0);
    EXPECT_EQ (buffer.getSample (0, int (GetParam().peakFrame)), 1.0f);
}

// The level the amp channels' loader brings each response to is measured as the mean of
// 48 log-spaced FFT bins from 200 Hz to 4 kHz. These are the gains it applies to the
// committed responses; the cabinet levels in the mix were balanced with them.
TEST_P (IrJuceReader, LoaderNormalisationGainIsTheBalancedOne)
{
    const auto raw = samplesOf (readBytes (GetParam().fileName));
    ASSERT_EQ (raw.size(), kFrames);

    std::vector<float> work (65536, 0.0f);
    std::copy (raw.begin(), raw.end(), work.begin());
    juce::dsp::FFT fft (15);
    fft.performRealOnlyForwardTransform (work.data(), false);

    double sum = 0.0;
    for (int j = 0; j < 48; ++j)
    {
        const double hz = 200.0 * std::pow (20.0, j / 47.0);
        const auto k = (size_t)std::lround (hz * 32768.0 / kRate);
        sum += 20.0 * std::log10 (std::hypot (work[2 * k], work[2 * k + 1]) + 1e-9);
    }
    EXPECT_NEAR (-sum / 48.0, GetParam().loaderGainDb, 0.02);
}

INSTANTIATE_TEST_SUITE_P (Cabinets, IrJuceReader, ::testing::ValuesIn (kIrFiles),
                          [] (const ::testing::TestParamInfo<IrFile>& p)
                          { return caseName (p.param); });
