#pragma once

#include <string>
#include <vector>

namespace krakelhost
{
struct Audio
{
    double sampleRate = 48000;
    std::vector<std::vector<float>> channels;

    size_t numFrames() const { return channels.empty() ? 0 : channels[0].size(); }
};

// Reads PCM (16/24/32-bit) and IEEE float (32/64-bit) WAV files, plain or extensible.
bool readWav (const std::string& path, Audio& audio, std::string& error);

// Writes 32-bit IEEE float WAV.
bool writeWav (const std::string& path, const Audio& audio, std::string& error);

// Band-limited (windowed-sinc) conversion to another rate.
Audio resample (const Audio& audio, double newRate);
} // namespace krakelhost
