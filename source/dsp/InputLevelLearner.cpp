#include "dsp/InputLevelLearner.h"

#include "dsp/Maths.h"

#include <algorithm>
#include <cmath>
#include <iterator>

int InputLevelLearner::bin (float levelDb) noexcept
{
    const float scaled = (levelDb + 96.0f) * 2.0f;
    if (! (scaled > 0.0f)) // also catches NaN
        return 0;
    if (scaled >= static_cast<float> (numBins - 1))
        return numBins - 1;
    return static_cast<int> (scaled);
}

float InputLevelLearner::binLevel (int k) noexcept
{
    return -96.0f + (static_cast<float> (k) + 0.5f) * 0.5f;
}

float InputLevelLearner::gainForLevel (float levelDb) noexcept
{
    const float db = std::clamp (-12.0f - levelDb, -18.0f, 30.0f);
    return static_cast<float> (dsp::dbToGain (static_cast<double> (db)));
}

void InputLevelLearner::setLevel (float levelDb) noexcept
{
    std::fill (std::begin (bins), std::end (bins), 0.0f);
    const int k = bin (levelDb);
    bins[k] = 40.0f;
    totalWeight = 40.0f;
    learnedDb = binLevel (k);
    // The level itself, not its bin: a project saved again before the playing has taught
    // anything new keeps exactly the level it was saved with.
    publishedLearnedDb.store (levelDb);
    gainTarget = gainCurrent = gainForLevel (learnedDb);
}

void InputLevelLearner::trackNoiseFloor (float levelDb) noexcept
{
    if (levelDb < digitalSilenceDb)
        return;

    recentPeaksDb[recentPeakIndex] = levelDb;
    recentPeakIndex = (recentPeakIndex + 1) % numRecentPeaks;
    const float recent = std::max (noiseFloorLowestDb, *std::max_element (std::begin (recentPeaksDb), std::end (recentPeaksDb)));
    if (recent < noiseFloorDb)
        noiseFloorDb = recent;
    else
        noiseFloorDb += (recent - noiseFloorDb) * noiseFloorRise;
}

void InputLevelLearner::push (float peak) noexcept
{
    const float level = 20.0f * std::log10 (std::max (1e-12f, peak));
    // Judged against the floor before this peak moves it, so a note's first window
    // stands against what came before it.
    const bool rigNoise = level < noiseCeilingDb && level < noiseFloorDb + noiseMarginDb;
    trackNoiseFloor (level);

    // Near-silence, the rig's noise and the gaps between notes neither count nor age the
    // histogram.
    if (level < -70.0f || rigNoise || (totalWeight > 20.0f && level < learnedDb - 36.0f))
        return;

    for (float& w : bins)
        w *= decay;
    totalWeight *= decay;

    bins[bin (level)] += 1.0f;
    totalWeight += 1.0f;

    if (totalWeight < 20.0f)
        return;

    // Level that the loudest 7 % of the weight reaches.
    const float threshold = 0.07f * totalWeight;
    float estimate = -96.0f;
    float sum = 0.0f;
    for (int k = numBins - 1; k >= 0; --k)
    {
        sum += bins[k];
        if (sum >= threshold)
        {
            estimate = binLevel (k);
            break;
        }
    }

    // An estimate in the bin already learned teaches nothing new: a restored level stays
    // published as it was restored.
    if (estimate != learnedDb)
        publishedLearnedDb.store (estimate);
    learnedDb = estimate;
    gainTarget = gainForLevel (estimate);
}

void InputLevelLearner::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    designHighPass (detector, sampleRate, 60.0, 0.7071);
    windowSamples = static_cast<int> (std::max (1L, std::lround (0.005 * sampleRate)));
    decay = dsp::decayCoef (3000.0);
    gainCoef = dsp::smoothingCoef (0.4 * sampleRate);
    clear();

    if (! takePendingLevel())
        gainTarget = gainCurrent = gainForLevel (learnedDb);
}

bool InputLevelLearner::takePendingLevel() noexcept
{
    // The level is published before the mailbox empties, so that a save made meanwhile
    // finds it in one place or the other. A level restored meanwhile stays for the next call.
    float pending = pendingLearnedDb.load();
    const bool taken = pending < 100.0f;
    if (taken)
        setLevel (pending);
    pendingLearnedDb.compare_exchange_strong (pending, 1000.0f);
    return taken;
}

void InputLevelLearner::clear() noexcept
{
    detector.clear();
    windowCount = 0;
    windowPeak = 0.0f;
}

void InputLevelLearner::process (float* samples, int numSamples) noexcept
{
    takePendingLevel();

    for (int i = 0; i < numSamples; ++i)
    {
        const float x = samples[i];
        const float y = std::fabs (detector.process (x));
        if (y > windowPeak)
            windowPeak = y;

        if (++windowCount >= windowSamples)
        {
            push (windowPeak);
            windowCount = 0;
            windowPeak = 0.0f;
        }

        gainCurrent += (gainTarget - gainCurrent) * gainCoef;
        samples[i] = gainCurrent * x;
    }
}
