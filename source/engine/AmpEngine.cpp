/*
 * Runs the amp signal chain. process clamps drive and tone, sets each channel's gain targets and
 * the tone trim target, then splits the host chunk into blocks for processBlock. processBlock
 * levels the input and runs the active channel, or both channels mixed by an equal-power crossfade
 * after a switch, delaying the lower-latency one so they align. It then applies the tone shelves,
 * the smoothed output gain and the soft clipper, and publishes the meter. prepare sizes every
 * buffer and coefficient and ends in reset, which sets firstBlock so the next block snaps the
 * smoothers.
 */
#include "engine/AmpEngine.h"

#include "dsp/Maths.h"

#include <algorithm>
#include <cmath>

namespace
{
// Gains are formed in double and rounded once, so a float dB converts through the double form.
float dbToGain (float db) noexcept
{
    return static_cast<float> (dsp::dbToGain (double (db)));
}

void copyCoefficients (Biquad& to, const Biquad& from) noexcept
{
    to.b0 = from.b0;
    to.b1 = from.b1;
    to.b2 = from.b2;
    to.a1 = from.a1;
    to.a2 = from.a2;
}

// Jumps both gain smoothers of a channel to their targets, so a reset or newly started channel
// does not glide in from a stale gain.
void snap (krl::AmpChannel& channel) noexcept
{
    channel.driveGain.current = channel.driveGain.target;
    channel.compGain.current = channel.compGain.target;
}
} // namespace

AmpEngine::AmpEngine()
{
    cleanChannel = std::make_unique<krl::CleanChannel>();
    heavyChannel = std::make_unique<krl::HeavyChannel>();
    slots[0].channel = cleanChannel.get();
    slots[1].channel = heavyChannel.get();
}

AmpEngine::~AmpEngine() = default;

void AmpEngine::prepare (double newSampleRate, int maximumBlockSize)
{
    sampleRate = newSampleRate;
    maxBlockSize = std::max (16, maximumBlockSize);

    levelLearner.prepare (sampleRate);

    latencySamples = 0;
    // 30 ms smoothing for drive and compensation, which is 1440 steps at 48 kHz.
    const float driveCoef = dsp::smoothingCoef (0.03 * sampleRate);
    for (int k = 0; k < 2; ++k)
    {
        krl::AmpChannel& channel = *slots[k].channel;
        channel.prepare (sampleRate, maxBlockSize);
        channel.driveDbNeg = driveTable[k].driveDbNeg;
        channel.driveDbPos = driveTable[k].driveDbPos;
        channel.compNeg = driveTable[k].compNeg;
        channel.compPos = driveTable[k].compPos;
        channel.driveGain.coef = driveCoef;
        channel.compGain.coef = driveCoef;
        // After the loop this holds the larger of the two channel latencies, which the other
        // channel is delayed to match.
        latencySamples = std::max (latencySamples, channel.modelHost.latencySamples);
    }

    // Delay the channel with the smaller latency so that a crossfade mixes aligned
    // signals; the read rule needs delaySamples + 1 < ring size.
    for (auto& slot : slots)
    {
        slot.delaySamples = std::max (0, latencySamples - slot.channel->modelHost.latencySamples);
        // The +5 keeps the ring larger than delaySamples + 1 even when the delay is 0. For
        // example, a delay of 3 asks for 8, giving a ring of 8 with mask 7.
        slot.delayLeft.allocate (slot.delaySamples + 5);
        slot.delayRight.allocate (slot.delaySamples + 5);
    }

    inputBuffer.assign (static_cast<size_t> (maxBlockSize), 0.0f);
    channelInput.assign (static_cast<size_t> (maxBlockSize), 0.0f);
    fadeLeft.assign (static_cast<size_t> (maxBlockSize), 0.0f);
    fadeRight.assign (static_cast<size_t> (maxBlockSize), 0.0f);

    // 60 ms, which is 2880 samples at 48 kHz; the floor of one keeps the crossfade's division by
    // length away from zero.
    fadeLength = std::max (1, static_cast<int> (0.06 * sampleRate));
    outputGainCoef = dsp::smoothingCoef (0.02 * sampleRate);
    // The tone advances once per 32 samples, so its 40 ms time counts in steps.
    toneCoef = dsp::smoothingCoef (0.04 * sampleRate / toneStepSamples);
    toneTrimCoef = dsp::smoothingCoef (0.06 * sampleRate);

    reset();
}

void AmpEngine::reset()
{
    levelLearner.clear();

    for (auto& slot : slots)
    {
        slot.channel->reset();
        snap (*slot.channel);
        slot.delayLeft.clear();
        slot.delayRight.clear();
    }

    lowShelfLeft.clear();
    lowShelfRight.clear();
    highShelfLeft.clear();
    highShelfRight.clear();

    fading = false;
    // Makes the next processBlock jump the channel, gains and tone straight to their targets
    // instead of smoothing from old values.
    firstBlock = true;
}

void AmpEngine::process (const float* input, float* outLeft, float* outRight, int numSamples,
                         int channel, float outputDb, float drive, float tone)
{
    // Not prepared yet: there are no work buffers to run on, so answer with silence.
    if (inputBuffer.empty())
    {
        for (int i = 0; i < numSamples; ++i)
            outLeft[i] = outRight[i] = 0.0f;
        return;
    }

    // Example: Clean at drive +0.5 gives +6 dB of drive and −0.64 × 6 = −3.84 dB of compensation,
    // while Heavy at drive −1 gives −24 dB of drive and 0 dB of compensation.
    const float d = std::clamp (drive, -1.0f, 1.0f);
    for (auto& slot : slots)
    {
        krl::AmpChannel& ch = *slot.channel;
        const bool below = d < 0.0f;
        const float driveDb = d * (below ? ch.driveDbNeg : ch.driveDbPos);
        ch.driveGain.target = dbToGain (driveDb);
        ch.compGain.target = dbToGain (-(below ? ch.compNeg : ch.compPos) * driveDb);
    }

    // Any nonzero request selects Heavy.
    const int channelIndex = channel != 0 ? 1 : 0;
    const float t = std::clamp (tone, -1.0f, 1.0f);
    toneTarget = t;
    const float* row = toneTrimTable[channelIndex];
    // Example: Heavy at tone +1 gives −0.7 × 2.2 = −1.54 dB, and Clean at tone −0.5 gives −0.7 ×
    // 0.5 × 1.4 = −0.49 dB.
    const float trimDb = -0.7f * (t < 0.0f ? (-t) * row[0] : t * row[1]);
    toneTrimTarget = dbToGain (trimDb);

    for (int pos = 0; pos < numSamples;)
    {
        // Blocks are capped at maxBlockSize because every work buffer is that size.
        const int n = std::min (numSamples - pos, maxBlockSize);
        processBlock (input + pos, outLeft + pos, outRight + pos, n, channelIndex, outputDb);
        pos += n;
    }
}

void AmpEngine::processBlock (const float* input, float* outLeft, float* outRight, int numSamples,
                              int channel, float outputDb)
{
    const int n = numSamples;
    // At or below the silence level the target is exactly zero, not just a very small gain.
    const float outputTarget = outputDb <= silenceDb ? 0.0f : dbToGain (outputDb);

    if (firstBlock)
    {
        currentChannel = channel;
        outputGain = outputTarget;
        for (auto& slot : slots)
            snap (*slot.channel);
        toneCurrent = toneTarget;
        updateToneFilters (toneCurrent);
        toneTrimCurrent = toneTrimTarget;
        firstBlock = false;
    }

    // The learner works on this copy in place, and each channel later gets its own copy of it, so
    // the host input is never written.
    std::copy (input, input + n, inputBuffer.begin());
    levelLearner.process (inputBuffer.data(), n);

    // A request that arrives during a crossfade is looked at only once it has ended.
    if (! fading && channel != currentChannel)
    {
        fading = true;
        fadeFrom = currentChannel;
        fadeTo = channel;
        fadePos = 0;
        // The incoming channel starts with cleared state and snapped gains, so it carries nothing
        // over from its last use.
        ChannelSlot& incoming = slots[fadeTo];
        incoming.channel->reset();
        snap (*incoming.channel);
        incoming.delayLeft.clear();
        incoming.delayRight.clear();
    }

    if (! fading)
    {
        processSlot (currentChannel, outLeft, outRight, n);
    }
    else
    {
        // The outgoing channel writes straight to the outputs and the incoming one to the fade
        // buffers; the loop below mixes them into the outputs.
        processSlot (fadeFrom, outLeft, outRight, n);
        processSlot (fadeTo, fadeLeft.data(), fadeRight.data(), n);

        // Equal power: cos² + sin² = 1 for uncorrelated channels.
        const float halfPi = static_cast<float> (dsp::pi / 2.0);
        const float length = static_cast<float> (fadeLength);
        for (int i = 0; i < n; ++i)
        {
            // The clamp at 1 holds theta at π/2 for samples past the fade's end in the last block.
            // At fadePos + i = 1440 of 2880, theta is π/4 and both weights are about 0.707.
            const float theta = std::min (static_cast<float> (fadePos + i) / length, 1.0f) * halfPi;
            const float out = std::cos (theta);
            const float in = std::sin (theta);
            outLeft[i] = out * outLeft[i] + in * fadeLeft[size_t (i)];
            outRight[i] = out * outRight[i] + in * fadeRight[size_t (i)];
        }

        fadePos += n;
        // The switch completes only at a block boundary, so any request held back during the fade
        // is seen on the next block.
        if (fadePos >= fadeLength)
        {
            fading = false;
            currentChannel = fadeTo;
        }
    }

    applyTone (outLeft, outRight, n);

    double sum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        outputGain += (outputTarget - outputGain) * outputGainCoef;
        const float vL = softClip (outputGain * outLeft[i]);
        const float vR = softClip (outputGain * outRight[i]);
        outLeft[i] = vL;
        outRight[i] = vR;
        // Averages the two channels' squares, so the meter shows a per-channel RMS.
        sum += (double (vL) * vL + double (vR) * vR) / 2.0;
    }

    // The max guards the division when the block is empty.
    outputRms.store (static_cast<float> (std::sqrt (sum / std::max (1, n))), std::memory_order_relaxed);
    meterSerial.fetch_add (1);
}

void AmpEngine::processSlot (int slot, float* outLeft, float* outRight, int numSamples)
{
    ChannelSlot& s = slots[slot];
    std::copy (inputBuffer.begin(), inputBuffer.begin() + numSamples, channelInput.begin());
    s.channel->process (channelInput.data(), outLeft, outRight, numSamples);

    const int d = s.delaySamples;
    // A zero delay means this channel already has the larger latency.
    if (d < 1)
        return;

    // Returns the sample written exactly d samples earlier.
    auto delay = [d, numSamples] (RingDelay& ring, float* out)
    {
        float* buffer = ring.buffer.data();
        const int mask = ring.mask;
        int w = ring.writePos;
        for (int i = 0; i < numSamples; ++i)
        {
            // The sample is written before the position advances, so the read at w − d − 1 is the
            // one written d samples before the current one. For example, with d = 2, writing at
            // slot 5 moves w to 6 and reads slot 3.
            buffer[w] = out[i];
            w = (w + 1) & mask;
            out[i] = buffer[(w - d - 1) & mask];
        }
        // The position is kept so that the delay carries on across blocks.
        ring.writePos = w;
    };
    delay (s.delayLeft, outLeft);
    delay (s.delayRight, outRight);
}

void AmpEngine::updateToneFilters (float tone)
{
    const double fs = sampleRate;
    const double t = tone;

    // Corners are capped at 0.45 of the sample rate to keep them below Nyquist at low rates; the
    // treble moves ±6 dB and the bass ∓2.5 dB at tone ±1.
    designHighShelf (highShelfLeft, fs, std::min (0.45 * fs, 1800.0), 0.6, 6.0 * t);
    copyCoefficients (highShelfRight, highShelfLeft);

    // The bass moves against the treble.
    designLowShelf (lowShelfLeft, fs, std::min (0.45 * fs, 220.0), 0.6, -2.5 * t);
    copyCoefficients (lowShelfRight, lowShelfLeft);
}

void AmpEngine::applyTone (float* outLeft, float* outRight, int numSamples)
{
    for (int pos = 0; pos < numSamples;)
    {
        int run = numSamples - pos;
        // The shelves are redesigned only while the tone moves, one design per run of at most 32
        // samples.
        if (toneCurrent != toneTarget)
        {
            run = std::min (run, toneStepSamples);
            toneCurrent += (toneTarget - toneCurrent) * toneCoef;
            // Within 0.0001 of the target the tone snaps onto it, so the redesigns stop.
            if (std::fabs (toneTarget - toneCurrent) < 0.0001f)
                toneCurrent = toneTarget;
            updateToneFilters (toneCurrent);
        }

        for (int i = pos; i < pos + run; ++i)
        {
            // The trim is smoothed per sample, separately from the 32-sample tone steps.
            toneTrimCurrent += (toneTrimTarget - toneTrimCurrent) * toneTrimCoef;
            outLeft[i] = highShelfLeft.process (lowShelfLeft.process (outLeft[i])) * toneTrimCurrent;
            outRight[i] = highShelfRight.process (lowShelfRight.process (outRight[i])) * toneTrimCurrent;
        }
        pos += run;
    }
}
