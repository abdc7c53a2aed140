#pragma once

#include "engine/AmpChannel.h"
#include "dsp/Biquad.h"
#include "dsp/NoiseGate.h"

namespace krl
{

// High-gain channel: gate → drive → model → cabinet → 40 Hz low cut →
// compensation and +1.5 dB trim, mono to both outputs.
class HeavyChannel : public AmpChannel
{
public:
    NoiseGate gate;
    Biquad lowCut;
    float inputTrim = 1.0f;
    float outputTrim = 1.0f;

    HeavyChannel();
    ~HeavyChannel() override;

    void prepare (double newSampleRate, int maximumBlockSize) override;
    void reset() override;
    // Afterwards `mono` holds the cabinet output; only the outputs carry the result.
    void process (float* mono, float* outLeft, float* outRight, int numSamples) override;
};

} // namespace krl
