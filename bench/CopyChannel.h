#pragma once

#include "engine/AmpChannel.h"

// A channel that only copies its input: leaves the engine's and the processor's own work
// to be measured.
class CopyChannel : public krl::AmpChannel
{
public:
    void prepare (double newSampleRate, int) override { sampleRate = newSampleRate; }
    void reset() override {}
    void process (float* mono, float* outLeft, float* outRight, int numSamples) override
    {
        for (int i = 0; i < numSamples; ++i)
            outLeft[i] = outRight[i] = mono[i];
    }
};
