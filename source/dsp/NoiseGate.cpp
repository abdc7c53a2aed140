/*
 * Converts the gate's millisecond and decibel settings into the per-sample coefficients, sample
 * counts and linear gains that step() reads, then returns the running state to its start through
 * reset().
 */
#include "dsp/NoiseGate.h"

#include "dsp/Maths.h"

void NoiseGate::prepare (double newSampleRate, const GateSettings& newSettings)
{
    sampleRate = newSampleRate;
    settings = newSettings;
    const double r = sampleRate;

    envAttackCoef = dsp::decayCoef (r * 0.1 * 0.001);
    envReleaseCoef = dsp::decayCoef (r * 25.0 * 0.001);
    openCoef = dsp::smoothingCoef (static_cast<double> (settings.openMs) * r * 0.001);
    closeCoef = dsp::smoothingCoef (static_cast<double> (settings.closeMs) * r * 0.001);
    // For example, 30 ms at 48 kHz gives 1440 samples; the cast drops any fraction.
    holdSamples = static_cast<int> (static_cast<double> (settings.holdMs) * r * 0.001);
    // Per-sample factor whose product over one second of samples is 10^(rate/20), so the floor
    // climbs at that many dB per second; 1.5 dB/s at 48 kHz gives about 1.0000036.
    floorRise = static_cast<float> (std::pow (10.0, static_cast<double> (settings.floorRiseDbPerSec) / (20.0 * r)));
    floorFallCoef = dsp::smoothingCoef (r * 20.0 * 0.001);

    minThreshold = dsp::dbToGain (settings.minThresholdDb);
    maxThreshold = dsp::dbToGain (settings.maxThresholdDb);
    floorOffset = dsp::dbToGain (settings.floorOffsetDb);
    hysteresis = dsp::dbToGain (settings.hysteresisDb);
    closedGain = dsp::dbToGain (settings.closedGainDb);
    // The threshold starts at the lowest threshold.
    floorLowest = dsp::dbToGain (settings.minThresholdDb - settings.floorOffsetDb);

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
