// The drive knob glides with one 30 ms time constant in both real channels, at the model
// input (drive) and at the channel output (its loudness compensation), whatever the rate.
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>
#include <vector>

using namespace enginetest;

namespace
{

constexpr double glideSeconds = 0.03;
constexpr int cleanIndex = 0, heavyIndex = 1;

// Records what the channel hands on: the Clean channel's dry output (its reverb rings
// for seconds and would hide the glide) and the Heavy channel's output.
template <typename Base>
class DryRecording : public Base
{
public:
    std::vector<float> dry;

    void process (float* mono, float* outLeft, float* outRight, int numSamples) override
    {
        Base::process (mono, outLeft, outRight, numSamples);
        const float* heard = std::is_same_v<Base, krl::CleanChannel> ? mono : outLeft;
        dry.insert (dry.end(), heard, heard + numSamples);
    }
};

struct GlideEngine
{
    AmpEngine engine;
    DryRecording<krl::CleanChannel> clean;
    DryRecording<krl::HeavyChannel> heavy;

    GlideEngine()
    {
        engine.slots[cleanIndex].channel = &clean;
        engine.slots[heavyIndex].channel = &heavy;
    }

    krl::AmpChannel& channel (int index) { return index == cleanIndex ? static_cast<krl::AmpChannel&> (clean) : heavy; }
    const std::vector<float>& dry (int index) const { return index == cleanIndex ? clean.dry : heavy.dry; }

    // Runs `input` from `from` in blocks of 256 at one drive.
    void run (const std::vector<float>& input, size_t from, size_t count, int channelIndex, float drive)
    {
        std::vector<float> left (256), right (256);
        for (size_t pos = from; pos < from + count;)
        {
            const int n = static_cast<int> (std::min<size_t> (256, from + count - pos));
            engine.process (input.data() + pos, left.data(), right.data(), n, channelIndex, -20.0f, drive, 0.0f);
            pos += size_t (n);
        }
    }
};

// A steady tone with a period of exactly 100 samples, peaking at −12 dBFS.
std::vector<float> steadyTone (size_t length)
{
    std::vector<float> x (length);
    for (size_t i = 0; i < length; ++i)
        x[i] = static_cast<float> (0.25 * std::sin (6.283185307179586 * double (i % 100) / 100.0));
    return x;
}

// Time constant (s) of a one-pole glide from `start` to `target` that has come to `now`
// after `samples` samples.
double glideTime (float start, float now, float target, int samples, double rate)
{
    return -samples / (rate * std::log ((double (now) - target) / (double (start) - target)));
}

} // namespace

// Both smoothers of each channel, stepped by the channel itself inside the engine: after
// a drive step they have gone the share of the way a 30 ms one-pole goes.
TEST (DriveGlide, DriveAndCompensationGlideWithThirtyMilliseconds)
{
    const struct
    {
        const char* what;
        int channel;
        double rate;
        float from, to;
    } cases[] = {
        { "Clean, drive up, 48 kHz", cleanIndex, 48000.0, 0.0f, 1.0f },
        { "Clean, drive down, 44.1 kHz", cleanIndex, 44100.0, 0.5f, -1.0f },
        { "Clean, drive up from below, 96 kHz", cleanIndex, 96000.0, -0.6f, 0.3f },
        { "Heavy, drive up, 48 kHz", heavyIndex, 48000.0, 0.0f, 1.0f },
        { "Heavy, drive down, 44.1 kHz", heavyIndex, 44100.0, 0.5f, -1.0f },
        { "Heavy, drive up from below, 96 kHz", heavyIndex, 96000.0, -0.6f, 0.3f },
    };
    for (const auto& c : cases)
    {
        GlideEngine g;
        g.engine.prepare (c.rate, 256);
        const auto tone = steadyTone (size_t (c.rate));
        g.run (tone, 0, 256, c.channel, c.from); // the first block starts at its targets
        const auto& channel = g.channel (c.channel);
        const float driveStart = channel.driveGain.current, compStart = channel.compGain.current;

        const int oneTimeConstant = static_cast<int> (glideSeconds * c.rate);
        g.run (tone, 256, size_t (oneTimeConstant), c.channel, c.to);

        ASSERT_GT (std::abs (channel.driveGain.target - driveStart), 0.1f) << c.what;
        EXPECT_NEAR (glideTime (driveStart, channel.driveGain.current, channel.driveGain.target, oneTimeConstant, c.rate),
                     glideSeconds, 0.0003)
            << c.what << ": drive";
        // The Heavy channel takes nothing back (its compensation stays at unity).
        if (c.channel == heavyIndex)
        {
            EXPECT_EQ (channel.compGain.target, 1.0f) << c.what;
            EXPECT_EQ (channel.compGain.current, 1.0f) << c.what;
            continue;
        }
        ASSERT_GT (std::abs (channel.compGain.target - compStart), 0.05f) << c.what;
        EXPECT_NEAR (glideTime (compStart, channel.compGain.current, channel.compGain.target, oneTimeConstant, c.rate),
                     glideSeconds, 0.0003)
            << c.what << ": compensation";
    }
}

// What is heard: after a drive step on a steady tone, each channel's output closes in on
// its output at the new drive as e^(−t / 30 ms) once the model's and the cabinet's
// memories have passed: the rms of the difference in 25 ms windows from 150 to 250 ms
// (later, the smoothers' last float steps leave a constant remainder).
TEST (DriveGlide, TheOutputSettlesWithThirtyMilliseconds)
{
    const double rate = 48000.0;
    const size_t warm = size_t (rate), after = size_t (0.25 * rate), window = size_t (0.025 * rate);
    const auto tone = steadyTone (warm + after);
    for (int index : { cleanIndex, heavyIndex })
    {
        for (float step : { 1.0f, -1.0f })
        {
            GlideEngine stepped, settled;
            stepped.engine.prepare (rate, 256);
            settled.engine.prepare (rate, 256);
            stepped.run (tone, 0, warm, index, 0.0f);
            stepped.run (tone, warm, after, index, step);
            settled.run (tone, 0, warm + after, index, step);

            const auto& a = stepped.dry (index);
            const auto& b = settled.dry (index);
            ASSERT_EQ (a.size(), warm + after);
            std::vector<double> t, logRms;
            for (size_t begin = warm + size_t (0.15 * rate); begin + window <= warm + size_t (0.25 * rate); begin += window)
            {
                double sum = 0.0;
                for (size_t i = begin; i < begin + window; ++i)
                    sum += (double (a[i]) - b[i]) * (double (a[i]) - b[i]);
                t.push_back (double (begin - warm) / rate);
                logRms.push_back (0.5 * std::log (sum / double (window)));
            }
            // Least-squares slope of the log rms: −1 / time constant.
            double mt = 0.0, ml = 0.0;
            for (size_t k = 0; k < t.size(); ++k)
                mt += t[k] / double (t.size()), ml += logRms[k] / double (t.size());
            double stt = 0.0, stl = 0.0;
            for (size_t k = 0; k < t.size(); ++k)
                stt += (t[k] - mt) * (t[k] - mt), stl += (t[k] - mt) * (logRms[k] - ml);
            const double timeConstant = -stt / stl;
            EXPECT_NEAR (timeConstant, glideSeconds, 0.0015)
                << (index == cleanIndex ? "Clean" : "Heavy") << ", drive 0 to " << step;
        }
    }
}
