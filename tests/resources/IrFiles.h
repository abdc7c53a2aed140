#pragma once

// Reading the committed cabinet responses for the tests: raw bytes, little-endian
// fields and the float samples behind the 80-byte header.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace irtest
{
struct IrFile
{
    const char* fileName;
    uint32_t peakFrame;
    double loaderGainDb; // gain the amp channel's level normalisation applies (tools/ir/README.md)
};

// Heavy uses the V30 response, Clean the Greenback one.
inline const IrFile kIrFiles[] = {
    { "v30_sm57.wav", 7, -12.33 },
    { "greenback_sm57.wav", 6, -15.15 },
};

constexpr double kRate = 48000.0;
constexpr size_t kHeaderBytes = 80;
constexpr size_t kFrames = 7200;
constexpr size_t kFileBytes = kHeaderBytes + 4 * kFrames;

inline std::vector<unsigned char> readBytes (const std::string& fileName)
{
    std::ifstream in (std::string (KRAKEL_IR_DIR) + "/" + fileName, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

inline uint32_t u32 (const std::vector<unsigned char>& b, size_t at)
{
    return uint32_t (b[at]) | (uint32_t (b[at + 1]) << 8) | (uint32_t (b[at + 2]) << 16) | (uint32_t (b[at + 3]) << 24);
}

inline uint16_t u16 (const std::vector<unsigned char>& b, size_t at)
{
    return uint16_t (b[at] | (b[at + 1] << 8));
}

inline float f32 (const std::vector<unsigned char>& b, size_t at)
{
    const uint32_t bits = u32 (b, at);
    float value;
    std::memcpy (&value, &bits, sizeof value);
    return value;
}

inline std::string fourCC (const std::vector<unsigned char>& b, size_t at)
{
    return std::string (reinterpret_cast<const char*> (b.data() + at), 4);
}

// The samples of the data chunk (empty when the file is too short to hold them).
inline std::vector<float> samplesOf (const std::vector<unsigned char>& b)
{
    std::vector<float> out;
    if (b.size() < kFileBytes)
        return out;
    out.reserve (kFrames);
    for (size_t i = 0; i < kFrames; ++i)
        out.push_back (f32 (b, kHeaderBytes + 4 * i));
    return out;
}

// Lets GoogleTest name the file instead of dumping the struct's bytes.
inline void PrintTo (const IrFile& f, std::ostream* os)
{
    *os << f.fileName;
}

inline std::string caseName (const IrFile& f)
{
    std::string s (f.fileName);
    return s.substr (0, s.find ('.'));
}
} // namespace irtest
