// The committed pictures are in exactly the container formats the editor is built
// around: a baseline JFIF JPEG with 4:2:0 chroma, and non-interlaced 8-bit RGBA PNGs.
// Checked by walking the files' own markers and chunks, without any decoder.

#include "ArtFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace arttest;

namespace
{
// Filled by readJpegLayout; wellFormed starts true and is cleared when a marker or segment length
// does not fit.
struct JpegLayout
{
    bool startsWithSoi = false;
    bool endsWithEoi = false;
    bool hasJfif = false;
    int jfifMajor = 0;
    std::vector<int> frameMarkers; // every SOFn seen before the first scan
    int precision = 0, width = 0, height = 0;
    std::vector<int> componentIds, sampling;
    bool reachedScan = false;
    bool wellFormed = true;
};

// SOF0 to SOF15 share 0xc0–0xcf with DHT (0xc4), JPG (0xc8) and DAC (0xcc), which are not frame
// headers.
bool isFrameMarker (int m)
{
    return m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc;
}

// Walks marker segments from just after SOI and stops at the first SOS, since entropy-coded data
// follows it; the EOI check looks only at the last two bytes.
JpegLayout readJpegLayout (const std::vector<std::uint8_t>& b)
{
    JpegLayout j;
    j.startsWithSoi = b.size() > 4 && b[0] == 0xff && b[1] == 0xd8;
    j.endsWithEoi = b.size() > 4 && b[b.size() - 2] == 0xff && b[b.size() - 1] == 0xd9;
    std::size_t pos = 2;
    while (j.startsWithSoi && pos + 4 <= b.size())
    {
        if (b[pos] != 0xff)
        {
            j.wellFormed = false;
            break;
        }
        // Any number of 0xff fill bytes may precede a marker code.
        while (pos < b.size() && b[pos] == 0xff)
            ++pos; // fill bytes
        const int marker = b[pos];
        // TEM and RST0–RST7 carry no length field, so only the code byte is stepped over.
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7))
        {
            ++pos;
            continue;
        }
        // The length counts its own two bytes but not the marker, so the next marker starts at pos
        // + 1 + length; after an APP0 of length 16 it starts 17 bytes past the code.
        const int length = bigEndian16 (b, pos + 1);
        const std::size_t data = pos + 3;
        if (length < 2 || pos + 1 + std::size_t (length) > b.size())
        {
            j.wellFormed = false;
            break;
        }

        // A JFIF APP0 is at least 16 bytes long, and the byte after its "JFIF\0" identifier is the
        // major version.
        if (marker == 0xe0 && length >= 16 && std::memcmp (&b[data], "JFIF\0", 5) == 0)
        {
            j.hasJfif = true;
            j.jfifMajor = b[data + 5];
        }
        else if (isFrameMarker (marker))
        {
            j.frameMarkers.push_back (marker);
            j.precision = b[data];
            // Height comes before width in a frame header; each component then takes 3 bytes, id,
            // sampling and table, with horizontal sampling in the high nibble, so 0x22 is 2 x 2.
            j.height = bigEndian16 (b, data + 1);
            j.width = bigEndian16 (b, data + 3);
            const int count = b[data + 5];
            for (int c = 0; c < count; ++c)
            {
                j.componentIds.push_back (b[data + 6 + 3 * std::size_t (c)]);
                j.sampling.push_back (b[data + 7 + 3 * std::size_t (c)]);
            }
        }
        else if (marker == 0xda)
        {
            j.reachedScan = true;
            break;
        }
        pos += 1 + std::size_t (length);
    }
    return j;
}

// data is the offset of the chunk's data, just after its length and type.
struct PngChunk
{
    std::string type;
    std::size_t data;
    std::uint32_t length;
};

// After the 8-byte signature each chunk is a 4-byte length, a 4-byte type, its data and a 4-byte
// CRC, hence 12 + length; CRCs are not checked. Reading stops after IEND, and the file counts as
// well formed only if pos then lies exactly at its end, so trailing bytes fail.
std::vector<PngChunk> readPngChunks (const std::vector<std::uint8_t>& b, bool& wellFormed)
{
    static const std::uint8_t signature[8] { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
    std::vector<PngChunk> chunks;
    wellFormed = b.size() > 8 && std::memcmp (b.data(), signature, 8) == 0;
    std::size_t pos = 8;
    while (wellFormed && pos + 12 <= b.size())
    {
        const auto length = bigEndian32 (b, pos);
        if (pos + 12 + length > b.size())
        {
            wellFormed = false;
            break;
        }
        chunks.push_back ({ std::string (reinterpret_cast<const char*> (&b[pos + 4]), 4), pos + 8, length });
        pos += 12 + length;
        if (chunks.back().type == "IEND")
            break;
    }
    wellFormed = wellFormed && pos == b.size();
    return chunks;
}
} // namespace

TEST (BaseJpeg, IsBaselineJfifWithFourTwoZeroChromaAtPictureSize)
{
    const auto bytes = readBytes (kBase.fileName);
    ASSERT_FALSE (bytes.empty()) << picturePath (kBase.fileName);
    const auto j = readJpegLayout (bytes);

    EXPECT_TRUE (j.startsWithSoi);
    EXPECT_TRUE (j.endsWithEoi);
    EXPECT_TRUE (j.wellFormed);
    EXPECT_TRUE (j.reachedScan);
    EXPECT_TRUE (j.hasJfif);
    EXPECT_EQ (j.jfifMajor, 1);

    // One frame, and it is SOF0: baseline sequential, not progressive or extended.
    ASSERT_EQ (j.frameMarkers.size(), 1u);
    EXPECT_EQ (j.frameMarkers[0], 0xc0);
    EXPECT_EQ (j.precision, 8);
    EXPECT_EQ (j.width, kBase.width);
    EXPECT_EQ (j.height, kBase.height);

    // YCbCr: luma sampled 2 x 2, both chroma planes 1 x 1.
    ASSERT_EQ (j.componentIds.size(), 3u);
    EXPECT_EQ (j.componentIds, (std::vector<int> { 1, 2, 3 }));
    EXPECT_EQ (j.sampling, (std::vector<int> { 0x22, 0x11, 0x11 }));
}

class SwitchPng : public ::testing::TestWithParam<Picture>
{
};

TEST_P (SwitchPng, IsNonInterlacedEightBitRgbaOfItsSize)
{
    const auto bytes = readBytes (GetParam().fileName);
    ASSERT_FALSE (bytes.empty()) << picturePath (GetParam().fileName);
    bool wellFormed = false;
    const auto chunks = readPngChunks (bytes, wellFormed);
    EXPECT_TRUE (wellFormed);
    // Room for IHDR, at least one IDAT and IEND.
    ASSERT_GE (chunks.size(), 3u);

    const auto& ihdr = chunks.front();
    ASSERT_EQ (ihdr.type, "IHDR");
    // IHDR's 13 bytes: width, height, then one byte each for depth, colour type, compression,
    // filter and interlace.
    ASSERT_EQ (ihdr.length, 13u);
    EXPECT_EQ (bigEndian32 (bytes, ihdr.data), std::uint32_t (GetParam().width));
    EXPECT_EQ (bigEndian32 (bytes, ihdr.data + 4), std::uint32_t (GetParam().height));
    EXPECT_EQ (bytes[ihdr.data + 8], 8);  // bit depth
    EXPECT_EQ (bytes[ihdr.data + 9], 6);  // colour type: truecolour with alpha
    EXPECT_EQ (bytes[ihdr.data + 10], 0); // deflate
    EXPECT_EQ (bytes[ihdr.data + 11], 0); // adaptive filtering
    EXPECT_EQ (bytes[ihdr.data + 12], 0); // not interlaced

    int idat = 0;
    for (const auto& c : chunks)
        idat += c.type == "IDAT";
    EXPECT_GE (idat, 1);
    EXPECT_EQ (chunks.back().type, "IEND");
}

// Names each instance by the file name before its dot, such as clean_on.
INSTANTIATE_TEST_SUITE_P (AllFour, SwitchPng, ::testing::ValuesIn (kSwitchPictures),
                          [] (const auto& testInfo)
                          {
                              std::string name = testInfo.param.fileName;
                              return name.substr (0, name.find ('.'));
                          });
