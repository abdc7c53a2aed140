// The committed cabinet responses: exact WAV layout, peak sample and clean samples.

#include "IrFiles.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace irtest;

// Fixture run once for each entry of kIrFiles; every test reads the file again in SetUp.
class IrLayout : public ::testing::TestWithParam<IrFile>
{
protected:
    void SetUp() override
    {
        bytes = readBytes (GetParam().fileName);
        // A fatal failure in SetUp skips the test body, so the fixed offsets and the sample
        // indexing below never run on a short file.
        ASSERT_EQ (bytes.size(), kFileBytes) << GetParam().fileName;
        samples = samplesOf (bytes);
    }

    std::vector<unsigned char> bytes;
    std::vector<float> samples;
};

TEST_P (IrLayout, ChunkIdsAndHeaderFieldsAreExact)
{
    struct Id
    {
        size_t offset;
        const char* id;
    };
    // Chunk chain: 12-byte RIFF header, fmt header at 12 with 16 bytes of body, fact at 36 with 4,
    // PEAK at 48 with 16, then the data header at 72, putting the first sample at kHeaderBytes =
    // 80.
    for (const Id& c : { Id { 0, "RIFF" }, Id { 8, "WAVE" }, Id { 12, "fmt " }, Id { 36, "fact" }, Id { 48, "PEAK" }, Id { 72, "data" } })
        EXPECT_EQ (fourCC (bytes, c.offset), c.id) << "at offset " << c.offset;

    struct Field32
    {
        size_t offset;
        uint32_t value;
        const char* what;
    };
    // 28872 is the file length 80 + 28800 minus the 8 bytes of the RIFF id and size; 192000 is
    // 48000 frames per second times 4 bytes per mono float frame; 28800 is 7200 frames times 4.
    for (const Field32& f : { Field32 { 4, 28872, "RIFF size" },
                              Field32 { 16, 16, "fmt size" },
                              Field32 { 24, 48000, "sample rate" },
                              Field32 { 28, 192000, "bytes per second" },
                              Field32 { 40, 4, "fact size" },
                              Field32 { 44, 7200, "sample frames" },
                              Field32 { 52, 16, "PEAK size" },
                              Field32 { 56, 1, "PEAK version" },
                              Field32 { 68, GetParam().peakFrame, "peak frame" },
                              Field32 { 76, 28800, "data size" } })
        EXPECT_EQ (u32 (bytes, f.offset), f.value) << f.what;

    struct Field16
    {
        size_t offset;
        uint16_t value;
        const char* what;
    };
    // Tag 3 with 32 bits per sample marks IEEE floats, the encoding f32 and samplesOf decode.
    for (const Field16& f : { Field16 { 20, 3, "format tag (IEEE float)" },
                              Field16 { 22, 1, "channels" },
                              Field16 { 32, 4, "block align" },
                              Field16 { 34, 32, "bits per sample" } })
        EXPECT_EQ (u16 (bytes, f.offset), f.value) << f.what;

    // The PEAK chunk's stored value must match the sample checked in the next test.
    EXPECT_EQ (f32 (bytes, 64), 1.0f) << "PEAK value";
}

TEST_P (IrLayout, LargestSampleIsExactlyOneAtThePeakFrame)
{
    const size_t peak = GetParam().peakFrame;
    for (size_t i = 0; i < samples.size(); ++i)
    {
        // ASSERT, not EXPECT: a non-finite sample ends the test at once instead of also failing
        // the comparisons after it.
        ASSERT_TRUE (std::isfinite (samples[i])) << "sample " << i;
        if (i != peak)
        {
            // Strictly below 1 in magnitude, so the peak frame is the only sample at full scale,
            // positive or negative.
            EXPECT_LT (std::abs (samples[i]), 1.0f) << "sample " << i << " reaches the peak";
        }
    }
    EXPECT_EQ (samples[peak], 1.0f);
}

TEST_P (IrLayout, HasNoDcAndEndsInSilence)
{
    double sum = 0.0;
    for (float x : samples)
        sum += x;
    // The response sums to its DC gain; the peak is 1, so this is more than 80 dB down.
    EXPECT_LT (std::abs (sum), 1e-4);

    float tail = 0.0f;
    // The last 240 frames, 5 ms at 48 kHz.
    for (size_t i = kFrames - 240; i < kFrames; ++i)
        tail = std::max (tail, std::abs (samples[i]));
    EXPECT_LT (tail, 1e-5f) << "the last 5 ms are not silent: the response would be cut off";
}

INSTANTIATE_TEST_SUITE_P (Cabinets, IrLayout, ::testing::ValuesIn (kIrFiles),
                          [] (const ::testing::TestParamInfo<IrFile>& p)
                          { return caseName (p.param); });
