// The Clean channel's stage after the cabinet (presence, exciter, air, compensation)
// against its formula, computed here in double precision: the exciter adds harmonics of
// the 2.5–5.5 kHz band that a filter-by-filter test cannot see.
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace enginetest;

namespace
{

// The exciter of the chain's last stage, written out from its definition.
struct ReferenceExciter
{
    Biquad inHighPass, inLowPass, outHighPass1, outHighPass2;

    explicit ReferenceExciter (double rate)
    {
        designHighPass (inHighPass, rate, 2500.0, 0.7071);
        designLowPass (inLowPass, rate, 5500.0, 0.7071);
        designHighPass (outHighPass1, rate, 5000.0, 0.7071);
        designHighPass (outHighPass2, rate, 5000.0, 0.7071);
    }

    // The band driven by 16 and biased by 0.2 into a rational shaper that reaches ±1 at
    // ±3; shifted so that a silent band gives 0; its products above 5 kHz, a sixteenth.
    double process (float presence)
    {
        const auto shaper = [] (double v)
        { return v * (v * v + 27.0) / (9.0 * v * v + 27.0); };
        const double band = inLowPass.process (inHighPass.process (presence));
        const double v = std::clamp (16.0 * band + 0.2, -3.0, 3.0);
        const double e = shaper (v) - shaper (0.2);
        const double upper = outHighPass2.process (outHighPass1.process (static_cast<float> (e)));
        return upper / 16.0;
    }
};

} // namespace

TEST (CleanExciter, ChannelOutputMatchesTheLastStageComputedFromItsFormula)
{
    const double rate = 48000.0;
    krl::CleanChannel channel;
    channel.prepare (rate, 256);
    // Model and cabinet pass the signal through, so that the stage's input is known:
    // without a model the model stage copies, unreadable cabinet data is a unit impulse.
    channel.modelHost.model.reset();
    channel.loadCabinet (nullptr, 0, rate, 256);
    channel.reset();

    // The stages before the model, as prepared (their own tests cover them).
    auto gate = channel.gate;
    auto compressor = channel.compressor;
    auto preShelf = channel.preShelf;
    auto presence = channel.presencePeak;
    auto air = channel.airShelf;
    auto drive = channel.driveGain;
    auto compensation = channel.compGain;
    ReferenceExciter exciter (rate);

    // A block of silence (the cabinet's transform spreads rounding noise of a block over
    // all of it), a 3 kHz tone that drives the shaper well into its curve, silence again.
    std::vector<float> input (3000, 0.0f);
    for (size_t i = 300; i < 2600; ++i)
        input[i] = static_cast<float> (0.08 * std::sin (2.0 * M_PI * 3000.0 * double (i) / rate));

    std::vector<float> mono = input, left (input.size()), right (input.size());
    for (size_t pos = 0; pos < input.size(); pos += 256)
    {
        const int n = int (std::min (input.size() - pos, size_t (256)));
        channel.process (mono.data() + pos, left.data() + pos, right.data() + pos, n);
    }

    double maxError = 0.0, maxExcited = 0.0, peakPresence = 0.0;
    for (size_t i = 0; i < input.size(); ++i)
    {
        const float x = input[i];
        const float y = preShelf.process (compressor.process (x * gate.step (x)));
        const float p = presence.process ((drive.step() * channel.inputTrim) * y);
        const double excited = exciter.process (p);
        const double expected = double (compensation.step() * channel.outputTrim) * air.process (static_cast<float> (p + excited));
        maxError = std::max (maxError, std::abs (expected - double (mono[i])));
        maxExcited = std::max (maxExcited, std::abs (excited));
        peakPresence = std::max (peakPresence, std::abs (double (p)));
    }

    // The tone is loud enough for the exciter to matter, and the channel agrees with the
    // formula far more closely than the exciter's share.
    EXPECT_GT (peakPresence, 0.1);
    EXPECT_GT (maxExcited, 0.005);
    EXPECT_LT (maxError, 2e-6) << "largest exciter share " << maxExcited;

    // A silent band adds nothing: the shaper's offset cancels its bias exactly (a
    // constant would leave the 5 kHz high-passes as a click).
    for (size_t i = 0; i < 256; ++i)
        ASSERT_LE (std::abs (mono[i]), 1e-9f) << i;
}
