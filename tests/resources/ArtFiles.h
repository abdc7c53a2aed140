/*
 * Lists the five committed editor pictures with their expected pixel sizes, finds them under the
 * build-supplied KRAKEL_IMAGES_DIR, reads a whole file into bytes, and decodes the big-endian 16-
 * and 32-bit fields that JPEG and PNG headers use.
 */
#pragma once

#include <ostream>

// The five editor pictures as committed files, for tests that read them directly.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace arttest
{
struct Picture
{
    const char* fileName;
    int width;
    int height;
};

// Lets googletest name a Picture parameter by its file name in failure output.
inline void PrintTo (const Picture& picture, std::ostream* os) { *os << picture.fileName; }

inline const Picture kBase { "base.jpg", 1536, 1024 };

inline const Picture kSwitchPictures[] {
    { "clean_on.png", 206, 100 },
    { "clean_off.png", 206, 100 },
    { "heavy_on.png", 214, 104 },
    { "heavy_off.png", 214, 104 },
};

inline std::string picturePath (const char* fileName)
{
    return std::string (KRAKEL_IMAGES_DIR) + "/" + fileName;
}

inline std::vector<std::uint8_t> readBytes (const char* fileName)
{
    std::ifstream in (picturePath (fileName), std::ios::binary);
    // A file that cannot be opened yields an empty vector, which callers check before anything
    // else.
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

inline std::uint32_t bigEndian32 (const std::vector<std::uint8_t>& b, std::size_t at)
{
    return (std::uint32_t (b[at]) << 24) | (std::uint32_t (b[at + 1]) << 16)
           | (std::uint32_t (b[at + 2]) << 8) | std::uint32_t (b[at + 3]);
}

inline int bigEndian16 (const std::vector<std::uint8_t>& b, std::size_t at)
{
    return (int (b[at]) << 8) | int (b[at + 1]);
}
} // namespace arttest
