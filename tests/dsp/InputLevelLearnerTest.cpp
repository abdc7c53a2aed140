#include "dsp/InputLevelLearner.h"
#include "RigNoise.h"
#include "SignalHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

using namespace dsptest;

namespace
{
std::unique_ptr<InputLevelLearner> preparedLearner (double rate = 48000.0)
{
    auto learner = std::make_unique<InputLevelLearner>();
    learner->prepare (rate);
    return learner;
}

float peakAt (double db) { return static_cast<float> (dbToGain (db)); }

double gainDb (float g) { return gainToDb (static_cast<double> (g)); }

void pushMany (InputLevelLearner& learner, float peak, int count)
{
    for (int i = 0; i < count; ++i)
        learner.push (peak);
}

void feed (InputLevelLearner& learner, std::vector<float> x)
{
    learner.process (x.data(), static_cast<int> (x.size()));
}

constexpr double rate = 48000.0;
constexpr int second = 48000;

// Plucked notes: an attack, then a decay of 30 dB per second for a quarter of a second
// each, peaking near peakDb.
std::vector<float> plucks (double seconds, double peakDb)
{
    const int n = static_cast<int> (seconds * rate);
    const int noteLength = static_cast<int> (0.25 * rate);
    const double notes[] = { 110.0, 146.83, 196.0, 246.94 };
    std::vector<float> out (static_cast<size_t> (n));
    for (int i = 0; i < n; ++i)
    {
        const double t = (i % noteLength) / rate;
        const double f = notes[(i / noteLength) % 4];
        const double env = dbToGain (peakDb - 30.0 * t) * std::min (1.0, t * 2000.0);
        out[static_cast<size_t> (i)] = static_cast<float> (env * (0.8 * std::sin (2.0 * pi * f * t) + 0.2 * std::sin (6.0 * pi * f * t)));
    }
    return out;
}
} // namespace

TEST (InputLevelLearner, BinsAndGainLaw)
{
    struct BinCase
    {
        float levelDb;
        int bin;
        float centre;
    };
    const BinCase bins[] = { { -120.0f, 0, -95.75f }, { -96.0f, 0, -95.75f }, { -95.6f, 0, -95.75f }, { -95.5f, 1, -95.25f }, { -6.0206f, 179, -6.25f }, { -14.0f, 164, -13.75f }, { -20.0f, 152, -19.75f }, { 3.4f, 198, 3.25f }, { 4.0f, 199, 3.75f }, { 40.0f, 199, 3.75f } };
    for (const auto& c : bins)
    {
        EXPECT_EQ (InputLevelLearner::bin (c.levelDb), c.bin) << c.levelDb;
        EXPECT_EQ (InputLevelLearner::binLevel (c.bin), c.centre) << c.bin;
    }

    struct GainCase
    {
        float levelDb;
        double gainDb;
    };
    // Brings the level to −12 dBFS, limited to −18…+30 dB.
    const GainCase gains[] = { { -14.0f, 2.0 }, { -12.0f, 0.0 }, { -6.25f, -5.75 }, { 3.75f, -15.75 }, { 6.0f, -18.0 }, { 20.0f, -18.0 }, { -41.0f, 29.0 }, { -42.0f, 30.0 }, { -60.0f, 30.0 }, { -19.75f, 7.75 } };
    for (const auto& c : gains)
        EXPECT_NEAR (gainDb (InputLevelLearner::gainForLevel (c.levelDb)), c.gainDb, 1e-5) << c.levelDb;
}

TEST (InputLevelLearner, PreparationDerivesTheWindowAndSnapsTheGain)
{
    struct Case
    {
        double rate;
        int windowSamples;
    };
    const Case cases[] = { { 48000.0, 240 }, { 44100.0, 221 }, { 96000.0, 480 }, { 22050.0, 110 }, { 100.0, 1 }, { 1.0, 1 } };
    for (const auto& c : cases)
    {
        auto learner = preparedLearner (c.rate);
        EXPECT_EQ (learner->windowSamples, c.windowSamples) << c.rate;
        EXPECT_EQ (learner->sampleRate, c.rate);
        // A new instance starts at the gain for −14 dB, +2 dB, without a glide.
        EXPECT_NEAR (gainDb (learner->gainCurrent), 2.0, 1e-5);
        EXPECT_EQ (learner->gainCurrent, learner->gainTarget);
    }
    auto learner = preparedLearner();
    EXPECT_EQ (learner->decay, static_cast<float> (std::exp (-1.0 / 3000.0)));
    EXPECT_NEAR (analyticMagnitude (learner->detector, 60.0, 48000.0), std::sqrt (0.5), 2e-5);

    // Preparing again keeps what was learned and snaps the gain to it.
    pushMany (*learner, peakAt (-3.0), 40);
    ASSERT_EQ (learner->learnedDb, -2.75f);
    ASSERT_NE (learner->gainCurrent, learner->gainTarget);
    learner->windowCount = 17;
    learner->prepare (44100.0);
    EXPECT_EQ (learner->learnedDb, -2.75f);
    EXPECT_EQ (learner->gainCurrent, InputLevelLearner::gainForLevel (-2.75f));
    EXPECT_EQ (learner->gainTarget, learner->gainCurrent);
    EXPECT_EQ (learner->windowCount, 0);
    EXPECT_EQ (learner->windowPeak, 0.0f);
}

TEST (InputLevelLearner, OneWindowPeakPerWindow)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        auto learner = preparedLearner (rate);
        learner->decay = 1.0f; // each accepted peak then adds exactly 1
        const int windows = 37;
        auto x = sine (1000.0, rate, windows * learner->windowSamples - 1, 0.5);
        learner->process (x.data(), static_cast<int> (x.size()));
        EXPECT_EQ (learner->totalWeight, static_cast<float> (windows - 1)) << rate;
        EXPECT_EQ (learner->windowCount, learner->windowSamples - 1);
        float one = 0.0f;
        learner->process (&one, 1);
        EXPECT_EQ (learner->totalWeight, static_cast<float> (windows)) << rate;
        EXPECT_EQ (learner->windowCount, 0);
    }
}

TEST (InputLevelLearner, HalfScaleSineLearnsMinusSixPointTwoFive)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        auto learner = preparedLearner (rate);
        auto x = sine (1000.0, rate, static_cast<int> (rate * 2), 0.5);
        const auto input = x;
        learner->process (x.data(), static_cast<int> (x.size()));
        EXPECT_EQ (learner->learnedDb, -6.25f);
        EXPECT_EQ (learner->publishedLearnedDb.load(), -6.25f);
        EXPECT_NEAR (gainDb (learner->gainTarget), -5.75, 1e-5);
        // The output is the input times the gain as it glides from +2 dB toward −5.75 dB.
        const size_t last = x.size() - 1;
        EXPECT_FLOAT_EQ (x[last], input[last] * learner->gainCurrent);
        EXPECT_LT (gainDb (learner->gainCurrent), 2.0);
        EXPECT_GT (gainDb (learner->gainCurrent), -5.75);
    }
}

TEST (InputLevelLearner, LoudAndQuietExtremes)
{
    struct Case
    {
        double peakDb;
        float learnedDb;
        double gainDb;
    };
    // Steady peaks learn down to the noise ceiling; below it see QuietPlayingStandsOutOfTheRigNoise.
    const Case cases[] = { { 4.0, 3.75f, -15.75 }, { 12.0, 3.75f, -15.75 }, { -42.0, -41.75f, 29.75 }, { -49.0, -48.75f, 30.0 } };
    for (const auto& c : cases)
    {
        auto learner = preparedLearner();
        pushMany (*learner, peakAt (c.peakDb), 100);
        EXPECT_EQ (learner->learnedDb, c.learnedDb) << c.peakDb;
        EXPECT_NEAR (gainDb (learner->gainTarget), c.gainDb, 1e-5) << c.peakDb;
    }
}

TEST (InputLevelLearner, TwentyAcceptedPeaksGiveNoEstimateTheTwentyFirstDoes)
{
    auto learner = preparedLearner();
    const float gainBefore = learner->gainTarget;
    pushMany (*learner, 0.5f, 20);
    EXPECT_LT (learner->totalWeight, 20.0f);
    EXPECT_EQ (learner->learnedDb, -14.0f);
    EXPECT_EQ (learner->publishedLearnedDb.load(), -14.0f);
    EXPECT_EQ (learner->gainTarget, gainBefore);
    learner->push (0.5f);
    EXPECT_EQ (learner->learnedDb, -6.25f);
    EXPECT_EQ (learner->publishedLearnedDb.load(), -6.25f);
    EXPECT_NEAR (gainDb (learner->gainTarget), -5.75, 1e-5);
    // The gain itself is left to the smoothing.
    EXPECT_EQ (learner->gainCurrent, gainBefore);
}

TEST (InputLevelLearner, QuietPeaksAreIgnored)
{
    struct Case
    {
        const char* name;
        float restoreDb; // 1000: empty histogram
        float learnedDb;
        float noiseFloorDb; // 0: not known yet, as on a new instance
        double peakDb;
        bool counted;
    };
    const Case cases[] = {
        { "silence", 1000.0f, -14.0f, -80.0f, -240.0, false },
        { "below -70 on an empty start", 1000.0f, -14.0f, -80.0f, -70.5, false },
        { "just above -70 on an empty start", 1000.0f, -14.0f, -80.0f, -69.5, true },
        { "below learned - 36 with weight", -10.0f, -10.0f, -80.0f, -46.5, false },
        { "above learned - 36 with weight", -10.0f, -10.0f, -80.0f, -45.5, true },
        { "below -70 with weight", -60.0f, -60.0f, -80.0f, -70.5, false },
        { "quiet, within 10 dB of the floor", 1000.0f, -14.0f, -65.0f, -55.5, false },
        { "quiet, more than 10 dB above the floor", 1000.0f, -14.0f, -65.0f, -54.5, true },
        { "quiet, floor not known yet", 1000.0f, -14.0f, 0.0f, -55.0, false },
        { "above the noise ceiling, at the floor", 1000.0f, -14.0f, -49.5f, -49.5, true },
        { "above the noise ceiling, floor not known yet", 1000.0f, -14.0f, 0.0f, -49.5, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto learner = preparedLearner();
        if (c.restoreDb < 100.0f)
            learner->setLevel (c.restoreDb);
        learner->learnedDb = c.learnedDb;
        learner->noiseFloorDb = c.noiseFloorDb;
        const float weightBefore = learner->totalWeight;
        float binsBefore[InputLevelLearner::numBins];
        std::copy (std::begin (learner->bins), std::end (learner->bins), binsBefore);

        learner->push (c.peakDb < -200.0 ? 0.0f : peakAt (c.peakDb));
        EXPECT_EQ (learner->totalWeight != weightBefore, c.counted);
        if (! c.counted)
        {
            EXPECT_TRUE (std::equal (std::begin (binsBefore), std::end (binsBefore), std::begin (learner->bins)));
            EXPECT_EQ (learner->learnedDb, c.learnedDb);
        }
    }
    // With little weight the −36 dB rule does not apply yet.
    auto learner = preparedLearner();
    learner->learnedDb = -10.0f;
    learner->noiseFloorDb = -80.0f;
    learner->push (peakAt (-60.0));
    EXPECT_EQ (learner->totalWeight, 1.0f);
}

TEST (InputLevelLearner, RestoredLevelAppliesAtOnce)
{
    auto learner = preparedLearner();
    pushMany (*learner, peakAt (-3.0), 200);
    learner->setLevel (-20.0f);
    EXPECT_EQ (learner->learnedDb, -19.75f);
    EXPECT_EQ (learner->publishedLearnedDb.load(), -20.0f) << "published as restored, learned at its bin";
    EXPECT_NEAR (gainDb (learner->gainTarget), 7.75, 1e-5);
    EXPECT_EQ (learner->gainCurrent, learner->gainTarget);
    EXPECT_EQ (learner->totalWeight, 40.0f);
    EXPECT_EQ (learner->bins[152], 40.0f);

    // Louder playing overrides it after 4 window peaks, softer playing only after 490.
    auto louder = preparedLearner();
    louder->setLevel (-20.0f);
    pushMany (*louder, peakAt (-6.1), 3);
    EXPECT_EQ (louder->learnedDb, -19.75f);
    louder->push (peakAt (-6.1));
    EXPECT_EQ (louder->learnedDb, -6.25f);

    auto softer = preparedLearner();
    softer->setLevel (-20.0f);
    pushMany (*softer, peakAt (-30.1), 489);
    EXPECT_EQ (softer->learnedDb, -19.75f);
    softer->push (peakAt (-30.1));
    EXPECT_EQ (softer->learnedDb, -30.25f);
}

// A restored level is saved again exactly as restored until the playing moves the
// estimate out of the restored level's bin; from then on the estimate is published.
TEST (InputLevelLearner, ARestoredLevelStaysPublishedUntilThePlayingTeachesANewOne)
{
    struct Step
    {
        double peakDb;
        int windows;
        float published;
    };
    struct Case
    {
        const char* name;
        float restoredDb;
        Step steps[3];
    };
    // Peaks at −13.6 dB keep the estimate in −14's bin (−14…−13.5); peaks at −6.1 dB move
    // it to −6.25 after 4 windows; then 3000 windows at −13.6 dB bring it back to the bin.
    const Case cases[] = {
        { "playing in the restored bin", -14.0f, { { -13.6, 600, -14.0f }, { -13.6, 600, -14.0f }, { -13.6, 1, -14.0f } } },
        { "louder playing, then back in the bin", -14.0f, { { -6.1, 3, -14.0f }, { -6.1, 1, -6.25f }, { -13.6, 3000, -13.75f } } },
        { "a level off its bin's centre (−20.25)", -20.4f, { { -20.1, 100, -20.4f }, { -6.1, 12, -6.25f }, { -6.1, 1, -6.25f } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto learner = preparedLearner();
        learner->setLevel (c.restoredDb);
        EXPECT_EQ (learner->publishedLearnedDb.load(), c.restoredDb);
        for (const auto& step : c.steps)
        {
            pushMany (*learner, peakAt (step.peakDb), step.windows);
            EXPECT_EQ (learner->publishedLearnedDb.load(), step.published) << step.peakDb << " dB";
        }
    }
}

TEST (InputLevelLearner, MailboxIsTakenOverByTheNextBlockOrPreparation)
{
    struct Case
    {
        float pending;
        bool taken;
        float learnedDb;
    };
    const Case cases[] = { { 1000.0f, false, 0 }, { 100.0f, false, 0 }, { 150.0f, false, 0 }, { -20.0f, true, -19.75f }, { 99.0f, true, 3.75f }, { -200.0f, true, -95.75f } };
    for (bool viaPrepare : { false, true })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << (viaPrepare ? "prepare " : "process ") << c.pending);
            auto learner = preparedLearner();
            pushMany (*learner, peakAt (-3.0), 100);
            ASSERT_EQ (learner->learnedDb, -2.75f);
            const float gainBefore = learner->gainCurrent;
            const float weightBefore = learner->totalWeight;

            learner->pendingLearnedDb.exchange (c.pending);
            std::vector<float> block (64, 0.1f);
            if (viaPrepare)
                learner->prepare (48000.0);
            else
                learner->process (block.data(), static_cast<int> (block.size()));

            EXPECT_EQ (learner->pendingLearnedDb.load(), 1000.0f);
            if (c.taken)
            {
                const float gain = InputLevelLearner::gainForLevel (c.learnedDb);
                EXPECT_EQ (learner->learnedDb, c.learnedDb);
                EXPECT_EQ (learner->publishedLearnedDb.load(), c.pending);
                EXPECT_EQ (learner->totalWeight, 40.0f);
                EXPECT_EQ (learner->gainCurrent, gain);
                if (! viaPrepare)
                {
                    EXPECT_EQ (block[0], gain * 0.1f) << "the restored gain applies from the block's first sample";
                }
            }
            else
            {
                EXPECT_EQ (learner->learnedDb, -2.75f);
                EXPECT_EQ (learner->totalWeight, weightBefore);
                if (viaPrepare)
                {
                    EXPECT_EQ (learner->gainCurrent, InputLevelLearner::gainForLevel (-2.75f));
                }
                else
                {
                    EXPECT_LT (learner->gainCurrent, gainBefore); // still gliding, nothing snapped
                }
            }
        }
}

// The state saver reads the mailbox, then the published level. A save made while the audio
// thread takes a restored level over must find that level in one place or the other. Each
// round the saver looks a little later (0 to 255 spins), so the rounds sweep the takeover.
// The waits for the other thread yield, so that the loop keeps moving on a busy machine.
TEST (InputLevelLearner, ASaveDuringTheTakeoverFindsTheRestoredLevel)
{
    auto learner = preparedLearner();
    constexpr int rounds = 100000;
    std::atomic<int> started { 0 }, finished { 0 };
    std::thread audio ([&]
                       {
                           for (int r = 1; r <= rounds; ++r)
                           {
                               while (started.load() != r)
                                   std::this_thread::yield();
                               learner->takePendingLevel();
                               finished.store (r);
                           } });

    int missed = 0;
    for (int r = 1; r <= rounds; ++r)
    {
        const float restored = r % 2 == 0 ? -20.0f : -30.0f;
        learner->pendingLearnedDb.store (restored);
        started.store (r);
        for (volatile int spin = r % 256; spin > 0; spin = spin - 1)
        {
        }
        const float pending = learner->pendingLearnedDb.load();
        const float saved = pending < 100.0f ? pending : learner->publishedLearnedDb.load();
        missed += saved != restored ? 1 : 0;
        while (finished.load() != r)
            std::this_thread::yield();
    }
    audio.join();
    EXPECT_EQ (missed, 0);
}

// Restores that follow each other while the audio thread takes them over: a level restored
// after the takeover loaded the one before must stay in the mailbox for the next call, not
// be emptied with it. The state thread writes the next level as soon as the previous one is
// published, which is while the takeover may still be emptying the mailbox. Whenever the
// mailbox is empty, the last level written must be the published one (the learner
// publishes before it empties). Consecutive levels differ, so no level is mistaken for the
// one before it. Both threads spin a while before they yield: the audio thread stays busy
// in the takeover, and the state thread catches the moment of publishing; the yields keep
// the test short on a single core.
TEST (InputLevelLearner, ARestoreDuringTheTakeoverIsKeptForTheNextOne)
{
    auto learner = preparedLearner();
    constexpr int rounds = 10000;
    constexpr long maxWaits = 100000000; // far beyond what any round takes; a hang fails
    std::atomic<bool> stop { false };
    std::thread audio ([&]
                       {
                           for (unsigned idle = 0; ! stop.load();)
                               if (! learner->takePendingLevel() && ++idle % 1024 == 0)
                                   std::this_thread::yield(); });

    int lost = 0, stuck = 0;
    for (int r = 1; r <= rounds; ++r)
    {
        const float restored = -static_cast<float> (r % 8192) / 128.0f;
        learner->pendingLearnedDb.exchange (restored);
        long waits = 0;
        for (; waits < maxWaits; ++waits)
        {
            if (learner->pendingLearnedDb.load() >= 100.0f)
            {
                lost += learner->publishedLearnedDb.load() != restored ? 1 : 0;
                break;
            }
            if (learner->publishedLearnedDb.load() == restored)
                break;
            if (waits % 1024 == 1023)
                std::this_thread::yield();
        }
        stuck += waits == maxWaits ? 1 : 0;
    }
    stop.store (true);
    audio.join();
    EXPECT_EQ (lost, 0);
    EXPECT_EQ (stuck, 0);
}

TEST (InputLevelLearner, GainGlidesWithFourHundredMilliseconds)
{
    auto learner = preparedLearner();
    pushMany (*learner, peakAt (-2.2), 100); // learns −2.25 dB: target −9.75 dB
    const float start = learner->gainCurrent;
    const float target = learner->gainTarget;
    ASSERT_NE (start, target);
    // Silence is ignored by the histogram, so only the glide moves.
    std::vector<float> silence (19200, 0.0f);
    learner->process (silence.data(), static_cast<int> (silence.size()));
    EXPECT_NEAR ((learner->gainCurrent - target) / (start - target), std::exp (-1.0), 1e-4);
    EXPECT_EQ (learner->learnedDb, -2.25f);
}

TEST (InputLevelLearner, ClearKeepsWhatWasLearned)
{
    auto learner = preparedLearner();
    auto x = sine (300.0, 48000.0, 24000, 0.25);
    learner->process (x.data(), 24000 - 100);
    const float learned = learner->learnedDb;
    const float weight = learner->totalWeight;
    const float gain = learner->gainCurrent;
    ASSERT_NE (learner->windowCount, 0);
    learner->clear();
    EXPECT_EQ (learner->windowCount, 0);
    EXPECT_EQ (learner->windowPeak, 0.0f);
    EXPECT_EQ (learner->detector.z1, 0.0);
    EXPECT_EQ (learner->detector.z2, 0.0);
    EXPECT_EQ (learner->learnedDb, learned);
    EXPECT_EQ (learner->totalWeight, weight);
    EXPECT_EQ (learner->gainCurrent, gain);
}

TEST (InputLevelLearner, ChunkedProcessingEqualsOneShot)
{
    // A swell from quiet to loud so the target moves while the blocks run.
    const int n = 48000 * 3;
    std::vector<float> input (static_cast<size_t> (n));
    Noise noise;
    for (int i = 0; i < n; ++i)
        input[static_cast<size_t> (i)] = noise.next() * static_cast<float> (dbToGain (-50.0 + 45.0 * i / n));

    auto whole = preparedLearner();
    auto reference = input;
    whole->process (reference.data(), n);
    for (int chunk : { 1, 17, 240, 512, 2048 })
    {
        SCOPED_TRACE (chunk);
        auto learner = preparedLearner();
        auto x = input;
        for (int start = 0; start < n; start += chunk)
            learner->process (x.data() + start, std::min (chunk, n - start));
        EXPECT_EQ (x, reference);
        EXPECT_EQ (learner->learnedDb, whole->learnedDb);
        EXPECT_EQ (learner->gainCurrent, whole->gainCurrent);
    }
}

TEST (InputLevelLearner, DetectorIgnoresRumble)
{
    // 20 Hz at full scale is mostly removed by the 60 Hz high-pass before the peaks are taken.
    auto learner = preparedLearner();
    auto x = sine (20.0, 48000.0, 48000 * 3, 1.0);
    learner->process (x.data(), static_cast<int> (x.size()));
    EXPECT_LT (learner->learnedDb, -15.0f);
    EXPECT_GT (learner->learnedDb, -25.0f);
}

TEST (InputLevelLearner, PercentileAndStartRulesAtTheirBoundaries)
{
    // Without forgetting, weights are whole numbers and the boundaries are exact.
    auto learner = preparedLearner();
    learner->decay = 1.0f;
    pushMany (*learner, peakAt (-30.0), 19);
    EXPECT_EQ (learner->learnedDb, -14.0f) << "19 of weight: no estimate yet";
    learner->push (peakAt (-30.0));
    EXPECT_EQ (learner->learnedDb, -29.75f) << "20 of weight: estimates start";

    // 100 peaks, 7 of them loud: the loud bin holds exactly 7 % and gives the estimate.
    pushMany (*learner, peakAt (-30.0), 73);
    pushMany (*learner, peakAt (-10.0), 6);
    EXPECT_EQ (learner->learnedDb, -29.75f);
    learner->push (peakAt (-10.0));
    ASSERT_EQ (learner->totalWeight, 100.0f);
    EXPECT_EQ (learner->learnedDb, -9.75f);
}

TEST (InputLevelLearner, RigNoiseIsNotLearned)
{
    using namespace rignoise;
    // A minute of what an idle rig delivers, into a new instance.
    const int minute = 60 * second;
    const auto brokenBySilence = []
    {
        std::vector<float> x;
        for (unsigned i = 0; i < 20; ++i)
            x = then (then (x, hiss (2 * second, -80.0, 40u + i)), std::vector<float> (second));
        return x;
    };
    // The guitar's volume turned up over half a second: the hiss rises from −100 to −75 dBFS.
    const auto turnedUp = []
    {
        auto x = hiss (minute, 0.0, 3u);
        for (int i = 0; i < minute; ++i)
            x[size_t (i)] *= float (dbToGain (-100.0 + 25.0 * std::clamp ((i - 5 * second) / (0.5 * second), 0.0, 1.0)));
        return x;
    };

    struct Case
    {
        const char* name;
        std::function<std::vector<float>()> make;
    };
    const Case cases[] = {
        { "hiss at -80 dBFS RMS", []
          { return hiss (minute, -80.0, 1u); } },
        { "50 Hz buzz at -70 dBFS RMS", []
          { return buzz (minute, rate, 50.0, -70.0, false); } },
        { "spiky 50 Hz buzz at -70 dBFS RMS", []
          { return buzz (minute, rate, 50.0, -70.0, true); } },
        { "60 Hz buzz at -70 dBFS RMS", []
          { return buzz (minute, rate, 60.0, -70.0, false); } },
        { "spiky 60 Hz buzz at -70 dBFS RMS", []
          { return buzz (minute, rate, 60.0, -70.0, true); } },
        { "spiky 60 Hz buzz at -65 dBFS RMS over hiss", []
          { return mix (buzz (minute, rate, 60.0, -65.0, true), hiss (minute, -80.0, 2u)); } },
        { "hiss broken by digital silence", brokenBySilence },
        { "hiss turned up from -100 to -75 dBFS RMS", turnedUp },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto noise = c.make();
        const auto afterNoise = [&noise]
        {
            auto learner = preparedLearner();
            feed (*learner, noise);
            return learner;
        };
        auto learner = afterNoise();
        EXPECT_EQ (learner->totalWeight, 0.0f) << "no window peak was taken for playing";
        EXPECT_EQ (learner->learnedDb, -14.0f);
        EXPECT_EQ (learner->publishedLearnedDb.load(), -14.0f);
        EXPECT_EQ (learner->gainTarget, InputLevelLearner::gainForLevel (-14.0f));
        EXPECT_EQ (learner->gainCurrent, learner->gainTarget);

        // Playing over the noise learns the same after it as on a new instance.
        for (double peakDb : { -12.0, -45.0 })
        {
            const auto playing = mix (plucks (10.0, peakDb), noise);
            auto fresh = preparedLearner();
            feed (*fresh, playing);
            auto after = afterNoise();
            feed (*after, playing);
            EXPECT_NEAR (after->learnedDb, fresh->learnedDb, 1.0) << peakDb;
        }
    }
}

TEST (InputLevelLearner, NoiseThatStepsUpLetsTooLittleThroughToLearn)
{
    // A pickup switch flipped three times between a quiet and a buzzing pickup: each
    // step up passes a few windows before the floor has climbed, too few for an estimate.
    using namespace rignoise;
    std::vector<float> x;
    for (unsigned i = 0; i < 3; ++i)
        x = then (then (x, hiss (2 * second, -95.0, 10u + i)), mix (buzz (2 * second, rate, 60.0, -72.0, true), hiss (2 * second, -78.0, 20u + i)));
    auto learner = preparedLearner();
    feed (*learner, x);
    EXPECT_LT (learner->totalWeight, 20.0f);
    EXPECT_EQ (learner->learnedDb, -14.0f);
}

TEST (InputLevelLearner, QuietPlayingStandsOutOfTheRigNoise)
{
    // A steady level below the noise ceiling is the rig's, however long it lasts.
    for (double peakDb : { -50.5, -60.0, -69.9 })
    {
        auto learner = preparedLearner();
        pushMany (*learner, peakAt (peakDb), 2000);
        EXPECT_EQ (learner->totalWeight, 0.0f) << peakDb;
        EXPECT_EQ (learner->learnedDb, -14.0f) << peakDb;
    }

    // Notes that rise more than 10 dB out of it are playing, however quiet: here every
    // fifth window, just above near-silence, after four at −85 dB.
    auto learner = preparedLearner();
    for (int note = 0; note < 100; ++note)
    {
        pushMany (*learner, peakAt (-85.0), 4);
        learner->push (peakAt (-69.9));
    }
    EXPECT_EQ (learner->learnedDb, -69.75f);
    EXPECT_NEAR (gainDb (learner->gainTarget), 30.0, 1e-5);
}
