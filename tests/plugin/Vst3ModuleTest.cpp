// Krakel.vst3 as a DAW meets it: loaded from the build tree through the VST3 interfaces.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>

#include <nlohmann/json.hpp>

#include "ParameterIds.h"
#include "Vst3Host.h"
#include "Wav.h"

using namespace krakelhost;
namespace SpeakerArr = Steinberg::Vst::SpeakerArr;

namespace
{
std::string bundlePath()
{
    // …/Krakel.vst3/Contents/x86_64-linux/Krakel.so
    return std::filesystem::path (KRAKEL_VST3_BINARY).parent_path().parent_path().parent_path().string();
}

class Vst3Module : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        std::string error;
        module = Module::load (bundlePath(), error).release();
        ASSERT_NE (module, nullptr) << error;
    }

    static void TearDownTestSuite()
    {
        delete module;
        module = nullptr;
    }

    std::unique_ptr<Instance> newInstance()
    {
        std::string error;
        auto instance = Instance::create (*module, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    static Module* module;
};

Module* Vst3Module::module = nullptr;

std::optional<double> learnedLevelIn (const std::vector<uint8_t>& state)
{
    const auto xml = xmlFromJuceState (state);
    if (! xml)
        return std::nullopt;
    std::smatch match;
    if (! std::regex_search (*xml, match, std::regex ("learnedInputDb=\"([^\"]*)\"")))
        return std::nullopt;
    return std::stod (match[1]);
}

// Runs n samples of a sine at the given peak level through an active instance.
void play (Instance& instance, int numIn, int frames, float peak, int block = 256)
{
    std::vector<float> a (static_cast<size_t> (block)), b (static_cast<size_t> (block)), l (static_cast<size_t> (block)), r (static_cast<size_t> (block));
    float* ins[] = { a.data(), b.data() };
    float* outs[] = { l.data(), r.data() };
    for (int pos = 0; pos < frames; pos += block)
    {
        for (int i = 0; i < block; ++i)
            a[static_cast<size_t> (i)] = b[static_cast<size_t> (i)] = peak * static_cast<float> (std::sin (2.0 * M_PI * 220.0 * (pos + i) / 48000.0));
        ASSERT_TRUE (instance.process (ins, numIn, outs, 2, block));
    }
}

TEST_F (Vst3Module, FactoryDescribesOneEffectWithItsController)
{
    EXPECT_EQ (module->factoryInfo.vendor, "Vantrell Zuroz");
    EXPECT_EQ (module->factoryInfo.url, "https://www.vantrellzuroz.com");
    EXPECT_EQ (module->factoryInfo.email, "");

    ASSERT_EQ (module->classes.size(), 2u);
    const auto* component = module->findClass ("Audio Module Class");
    const auto* controller = module->findClass ("Component Controller Class");
    ASSERT_NE (component, nullptr);
    ASSERT_NE (controller, nullptr);

    // 0xABCDEF01 0x9182FAEB "Tvbn" "Tvb1" and 0xABCDEF01 0x1234ABCD "Tvbn" "Tvb1".
    EXPECT_EQ (component->cid, "ABCDEF019182FAEB5476626E54766231");
    EXPECT_EQ (controller->cid, "ABCDEF011234ABCD5476626E54766231");

    for (const auto* info : { component, controller })
    {
        SCOPED_TRACE (info->category);
        EXPECT_EQ (info->name, "Krakel");
        EXPECT_EQ (info->vendor, "Vantrell Zuroz");
        EXPECT_EQ (info->version, "1.0.0");
        EXPECT_EQ (info->cardinality, 0x7FFFFFFF);
        EXPECT_EQ (info->sdkVersion.rfind ("VST 3.", 0), 0u) << info->sdkVersion;
    }
    EXPECT_EQ (component->subCategories, "Fx|Distortion");
}

TEST_F (Vst3Module, BusesAndAcceptedLayouts)
{
    auto instance = newInstance();
    const auto inputs = instance->buses (Steinberg::Vst::kInput);
    const auto outputs = instance->buses (Steinberg::Vst::kOutput);
    ASSERT_EQ (inputs.size(), 1u);
    ASSERT_EQ (outputs.size(), 1u);
    EXPECT_EQ (inputs[0].name, "Input");
    EXPECT_EQ (outputs[0].name, "Output");
    EXPECT_EQ (inputs[0].channelCount, 2);
    EXPECT_EQ (outputs[0].channelCount, 2);
    EXPECT_EQ (inputs[0].busType, Steinberg::Vst::kMain);

    const Steinberg::Vst::SpeakerArrangement sets[] = { SpeakerArr::kEmpty, SpeakerArr::kMono, SpeakerArr::kStereo, SpeakerArr::k51 };
    for (auto in : sets)
    {
        for (auto out : sets)
        {
            const auto ok = [] (auto s)
            { return s == SpeakerArr::kMono || s == SpeakerArr::kStereo; };
            EXPECT_EQ (instance->setLayout (in, out), ok (in) && ok (out)) << std::hex << in << " -> " << out;
        }
    }
}

TEST_F (Vst3Module, ParametersWithRangesDefaultsAndTexts)
{
    auto instance = newInstance();
    const auto params = instance->parameters();

    // What a DAW shows: texts at both ends and at the default, the step grid and the
    // default position on the normalised travel.
    struct Row
    {
        const char* id;
        const char* title;
        int stepCount;
        double defaultNormalized;
        const char *minText, *maxText, *defaultText;
    };
    const Row rows[] = {
        { krl::ids::mode, "Preset", 1, 1.0, "Clean", "Heavy", "Heavy" },
        { krl::ids::drive, "Drive", 0, 0.5, "0.0", "10.0", "5.0" },
        { krl::ids::tone, "Tone", 0, 0.5, "0.0", "10.0", "5.0" },
        { krl::ids::volume, "Output", 0, 0.5, "-inf dB", "12.0 dB", "0.0 dB" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.id);
        const auto it = std::find_if (params.begin(), params.end(), [&] (const ParamInfo& p)
                                      { return p.id == juceParamIdFor (row.id); });
        ASSERT_NE (it, params.end());
        EXPECT_EQ (it->title, row.title);
        EXPECT_EQ (it->stepCount, row.stepCount);
        EXPECT_NEAR (it->defaultNormalized, row.defaultNormalized, 1e-6);
        EXPECT_EQ (it->minText, row.minText);
        EXPECT_EQ (it->maxText, row.maxText);
        EXPECT_EQ (it->defaultText, row.defaultText);
        EXPECT_TRUE (it->flags & Steinberg::Vst::ParameterInfo::kCanAutomate);
    }

    // Typed-in values as a DAW hands them over.
    const std::pair<const char*, std::pair<double, const char*>> typed[] = {
        { krl::ids::volume, { -6.0, "-6.0 dB" } }, { krl::ids::volume, { -60.0, "-inf dB" } }, { krl::ids::drive, { 7.5, "7.5" } }, { krl::ids::mode, { 0.0, "Clean" } }
    };
    for (const auto& [id, entry] : typed)
    {
        const auto paramId = *instance->findParameter (id);
        EXPECT_EQ (instance->parameterText (paramId, instance->plainToNormalized (paramId, entry.first)), entry.second) << id;
    }

    const auto bypass = std::find_if (params.begin(), params.end(), [] (const ParamInfo& p)
                                      { return p.title == "Bypass"; });
    ASSERT_NE (bypass, params.end());
    EXPECT_TRUE (bypass->flags & Steinberg::Vst::ParameterInfo::kIsBypass);
    EXPECT_EQ (bypass->stepCount, 1);

    // The four of our own come first, in their order.
    ASSERT_GE (params.size(), 5u);
    EXPECT_EQ (params[0].title, "Preset");
    EXPECT_EQ (params[3].title, "Output");
}

TEST_F (Vst3Module, LatencyPerRateAndTail)
{
    auto instance = newInstance();
    ASSERT_TRUE (instance->setLayout (SpeakerArr::kStereo, SpeakerArr::kStereo));
    const std::pair<double, int> rows[] = { { 44100.0, 27 }, { 48000.0, 0 }, { 96000.0, 98 } };
    for (const auto& [rate, latency] : rows)
    {
        ASSERT_TRUE (instance->activate (rate, 512));
        EXPECT_EQ (instance->latencySamples(), latency) << rate;
        EXPECT_EQ (instance->tailSamples(), static_cast<uint32_t> (std::lround (1.6 * rate))) << rate;
        instance->deactivate();
    }
}

TEST_F (Vst3Module, BypassDelaysTheDrySignalByTheReportedLatency)
{
    auto instance = newInstance();
    ASSERT_TRUE (instance->setLayout (SpeakerArr::kStereo, SpeakerArr::kStereo));
    ASSERT_TRUE (instance->activate (96000.0, 256));
    const int latency = instance->latencySamples();
    ASSERT_GT (latency, 0);
    const auto bypass = instance->findParameter ("Bypass");
    ASSERT_TRUE (bypass.has_value());
    instance->setParameter (*bypass, 1.0);

    std::vector<float> a (256), b (256), l (256), r (256);
    float* ins[] = { a.data(), b.data() };
    float* outs[] = { l.data(), r.data() };
    std::vector<float> in, out;
    for (int blockIndex = 0; blockIndex < 4; ++blockIndex)
    {
        for (int i = 0; i < 256; ++i)
            a[static_cast<size_t> (i)] = b[static_cast<size_t> (i)] = 0.01f * static_cast<float> ((blockIndex * 256 + i) % 97 - 48);
        ASSERT_TRUE (instance->process (ins, 2, outs, 2, 256));
        in.insert (in.end(), a.begin(), a.end());
        out.insert (out.end(), l.begin(), l.end());
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (l[static_cast<size_t> (i)], r[static_cast<size_t> (i)]);
    }
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ (out[i], i >= static_cast<size_t> (latency) ? in[i - static_cast<size_t> (latency)] : 0.0f) << i;
    instance->deactivate();
}

TEST_F (Vst3Module, StateSurvivesAFreshInstanceAndForeignStateChangesNothing)
{
    auto source = newInstance();
    ASSERT_TRUE (source->setLayout (SpeakerArr::kMono, SpeakerArr::kStereo));
    ASSERT_TRUE (source->activate (48000.0, 256));
    const auto drive = *source->findParameter (krl::ids::drive);
    const auto mode = *source->findParameter (krl::ids::mode);
    source->setParameter (drive, source->plainToNormalized (drive, 8.0));
    source->setParameter (mode, 0.0);
    play (*source, 1, 48000 * 3, 0.1f); // −20 dBFS peaks: the learner settles there

    const auto saved = source->getState();
    const auto learned = learnedLevelIn (saved);
    ASSERT_TRUE (learned.has_value());
    EXPECT_NEAR (*learned, -20.0, 1.0);

    auto restored = newInstance();
    ASSERT_TRUE (restored->setState (saved));
    EXPECT_EQ (restored->parameterText (drive, restored->parameterValue (drive)), "8.0");
    EXPECT_EQ (restored->parameterValue (mode), 0.0);
    ASSERT_TRUE (restored->setLayout (SpeakerArr::kStereo, SpeakerArr::kStereo));
    ASSERT_TRUE (restored->activate (48000.0, 256));
    EXPECT_EQ (learnedLevelIn (restored->getState()), learned);

    // Another plug-in's block: magic and layout right, root element foreign.
    const std::string foreignXml = R"(<?xml version="1.0" encoding="UTF-8"?> <Other learnedInputDb="-3"><PARAM id="drive" value="0"/></Other>)";
    std::vector<uint8_t> foreign = { 'V', 'C', '2', '!' };
    const auto length = static_cast<uint32_t> (foreignXml.size());
    for (int i = 0; i < 4; ++i)
        foreign.push_back (static_cast<uint8_t> (length >> (8 * i)));
    foreign.insert (foreign.end(), foreignXml.begin(), foreignXml.end());
    foreign.push_back (0);

    const auto before = restored->getState();
    restored->setState (foreign);
    play (*restored, 2, 512, 0.0f);
    EXPECT_EQ (restored->getState(), before);
}

TEST_F (Vst3Module, DamagedProjectStatesNeverBreakTheInstance)
{
    // What a DAW may hand over from a damaged project: cut, bit-flipped and random
    // streams. The instance must keep answering and keep producing finite audio.
    auto source = newInstance();
    const auto valid = source->getState();
    ASSERT_GT (valid.size(), 16u);

    auto instance = newInstance();
    ASSERT_TRUE (instance->setLayout (SpeakerArr::kStereo, SpeakerArr::kStereo));
    ASSERT_TRUE (instance->activate (48000.0, 128));

    std::mt19937 rng (7);
    std::vector<float> a (128, 0.1f), b (128, 0.1f), l (128), r (128);
    float* ins[] = { a.data(), b.data() };
    float* outs[] = { l.data(), r.data() };
    for (int i = 0; i < 1500; ++i)
    {
        std::vector<uint8_t> block = valid;
        switch (i % 3)
        {
            case 0:
                block.resize (rng() % block.size());
                break;
            case 1:
                for (int flips = 0; flips < 4; ++flips)
                    block[rng() % block.size()] ^= static_cast<uint8_t> (1u << (rng() % 8));
                break;
            default:
                block.resize (rng() % 256);
                for (auto& byte : block)
                    byte = static_cast<uint8_t> (rng());
                break;
        }
        instance->setState (block);
        ASSERT_TRUE (instance->process (ins, 2, outs, 2, 128)) << i;
        for (int k = 0; k < 128; ++k)
            ASSERT_TRUE (std::isfinite (l[static_cast<size_t> (k)]) && std::isfinite (r[static_cast<size_t> (k)])) << i;
        ASSERT_TRUE (xmlFromJuceState (instance->getState()).has_value()) << i;
    }
}

TEST_F (Vst3Module, GuitarThroughBothChannelsGivesFiniteNonSilentStereo)
{
    for (double mode : { 0.0, 1.0 })
    {
        SCOPED_TRACE (mode);
        auto instance = newInstance();
        ASSERT_TRUE (instance->setLayout (SpeakerArr::kStereo, SpeakerArr::kStereo));
        ASSERT_TRUE (instance->activate (44100.0, 128));
        instance->setParameter (*instance->findParameter (krl::ids::mode), mode);

        std::vector<float> a (128), b (128), l (128), r (128);
        float* ins[] = { a.data(), b.data() };
        float* outs[] = { l.data(), r.data() };
        double energyL = 0, energyR = 0;
        for (int pos = 0; pos < 44100 * 2; pos += 128)
        {
            for (int i = 0; i < 128; ++i)
            {
                const double t = (pos + i) / 44100.0;
                const double env = std::exp (-4.0 * std::fmod (t, 0.5));
                double v = 0;
                for (int h = 1; h <= 6; ++h)
                    v += std::sin (2.0 * M_PI * 82.41 * h * t) / h;
                a[static_cast<size_t> (i)] = b[static_cast<size_t> (i)] = static_cast<float> (0.25 * env * v);
            }
            ASSERT_TRUE (instance->process (ins, 2, outs, 2, 128));
            for (int i = 0; i < 128; ++i)
            {
                ASSERT_TRUE (std::isfinite (l[static_cast<size_t> (i)]) && std::isfinite (r[static_cast<size_t> (i)]));
                energyL += l[static_cast<size_t> (i)] * l[static_cast<size_t> (i)];
                energyR += r[static_cast<size_t> (i)] * r[static_cast<size_t> (i)];
            }
        }
        EXPECT_GT (energyL, 1.0);
        EXPECT_GT (energyR, 1.0);
    }
}

TEST_F (Vst3Module, CommandLineHostPrintsWhatADawSees)
{
    const auto command = std::string (KRAKEL_HOST_PROGRAM) + " info '" + bundlePath() + "'";
    std::unique_ptr<FILE, int (*) (FILE*)> pipe (popen (command.c_str(), "r"), pclose);
    ASSERT_NE (pipe, nullptr);
    std::string output;
    char chunk[4096];
    while (const auto n = fread (chunk, 1, sizeof (chunk), pipe.get()))
        output.append (chunk, n);

    const auto doc = nlohmann::json::parse (output);
    EXPECT_EQ (doc["classes"].size(), 2u);
    EXPECT_EQ (doc["latency"]["44100"], 27);
    EXPECT_EQ (doc["latency"]["96000"], 98);
    EXPECT_NEAR (doc["tailSeconds"].get<double>(), 1.6, 1e-9);
    EXPECT_GE (doc["parameters"].size(), 5u);
}

TEST_F (Vst3Module, CommandLineHostRendersAFile)
{
    const auto dir = std::filesystem::temp_directory_path() / ("krakel-render-" + std::to_string (::getpid()));
    std::filesystem::create_directories (dir);
    Audio in;
    in.sampleRate = 48000;
    in.channels.assign (1, std::vector<float> (48000));
    for (size_t i = 0; i < in.channels[0].size(); ++i)
        in.channels[0][i] = 0.2f * static_cast<float> (std::sin (2.0 * M_PI * 196.0 * static_cast<double> (i) / 48000.0));
    std::string error;
    ASSERT_TRUE (writeWav ((dir / "in.wav").string(), in, error)) << error;

    const auto command = std::string (KRAKEL_HOST_PROGRAM) + " render '" + bundlePath() + "' '" + (dir / "in.wav").string() + "' '"
                         + (dir / "out.wav").string() + "' --rate 44100 --resample --block 100 --set mode=0 --set drive=7";
    std::unique_ptr<FILE, int (*) (FILE*)> pipe (popen (command.c_str(), "r"), pclose);
    ASSERT_NE (pipe, nullptr);
    char line[256] = {};
    ASSERT_NE (fgets (line, sizeof (line), pipe.get()), nullptr);
    EXPECT_STREQ (line, "latency: 27 samples\n");
    EXPECT_EQ (pclose (pipe.release()), 0);

    Audio out;
    ASSERT_TRUE (readWav ((dir / "out.wav").string(), out, error)) << error;
    EXPECT_EQ (out.sampleRate, 44100.0);
    ASSERT_EQ (out.channels.size(), 2u);
    EXPECT_EQ (out.numFrames(), 44100u);
    double energy = 0;
    for (float v : out.channels[0])
        energy += v * v;
    EXPECT_GT (energy, 1.0);
    std::filesystem::remove_all (dir);
}
} // namespace
