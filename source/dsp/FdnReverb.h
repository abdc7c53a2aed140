#pragma once

#include "dsp/Biquad.h"
#include "dsp/RingDelay.h"

// In-place 8-point fast Walsh–Hadamard transform scaled by 1/√8 (orthogonal).
inline void hadamard8 (float* v) noexcept
{
    for (int h = 1; h < 8; h <<= 1)
        for (int s = 0; s < 8; s += 2 * h)
            for (int j = s; j < s + h; ++j)
            {
                const float a = v[j];
                const float b = v[j + h];
                v[j] = a + b;
                v[j + h] = a - b;
            }
    for (int k = 0; k < 8; ++k)
        v[k] *= 0.35355338f;
}

// One-pole low-pass in trapezoidal (topology-preserving) form.
struct DampingFilter
{
    double coef = 0.0;
    double state = 0.0;
};

// Stereo reverb: predelay, band-limited input, eight damped delay lines mixed by an
// orthogonal Hadamard feedback matrix; lines 1 and 6 are read with slow modulation.
struct FdnReverb
{
    double sampleRate = 48000.0;
    RingDelay lines[8];
    int taps[8] {};    // loop delay of each line in samples
    float gains[8] {}; // attenuation per pass, from the reverberation time
    DampingFilter damping[8];
    RingDelay predelay;
    int predelaySamples = 1;
    Biquad inputHighPass;
    Biquad inputLowPass;
    float modDepth = 10.0f; // samples
    float lfoPhase1 = 0.0f, lfoPhase2 = 0.0f;
    float lfoInc1 = 0.0f, lfoInc2 = 0.0f;

    // Allocates; rt60Seconds must be positive.
    void prepare (double newSampleRate, float rt60Seconds, float dampingHz, float size, float predelayMs);
    void reset() noexcept;
    // Adds mix × the wet signal to outLeft and outRight; mono is only read.
    void process (const float* mono, float* outLeft, float* outRight, int numSamples, float mix) noexcept;
};
