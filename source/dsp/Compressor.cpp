/*
 * Installs the Clean channel's fixed compressor settings, turning times into per-sample
 * coefficients at the given rate, and zeroes the detector power and gain reduction.
 */
#include "dsp/Compressor.h"

#include "dsp/Maths.h"

void Compressor::prepare (double sampleRate) noexcept
{
    const double r = sampleRate;
    thresholdDb = -26.0f;
    slope = static_cast<float> (1.0 / 2.2 - 1.0);
    kneeDb = 8.0f;
    makeupDb = 2.0f;
    detectorCoef = dsp::smoothingCoef (r * 6.0 * 0.001);
    attackCoef = dsp::decayCoef (r * 15.0 * 0.001);
    releaseCoef = dsp::decayCoef (r * 200.0 * 0.001);
    reset();
}

void Compressor::reset() noexcept
{
    power = 0.0f;
    gainReductionDb = 0.0f;
}
