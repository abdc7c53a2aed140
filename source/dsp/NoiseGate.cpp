#include "dsp/NoiseGate.h"

namespace
{
float dbToLinear (float db)
{
    return std::pow (10.0f, db / 20.0f);
}
} // namespace

void NoiseGate::prepare (double newSampleRate, const GateSettings& newSettings)
{
    sampleRate = newSampleRate;
    settings = newSettings;
    const double r = sampleRate;

    envAttackCoef = static_cast<float> (std::exp (-1.0 / (r * 0.1 * 0.001)));
    envReleaseCoef = static_cast<float> (std::exp (-1.0 / (r * 25.0 * 0.001)));
    openCoef = static_cast<float> (1.0 - std::exp (-1.0 / (static_cast<double> (settings.openMs) * r * 0.001)));
    closeCoef = static_cast<float> (1.0 - std::exp (-1.0 / (static_cast<double> (settings.closeMs) * r * 0.001)));
    holdSamples = static_cast<int> (static_cast<double> (settings.holdMs) * r * 0.001);
    floorRise = static_cast<float> (std::pow (10.0, static_cast<double> (settings.floorRiseDbPerSec) / (20.0 * r)));
    floorFallCoef = static_cast<float> (1.0 - std::exp (-1.0 / (r * 20.0 * 0.001)));

    minThreshold = dbToLinear (settings.minThresholdDb);
    maxThreshold = dbToLinear (settings.maxThresholdDb);
    floorOffset = dbToLinear (settings.floorOffsetDb);
    hysteresis = dbToLinear (settings.hysteresisDb);
    closedGain = dbToLinear (settings.closedGainDb);
    // The threshold starts at the lowest threshold.
    floorLowest = dbToLinear (settings.minThresholdDb - settings.floorOffsetDb);

    reset();
}

void NoiseGate::reset() noexcept
{
    envelope = 0.0f;
    noiseFloor = floorLowest;
    holdCounter = holdSamples;
    gain = 1.0f;
    isOpen = true;
}
