#pragma once

#include <cstddef>
#include <cstdint>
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

// The same from the size bytes at data, which it never reads beyond; name labels the
// error messages. A data chunk cut short gives the whole frames it holds.
bool parseWav (const uint8_t* data, size_t size, const std::string& name, Audio& audio, std::string& error);

// The most frames of the given channel count a 32-bit float WAV can hold (its sizes are
// 32-bit fields).
size_t maxWavFrames (size_t numChannels);

// Writes 32-bit IEEE float WAV; refuses audio longer than maxWavFrames.
bool writeWav (const std::string& path, const Audio& audio, std::string& error);

// Frames that resample gives for this many frames at fromRate.
size_t resampledFrames (size_t frames, double fromRate, double toRate);

// Band-limited (windowed-sinc) conversion to another rate.
Audio resample (const Audio& audio, double newRate);
} // namespace krakelhost
