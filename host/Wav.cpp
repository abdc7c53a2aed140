/*
 * Turns WAV bytes into per-channel float vectors and back, and changes sample rates. parseWav
 * walks the RIFF chunks, keeps the last "fmt " and "data" chunks it meets, and de-interleaves
 * whole frames into Audio::channels, scaled to about -1..1; readWav only loads a file's bytes for
 * it. writeWav builds a 44-byte 32-bit float header and the interleaved samples in memory, and
 * refuses lengths past maxWavFrames so its 32-bit size fields cannot wrap. resample computes each
 * output frame as a windowed-sinc sum over 64 input frames, and resampledFrames gives that length
 * beforehand so callers can check it first.
 */
#include "Wav.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace krakelhost
{
namespace
{
// Little-endian reads. The top byte is widened before the 24-bit shift, because a byte of 0x80 or
// more shifted as an int would land on its sign bit.
uint32_t u32 (const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t> (p[3]) << 24); }
uint32_t u24 (const uint8_t* p) { return p[0] | (p[1] << 8) | (static_cast<uint32_t> (p[2]) << 16); }
uint16_t u16 (const uint8_t* p) { return static_cast<uint16_t> (p[0] | (p[1] << 8)); }

// Appends v low byte first, as RIFF stores every number.
void put32 (std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back (static_cast<uint8_t> (v >> (8 * i)));
}

void put16 (std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back (static_cast<uint8_t> (v));
    out.push_back (static_cast<uint8_t> (v >> 8));
}
} // namespace

bool readWav (const std::string& path, Audio& audio, std::string& error)
{
    std::ifstream file (path, std::ios::binary);
    if (! file)
    {
        error = "cannot open " + path;
        return false;
    }
    // The whole file is read into memory; the extra parentheses keep this a variable and not a
    // function declaration.
    const std::vector<uint8_t> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    return parseWav (bytes.data(), bytes.size(), path, audio, error);
}

bool parseWav (const uint8_t* bytes, size_t size, const std::string& name, Audio& audio, std::string& error)
{
    if (size < 12 || std::memcmp (bytes, "RIFF", 4) != 0 || std::memcmp (bytes + 8, "WAVE", 4) != 0)
    {
        error = name + " is not a RIFF/WAVE file";
        return false;
    }

    uint16_t format = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    const uint8_t* data = nullptr;
    size_t dataSize = 0;

    // Only chunks whose 8-byte header lies wholly inside the buffer are looked at; a later "fmt "
    // or "data" chunk replaces an earlier one.
    for (size_t pos = 12; pos + 8 <= size;)
    {
        const uint8_t* chunk = bytes + pos;
        const size_t chunkSize = u32 (chunk + 4);
        // A chunk claiming more bytes than remain is cut to what remains: with size 100 and a
        // chunk at pos 36 claiming 1000, available is 56, so nothing past the buffer is read.
        const size_t available = std::min (chunkSize, size - pos - 8);
        if (std::memcmp (chunk, "fmt ", 4) == 0 && available >= 16)
        {
            // Fields of the fmt body: tag at 0, channels at 2, rate at 4, bits per sample at 14,
            // after the byte rate and block align.
            format = u16 (chunk + 8);
            channels = u16 (chunk + 10);
            rate = u32 (chunk + 12);
            bits = u16 (chunk + 22);
            // In the extensible form the real tag is the first two bytes of the sub-format GUID,
            // 24 bytes into the body, so 26 bytes are needed.
            if (format == 0xfffe && available >= 26)
                format = u16 (chunk + 8 + 24); // sub-format GUID starts with the format tag
        }
        else if (std::memcmp (chunk, "data", 4) == 0)
        {
            data = chunk + 8;
            dataSize = available;
        }
        // Chunks are padded to even length, so an odd size skips one more byte: a 17-byte chunk
        // moves pos on by 26.
        pos += 8 + chunkSize + (chunkSize & 1);
    }

    const bool isFloat = format == 3 && (bits == 32 || bits == 64);
    const bool isPcm = format == 1 && (bits == 16 || bits == 24 || bits == 32);
    // 8-bit and any other tag or width are refused, as is a file with no data chunk.
    if (data == nullptr || channels == 0 || rate == 0 || ! (isFloat || isPcm))
    {
        error = name + ": unsupported WAV format";
        return false;
    }

    const size_t bytesPerSample = bits / 8;
    // Whole frames only, so the loop never reads past the data: 1001 bytes of stereo 24-bit give
    // 166 frames of 6 bytes, and the last 5 bytes are dropped.
    const size_t frames = dataSize / (bytesPerSample * channels);
    audio.sampleRate = rate;
    audio.channels.assign (channels, std::vector<float> (frames));

    for (size_t f = 0; f < frames; ++f)
    {
        for (size_t c = 0; c < channels; ++c)
        {
            const uint8_t* p = data + (f * channels + c) * bytesPerSample;
            float v = 0;
            // Floats are copied bitwise; integers are sign-extended and divided by 2^(bits-1), so
            // 16-bit 0x8000 gives -1. The 24-bit value is shifted up 8 so its sign bit becomes the
            // int's, then back: bytes ff ff ff give -256, then -1.
            if (isFloat && bits == 32)
                std::memcpy (&v, p, 4);
            else if (isFloat)
            {
                double d;
                std::memcpy (&d, p, 8);
                v = static_cast<float> (d);
            }
            else if (bits == 16)
                v = static_cast<int16_t> (u16 (p)) / 32768.0f;
            else if (bits == 24)
                v = static_cast<float> (static_cast<int32_t> (u24 (p) << 8) >> 8) / 8388608.0f; // 3 bytes: the last may end the file
            else
                v = static_cast<float> (static_cast<int32_t> (u32 (p)) / 2147483648.0);
            audio.channels[c][f] = v;
        }
    }
    return true;
}

// For stereo, (4294967295 - 36) / 8 = 536870907 frames. Zero channels count as one, so the
// division is never by zero.
size_t maxWavFrames (size_t numChannels)
{
    // The RIFF size, 36 + data bytes, must fit in 32 bits.
    return (0xffffffffu - 36) / (4 * std::max<size_t> (1, numChannels));
}

bool writeWav (const std::string& path, const Audio& audio, std::string& error)
{
    // This bound keeps frames * channels * 4, and 36 plus that, within uint32_t below. Every
    // channel must hold at least as many samples as the first, which numFrames measures.
    if (audio.numFrames() > maxWavFrames (audio.channels.size()))
    {
        error = "cannot write " + path + ": too long for a WAV file";
        return false;
    }
    const auto channels = static_cast<uint16_t> (audio.channels.size());
    const auto frames = static_cast<uint32_t> (audio.numFrames());
    const uint32_t dataSize = frames * channels * 4;
    // The header holds whole hertz: 44100.4 is written as 44100.
    const auto rate = static_cast<uint32_t> (std::lround (audio.sampleRate));

    std::vector<uint8_t> out;
    out.insert (out.end(), { 'R', 'I', 'F', 'F' });
    put32 (out, 36 + dataSize);
    out.insert (out.end(), { 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ' });
    // A 16-byte fmt body with tag 3 (IEEE float); the byte rate is the rate times 4 bytes per
    // channel, and the block align is 4 per channel.
    put32 (out, 16);
    put16 (out, 3);
    put16 (out, channels);
    put32 (out, rate);
    put32 (out, rate * channels * 4);
    put16 (out, static_cast<uint16_t> (channels * 4));
    put16 (out, 32);
    out.insert (out.end(), { 'd', 'a', 't', 'a' });
    put32 (out, dataSize);
    // Samples go out interleaved, frame by frame; each float's bits are copied into an integer so
    // put32 writes them little-endian whatever the host's byte order.
    for (uint32_t f = 0; f < frames; ++f)
    {
        for (const auto& channel : audio.channels)
        {
            uint32_t bits;
            std::memcpy (&bits, &channel[f], 4);
            put32 (out, bits);
        }
    }

    // Checked after closing too: a full disk may only refuse the buffered end.
    std::ofstream file (path, std::ios::binary);
    file.write (reinterpret_cast<const char*> (out.data()), static_cast<std::streamsize> (out.size()));
    file.close();
    if (! file)
    {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

size_t resampledFrames (size_t frames, double fromRate, double toRate)
{
    // Example: 44100 frames from 44100 to 48000 Hz give floor(48000.0) = 48000.
    const double n = std::floor (static_cast<double> (frames) * (toRate / fromRate));
    if (! (n >= 0)) // NaN from rates that are not
        return 0;
    // 2^64 as a double. A count at or past it, such as the infinity a positive count gets from a
    // fromRate of zero, saturates to SIZE_MAX instead of being converted out of range.
    return n < 18446744073709551616.0 ? static_cast<size_t> (n) : SIZE_MAX;
}

Audio resample (const Audio& audio, double newRate)
{
    // Windowed sinc with the cut-off at the lower of the two Nyquist frequencies.
    constexpr int halfTaps = 32;
    constexpr double pi = 3.14159265358979323846;
    const double ratio = newRate / audio.sampleRate;
    // Downsampling (ratio below 1) widens the sinc so it cuts at the new Nyquist; upsampling keeps
    // the input's.
    const double cutoff = std::min (1.0, ratio);
    const size_t inFrames = audio.numFrames();
    const auto outFrames = resampledFrames (inFrames, audio.sampleRate, newRate);

    Audio result;
    result.sampleRate = newRate;
    result.channels.assign (audio.channels.size(), std::vector<float> (outFrames));

    for (size_t i = 0; i < outFrames; ++i)
    {
        // Output frame i sits at input position i / ratio. Going from 48000 to 96000 Hz, frame 3
        // centres on 1.5, so first is 1 - 31 = -30 and the 64 taps run from -30 to 33.
        const double centre = static_cast<double> (i) / ratio;
        const auto first = static_cast<long> (std::floor (centre)) - halfTaps + 1;
        for (size_t c = 0; c < audio.channels.size(); ++c)
        {
            double sum = 0;
            for (long j = first; j < first + 2 * halfTaps; ++j)
            {
                // Taps outside the input count as silence.
                if (j < 0 || j >= static_cast<long> (inFrames))
                    continue;
                const double x = (static_cast<double> (j) - centre) * cutoff;
                // At x = 0 the sinc's limit, 1, stands in for a division by zero.
                const double sinc = std::abs (x) < 1e-12 ? 1.0 : std::sin (pi * x) / (pi * x);
                // Hann window in input frames, unscaled by cutoff: 1 at the centre, falling to 0
                // at 32 frames away.
                const double w = 0.5 + 0.5 * std::cos (pi * (static_cast<double> (j) - centre) / halfTaps);
                // Multiplying by cutoff keeps unity gain at DC when the sinc is widened for
                // downsampling.
                sum += audio.channels[c][static_cast<size_t> (j)] * sinc * w * cutoff;
            }
            result.channels[c][i] = static_cast<float> (sum);
        }
    }
    return result;
}
} // namespace krakelhost
