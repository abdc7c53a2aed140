#include "engine/AmpChannel.h"

#include "dsp/Maths.h"
#include "dsp/Resampler.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace krl
{

AmpChannel::~AmpChannel() = default;

int cabinetMeasureBin (int point, double responseRate) noexcept
{
    // 200 × 20^(j / 47): 200 Hz up to 4 kHz, evenly spaced in log frequency.
    const double frequency = 200.0 * std::pow (20.0, point / double (cabinetMeasurePoints - 1));
    const double bin = std::round (frequency * cabinetFftSize / responseRate);
    // Responses below 8 kHz would put 4 kHz past the spectrum; keep the index valid.
    if (! (bin >= 0.0))
        return 0;
    return static_cast<int> (std::min (bin, double (cabinetFftSize - 1)));
}

float cabinetNormalisationGain (const float* samples, int numSamples, double responseRate)
{
    // Twice the transform size: the real-only transform works in place on interleaved
    // complex output.
    std::vector<float> work (2 * cabinetFftSize, 0.0f);
    const int analysed = std::min (std::max (numSamples, 0), cabinetFftSize);
    std::copy (samples, samples + analysed, work.begin());

    juce::dsp::FFT fft (cabinetFftOrder);
    fft.performRealOnlyForwardTransform (work.data(), false);

    double sum = 0.0;
    for (int j = 0; j < cabinetMeasurePoints; ++j)
    {
        const int k = cabinetMeasureBin (j, responseRate);
        const double magnitude = std::hypot (double (work[size_t (2 * k)]), double (work[size_t (2 * k + 1)]));
        sum += 20.0 * std::log10 (magnitude + 1e-9);
    }
    const double mean = sum / cabinetMeasurePoints;
    return static_cast<float> (dsp::dbToGain (-mean));
}

void AmpChannel::loadCabinet (const void* wavData, size_t wavSize, double hostSampleRate, int maximumBlockSize)
{
    auto format = std::make_unique<juce::WavAudioFormat>();
    // The reader owns the stream; when it cannot open it, the format deletes it.
    auto* stream = new juce::MemoryInputStream (wavData, wavSize, false);
    std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (stream, true));

    juce::AudioBuffer<float> response (1, 1);
    double responseRate = hostSampleRate;
    bool readable = false;

    if (reader != nullptr && reader->sampleRate > 0.0 && reader->lengthInSamples > 0)
    {
        responseRate = reader->sampleRate;
        const int length = static_cast<int> (reader->lengthInSamples);
        response.setSize (1, length);
        response.clear();
        reader->read (&response, 0, length, 0, true, false);
        response.applyGain (cabinetNormalisationGain (response.getReadPointer (0), length, responseRate));
        readable = true;

        // Brought to the host rate here rather than by the convolution, whose own
        // conversion dulls the treble and lets the response's top fold into the band.
        // Scaled by the rate ratio, so that the gain stays.
        if (responseRate != hostSampleRate)
        {
            const auto resampled = resampleBandLimited (response.getReadPointer (0), static_cast<size_t> (length),
                                                        responseRate, hostSampleRate);
            response.setSize (1, static_cast<int> (resampled.size()));
            std::copy (resampled.begin(), resampled.end(), response.getWritePointer (0));
            response.applyGain (static_cast<float> (responseRate / hostSampleRate));
            responseRate = hostSampleRate;
        }
    }

    if (! readable)
    {
        // Pass-through: a unit impulse at the host rate, not normalised.
        response.setSize (1, 1);
        response.setSample (0, 0, 1.0f);
        responseRate = hostSampleRate;
    }

    // Load before prepare: prepare takes up the queued response, so the convolution
    // holds it when this returns instead of crossfading to it during playback.
    cabinet.loadImpulseResponse (std::move (response), responseRate,
                                 juce::dsp::Convolution::Stereo::no,
                                 juce::dsp::Convolution::Trim::no,
                                 juce::dsp::Convolution::Normalise::no);
    cabinet.prepare (juce::dsp::ProcessSpec { hostSampleRate,
                                              static_cast<juce::uint32> (std::max (1, maximumBlockSize)),
                                              1 });
    reader.reset();
    format.reset();
}

void AmpChannel::processCabinet (float* samples, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;
    float* channels[] = { samples };
    juce::dsp::AudioBlock<float> block (channels, 1, static_cast<size_t> (numSamples));
    cabinet.process (juce::dsp::ProcessContextReplacing<float> (block));
}

} // namespace krl
