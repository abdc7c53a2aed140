// The committed amp models: exact document shape, loading through the nam library, and
// the sound properties each channel relies on (level, gain structure, no DC at rest).

#include <nam/nam.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace
{
// One committed model: its file name, its exact length in bytes, and whether it is the high-gain
// channel, which picks the test name and the level limits.
struct ModelFile
{
    const char* fileName;
    size_t bytes;
    bool highGain;
};


void PrintTo (const ModelFile& model, std::ostream* os)
{
    *os << model.fileName;
}

const ModelFile kModels[] = {
    { "6505_red_mxr.nam", 407423, true },
    { "jcm2000_clean.nam", 408345, false },
};

// Returns an empty string when the file cannot be opened; SetUp turns that into a failure.
std::string readText (const std::string& fileName)
{
    std::ifstream in (std::string (KRAKEL_MODELS_DIR) + "/" + fileName, std::ios::binary);
    return std::string ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
}

// Compared as plain json, whose objects are key-sorted maps, so only contents count and not key
// order; the second layer array takes the first one's 16 channels as its input.
nlohmann::json expectedConfig()
{
    const auto dilations = nlohmann::json::array ({ 1, 2, 4, 8, 16, 32, 64, 128, 256, 512 });
    nlohmann::json first = { { "input_size", 1 }, { "condition_size", 1 }, { "head_size", 8 }, { "channels", 16 }, { "kernel_size", 3 }, { "dilations", dilations }, { "activation", "Tanh" }, { "gated", false }, { "head_bias", false } };
    nlohmann::json second = { { "input_size", 16 }, { "condition_size", 1 }, { "head_size", 1 }, { "channels", 8 }, { "kernel_size", 3 }, { "dilations", dilations }, { "activation", "Tanh" }, { "gated", false }, { "head_bias", true } };
    return { { "layers", { first, second } }, { "head", nullptr }, { "head_scale", 0.02 } };
}

// Registers the WaveNet parser only if it is not yet known, so repeated loads in one process do
// not register it twice.
std::unique_ptr<nam::DSP> loadModel (const std::string& text)
{
    auto& registry = nam::ConfigParserRegistry::instance();
    if (! registry.has ("WaveNet"))
        registry.registerParser ("WaveNet", nam::wavenet::parse_config);
    return nam::get_dsp (nlohmann::json::parse (text));
}

// A strummed E major chord from Karplus-Strong strings, peak normalised.
std::vector<float> guitarChord (double peakDb, int length = 48000)
{
    const double freqs[] = { 82.41, 123.47, 164.81, 207.65, 246.94, 329.63 };
    std::vector<double> mix ((size_t)length, 0.0);
    // Fixed seed: every call produces the same chord.
    uint32_t seed = 12345;
    for (int s = 0; s < 6; ++s)
    {
        const int period = (int)std::lround (48000.0 / freqs[s]);
        std::vector<double> loop ((size_t)period);
        for (auto& v : loop)
        {
            // Linear congruential step; the top 24 bits divided by 2^23 lie in [0, 2), so after
            // subtracting 1 each loop starts as noise in [-1, 1).
            seed = seed * 1664525u + 1013904223u;
            v = (double)(seed >> 8) / 8388608.0 - 1.0;
        }
        const int start = s * 480; // 10 ms strum spread
        for (int n = start, i = 0; n < length; ++n, ++i)
        {
            const int k = i % period;
            const double out = loop[(size_t)k];
            // Each sample read is replaced by 0.996 times the mean of itself and its neighbour, so
            // every pass round the loop lowers the level and the top end; the lowest string's loop
            // is round(48000 / 82.41) = 582 samples long.
            loop[(size_t)k] = 0.996 * 0.5 * (out + loop[(size_t)((k + 1) % period)]);
            mix[(size_t)n] += out;
        }
    }
    double peak = 0;
    for (double v : mix)
        peak = std::max (peak, std::abs (v));
    // Scales the largest magnitude to exactly peakDb; for example, -12 dB gives a peak of about
    // 0.251.
    const double gain = std::pow (10.0, peakDb / 20.0) / peak;
    std::vector<float> out (mix.size());
    for (size_t i = 0; i < mix.size(); ++i)
        out[i] = (float)(mix[i] * gain);
    return out;
}

std::vector<float> sine (double amplitudeDb, double frequency, int length = 24000)
{
    std::vector<float> out ((size_t)length);
    const double a = std::pow (10.0, amplitudeDb / 20.0);
    for (int n = 0; n < length; ++n)
        out[(size_t)n] = (float)(a * std::sin (2.0 * M_PI * frequency * n / 48000.0));
    return out;
}

std::vector<float> run (nam::DSP& dsp, std::vector<float> input, int block = 64)
{
    // Reset at 48 kHz before every run, so state left by an earlier run on the same model cannot
    // reach this output.
    dsp.Reset (48000.0, block);
    std::vector<float> output (input.size());
    for (size_t done = 0; done < input.size(); done += (size_t)block)
    {
        // The final block is shortened when the length is not a multiple of the block size.
        const int n = (int)std::min (input.size() - done, (size_t)block);
        float* in = input.data() + done;
        float* out = output.data() + done;
        // process takes arrays of channel pointers; here there is one channel in and one out.
        dsp.process (&in, &out, n);
    }
    return output;
}

double peakDb (const std::vector<float>& v, size_t from = 0)
{
    float peak = 0;
    for (size_t i = from; i < v.size(); ++i)
        peak = std::max (peak, std::abs (v[i]));
    // The floor keeps log10 finite for all-zero input, which reads as -240 dB.
    return 20.0 * std::log10 (std::max (peak, 1e-12f));
}

double rmsDb (const std::vector<float>& v, size_t from = 0)
{
    double sum = 0;
    for (size_t i = from; i < v.size(); ++i)
        sum += (double)v[i] * v[i];
    // Averages over the samples from `from` on; from must be below v.size(), and the floor gives
    // -240 dB for silence.
    return 10.0 * std::log10 (std::max (sum / (double)(v.size() - from), 1e-24));
}

class CommittedModel : public ::testing::TestWithParam<ModelFile>
{
protected:
    void SetUp() override
    {
        text = readText (GetParam().fileName);
        ASSERT_FALSE (text.empty()) << "missing " << GetParam().fileName;
    }

    std::string text;
};

std::string modelName (const ::testing::TestParamInfo<ModelFile>& info)
{
    // Assumes exactly one high-gain and one clean model, or two cases would get the same name.
    return info.param.highGain ? "Heavy" : "Clean";
}
} // namespace

TEST_P (CommittedModel, DocumentHasExactlyTheEmbeddedShape)
{
    // Length is checked separately, so reformatting fails even when the parsed content is
    // unchanged.
    EXPECT_EQ (text.size(), GetParam().bytes);

    // ordered_json keeps the document's key order, so the key list below checks order as well as
    // membership.
    const auto doc = nlohmann::ordered_json::parse (text);
    ASSERT_TRUE (doc.is_object());
    std::vector<std::string> keys;
    for (const auto& item : doc.items())
        keys.push_back (item.key());
    EXPECT_EQ (keys, (std::vector<std::string> { "version", "architecture", "config", "weights" }));
    EXPECT_FALSE (doc.contains ("sample_rate"));
    EXPECT_FALSE (doc.contains ("metadata"));

    EXPECT_EQ (doc.at ("version"), "0.5.0");
    EXPECT_EQ (doc.at ("architecture"), "WaveNet");
    // Dumping and re-parsing as plain json drops key order before the comparison.
    EXPECT_EQ (nlohmann::json::parse (doc.at ("config").dump()), expectedConfig());

    const auto& weights = doc.at ("weights");
    ASSERT_TRUE (weights.is_array());
    ASSERT_EQ (weights.size(), 13802u);
    double largest = 0;
    for (const auto& w : weights)
    {
        ASSERT_TRUE (w.is_number());
        const double v = w.get<double>();
        ASSERT_TRUE (std::isfinite (v));
        largest = std::max (largest, std::abs (v));
    }
    // Fails both on all-zero weights and on any single weight of 100 or more.
    EXPECT_GT (largest, 0.0);
    EXPECT_LT (largest, 100.0);
}

TEST_P (CommittedModel, LoadsAndPlaysAGuitarChordAtAUsableLevel)
{
    auto dsp = loadModel (text);
    ASSERT_NE (dsp, nullptr);

    // The channel's own gain in front of the model at drive 0: none on Heavy, the
    // compressor make-up and input trim (+2 dB each) on Clean.
    const double inputDb = GetParam().highGain ? -12.0 : -8.0;
    const auto out = run (*dsp, guitarChord (inputDb));
    for (float v : out)
        ASSERT_TRUE (std::isfinite (v));

    // Heavy's output level sits 12 dB under its saturation ceiling, so that both
    // channels play equally loud at default knobs and Heavy stays out of the output
    // clipper; Clean peaks a few dB under full scale.
    const double peak = peakDb (out);
    EXPECT_GT (peak, GetParam().highGain ? -20.0 : -14.0);
    EXPECT_LT (peak, GetParam().highGain ? -12.0 : 0.5);
    EXPECT_GT (rmsDb (out), -40.0);
}

TEST_P (CommittedModel, SilenceStaysSilentWithoutOffset)
{
    auto dsp = loadModel (text);
    // 4800 zeros, 100 ms at 48 kHz.
    const auto out = run (*dsp, std::vector<float> (4800, 0.0f));
    for (float v : out)
        ASSERT_LT (std::abs (v), 0.02f); // below -34 dBFS; the channel's own high-pass removes the rest
    // prewarmed: constant from the first sample
    for (float v : out)
        ASSERT_EQ (v, out[0]);
}

TEST_P (CommittedModel, GainStructureMatchesTheChannel)
{
    auto dsp = loadModel (text);
    const size_t settle = 4800;
    // 220 Hz sines 12 dB apart, each half a second in a freshly reset model; the RMS skips the
    // first 4800 samples while the output settles.
    const double quiet = rmsDb (run (*dsp, sine (-36.0, 220.0)), settle);
    const double medium = rmsDb (run (*dsp, sine (-24.0, 220.0)), settle);
    const double loud = rmsDb (run (*dsp, sine (-12.0, 220.0)), settle);

    if (GetParam().highGain)
    {
        // High gain: already saturated at -36 dBFS, 24 dB more input changes little.
        EXPECT_GT (quiet, -32.0);
        // The first 24 dB of extra input raise the output by less than 8 dB.
        EXPECT_LT (loud - quiet, 8.0);
    }
    else
    {
        // Clean: linear at low levels, loud input still far from a square wave.
        EXPECT_NEAR (medium - quiet, 12.0, 1.0);
        // A linear model gives 12 dB more output per 12 dB of input; more than 9 allows soft
        // compression but not flattening into a square wave.
        EXPECT_GT (loud - medium, 9.0);
    }
}

INSTANTIATE_TEST_SUITE_P (Models, CommittedModel, ::testing::ValuesIn (kModels), modelName);
