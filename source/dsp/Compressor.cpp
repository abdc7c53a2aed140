#include "dsp/Compressor.h"

void Compressor::prepare (double sampleRate) noexcept
{
    const double r = sampleRate;
    thresholdDb = -26.0f;
    slope = static_cast<float> (1.0 / 2.2 - 1.0);
    kneeDb = 8.0f;
    makeupDb = 2.0f;
    detectorCoef = static_cast<float> (1.0 - std::exp (-1.0 / (r * 6.0 * 0.001)));
    attackCoef = static_cast<float> (std::exp (-1.0 / (r * 15.0 * 0.001)));
    releaseCoef = static_cast<float> (std::exp (-1.0 / (r * 200.0 * 0.001)));
    reset();
}

void Compressor::reset() noexcept
{
    power = 0.0f;
    gainReductionDb = 0.0f;
}
