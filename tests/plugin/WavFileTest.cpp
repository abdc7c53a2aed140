// krakel-host's WAV reader on small hand-made files: every sample format to the last byte,
// odd and cut-short chunks, and refusals. Each file is read from memory that ends at an
// inaccessible page, so reading one byte past it crashes the test in every build.

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "Wav.h"

using namespace krakelhost;

namespace
{
using Bytes = std::vector<uint8_t>;

// The bytes end exactly where a page that cannot be read begins.
class GuardedBytes
{
public:
    // Maps the bytes' pages plus one more, copies the bytes so their last one sits just below that
    // extra page, then closes the extra page; with a 4096-byte page and 10 bytes, readable is
    // 4096, length 8192, data is base + 4086, and reading base + 4096 faults.
    explicit GuardedBytes (const Bytes& bytes)
    {
        const auto page = static_cast<size_t> (::sysconf (_SC_PAGESIZE));
        // Rounds up to whole pages; for no bytes readable is 0, so data equals base and lies on
        // the guarded page itself, and any read at all faults.
        const size_t readable = (bytes.size() + page - 1) / page * page;
        length = readable + page;
        base = static_cast<uint8_t*> (::mmap (nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (base == MAP_FAILED)
            throw std::runtime_error ("mmap failed");
        data = base + readable - bytes.size();
        // An empty vector's data() may be null, which memcpy must not be given even with a zero
        // count.
        if (! bytes.empty())
            std::memcpy (data, bytes.data(), bytes.size());
        // Only the last page is closed; the copied bytes stay readable for parseWav.
        if (::mprotect (base + readable, page, PROT_NONE) != 0)
            throw std::runtime_error ("mprotect failed");
    }

    ~GuardedBytes() { ::munmap (base, length); }
    // Copying is deleted because two copies would unmap the same region twice.
    GuardedBytes (const GuardedBytes&) = delete;
    GuardedBytes& operator= (const GuardedBytes&) = delete;

    // Start of the copied bytes, valid while the object lives; parse keeps it alive across the
    // whole parseWav call.
    uint8_t* data = nullptr;

private:
    uint8_t* base = nullptr;
    size_t length = 0;
};

// The file name passed here is the one every expected error message below begins with.
bool parse (const Bytes& bytes, Audio& audio, std::string& error)
{
    const GuardedBytes guarded (bytes);
    return parseWav (guarded.data, bytes.size(), "test.wav", audio, error);
}

// Writes the low numBytes bytes, least significant first; a negative value cast to uint64_t keeps
// its two's complement, so -1 in 3 bytes gives ff ff ff and 16384 in 2 gives 00 40.
void put (Bytes& out, uint64_t value, int numBytes)
{
    for (int i = 0; i < numBytes; ++i)
        out.push_back (static_cast<uint8_t> (value >> (8 * i)));
}

struct Chunk
{
    std::string id;
    Bytes body;
    int64_t claimedSize = -1; // the size field when it differs from the body's size
    bool pad = true;          // the pad byte after an odd-sized body
};

// Writes RIFF, a size placeholder and WAVE, then each chunk; the RIFF size is patched in last as
// everything after the first 8 bytes.
Bytes riff (const std::vector<Chunk>& chunks)
{
    Bytes out { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E' };
    for (const auto& chunk : chunks)
    {
        out.insert (out.end(), chunk.id.begin(), chunk.id.end());
        // A claimed size of 0xffffffff passes through the casts unchanged, so a chunk can claim
        // more than the file holds.
        put (out, static_cast<uint64_t> (chunk.claimedSize >= 0 ? chunk.claimedSize : static_cast<int64_t> (chunk.body.size())), 4);
        out.insert (out.end(), chunk.body.begin(), chunk.body.end());
        // Padding follows the body's real size, not the claimed one, and can be turned off so an
        // odd body ends the file.
        if (chunk.pad && chunk.body.size() % 2 == 1)
            out.push_back (0);
    }
    const auto riffSize = static_cast<uint32_t> (out.size() - 8);
    std::memcpy (out.data() + 4, &riffSize, 4);
    return out;
}

// A plain 16-byte format body; block align and byte rate are derived, so 2 channels of 24 bits at
// 48000 Hz give 6 and 288000.
Chunk fmt (int format, int channels, uint32_t rate, int bits)
{
    Bytes body;
    put (body, static_cast<uint64_t> (format), 2);
    put (body, static_cast<uint64_t> (channels), 2);
    put (body, rate, 4);
    put (body, uint64_t (rate) * static_cast<uint64_t> (channels * bits / 8), 4);
    put (body, static_cast<uint64_t> (channels * bits / 8), 2);
    put (body, static_cast<uint64_t> (bits), 2);
    return { "fmt ", body };
}

// WAVE_FORMAT_EXTENSIBLE around the given format tag.
Chunk fmtExtensible (int subFormat, int channels, uint32_t rate, int bits)
{
    // Starts from the 16-byte plain body with tag 0xfffe and appends 24 bytes, a 40-byte body
    // whose extension size 22 counts the bytes after that field.
    auto chunk = fmt (0xfffe, channels, rate, bits);
    put (chunk.body, 22, 2);                                // extension size
    put (chunk.body, static_cast<uint64_t> (bits), 2);      // valid bits
    put (chunk.body, 0, 4);                                 // channel mask
    put (chunk.body, static_cast<uint64_t> (subFormat), 2); // the sub-format GUID, which starts with the tag
    const uint8_t guidTail[] = { 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
    chunk.body.insert (chunk.body.end(), std::begin (guidTail), std::end (guidTail));
    return chunk;
}

// Interleaved integer samples, little-endian, numBytes each.
Bytes pcm (const std::vector<int64_t>& samples, int numBytes)
{
    Bytes out;
    for (auto s : samples)
        put (out, static_cast<uint64_t> (s), numBytes);
    return out;
}

template <typename Float>
Bytes ieee (const std::vector<Float>& samples)
{
    Bytes out (samples.size() * sizeof (Float));
    if (! samples.empty())
        std::memcpy (out.data(), samples.data(), out.size());
    return out;
}

// With pad false an odd body is the file's last byte, so any read of a pad byte hits the guard
// page.
Chunk data (Bytes body, int64_t claimedSize = -1, bool pad = true) { return { "data", std::move (body), claimedSize, pad }; }

// The expected result: the sample rate and one float vector per channel, de-interleaved from the
// file's frames.
struct Readable
{
    const char* what;
    Bytes file;
    double rate;
    std::vector<std::vector<float>> channels;
};

// Expected floats are integer samples over full scale, 2^(bits-1): 16384/32768 = 0.5,
// 0x400000/2^23 = 0.5, INT32_MIN/2^31 = -1. The cut-short case claims 100 bytes but holds 6, one
// whole 4-byte stereo frame and half another, so one frame is expected; the streamed case reads
// its 6 bytes as two 3-byte frames.
std::vector<Readable> readableFiles()
{
    // Interleaved left then right, so left gets 0x7fffff, 0x400000, 1 and right gets -0x800000,
    // -1, -0x400000.
    const auto stereo24 = pcm ({ 0x7fffff, -0x800000, 0x400000, -1, 1, -0x400000 }, 3);
    return {
        { "16-bit mono", riff ({ fmt (1, 1, 44100, 16), data (pcm ({ 0, 16384, -32768, 32767 }, 2)) }), 44100, { { 0.0f, 0.5f, -1.0f, 32767.0f / 32768.0f } } },
        { "24-bit stereo, the last sample ends the file", riff ({ fmt (1, 2, 48000, 24), data (stereo24) }), 48000, { { 8388607.0f / 8388608.0f, 0.5f, 1.0f / 8388608.0f }, { -1.0f, -1.0f / 8388608.0f, -0.5f } } },
        { "24-bit mono, an odd data chunk without its pad byte ends the file", riff ({ fmt (1, 1, 48000, 24), data (pcm ({ -0x400000, 0x7fffff, -0x800000 }, 3), -1, false) }), 48000, { { -0.5f, 8388607.0f / 8388608.0f, -1.0f } } },
        { "24-bit extensible", riff ({ fmtExtensible (1, 1, 96000, 24), data (pcm ({ 0x400000, -0x800000 }, 3)) }), 96000, { { 0.5f, -1.0f } } },
        { "32-bit integer", riff ({ fmt (1, 1, 8000, 32), data (pcm ({ INT32_MIN, 1 << 30 }, 4)) }), 8000, { { -1.0f, 0.5f } } },
        { "32-bit float", riff ({ fmt (3, 2, 48000, 32), data (ieee<float> ({ 0.25f, -0.75f, 1.5f, 0.0f })) }), 48000, { { 0.25f, 1.5f }, { -0.75f, 0.0f } } },
        { "64-bit float extensible", riff ({ fmtExtensible (3, 1, 192000, 64), data (ieee<double> ({ 0.125, -2.0 })) }), 192000, { { 0.125f, -2.0f } } },
        { "an odd chunk and its pad byte before the format", riff ({ { "LIST", { 1, 2, 3 } }, fmt (1, 1, 48000, 16), data (pcm ({ 16384 }, 2)) }), 48000, { { 0.5f } } },
        { "the data before the format", riff ({ data (pcm ({ -16384 }, 2)), fmt (1, 1, 22050, 16) }), 22050, { { -0.5f } } },
        { "a data chunk cut short in its second frame", riff ({ fmt (1, 2, 48000, 16), data (pcm ({ 16384, -16384, 8192 }, 2), 100) }), 48000, { { 0.5f }, { -0.5f } } },
        { "a streamed data size (0xffffffff)", riff ({ fmt (1, 1, 48000, 24), data (pcm ({ 0x400000, 0x200000 }, 3), 0xffffffff, false) }), 48000, { { 0.5f, 0.25f } } },
    };
}

// Channels are compared by exact float equality, so each conversion must give the expected
// quotient exactly; ASSERT_TRUE ends the whole test at the first file that fails to parse.
TEST (WavFile, ReadsEverySampleFormatToTheLastByte)
{
    for (const auto& c : readableFiles())
    {
        SCOPED_TRACE (c.what);
        Audio audio;
        std::string error;
        ASSERT_TRUE (parse (c.file, audio, error)) << error;
        EXPECT_EQ (audio.sampleRate, c.rate);
        EXPECT_EQ (audio.channels, c.channels);
    }
}

// Any file cut anywhere: read within its bytes (the guard page) or refused, never more
// frames than the whole file has.
TEST (WavFile, EveryCutFileIsReadWithinItsBytes)
{
    for (const auto& c : readableFiles())
    {
        SCOPED_TRACE (c.what);
        // Every prefix from zero bytes to the whole file, each copied by parse into its own
        // guarded region, so a read past the cut faults.
        for (size_t length = 0; length <= c.file.size(); ++length)
        {
            Audio audio;
            std::string error;
            // The whole file's frame count bounds what any prefix may yield, and a refusal must
            // come with a message.
            if (parse (Bytes (c.file.begin(), c.file.begin() + static_cast<long> (length)), audio, error))
                EXPECT_LE (audio.numFrames(), c.channels[0].size()) << length;
            else
                EXPECT_FALSE (error.empty());
        }
    }
}

TEST (WavFile, RefusesWhatItCannotRead)
{
    // Two 16-bit samples, reused as the data chunk of most cases so that only the named difference
    // varies.
    const auto samples = data (pcm ({ 1, 2 }, 2));
    auto shortFormat = fmt (1, 1, 48000, 16);
    // Cuts the body off before its bits-per-sample field.
    shortFormat.body.resize (14);
    // The LIST chunk claiming 0xffffffff is refused, unlike the streamed data size accepted above;
    // the extensible case has only a plain 16-byte body, so its sub-format is absent.
    const struct
    {
        const char* what;
        Bytes file;
        const char* message;
    } cases[] = {
        { "empty", {}, "test.wav is not a RIFF/WAVE file" },
        { "shorter than a RIFF header", { 'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V' }, "test.wav is not a RIFF/WAVE file" },
        { "not RIFF", { 'R', 'I', 'F', 'X', 4, 0, 0, 0, 'W', 'A', 'V', 'E' }, "test.wav is not a RIFF/WAVE file" },
        { "no chunks", riff ({}), "test.wav: unsupported WAV format" },
        { "no data chunk", riff ({ fmt (1, 1, 48000, 16) }), "test.wav: unsupported WAV format" },
        { "no format chunk", riff ({ samples }), "test.wav: unsupported WAV format" },
        { "a format chunk of 14 bytes", riff ({ shortFormat, samples }), "test.wav: unsupported WAV format" },
        { "a chunk whose size runs over the data", riff ({ fmt (1, 1, 48000, 16), { "LIST", {}, 0xffffffff }, samples }), "test.wav: unsupported WAV format" },
        { "8-bit", riff ({ fmt (1, 1, 48000, 8), samples }), "test.wav: unsupported WAV format" },
        { "24-bit float", riff ({ fmt (3, 1, 48000, 24), samples }), "test.wav: unsupported WAV format" },
        { "ADPCM", riff ({ fmt (2, 1, 48000, 16), samples }), "test.wav: unsupported WAV format" },
        { "extensible, too short for its sub-format", riff ({ fmt (0xfffe, 1, 48000, 16), samples }), "test.wav: unsupported WAV format" },
        { "0 Hz", riff ({ fmt (1, 1, 0, 16), samples }), "test.wav: unsupported WAV format" },
        { "no channels", riff ({ fmt (1, 0, 48000, 16), samples }), "test.wav: unsupported WAV format" },
    };
    // EXPECT rather than ASSERT lets every case run and report.
    for (const auto& c : cases)
    {
        Audio audio;
        std::string error;
        EXPECT_FALSE (parse (c.file, audio, error)) << c.what;
        EXPECT_EQ (error, c.message) << c.what;
    }
}
} // namespace
