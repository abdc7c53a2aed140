#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <nam/nam.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// Registers the model library's WaveNet configuration parser under "WaveNet" unless
// one is registered already. Returns whether a "WaveNet" parser is registered afterwards.
bool ensureWaveNetRegistered();

// Holds one neural amp model and runs it in the host's signal path. The model always
// runs at 48 kHz: at any other host rate the signal is taken to 48 kHz with one
// Lagrange interpolator and brought back with a second, FIFOs bridging the differing
// block lengths. A linear-phase FIR at the host rate in front of the first and after the
// second interpolator makes up for the interpolators' treble loss and, above 56 kHz
// (where anything could fold into the audio band), keeps everything above 24 kHz out of
// the 48 kHz model input and the images of the model output out of the host signal.
// The first FIR gives the model its input at the right level; the second makes the
// whole conversion flat. The delay this adds is measured once per prepare (latencySamples).
//
// With the model stage passing its input, the conversion keeps a tone within ±0.5 dB
// from 20 Hz to flatBandTop (rate) = min (0.4 × rate, 20 kHz), and nowhere above
// +0.5 dB up to 0.45 × rate. Measured with 1 s tones (ModelHostConversionTest):
//
//     rate (kHz)   flat band to   gain in the band     highest up to 0.45 × rate
//     8            3.2 kHz        -0.01 ... +0.01 dB   +0.01 dB
//     11.025       4.41 kHz       -0.16 ... +0.04 dB   +0.04 dB
//     16           6.4 kHz        -0.01 ... +0.01 dB   +0.01 dB
//     22.05        8.82 kHz       -0.01 ... +0.01 dB   +0.01 dB
//     24           9.6 kHz        -0.01 ... +0.01 dB   +0.01 dB
//     32           12.8 kHz       -0.01 ... +0.01 dB   +0.01 dB
//     44.1         17.64 kHz      -0.23 ... +0.06 dB   +0.06 dB
//     48.001       19.2 kHz       -0.22 ... +0.06 dB   +0.06 dB
//     88.2         20 kHz         -0.31 ... +0.07 dB   +0.07 dB
//     96           20 kHz         -0.24 ... +0.06 dB   +0.06 dB
//     176.4        20 kHz         -0.29 ... +0.06 dB   +0.06 dB
//     192          20 kHz         -0.27 ... +0.07 dB   +0.07 dB
//
// A rate a hair off 48 kHz drifts through the interpolators' phases slowly (48.001 kHz
// once a second): its figures are averages over that cycle, and the treble of a held tone
// moves around them as it goes (at 48.001 kHz a 16 kHz tone between about -1.3 and
// +2.1 dB over 50 ms stretches), which no fixed equaliser can take out.
//
// loadModel and prepare may allocate; reset and process do not.
class ModelHost
{
public:
    std::string modelJson;           // text of the loaded model; empty when loading failed
    std::unique_ptr<nam::DSP> model; // absent when no model could be built
    double hostRate = 48000;
    bool resampling = false;                // host rate more than 0.5 Hz away from 48 kHz
    double ratio = 1;                       // hostRate / 48000
    int maxBlockSize = 512;                 // largest host-rate chunk handled at once
    int modelBlockSize = 512;               // largest model-rate chunk; the model is prepared for it
    juce::LagrangeInterpolator upsampler;   // host rate -> 48 kHz
    juce::LagrangeInterpolator downsampler; // 48 kHz -> host rate
    std::vector<float> inputFifo;           // host-rate input not yet consumed by the upsampler
    std::vector<float> modelInput;          // model-rate input of one model call
    std::vector<float> modelOutput;         // model-rate output of one model call
    std::vector<float> outputFifo;          // model-rate output not yet consumed by the downsampler
    int inputCount = 0;                     // samples held at the front of inputFifo
    int outputCount = 0;                    // samples held at the front of outputFifo
    int primedSamples = 8;                  // silence the output FIFO starts on after a reset
    std::vector<float> inputFilter;         // taps of the host-rate FIR in front of the upsampler
    std::vector<float> outputFilter;        // taps of the host-rate FIR after the downsampler
    std::vector<float> inputFilterState;    // its history (taps - 1) followed by room for one chunk
    std::vector<float> outputFilterState;   // the same for the output FIR
    int latencySamples = 0;                 // delay of the resampling chain in host samples
    bool measuring = false;                 // while measuring, the model stage copies its input

    // Parses the JSON model text and builds the model. Never throws: on any failure the
    // host is left without a model and with an empty modelJson. Returns whether a model exists.
    bool loadModel (const char* text, size_t size);

    void prepare (double sampleRate, int maximumBlockSize);

    // Top of the band over which the resampling chain stays within ±0.5 dB.
    static double flatBandTop (double sampleRate) noexcept { return std::min (0.4 * sampleRate, 20000.0); }

    // Clears the interpolators and FIFOs (the model's own state is left alone) and primes
    // the output FIFO with primedSamples of silence (8 from 24 kHz up).
    void reset();

    // Runs the model stage in place on a host-rate block of any length.
    void process (float* samples, int numSamples);

    // The model at 48 kHz, or a plain copy while measuring or without a model.
    void runModel (const float* input, float* output, int numSamples);

    // One host-rate chunk of at most maxBlockSize samples through the resampling chain.
    void processResampled (float* samples, int numSamples);

    // Delay of the resampling chain, with the model stage bypassed: the centre of gravity
    // of its impulse response (its group delay at low frequencies), rounded.
    int measureLatency();

    // One chunk of at most maxBlockSize samples through a host-rate FIR; in and out may
    // be the same buffer.
    static void runFilter (const std::vector<float>& taps, std::vector<float>& state,
                           const float* in, float* out, int numSamples) noexcept;
};
