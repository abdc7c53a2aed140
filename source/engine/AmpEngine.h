#pragma once

#include "engine/AmpChannel.h"
#include "dsp/Biquad.h"
#include "engine/CleanChannel.h"
#include "engine/HeavyChannel.h"
#include "dsp/InputLevelLearner.h"
#include "dsp/RingDelay.h"

#include <atomic>
#include <memory>
#include <vector>

// A channel as the engine runs it, with the delay that aligns its latency to the
// larger of the two. The channel is not owned.
struct ChannelSlot
{
    krl::AmpChannel* channel = nullptr;
    RingDelay delayLeft;
    RingDelay delayRight;
    int delaySamples = 0; // 0: outputs pass undelayed
};

// The signal engine: learned input gain → active channel (both, crossfaded, after a
// switch) with latency alignment → tone tilt and trim → output gain → soft clipper →
// meters. Channel index 0 is Clean, any other value Heavy.
//
// prepare() and reset() run on the preparing thread; process() on the audio thread,
// where nothing allocates, locks or logs. Members are public for the processor, the
// editor's meter and the tests.
class AmpEngine
{
public:
    // Meters for the editor: outputRms is stored (relaxed) before meterSerial is
    // incremented, once per engine block.
    std::atomic<float> outputRms { 0.0f };
    std::atomic<int> meterSerial { 0 };

    double sampleRate = 48000.0;
    int maxBlockSize = 512;
    int latencySamples = 0;

    InputLevelLearner levelLearner;

    std::unique_ptr<krl::CleanChannel> cleanChannel;
    std::unique_ptr<krl::HeavyChannel> heavyChannel;
    ChannelSlot slots[2]; // 0: Clean, 1: Heavy

    std::vector<float> inputBuffer;  // auto-levelled input of the current block
    std::vector<float> channelInput; // a channel's private copy of inputBuffer
    std::vector<float> fadeLeft;     // incoming channel during a crossfade
    std::vector<float> fadeRight;

    int currentChannel = 1;
    bool fading = false;
    int fadeFrom = 0;
    int fadeTo = 0;
    int fadePos = 0;
    int fadeLength = 1;

    float outputGain = 1.0f;
    float outputGainCoef = 0.0f;
    bool firstBlock = true;

    // Tone tilt: 220 Hz low shelf and 1800 Hz high shelf moving in opposite directions,
    // redesigned every 32 samples while the tone moves, plus a per-channel loudness trim.
    Biquad lowShelfLeft;
    Biquad lowShelfRight;
    Biquad highShelfLeft;
    Biquad highShelfRight;
    float toneTarget = 0.0f;
    float toneCurrent = 0.0f;
    float toneCoef = 1.0f;
    float toneTrimCurrent = 1.0f;
    float toneTrimTarget = 1.0f;
    float toneTrimCoef = 1.0f;

    // Drive range per channel: dB at drive −1 and +1, share taken back at the output.
    struct DriveRow
    {
        float driveDbNeg, driveDbPos, compNeg, compPos;
    };
    static constexpr DriveRow driveTable[2] = { { 12.0f, 12.0f, 0.75f, 0.64f }, // Clean
                                                { 24.0f, 9.0f, 0.0f, 0.0f } };  // Heavy
    // Loudness trim per channel: dB per unit of tone below 0 and from 0 up, × −0.7.
    static constexpr float toneTrimTable[2][2] = { { 1.4f, -1.0f },   // Clean
                                                   { -0.3f, 2.2f } }; // Heavy
    static constexpr float silenceDb = -59.9f;
    static constexpr int toneStepSamples = 32;

    AmpEngine();
    ~AmpEngine();
    AmpEngine (const AmpEngine&) = delete;
    AmpEngine& operator= (const AmpEngine&) = delete;

    // maximumBlockSize is raised to at least 16. Allocates; ends with reset().
    void prepare (double newSampleRate, int maximumBlockSize);
    // Clears signal state; the next block snaps every smoother to its target.
    void reset();

    // One host chunk of any length; split into blocks of at most maxBlockSize.
    // drive and tone in −1…+1, outputDb in dB (≤ −59.9 is silence).
    void process (const float* input, float* outLeft, float* outRight, int numSamples,
                  int channel, float outputDb, float drive, float tone);

    void processBlock (const float* input, float* outLeft, float* outRight, int numSamples,
                       int channel, float outputDb);
    void processSlot (int slot, float* outLeft, float* outRight, int numSamples);

    void updateToneFilters (float tone);
    void applyTone (float* outLeft, float* outRight, int numSamples);

    // Straight up to 0.7, then a rational curve that joins with slope 1 and reaches
    // 0.977 at |v| ≥ 1.531.
    static inline float softClip (float v) noexcept
    {
        const float a = v < 0.0f ? -v : v;
        if (! (a > 0.7f))
            return v;
        float x = (a - 0.7f) / 0.277f;
        x = x < 3.0f ? x : 3.0f;
        const float y = 0.7f + 0.277f * x * (x * x + 27.0f) / (9.0f * x * x + 27.0f);
        return v < 0.0f ? -y : y;
    }
};
