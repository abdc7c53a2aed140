#pragma once

#include "engine/ModelHost.h"

#include <juce_dsp/juce_dsp.h>

#include <cstddef>

namespace krl
{

// One-pole smoothed gain: current += (target − current) × coef, stepped once per
// sample right before the gain is applied. The engine owns target and coef.
struct GainSmoother
{
    float current = 1.0f;
    float target = 1.0f;
    float coef = 1.0f;

    inline float step() noexcept
    {
        current += (target - current) * coef;
        return current;
    }
};

// Base of the two amp channels: what every channel carries (model host, cabinet
// convolution, drive and compensation gains) and the cabinet loading. Each channel
// runs its own fixed chain in process().
class AmpChannel
{
public:
    virtual ~AmpChannel();

    ModelHost modelHost;
    juce::dsp::Convolution cabinet;
    double sampleRate = 48000.0;
    GainSmoother driveGain;   // at the model input
    GainSmoother compGain;    // at the channel output
    float driveDbNeg = 12.0f; // drive −1 gives −driveDbNeg dB
    float driveDbPos = 12.0f; // drive +1 gives +driveDbPos dB
    float compNeg = 0.0f;     // share of the drive dB taken back below the centre
    float compPos = 0.0f;     // share of the drive dB taken back above the centre

    // Stores the rate, prepares every stage, loads the cabinet and ends reset.
    virtual void prepare (double newSampleRate, int maximumBlockSize) = 0;
    // Clears all processing state; settings stay.
    virtual void reset() = 0;
    // Runs the chain on `mono` (a private copy the channel may overwrite) and writes
    // (not adds) the result to both outputs. numSamples ≤ the prepared block size.
    virtual void process (float* mono, float* outLeft, float* outRight, int numSamples) = 0;

    // Reads a WAV impulse response from memory, brings its mean magnitude between
    // 200 Hz and 4 kHz to 0 dB, loads it and prepares the convolution for the host rate
    // (mono). Unreadable data gives a one-sample unit impulse at the host rate.
    // Allocates: call from prepare only.
    void loadCabinet (const void* wavData, size_t wavSize, double hostSampleRate, int maximumBlockSize);

    // Convolves the mono block in place with the loaded response.
    void processCabinet (float* samples, int numSamples) noexcept;
};

// Cabinet level analysis, shared by loadCabinet and its tests.
constexpr int cabinetFftOrder = 15; // 32768 points
constexpr int cabinetFftSize = 1 << cabinetFftOrder;
constexpr int cabinetMeasurePoints = 48; // log-spaced, 200 Hz … 4 kHz

// FFT bin of measuring point j (0…47) for a response at responseRate, rounded half
// away from zero and kept inside the transform.
int cabinetMeasureBin (int point, double responseRate) noexcept;

// Gain that brings the mean level (dB) of the 48 measured magnitudes of the first
// 32768 samples to 0 dB.
float cabinetNormalisationGain (const float* samples, int numSamples, double responseRate);

} // namespace krl
