#pragma once

#include "engine/AmpChannel.h"
#include "dsp/Biquad.h"
#include "dsp/Compressor.h"
#include "dsp/FdnReverb.h"
#include "dsp/NoiseGate.h"

namespace krl
{

// Clean channel: gate → compressor → 2 kHz pre-emphasis → drive (+2 dB) → model →
// cabinet → presence peak → parallel exciter → air shelf → compensation (−1.5 dB),
// then the stereo reverb added at reverbMix.
class CleanChannel : public AmpChannel
{
public:
    NoiseGate gate;
    Compressor compressor;
    Biquad preShelf;
    Biquad presencePeak;
    Biquad airShelf;
    Biquad exciterInHighPass;
    Biquad exciterInLowPass;
    Biquad exciterOutHighPass1;
    Biquad exciterOutHighPass2;
    float exciterAmount = 0.0f;
    FdnReverb reverb;
    float inputTrim = 1.0f;
    float outputTrim = 1.0f;
    float reverbMix = 0.12f;

    // Value of the shaper's rational part at the bias 0.2, so a silent band adds nothing.
    static constexpr float shaperOffset = 0.19766083f;

    CleanChannel();
    ~CleanChannel() override;

    void prepare (double newSampleRate, int maximumBlockSize) override;
    void reset() override;
    // Afterwards `mono` holds the dry channel output (without reverb).
    void process (float* mono, float* outLeft, float* outRight, int numSamples) override;
};

} // namespace krl
