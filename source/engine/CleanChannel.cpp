/*
 * Runs the clean amp channel on a mono block. A per-sample pass conditions the signal for the
 * embedded model, then the model host and cabinet run over the whole block. A second per-sample
 * pass shapes the treble and writes both outputs, and the reverb comes last. prepare must run
 * before process, because it designs every filter, sets the trims and exciter amount, loads the
 * cabinet and ends in reset.
 */
#include "engine/CleanChannel.h"

#include "BinaryData.h"
#include "dsp/ChannelGates.h"
#include "dsp/Maths.h"

#include <algorithm>
#include <cmath>

namespace krl
{

CleanChannel::CleanChannel()
{
    modelHost.loadModel (BinaryData::jcm2000_clean_nam, static_cast<size_t> (BinaryData::jcm2000_clean_namSize));
}

CleanChannel::~CleanChannel() = default;

void CleanChannel::prepare (double newSampleRate, int maximumBlockSize)
{
    const double r = newSampleRate;
    sampleRate = r;
    gate.prepare (r, cleanGateSettings);
    compressor.prepare (r);
    designHighShelf (preShelf, r, 2000.0, 0.6, 9.0);
    designPeak (presencePeak, r, 3500.0, 0.8, 3.0);
    designHighShelf (airShelf, r, 9000.0, 0.7, 5.0);
    designHighPass (exciterInHighPass, r, 2500.0, 0.7071);
    designLowPass (exciterInLowPass, r, 5500.0, 0.7071);
    designHighPass (exciterOutHighPass1, r, 5000.0, 0.7071);
    designHighPass (exciterOutHighPass2, r, 5000.0, 0.7071);
    // exciterAmount starts at 0 in the header, so until prepare runs the exciter adds nothing.
    exciterAmount = 1.0f;
    exciterInHighPass.clear();
    exciterInLowPass.clear();
    exciterOutHighPass1.clear();
    exciterOutHighPass2.clear();

    reverb.prepare (r, 1.6f, 5200.0f, 1.0f, 16.0f);
    reverbMix = 0.12f;
    inputTrim = dsp::dbToGain (2.0f);
    outputTrim = dsp::dbToGain (-1.5f);

    modelHost.prepare (r, maximumBlockSize);
    loadCabinet (BinaryData::greenback_sm57_wav, static_cast<size_t> (BinaryData::greenback_sm57_wavSize),
                 r, maximumBlockSize);
    reset();
}

void CleanChannel::reset()
{
    modelHost.reset();
    cabinet.reset();
    gate.reset();
    compressor.power = 0.0f;
    compressor.gainReductionDb = 0.0f;
    preShelf.clear();
    presencePeak.clear();
    airShelf.clear();
    exciterInHighPass.clear();
    exciterInLowPass.clear();
    exciterOutHighPass1.clear();
    exciterOutHighPass2.clear();
    reverb.reset();
}

void CleanChannel::process (float* mono, float* outLeft, float* outRight, int numSamples)
{
    if (numSamples <= 0)
        return;

    // Before the model: gate, compressor, pre-emphasis, drive.
    for (int i = 0; i < numSamples; ++i)
    {
        const float x = mono[i];
        // The gate's gain is taken from the unprocessed sample but applied before the compressor,
        // so the compressor works on the gated signal.
        const float g = gate.step (x);
        float y = compressor.process (x * g);
        y = preShelf.process (y);
        driveGain.step();
        mono[i] = (driveGain.current * inputTrim) * y;
    }

    modelHost.process (mono, numSamples);
    processCabinet (mono, numSamples);

    // After the cabinet: presence, parallel exciter on the 2.5–5.5 kHz band, air,
    // compensation. The shaper's odd and even products above 5 kHz are mixed back in.
    for (int i = 0; i < numSamples; ++i)
    {
        const float p = presencePeak.process (mono[i]);
        const float h = exciterInLowPass.process (exciterInHighPass.process (p));
        // The band is boosted 16 times and biased by 0.2. At v = ±3 the rational shaper reaches
        // exactly ±1, so clamping there keeps its output continuous and bounded.
        const float v = std::clamp (16.0f * h + 0.2f, -3.0f, 3.0f);
        // The bias makes the curve lopsided, which yields even products as well as odd ones, and
        // subtracting shaperOffset makes a silent band give e = 0.
        const float e = v * (v * v + 27.0f) / (9.0f * v * v + 27.0f) - shaperOffset;
        const float x5 = exciterOutHighPass2.process (exciterOutHighPass1.process (e));
        // 0.0625 is 1/16 and undoes the 16-fold boost. Because the shaper's slope is close to 1
        // for small v, a quiet band comes back at about its own level above 5 kHz.
        const float z = p + exciterAmount * x5 * 0.0625f;
        const float a = airShelf.process (z);
        compGain.step();
        const float out = (compGain.current * outputTrim) * a;
        // Writing the dry output back to mono leaves it there for the reverb call below and for
        // the caller.
        mono[i] = out;
        outLeft[i] = out;
        outRight[i] = out;
    }

    reverb.process (mono, outLeft, outRight, numSamples, reverbMix);
}

} // namespace krl
