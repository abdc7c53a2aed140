// Krakel.vst3 as a DAW meets it: loaded from the build tree through the VST3 interfaces.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>

#include <nlohmann/json.hpp>

#include "ExpectedLatencies.h"
#include "FuzzSettings.h"
#include "LevelTexts.h"
#include "PrivateData.h"
#include "RunHost.h"
#include "ParameterIds.h"
#include "Vst3Host.h"
#include "Vst3ModuleFixture.h"
#include "Vst3RawComponent.h"
#include "Wav.h"

using namespace krakelhost;
namespace SpeakerArr = Steinberg::Vst::SpeakerArr;

namespace
{
using Vst3Module = krakeltest::LoadedModule;
using krakeltest::RawComponent;

// Reads the learnedInputDb attribute of the saved XML's root and parses it with std::stod. It
// returns nothing when the state yields no XML or has no such attribute. Text that does not start
// with a number makes std::stod throw, so a malformed level surfaces as an exception in the
// calling test rather than as an empty result.
std::optional<double> learnedLevelIn (const std::vector<uint8_t>& state)
{
    const auto text = krakeltest::savedRootAttribute (state, krl::ids::learnedInputDb);
    if (! text)
        return std::nullopt;
    return std::stod (*text);
}

// Runs n samples of a sine at the given peak level through an active instance.
void play (Instance& instance, int numIn, int frames, float peak, int block = 256)
{
    // Four scratch buffers of one block each, reused for every block. Both inputs get the same
    // sine; numIn tells the instance whether to read one or both.
    std::vector<float> a (static_cast<size_t> (block)), b (static_cast<size_t> (block)), l (static_cast<size_t> (block)), r (static_cast<size_t> (block));
    float* ins[] = { a.data(), b.data() };
    float* outs[] = { l.data(), r.data() };
    // Runs whole blocks until at least frames samples have gone through, so frames is rounded up.
    // For example, 48000 * 3 frames at 256 per block makes 563 blocks, because 144000 / 256 is
    // 562.5.
    for (int pos = 0; pos < frames; pos += block)
    {
        // The phase uses pos + i, so the 220 Hz sine runs on across block edges without a jump.
        // The formula assumes 48 kHz whatever rate the instance was activated at.
        for (int i = 0; i < block; ++i)
            a[static_cast<size_t> (i)] = b[static_cast<size_t> (i)] = peak * static_cast<float> (std::sin (2.0 * M_PI * 220.0 * (pos + i) / 48000.0));
        // A failed ASSERT in this helper returns only from play; the calling test goes on with its
        // next line.
        ASSERT_TRUE (instance.process (ins, numIn, outs, 2, block));
    }
}

// A scratch folder for one test, removed with it.
struct TempDir
{
    // The folder's full path. The process id in its name keeps test processes that run at the same
    // time from sharing one folder.
    std::filesystem::path path;

    explicit TempDir (const std::string& name)
        : path (std::filesystem::temp_directory_path() / ("krakel-" + name + "-" + std::to_string (::getpid())))
    {
        // create_directories does not fail when the folder already exists, for example one left
        // behind by an earlier process with the same id.
        std::filesystem::create_directories (path);
    }

    // Removes the folder and everything written into it when the object goes out of scope,
    // including after a failed ASSERT.
    ~TempDir() { std::filesystem::remove_all (path); }
};

// Builds the 196 Hz test tone at amplitude 0.2, with every channel identical. With frames 0 the
// channels are empty; the bad-arguments test uses this to write a header-only WAV.
Audio sine (double rate, size_t frames, int channels = 1)
{
    // The phase is computed from i / rate, so the same frame count gives the same tone at any
    // rate.
    Audio audio;
    audio.sampleRate = rate;
    audio.channels.assign (static_cast<size_t> (channels), std::vector<float> (frames));
    for (auto& channel : audio.channels)
        for (size_t i = 0; i < frames; ++i)
            channel[i] = 0.2f * static_cast<float> (std::sin (2.0 * M_PI * 196.0 * static_cast<double> (i) / rate));
    return audio;
}

// Stops at the first NaN or infinity. Audio with no channels or no frames counts as finite.
bool allFinite (const Audio& audio)
{
    for (const auto& channel : audio.channels)
        for (float v : channel)
            if (! std::isfinite (v))
                return false;
    return true;
}

// A saved component state cut into its two parts: the plug-in's block ("VC2!", length L,
// L bytes of text, a zero byte) and JUCE's private data between 8 zero bytes and its own
// size and name at the end.
struct ComponentState
{
    // block is the plug-in's own bytes; privateData is the part between the 8 zero bytes and the
    // size-and-name tail.
    std::vector<uint8_t> block, privateData;

    // Splits a whole saved state. The state must have the layout described above: the length field
    // is taken as given and nothing checks it against the state's size.
    static ComponentState of (const std::vector<uint8_t>& state)
    {
        uint32_t length = 0;
        // The 32-bit length sits at bytes 4 to 7 and is copied in the host's byte order.
        std::memcpy (&length, state.data() + 4, 4);
        // The block is 4 magic bytes, 4 length bytes, the text and one zero byte, so length + 9; a
        // text of 60 bytes gives a 69-byte block. The tail is an 8-byte size plus the 15-character
        // name, 23 bytes in all.
        const size_t blockSize = length + 9u, tail = 8 + std::strlen ("JUCEPrivateData");
        ComponentState parts;
        parts.block.assign (state.begin(), state.begin() + static_cast<std::ptrdiff_t> (blockSize));
        // The private data starts 8 bytes past the block, skipping the zero bytes, and ends 23
        // bytes before the end.
        parts.privateData.assign (state.begin() + static_cast<std::ptrdiff_t> (blockSize + 8), state.end() - static_cast<std::ptrdiff_t> (tail));
        return parts;
    }

    // The reverse of of: of (parts.joined()) gives back the same block and private data. The tests
    // use this to swap either part while keeping the other byte for byte.
    std::vector<uint8_t> joined() const
    {
        std::vector<uint8_t> state = block;
        state.insert (state.end(), 8, 0);
        state.insert (state.end(), privateData.begin(), privateData.end());
        // The size is written as 8 bytes, lowest byte first. For example, 29 bytes of private data
        // give 29 followed by seven zeros.
        const auto size = static_cast<uint64_t> (privateData.size());
        for (int i = 0; i < 8; ++i)
            state.push_back (static_cast<uint8_t> (size >> (8 * i)));
        for (const char* c = "JUCEPrivateData"; *c != 0; ++c)
            state.push_back (static_cast<uint8_t> (*c));
        return state;
    }
};

// The four parameters as the controller shows them.
std::vector<double> parameterValues (Instance& instance)
{
    // Normalised values in the fixed order mode, drive, tone, volume, so two instances compare
    // element by element. Each id must be found, because findParameter's result is dereferenced
    // without a check.
    std::vector<double> values;
    for (const char* id : { krl::ids::mode, krl::ids::drive, krl::ids::tone, krl::ids::volume })
        values.push_back (instance.parameterValue (*instance.findParameter (id)));
    return values;
}

// Checks the factory as a host lists it. The vendor, URL and e-mail must equal fixed texts, and
// the e-mail must be empty.
TEST_F (Vst3Module, FactoryDescribesOneEffectWithItsController)
{
    EXPECT_EQ (module->factoryInfo.vendor, "Vantrell Zuroz");
    EXPECT_EQ (module->factoryInfo.url, "https://www.vantrellzuroz.com");
    EXPECT_EQ (module->factoryInfo.email, "");

    // Exactly two classes, one processor and one controller, found below by their VST3 category
    // strings.
    ASSERT_EQ (module->classes.size(), 2u);
    const auto* component = module->findClass ("Audio Module Class");
    const auto* controller = module->findClass ("Component Controller Class");
    ASSERT_NE (component, nullptr);
    ASSERT_NE (controller, nullptr);

    // 0xABCDEF01 0x9182FAEB "Tvbn" "Tvb1" and 0xABCDEF01 0x1234ABCD "Tvbn" "Tvb1".
    EXPECT_EQ (component->cid, "ABCDEF019182FAEB5476626E54766231");
    // The controller's class id differs from the component's only in its second 32-bit word.
    EXPECT_EQ (controller->cid, "ABCDEF011234ABCD5476626E54766231");

    for (const auto* info : { component, controller })
    {
        SCOPED_TRACE (info->category);
        EXPECT_EQ (info->name, "Krakel");
        EXPECT_EQ (info->vendor, "Vantrell Zuroz");
        EXPECT_EQ (info->version, "1.0.0");
        // 0x7FFFFFFF is the VST3 value for "many instances".
        EXPECT_EQ (info->cardinality, 0x7FFFFFFF);
        // rfind with position 0 acts as a starts-with test on the SDK version text.
        EXPECT_EQ (info->sdkVersion.rfind ("VST 3.", 0), 0u) << info->sdkVersion;
    }
    EXPECT_EQ (component->subCategories, "Fx|Distortion");
}

TEST_F (Vst3Module, BusesAndAcceptedLayouts)
{
    // A fresh, inactive instance: buses and layouts are asked for before any activation.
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

    // All 16 input and output pairs of these four arrangements are tried. Only mono or stereo on
    // both sides may be accepted: mono into stereo is taken, while stereo into 5.1 and anything
    // with an empty side are refused.
    const Steinberg::Vst::SpeakerArrangement sets[] = { SpeakerArr::kEmpty, SpeakerArr::kMono, SpeakerArr::kStereo, SpeakerArr::k51 };
    for (auto in : sets)
    {
        for (auto out : sets)
        {
            const auto ok = [] (auto s)
            { return s == SpeakerArr::kMono || s == SpeakerArr::kStereo; };
            // std::hex prints the arrangement bitmasks, so a failure message shows which pair
            // failed.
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
    // Preset has one step, so two choices, and its default of 1.0 is the Heavy end. The three
    // continuous parameters default to mid-travel, 0.5. The output level shows -inf dB at its
    // bottom end.
    const Row rows[] = {
        { krl::ids::mode, "Preset", 1, 1.0, "Clean", "Heavy", "Heavy" },
        { krl::ids::drive, "Drive", 0, 0.5, "0.0", "10.0", "5.0" },
        { krl::ids::tone, "Tone", 0, 0.5, "0.0", "10.0", "5.0" },
        { krl::ids::volume, "Output", 0, 0.5, "-inf dB", "12.0 dB", "0.0 dB" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.id);
        // Each row is matched by the id juceParamIdFor gives for the string id, not by position in
        // the list.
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
    // Each plain value goes through plainToNormalized and back to text. For example, -60 dB must
    // already read as -inf dB.
    for (const auto& [id, entry] : typed)
    {
        const auto paramId = *instance->findParameter (id);
        EXPECT_EQ (instance->parameterText (paramId, instance->plainToNormalized (paramId, entry.first)), entry.second) << id;
    }

    // The bypass is found by its title, not by one of the plug-in's ids. It must carry the VST3
    // bypass flag and have two steps.
    const auto bypass = std::find_if (params.begin(), params.end(), [] (const ParamInfo& p)
                                      { return p.title == "Bypass"; });
    ASSERT_NE (bypass, params.end());
    EXPECT_TRUE (bypass->flags & Steinberg::Vst::ParameterInfo::kIsBypass);
    EXPECT_EQ (bypass->stepCount, 1);

    // The four of our own come first, in their order.
    ASSERT_GE (params.size(), 5u);
    // Only the first and fourth titles are checked here; the table above already requires the four
    // ids to exist.
    EXPECT_EQ (params[0].title, "Preset");
    EXPECT_EQ (params[3].title, "Output");
}

TEST_F (Vst3Module, LatencyPerRateAndTail)
{
    auto instance = newInstance();
    // One instance is activated at each rate in turn, with a deactivate between activations.
    ASSERT_TRUE (instance->setLayout (SpeakerArr::kStereo, SpeakerArr::kStereo));
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        // expectedLatency gives the latency in samples the report must match at this rate.
        const int latency = krakeltest::expectedLatency (rate);
        ASSERT_TRUE (instance->activate (rate, 512));
        EXPECT_EQ (instance->latencySamples(), latency) << rate;
        // The tail is 1.6 seconds rounded to samples: 70560 at 44.1 kHz, 76800 at 48 kHz and
        // 153600 at 96 kHz.
        EXPECT_EQ (instance->tailSamples(), static_cast<uint32_t> (std::lround (1.6 * rate))) << rate;
        instance->deactivate();
    }
}

// Checks that engaging bypass mid-stream yields the dry input, sample for sample, delayed by
// exactly the latency the instance reports.
TEST_F (Vst3Module, BypassDelaysTheDrySignalByTheReportedLatency)
{
    // Bypass engaged after two processed blocks continues with their input; the host's
    // buffers are separate or the same (in place).
    for (const bool inPlace : { false, true })
    {
        // Each layout of buffers gets its own fresh instance, so state from the first pass cannot
        // leak into the second.
        SCOPED_TRACE (inPlace ? "in place" : "separate buffers");
        auto instance = newInstance();
        ASSERT_TRUE (instance->setLayout (SpeakerArr::kStereo, SpeakerArr::kStereo));
        ASSERT_TRUE (instance->activate (96000.0, 256));
        // Measured at 96 kHz. The later check reads in[i - latency] from i = 512 on, so the
        // reported latency must be at most 512 for that index to stay inside the recorded input.
        const int latency = instance->latencySamples();
        ASSERT_GT (latency, 0);
        const auto bypass = instance->findParameter ("Bypass");
        ASSERT_TRUE (bypass.has_value());

        std::vector<float> a (256), b (256), l (256), r (256);
        float* ins[] = { a.data(), b.data() };
        float* outs[] = { l.data(), r.data() };
        std::vector<float> in, out;
        for (int blockIndex = 0; blockIndex < 4; ++blockIndex)
        {
            // Bypass is switched on only before the third block, so the first two blocks are
            // processed normally.
            if (blockIndex == 2)
                instance->setParameter (*bypass, 1.0);
            for (int i = 0; i < 256; ++i)
                a[static_cast<size_t> (i)] = b[static_cast<size_t> (i)] = 0.01f * static_cast<float> ((blockIndex * 256 + i) % 97 - 48);
            in.insert (in.end(), a.begin(), a.end());
            // With inPlace the input arrays are also the output arrays, and the results are read
            // back from a and b.
            ASSERT_TRUE (instance->process (ins, 2, inPlace ? ins : outs, 2, 256));
            const auto& left = inPlace ? a : l;
            const auto& right = inPlace ? b : r;
            out.insert (out.end(), left.begin(), left.end());
            // From the third block on, both outputs must be equal, because the two inputs always
            // carry the same samples.
            for (int i = 0; i < 256 && blockIndex >= 2; ++i)
                ASSERT_EQ (left[static_cast<size_t> (i)], right[static_cast<size_t> (i)]);
        }
        // Exact equality from sample 512 on, the first bypassed block. The first latency samples
        // of it must repeat the tail of the input processed before bypass.
        for (size_t i = 512; i < out.size(); ++i)
            ASSERT_EQ (out[i], in[i - static_cast<size_t> (latency)]) << i;
        instance->deactivate();
    }
}

// Checks that parameters and the learned input level survive a save and reload, and that a
// well-formed block with a foreign root element alters nothing.
TEST_F (Vst3Module, StateSurvivesAFreshInstanceAndForeignStateChangesNothing)
{
    auto source = newInstance();
    // The source runs mono into stereo, while the restored instance later runs stereo, so the
    // learned level does not depend on the layout.
    ASSERT_TRUE (source->setLayout (SpeakerArr::kMono, SpeakerArr::kStereo));
    ASSERT_TRUE (source->activate (48000.0, 256));
    const auto drive = *source->findParameter (krl::ids::drive);
    const auto mode = *source->findParameter (krl::ids::mode);
    // Drive is set to a plain 8.0 and mode to Clean before audio runs, so the changes are part of
    // the state.
    source->setParameter (drive, source->plainToNormalized (drive, 8.0));
    source->setParameter (mode, 0.0);
    play (*source, 1, 48000 * 3, 0.1f); // −20 dBFS peaks: the learner settles there

    // Saved after about 3 seconds of a 0.1 peak sine; 20·log10(0.1) is -20, which is why the
    // learned level must lie within 1 dB of -20.
    const auto saved = source->getState();
    const auto learned = learnedLevelIn (saved);
    ASSERT_TRUE (learned.has_value());
    EXPECT_NEAR (*learned, -20.0, 1.0);

    auto restored = newInstance();
    // The state is loaded into an inactive instance; activation comes afterwards.
    ASSERT_TRUE (restored->setState (saved));
    EXPECT_EQ (restored->parameterText (drive, restored->parameterValue (drive)), "8.0");
    EXPECT_EQ (restored->parameterValue (mode), 0.0);
    ASSERT_TRUE (restored->setLayout (SpeakerArr::kStereo, SpeakerArr::kStereo));
    ASSERT_TRUE (restored->activate (48000.0, 256));
    // Activating, with no audio played, must leave the restored learned level exactly as saved.
    EXPECT_EQ (learnedLevelIn (restored->getState()), learned);

    // Another plug-in's block: magic and layout right, root element foreign.
    const std::string foreignXml = R"(<?xml version="1.0" encoding="UTF-8"?> <Other learnedInputDb="-3"><PARAM id="drive" value="0"/></Other>)";
    // The foreign text keeps the magic and length layout but has a root named Other, carrying its
    // own level and a drive of 0.
    const auto foreign = krakeltest::stateBlockBytes (foreignXml);

    const auto before = restored->getState();
    // The result is ignored; only the saved bytes count. The equality below also requires that 512
    // samples of silence leave the saved state unchanged.
    restored->setState (foreign);
    play (*restored, 2, 512, 0.0f);
    EXPECT_EQ (restored->getState(), before);
}

TEST_F (Vst3Module, DamagedProjectStatesNeverBreakTheInstance)
{
    // What a DAW may hand over from a damaged project: cut (at any length), bit-flipped
    // and random streams, text cut inside a UTF-8 sequence, deep nesting, long number
    // texts, learned levels at and beyond the learner's span and the float limits,
    // damaged JUCE private data. The instance must keep answering and keep producing
    // finite audio; with the plug-in's block intact, its parameters load whatever the
    // private data holds; a state that setState refuses changes nothing, the bypass
    // included (the damaged states carry the bypass on and off in turn); what an accepted
    // one saves reopens to the same values, its learned level held within −96…+4 dB.
    auto source = newInstance();
    // Three parameters are set to plain values and tone keeps its default, so the project differs
    // from a fresh instance.
    for (const auto& [id, plain] : { std::pair { krl::ids::mode, 0.0 }, { krl::ids::drive, 8.0 }, { krl::ids::volume, -4.0 } })
    {
        const auto parameter = *source->findParameter (id);
        source->setParameter (parameter, source->plainToNormalized (parameter, plain));
    }
    ASSERT_TRUE (source->setLayout (SpeakerArr::kStereo, SpeakerArr::kStereo));
    ASSERT_TRUE (source->activate (48000.0, 128));
    // One block of silence so that the changes reach the plug-in before the state is saved.
    play (*source, 2, 128, 0.0f, 128);
    const auto valid = source->getState();
    // More than 16 bytes are needed for ComponentState::of to find a length field and a
    // private-data tail.
    ASSERT_GT (valid.size(), 16u);
    const auto parts = ComponentState::of (valid);
    const auto projectValues = parameterValues (*source);

    // The instance that takes every damaged state. It stays active at 48 kHz with 128-sample
    // blocks throughout.
    auto instance = newInstance();
    ASSERT_TRUE (instance->setLayout (SpeakerArr::kStereo, SpeakerArr::kStereo));
    ASSERT_TRUE (instance->activate (48000.0, 128));
    // Never activated; it only reloads what the damaged instance saves after each accepted state.
    auto reopened = newInstance();

    // Every random choice below comes from this generator, seeded through krakeltest::fuzzSeed
    // (7), so a given seed always yields the same sequence of damaged states.
    std::mt19937 rng (krakeltest::fuzzSeed (7));
    // The project's XML text, the starting point for the text-based damage.
    const auto text = *xmlFromJuceState (valid);
    // The project with the bypass off and on.
    const std::vector<uint8_t> projects[] = { valid, ComponentState { parts.block, krakeltest::privateData (true) }.joined() };
    // Puts a new XML text into the block and gives it the private data for this round's bypass. A
    // state refused by setState must therefore not switch the bypass.
    const auto withText = [&parts] (const std::string& newText, bool bypassed)
    {
        auto damaged = parts;
        damaged.block = krakeltest::stateBlockBytes (newText);
        damaged.privateData = krakeltest::privateData (bypassed);
        return damaged.joined();
    };
    // A string of count random decimal digits, used to build long numbers.
    const auto digits = [&rng] (size_t count)
    {
        std::string d;
        for (size_t k = 0; k < count; ++k)
            d += static_cast<char> ('0' + rng() % 10);
        return d;
    };
    // The list of damaged private-data rows plus one sound bypass-on row, so the intact-block case
    // also sees a private data that loads.
    auto damagedPrivateData = krakeltest::damagedPrivateData();
    damagedPrivateData.push_back ({ "sound", krakeltest::privateData (true) });

    // Constant 0.1 on both inputs for every round, giving the processing a steady nonzero signal.
    std::vector<float> a (128, 0.1f), b (128, 0.1f), l (128), r (128);
    float* ins[] = { a.data(), b.data() };
    float* outs[] = { l.data(), r.data() };
    // The number of rounds, given by krakeltest::fuzzBlocks with 1500 passed in.
    const int blocks = krakeltest::fuzzBlocks (1500);
    for (int i = 0; i < blocks; ++i)
    {
        // The bypass is off for rounds 0 to 7, on for 8 to 15, and so on. Since the damage kind is
        // i % 8, every kind runs with the bypass off and with it on.
        const bool bypassed = (i / 8) % 2 == 1;
        // A copy, so each round's damage starts again from an undamaged project.
        std::vector<uint8_t> block = projects[bypassed ? 1 : 0];
        bool blockIntact = false;
        std::optional<std::string> level; // a learned level the block hands over
        switch (i % 8)
        {
            case 0:
                // A cut to a random length shorter than the state. The size is never 0 here,
                // because the state was checked to hold more than 16 bytes.
                block.resize (rng() % block.size());
                break;
            case 1:
                for (int flips = 0; flips < 4; ++flips)
                    block[rng() % block.size()] ^= static_cast<uint8_t> (1u << (rng() % 8));
                break;
            case 2:
                // Replaces the state with 0 to 255 random bytes, starting from the first byte.
                block.resize (rng() % 256);
                for (auto& byte : block)
                    byte = static_cast<uint8_t> (rng());
                break;
            case 3:
            {
                // The text cut inside a multi-byte UTF-8 sequence, its length field
                // matching the cut (the parser of JUCE 7.0.5 would read past it).
                const std::string sequences[] = { "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x8e\xb8" };
                const auto& sequence = sequences[rng() % 3];
                // The text is cut at a random point and followed by 1 to size - 1 bytes of one
                // sequence, so the sequence is never complete. The three-byte sequence contributes
                // 1 or 2 bytes.
                std::string cutText = text.substr (0, rng() % text.size()) + sequence.substr (0, 1 + rng() % (sequence.size() - 1));
                block = krakeltest::stateBlockBytes (cutText, rng() % 2 != 0);
                break;
            }
            case 4:
                // Cut at every length in turn.
                block.resize (static_cast<size_t> (i / 8) % block.size());
                break;
            case 5:
            {
                // One draw in three gives a depth from 1 to 12. Otherwise a power of two from 1 to
                // 32768.
                const size_t depth = rng() % 3 == 0 ? 1 + rng() % 12 : size_t { 1 } << (rng() % 16);
                std::string deep = R"(<Krakel learnedInputDb="-3">)";
                // depth - 1 nested elements are opened under the root, which carries a learned
                // level of -3.
                for (size_t k = 1; k < depth; ++k)
                    deep += "<a>";
                // Up to depth - 1 elements are closed, stopping at the first draw divisible by 4,
                // so the nesting is often left unclosed.
                for (size_t k = 1; k < depth && rng() % 4 != 0; ++k)
                    deep += "</a>";
                block = withText (deep + "</Krakel>", bypassed);
                break;
            }
            case 6:
            {
                std::string withNumber = text;
                if (rng() % 2 == 0)
                {
                    // A learned level at or beyond the ends of the learner's span, or at
                    // the float limits.
                    level = krakeltest::levelTextsAtTheLimits[rng() % krakeltest::levelTextsAtTheLimits.size()];
                    // 16 is the length of learnedInputDb=" and the value runs to the next quote.
                    // This relies on the saved project text having that attribute.
                    const auto at = withNumber.find ("learnedInputDb=\"") + 16;
                    withNumber.replace (at, withNumber.find ('"', at) - at, *level);
                }
                else
                {
                    // A long number for a value: many digits, an exponent of up to 12 digits.
                    std::string number = (rng() % 2 == 0 ? "-" : "") + digits (1 + rng() % (rng() % 4 == 0 ? 1100 : 20));
                    if (rng() % 2 == 0)
                        number += "e" + std::string (rng() % 2 == 0 ? "-" : "") + std::string (rng() % 8, '0') + std::to_string (1 + rng() % 9) + digits (rng() % 12);
                    // Finds the first <PARAM at or after a random point, then its value="
                    // attribute; 7 is the length of value=". The random start chooses which
                    // parameter gets the long number.
                    const auto at = withNumber.find ("value=\"", withNumber.find ("<PARAM", rng() % withNumber.size())) + 7;
                    if (at < withNumber.size())
                        withNumber.replace (at, withNumber.find ('"', at) - at, number);
                }
                block = withText (withNumber, bypassed);
                break;
            }
            default:
            {
                // The plug-in's block intact, the private data damaged.
                auto damaged = parts;
                damaged.privateData = damagedPrivateData[rng() % damagedPrivateData.size()].bytes;
                auto& bytes = damaged.privateData;
                // Zero to two further changes. The loop stops once the bytes are empty, for
                // example after a cut at position 0, so rng() % bytes.size() never divides by
                // zero.
                for (int m = static_cast<int> (rng() % 3); m > 0 && ! bytes.empty(); --m)
                {
                    const auto at = rng() % bytes.size();
                    switch (rng() % 4)
                    {
                        case 0:
                            bytes[at] ^= static_cast<uint8_t> (1u << (rng() % 8));
                            break;
                        case 1:
                            // The byte becomes a random value or the fixed 0x84, chosen by coin
                            // toss.
                            bytes[at] = static_cast<uint8_t> (rng() % 2 == 0 ? rng() : 0x84u);
                            break;
                        case 2:
                            bytes.resize (at);
                            break;
                        default:
                            // Inserts a fixed five-byte run at the chosen position.
                            bytes.insert (bytes.begin() + static_cast<std::ptrdiff_t> (at), { 4, 0xff, 0xff, 0xff, 0x7f });
                            break;
                    }
                }
                block = damaged.joined();
                blockIntact = true;
                break;
            }
        }
        // The state before loading, so a refusal can be checked as leaving the saved bytes exactly
        // as they were.
        const auto before = instance->getState();
        const bool accepted = instance->setState (block);
        if (! accepted)
            ASSERT_EQ (instance->getState(), before) << i;
        // With the block intact, the parameters must match the project's, whatever the private
        // data held.
        if (blockIntact)
            ASSERT_EQ (parameterValues (*instance), projectValues) << i;

        // A level within float range is accepted, held within the learner's span, and
        // used and saved so (as a float), before the audio takes it over and after.
        const auto savedLevelIn = [] (const std::vector<uint8_t>& state)
        { return static_cast<float> (learnedLevelIn (state).value_or (std::nan (""))); };
        std::optional<float> held;
        if (level)
        {
            // The level text, parsed as a double before any rounding to float.
            const double value = std::stod (*level);
            // A level is accepted exactly when it fits in a float. For example, a text of 1e39
            // must be refused, while -1000 must be accepted and held at -96 by the clamp below.
            ASSERT_EQ (accepted, std::abs (value) <= FLT_MAX) << i << ": " << *level;
            if (accepted)
                held = static_cast<float> (std::clamp (value, -96.0, 4.0));
        }
        if (held)
        {
            // Checked before any audio runs, right after loading.
            ASSERT_EQ (savedLevelIn (instance->getState()), *held) << i << ": " << *level;
        }

        // One block of the 0.1 input after every load, accepted or refused. Every output sample
        // must be finite.
        ASSERT_TRUE (instance->process (ins, 2, outs, 2, 128)) << i;
        for (int k = 0; k < 128; ++k)
            ASSERT_TRUE (std::isfinite (l[static_cast<size_t> (k)]) && std::isfinite (r[static_cast<size_t> (k)])) << i;
        const auto saved = instance->getState();
        // Whatever was loaded, the state saved next must still hold XML that can be read.
        ASSERT_TRUE (xmlFromJuceState (saved).has_value()) << i;
        if (held)
        {
            // The same held level must also be saved after one processed block.
            ASSERT_EQ (savedLevelIn (saved), *held) << i << ": " << *level;
        }

        // What an accepted state saves reopens to the same values.
        if (accepted)
        {
            // The fresh instance must accept the saved state and show the same four parameter
            // values and the same learned level.
            ASSERT_TRUE (reopened->setState (saved)) << i;
            ASSERT_EQ (parameterValues (*reopened), parameterValues (*instance)) << i;
            ASSERT_EQ (learnedLevelIn (reopened->getState()), learnedLevelIn (saved)) << i;
        }
    }
}

class Vst3ModuleState : public Vst3Module
{
protected:
    // The state of an instance with the four parameters at these plain values.
    std::vector<uint8_t> stateWith (double mode, double drive, double tone, double volume)
    {
        // A new instance for each call, so states from different calls share nothing.
        auto source = newInstance();
        for (const auto& [id, plain] : { std::pair { krl::ids::mode, mode }, { krl::ids::drive, drive }, { krl::ids::tone, tone }, { krl::ids::volume, volume } })
        {
            const auto parameter = *source->findParameter (id);
            // Values are set as plain values and converted to the normalised ones setParameter
            // takes.
            source->setParameter (parameter, source->plainToNormalized (parameter, plain));
        }
        // One block, so that the changes reach the plug-in.
        EXPECT_TRUE (source->setLayout (SpeakerArr::kStereo, SpeakerArr::kStereo));
        EXPECT_TRUE (source->activate (48000.0, 128));
        play (*source, 2, 128, 0.0f, 128);
        // Deactivated before saving, so the returned state comes from an inactive instance.
        source->deactivate();
        return source->getState();
    }

    // A project with the mode on Clean, drive 9, tone 2 and output −7.5 dB.
    std::vector<uint8_t> projectState() { return stateWith (0.0, 9.0, 2.0, -7.5); }
};

// An instance holds one project; damaged forms of another project change nothing, be
// they accepted as that other project, or reset to the defaults as JUCE 7.0.5's parser
// made of text cut inside the root's start tag.
TEST_F (Vst3ModuleState, DamagedStatesChangeNothing)
{
    // The project to damage: Clean, drive 9, tone 2, output -7.5 dB.
    const auto project = projectState();
    const auto parts = ComponentState::of (project);
    // The XML text without the 8 header bytes and the final zero byte.
    const std::string text (parts.block.begin() + 8, parts.block.end() - 1);

    // Swaps in new text and keeps the project's own private data.
    auto withText = [&] (const std::string& newText)
    {
        auto damaged = parts;
        damaged.block = krakeltest::stateBlockBytes (newText);
        return damaged.joined();
    };
    // Keeps the text but writes the given value into the length field. The value is passed through
    // stateBlockBytes.
    auto withLengthField = [&] (int32_t length)
    {
        auto damaged = parts;
        damaged.block = krakeltest::stateBlockBytes (text, true, length);
        return damaged.joined();
    };
    // 30000 nested elements that are never closed, and no closing root tag.
    std::string deep = R"(<Krakel learnedInputDb="-3">)";
    for (int i = 0; i < 30000; ++i)
        deep += "<a>";

    // The cut at +18 takes the 16 characters of learnedInputDb=" plus the first two characters of
    // the value, so the text ends inside the root's start tag. A value of -20.3 would be cut after
    // -2.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> rows = {
        { "length field beyond the data", withLengthField (0x00ffffff) },
        { "text cut inside the root's start tag", withText (text.substr (0, text.find ("learnedInputDb=\"") + 18)) },
        { "30000 levels", withText (deep) },
        { "a long exponent", withText (R"(<Krakel learnedInputDb="1e9999999999"><PARAM id="drive" value="1"/></Krakel>)") },
    };
    // The saved state cut at every length inside the plug-in's block, as a damaged
    // project file may hold it (cut after the text, the block is whole).
    for (size_t length = 0; length + 1 < parts.block.size(); ++length)
        rows.emplace_back ("cut to " + std::to_string (length) + " bytes", std::vector<uint8_t> (project.begin(), project.begin() + static_cast<std::ptrdiff_t> (length)));

    auto instance = newInstance();
    // The instance first holds a different project: Heavy, drive 3, tone 7, output -3 dB.
    ASSERT_TRUE (instance->setState (stateWith (1.0, 3.0, 7.0, -3.0)));
    const auto values = parameterValues (*instance);
    const auto before = instance->getState();
    for (const auto& [what, state] : rows)
    {
        SCOPED_TRACE (what);
        // Acceptance is not checked; only the values and saved bytes matter.
        instance->setState (state);
        ASSERT_EQ (parameterValues (*instance), values);
        ASSERT_EQ (instance->getState(), before);
    }

    // Cut after its text, the block is whole: the project loads.
    instance->setState (std::vector<uint8_t> (project.begin(), project.begin() + static_cast<std::ptrdiff_t> (parts.block.size() - 1)));
    EXPECT_NE (parameterValues (*instance), values);
}

// JUCE's private data holds the host's bypass. Whatever is wrong with it, it is ignored
// and the plug-in's own state still loads; a sound one still sets the bypass.
TEST_F (Vst3ModuleState, DamagedPrivateDataIsIgnoredAndTheParametersStillLoad)
{
    const auto project = projectState();
    const auto parts = ComponentState::of (project);
    const auto sound = krakeltest::privateData (true);
    const auto rows = krakeltest::damagedPrivateData();

    // The project was saved with the bypass off, so a bypass found on later can only come from the
    // private data.
    ASSERT_EQ (parts.privateData, krakeltest::privateData (false));
    // Splits the instance's next saved state and returns only its private data, which holds the
    // bypass.
    const auto bypassSavedBy = [] (Instance& instance)
    { return ComponentState::of (instance.getState()).privateData; };

    auto loaded = newInstance();
    // Values of a fresh instance, taken before any state is loaded.
    const auto defaults = parameterValues (*loaded);
    ASSERT_TRUE (loaded->setState (project));
    const auto values = parameterValues (*loaded);
    // The project must differ from the defaults, otherwise the checks below would pass on an
    // instance that loaded nothing.
    ASSERT_NE (values, defaults);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // A fresh instance for each row, so one row's private data cannot affect the next.
        auto instance = newInstance();
        auto damaged = parts;
        damaged.privateData = row.bytes;
        instance->setState (damaged.joined());
        EXPECT_EQ (parameterValues (*instance), values);
        // Damaged private data leaves the bypass at its off state, whatever the row held.
        EXPECT_EQ (bypassSavedBy (*instance), krakeltest::privateData (false));
        ASSERT_TRUE (instance->setLayout (SpeakerArr::kStereo, SpeakerArr::kStereo));
        ASSERT_TRUE (instance->activate (48000.0, 128));
        // Activated and run through 256 samples in 128-sample blocks, to show the instance still
        // processes after the load.
        play (*instance, 2, 256, 0.1f, 128);
    }

    auto instance = newInstance();
    auto bypassed = parts;
    // The sound bypass-on private data with the intact block: the parameters load and the bypass
    // is saved on.
    bypassed.privateData = sound;
    instance->setState (bypassed.joined());
    EXPECT_EQ (parameterValues (*instance), values);
    EXPECT_EQ (bypassSavedBy (*instance), sound);
}

// The private data of a stored state (the host's bypass) is restored only with a block the
// plug-in accepts: a refused state changes nothing, the bypass included, and setState
// says it was refused.
TEST_F (Vst3ModuleState, RefusedStatesLeaveTheBypassAlone)
{
    const auto project = projectState();
    const auto parts = ComponentState::of (project);
    // Each state carries bypass-on private data. If a refused block still let the private data
    // through, the bypass would read 1.0.
    const auto bypassedBy = [] (const std::vector<uint8_t>& block)
    {
        ComponentState state { block, krakeltest::privateData (true) };
        return state.joined();
    };
    auto wrongMagic = parts.block;
    // Only the first magic byte is changed.
    wrongMagic[0] = 'W';
    auto lengthBeyond = parts.block;
    // On a little-endian host, byte 6 is the third byte of the length, so setting it to 0x7f makes
    // the length at least 0x7f0000, over 8.3 million bytes.
    lengthBeyond[6] = 0x7f;

    const std::pair<const char*, std::vector<uint8_t>> rows[] = {
        { "a text of length 0", bypassedBy (krakeltest::stateBlockBytes ("")) },
        { "a wrong magic number", bypassedBy (wrongMagic) },
        { "a length field beyond the data", bypassedBy (lengthBeyond) },
        { "another plug-in's root", bypassedBy (krakeltest::stateBlockBytes (R"(<Other><PARAM id="drive" value="1"/></Other>)")) },
        { "an unfinished element", bypassedBy (krakeltest::stateBlockBytes (R"(<Krakel><PARAM id="drive" value="1"/>)")) },
        { "a repeated attribute", bypassedBy (krakeltest::stateBlockBytes (R"(<Krakel><PARAM id="drive" value="1" value="2"/></Krakel>)")) },
        { "a width that does not read as it shows", bypassedBy (krakeltest::stateBlockBytes (R"(<Krakel uiWidth="1.111E3"/>)")) },
        { "no block, only the private data", bypassedBy ({}) },
    };
    // joined adds 8 zero bytes and a 23-byte tail, so this fixes the empty-text block and the
    // bypass-on private data at 38 bytes together.
    ASSERT_EQ (rows[0].second.size(), 69u);

    auto instance = newInstance();
    const auto bypass = *instance->findParameter ("Bypass");
    // The instance holds a valid project with the bypass off before the refused states arrive.
    ASSERT_TRUE (instance->setState (stateWith (1.0, 3.0, 7.0, -3.0)));
    const auto values = parameterValues (*instance);
    const auto before = instance->getState();
    ASSERT_EQ (ComponentState::of (before).privateData, krakeltest::privateData (false));
    for (const auto& [what, state] : rows)
    {
        SCOPED_TRACE (what);
        // Every row must be refused, and setState must report it.
        EXPECT_FALSE (instance->setState (state));
        EXPECT_EQ (instance->parameterValue (bypass), 0.0);
        EXPECT_EQ (parameterValues (*instance), values);
        EXPECT_EQ (instance->getState(), before);
    }

    // The project with the same private data loads, bypass and all.
    EXPECT_TRUE (instance->setState (bypassedBy (parts.block)));
    EXPECT_EQ (instance->parameterValue (bypass), 1.0);
    EXPECT_NE (parameterValues (*instance), values);
    EXPECT_EQ (ComponentState::of (instance->getState()).privateData, krakeltest::privateData (true));
}

// Refused with kInvalidArgument, the buffers untouched.
TEST_F (Vst3Module, RuleBreakingProcessCallsAreRefused)
{
    namespace Vst = Steinberg::Vst;
    // RawComponent drives the plug-in through the VST3 interfaces directly, so calls that a host
    // would never make can be sent.
    RawComponent raw (*module);
    ASSERT_EQ (raw.setUp (128), Steinberg::kResultOk);
    raw.setActive (true);
    const auto& a = raw.a;
    const auto& l = raw.l;
    const auto& r = raw.r;
    auto* inBus = &raw.inBus;
    auto* outBus = &raw.outBus;

    // A copy of the input bus with its channel count set to -1; the other fields stay valid.
    Vst::AudioBusBuffers negativeChannels = raw.inBus;
    negativeChannels.numChannels = -1;
    struct Row
    {
        const char* what;
        int32_t numSamples, numInputs;
        Vst::AudioBusBuffers* inputs;
        int32_t numOutputs;
        Vst::AudioBusBuffers* outputs;
    };
    // Each row breaks one rule: a negative sample count, a bus count with no bus array, a negative
    // bus count, or a bus with a negative channel count.
    const Row rows[] = {
        { "-5 samples", -5, 1, inBus, 1, outBus },
        { "one input bus, no bus array", 128, 1, nullptr, 1, outBus },
        { "one output bus, no bus array", 128, 1, inBus, 1, nullptr },
        { "-1 input buses", 128, -1, inBus, 1, outBus },
        { "a bus of -1 channels", 128, 1, &negativeChannels, 1, outBus },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        EXPECT_EQ (raw.process (row.numSamples, row.numInputs, row.inputs, row.numOutputs, row.outputs), Steinberg::kInvalidArgument);
        // Refused calls must touch no buffer: all 128 output samples still hold 7.0 and all input
        // samples 0.25.
        EXPECT_EQ (std::count (l.begin(), l.end(), 7.0f), 128);
        EXPECT_EQ (std::count (r.begin(), r.end(), 7.0f), 128);
        EXPECT_EQ (std::count (a.begin(), a.end(), 0.25f), 128);
    }

    // The instance still processes.
    EXPECT_EQ (raw.process(), Steinberg::kResultTrue);
    // At least one output sample has changed from 7.0, so this call really processed audio.
    EXPECT_LT (std::count (l.begin(), l.end(), 7.0f), 128);
    raw.setActive (false);
}

// A process call before the plug-in is set up and active (or after it is deactivated) has
// nothing prepared to run: the host's outputs get silence, never what they held.
TEST_F (Vst3Module, ProcessWhileInactiveWritesSilence)
{
    // Three ways for the plug-in to be unprepared; each row gets its own RawComponent.
    const struct
    {
        const char* what;
        bool setUp, activated, deactivated;
    } rows[] = {
        { "neither set up nor active", false, false, false },
        { "set up, not active", true, false, false },
        { "deactivated after playing", true, true, true },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        RawComponent raw (*module);
        if (row.setUp)
            ASSERT_EQ (raw.setUp (128), Steinberg::kResultOk);
        if (row.activated)
        {
            raw.setActive (true);
            // One block is played before deactivating, so the deactivated row has run audio once.
            ASSERT_EQ (raw.process(), Steinberg::kResultOk);
        }
        if (row.deactivated)
            raw.setActive (false);

        // Unprepared, the call still succeeds, and both outputs become all zeros rather than the
        // 7.0 they held.
        EXPECT_EQ (raw.process(), Steinberg::kResultOk);
        EXPECT_EQ (std::count (raw.l.begin(), raw.l.end(), 0.0f), 128);
        EXPECT_EQ (std::count (raw.r.begin(), raw.r.end(), 0.0f), 128);
        // In place: the input is the output.
        EXPECT_EQ (raw.process (128, 1, &raw.inBus, 1, &raw.inBus), Steinberg::kResultOk);
        // Passed as both input and output, the input array itself must come back all zeros.
        EXPECT_EQ (std::count (raw.a.begin(), raw.a.end(), 0.0f), 128);

        // Set up and activated afterwards, it plays.
        ASSERT_EQ (raw.setUp (128), Steinberg::kResultOk);
        raw.setActive (true);
        for (int block = 0; block < 8; ++block)
            ASSERT_EQ (raw.process(), Steinberg::kResultOk);
        EXPECT_GT (std::count_if (raw.l.begin(), raw.l.end(), [] (float v) { return v != 0.0f && v != 7.0f; }), 0);
        raw.setActive (false);
    }
}

// A set-up without room for one sample per block is refused (JUCE would cut every block
// into single samples); the instance still takes a sound one afterwards.
TEST_F (Vst3Module, SetupsWithoutRoomForASampleAreRefused)
{
    auto instance = newInstance();
    ASSERT_TRUE (instance->setLayout (SpeakerArr::kStereo, SpeakerArr::kStereo));
    // A maximum block of zero, negative or the lowest int. Each one must fail with an error that
    // contains refused.
    for (const int maxBlock : { 0, -1, -512, std::numeric_limits<int>::min() })
    {
        std::string error;
        EXPECT_FALSE (instance->activate (48000.0, maxBlock, &error)) << maxBlock;
        EXPECT_NE (error.find ("refused"), std::string::npos) << error;
    }
    std::string error;
    // One sample per block is the smallest size accepted. play then runs 64 single-sample blocks.
    ASSERT_TRUE (instance->activate (48000.0, 1, &error)) << error;
    play (*instance, 2, 64, 0.1f, 1);
}

TEST_F (Vst3Module, GuitarThroughBothChannelsGivesFiniteNonSilentStereo)
{
    // Normalised mode 0.0 and 1.0, the Clean and Heavy ends of the two-choice parameter.
    for (double mode : { 0.0, 1.0 })
    {
        SCOPED_TRACE (mode);
        auto instance = newInstance();
        ASSERT_TRUE (instance->setLayout (SpeakerArr::kStereo, SpeakerArr::kStereo));
        ASSERT_TRUE (instance->activate (44100.0, 128));
        // Set after activation, so the mode change arrives while the instance is active.
        instance->setParameter (*instance->findParameter (krl::ids::mode), mode);

        std::vector<float> a (128), b (128), l (128), r (128);
        float* ins[] = { a.data(), b.data() };
        float* outs[] = { l.data(), r.data() };
        double energyL = 0, energyR = 0;
        // 690 blocks, since 88200 / 128 rounds up from 689.06, so the run lasts just over 2
        // seconds.
        for (int pos = 0; pos < 44100 * 2; pos += 128)
        {
            for (int i = 0; i < 128; ++i)
            {
                // A low E of 82.41 Hz with six harmonics at 1/h amplitude. An envelope that
                // restarts every half second imitates a plucked string.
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
        // A sum of squares above 1 over about 88300 samples means an RMS level above roughly
        // 0.0034 on each channel.
        EXPECT_GT (energyL, 1.0);
        EXPECT_GT (energyR, 1.0);
    }
}

TEST_F (Vst3Module, CommandLineHostPrintsWhatADawSees)
{
    // The bundle path is wrapped in single quotes for the shell that popen starts.
    const auto command = std::string (KRAKEL_HOST_PROGRAM) + " info '" + krakeltest::bundlePath() + "'";
    // The deleter is pclose, so the pipe is closed and the child waited for when pipe goes out of
    // scope.
    std::unique_ptr<FILE, int (*) (FILE*)> pipe (popen (command.c_str(), "r"), pclose);
    ASSERT_NE (pipe, nullptr);
    std::string output;
    char chunk[4096];
    // Reads the host's standard output until fread returns 0, then parses all of it as one JSON
    // document.
    while (const auto n = fread (chunk, 1, sizeof (chunk), pipe.get()))
        output.append (chunk, n);

    const auto doc = nlohmann::json::parse (output);
    EXPECT_EQ (doc["classes"].size(), 2u);
    // Latency entries are keyed by the rate written as text.
    EXPECT_EQ (doc["latency"]["44100"], krakeltest::expectedLatency (44100.0));
    EXPECT_EQ (doc["latency"]["96000"], krakeltest::expectedLatency (96000.0));
    EXPECT_NEAR (doc["tailSeconds"].get<double>(), 1.6, 1e-9);
    EXPECT_GE (doc["parameters"].size(), 5u);
}

TEST_F (Vst3Module, CommandLineHostRendersAFile)
{
    // 1 second of mono 196 Hz at 48 kHz goes in. The folder is removed only at the end of the
    // test.
    const auto dir = std::filesystem::temp_directory_path() / ("krakel-render-" + std::to_string (::getpid()));
    std::filesystem::create_directories (dir);
    Audio in;
    in.sampleRate = 48000;
    in.channels.assign (1, std::vector<float> (48000));
    for (size_t i = 0; i < in.channels[0].size(); ++i)
        in.channels[0][i] = 0.2f * static_cast<float> (std::sin (2.0 * M_PI * 196.0 * static_cast<double> (i) / 48000.0));
    std::string error;
    ASSERT_TRUE (writeWav ((dir / "in.wav").string(), in, error)) << error;

    // The render resamples to 44.1 kHz, uses 100-sample blocks and sets mode 0 and drive 7.
    const auto command = std::string (KRAKEL_HOST_PROGRAM) + " render '" + krakeltest::bundlePath() + "' '" + (dir / "in.wav").string() + "' '"
                         + (dir / "out.wav").string() + "' --rate 44100 --resample --block 100 --set mode=0 --set drive=7";
    std::unique_ptr<FILE, int (*) (FILE*)> pipe (popen (command.c_str(), "r"), pclose);
    ASSERT_NE (pipe, nullptr);
    char line[256] = {};
    // The first line of standard output must be the latency at the output rate.
    ASSERT_NE (fgets (line, sizeof (line), pipe.get()), nullptr);
    EXPECT_EQ (std::string (line), "latency: " + std::to_string (krakeltest::expectedLatency (44100.0)) + " samples\n");
    // release hands the FILE to this pclose, so the deleter does not close it a second time. A
    // zero status means the host exited cleanly.
    EXPECT_EQ (pclose (pipe.release()), 0);

    Audio out;
    ASSERT_TRUE (readWav ((dir / "out.wav").string(), out, error)) << error;
    EXPECT_EQ (out.sampleRate, 44100.0);
    ASSERT_EQ (out.channels.size(), 2u);
    // 48000 frames at 48 kHz are 1 second, and 1 second at 44.1 kHz is 44100 frames.
    EXPECT_EQ (out.numFrames(), 44100u);
    double energy = 0;
    // Energy is summed on the left channel only.
    for (float v : out.channels[0])
        energy += v * v;
    EXPECT_GT (energy, 1.0);
    std::filesystem::remove_all (dir);
}

TEST_F (Vst3Module, BlocksLongerThanAnnouncedSoundAsIfTheyHadBeenCut)
{
    // Forbidden by the VST3 rules, sent by hosts all the same: the client works through
    // them in pieces of the announced size. Run under AddressSanitizer too.
    const std::pair<int, int> rows[] = { { 512, 8192 }, { 64, 8192 }, { 32, 65536 } };
    for (const auto& [announced, sent] : rows)
    {
        SCOPED_TRACE (std::to_string (sent) + " after announcing " + std::to_string (announced));
        // Each pass processes twice the oversized block, so the stream holds two whole blocks of
        // each size.
        const auto input = sine (48000.0, static_cast<size_t> (2 * sent), 2);

        // The init-capture is needed because C++17 lambdas cannot capture structured bindings.
        const auto render = [&, announced = announced] (int block, bool inPlace)
        {
            auto instance = newInstance();
            EXPECT_TRUE (instance->setLayout (SpeakerArr::kStereo, SpeakerArr::kStereo));
            std::string error;
            EXPECT_TRUE (instance->activate (48000.0, announced, &error)) << error;
            // out starts as a copy of the input. In place it serves as both input and output.
            Audio out = input;
            // 2 * sent is a multiple of both announced and sent, so every block is whole.
            for (size_t pos = 0; pos < input.numFrames(); pos += static_cast<size_t> (block))
            {
                float* outs[] = { out.channels[0].data() + pos, out.channels[1].data() + pos };
                float* ins[] = { const_cast<float*> (input.channels[0].data() + pos), const_cast<float*> (input.channels[1].data() + pos) };
                EXPECT_TRUE (instance->process (inPlace ? outs : ins, 2, outs, 2, block));
            }
            return out;
        };

        // The reference render, with every block at the announced size.
        const auto cut = render (announced, false);
        for (bool inPlace : { false, true })
        {
            const auto whole = render (sent, inPlace);
            EXPECT_TRUE (allFinite (whole)) << inPlace;
            // Exact equality: oversized blocks must give the same samples as blocks cut to the
            // announced size.
            EXPECT_EQ (whole.channels, cut.channels) << inPlace;
        }
    }

    // The same through the command-line host.
    TempDir dir ("oversized");
    std::string error;
    ASSERT_TRUE (writeWav ((dir.path / "in.wav").string(), sine (48000.0, 48000), error)) << error;
    const auto renderFile = [&] (const std::string& name, std::vector<std::string> options)
    {
        std::vector<std::string> args = { "render", krakeltest::bundlePath(), (dir.path / "in.wav").string(), (dir.path / name).string() };
        args.insert (args.end(), options.begin(), options.end());
        // runHost runs the command-line host and returns its exit code and its error output.
        const auto run = krakeltest::runHost (args, dir.path);
        EXPECT_EQ (run.exitCode, 0) << run.err;
        Audio out;
        EXPECT_TRUE (readWav ((dir.path / name).string(), out, error)) << error;
        return out;
    };
    // The file is processed in 8192-frame blocks after 512 was announced, and must match a plain
    // 512-frame render.
    const auto oversized = renderFile ("oversized.wav", { "--block", "8192", "--announce", "512" });
    EXPECT_TRUE (allFinite (oversized));
    EXPECT_EQ (oversized.channels, renderFile ("cut.wav", { "--block", "512" }).channels);
}

TEST_F (Vst3Module, SampleRatesOutsideTheSupportedRangeAreRefusedAtSetup)
{
    auto instance = newInstance();
    ASSERT_TRUE (instance->setLayout (SpeakerArr::kStereo, SpeakerArr::kStereo));

    // A damaged WAV header or a broken host: refused before anything is allocated.
    for (double rate : { 4294967295.0, 768000.0, 192001.0, 22049.0, 16000.0, 7999.0, 0.0, -48000.0, std::nan (""), HUGE_VAL })
    {
        std::string error;
        EXPECT_FALSE (instance->activate (rate, 512, &error)) << rate;
        // Every refusal must say refused in its error text.
        EXPECT_NE (error.find ("refused"), std::string::npos) << error;
    }

    // The ends of the range run; a refused set-up leaves the instance usable.
    for (double rate : { 22050.0, 192000.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        std::string error;
        ASSERT_TRUE (instance->activate (rate, 512, &error)) << error;
        // Half a second of stereo sine at the activation rate.
        const auto input = sine (rate, static_cast<size_t> (rate / 2), 2);
        Audio out = input;
        double energy = 0;
        // Only whole 512-frame blocks run. At 22050 Hz that is 21 blocks of 11025 frames, and the
        // remaining 273 frames stay copies of the input.
        for (size_t pos = 0; pos + 512 <= input.numFrames(); pos += 512)
        {
            float* ins[] = { const_cast<float*> (input.channels[0].data() + pos), const_cast<float*> (input.channels[1].data() + pos) };
            float* outs[] = { out.channels[0].data() + pos, out.channels[1].data() + pos };
            ASSERT_TRUE (instance->process (ins, 2, outs, 2, 512));
            for (int i = 0; i < 512; ++i)
                energy += out.channels[0][pos + static_cast<size_t> (i)] * out.channels[0][pos + static_cast<size_t> (i)];
        }
        EXPECT_TRUE (allFinite (out));
        EXPECT_GT (energy, 1.0);
        instance->deactivate();
    }
}

// Checks that NaN parameter settings are ignored and the default holds, so the output equals a
// render without any setting.
TEST_F (Vst3Module, NanAutomationKeepsTheLastFiniteValue)
{
    // No finite value has been sent: the default holds, so the output is the one without
    // the setting.
    TempDir dir ("nan-automation");
    std::string error;
    // Half a second of mono 196 Hz at 48 kHz, rendered once for each setting.
    ASSERT_TRUE (writeWav ((dir.path / "in.wav").string(), sine (48000.0, 24000), error)) << error;
    const auto renderFile = [&] (const std::vector<std::string>& settings)
    {
        std::vector<std::string> args = { "render", krakeltest::bundlePath(), (dir.path / "in.wav").string(), (dir.path / "out.wav").string() };
        for (const auto& s : settings)
            args.insert (args.end(), { "--set", s });
        const auto run = krakeltest::runHost (args, dir.path);
        EXPECT_EQ (run.exitCode, 0) << run.err;
        Audio out;
        EXPECT_TRUE (readWav ((dir.path / "out.wav").string(), out, error)) << error;
        return out;
    };

    // The reference render with no settings.
    const auto plain = renderFile ({});
    for (const char* id : { krl::ids::volume, krl::ids::drive, krl::ids::tone })
    {
        // Both signs of NaN, for each of output volume, drive and tone.
        for (const char* value : { "nan", "-nan" })
        {
            SCOPED_TRACE (std::string (id) + "=" + value);
            const auto out = renderFile ({ std::string (id) + "=" + value });
            EXPECT_TRUE (allFinite (out));
            // Exact sample equality with the reference.
            EXPECT_EQ (out.channels, plain.channels);
        }
    }
}

TEST_F (Vst3Module, CommandLineHostRefusesBadArgumentsWithOneLine)
{
    TempDir dir ("host-arguments");
    std::string error;
    const auto in = (dir.path / "in.wav").string();
    ASSERT_TRUE (writeWav (in, sine (48000.0, 4800), error)) << error;

    // Header only: a format chunk and an empty data chunk.
    const auto empty = (dir.path / "empty.wav").string();
    // With 0 frames, writeWav produces a header with an empty data chunk.
    ASSERT_TRUE (writeWav (empty, sine (48000.0, 0), error)) << error;

    // A damaged header that claims 4294967295 Hz.
    const auto absurd = (dir.path / "absurd.wav").string();
    {
        // The whole valid file is read into memory, then four bytes at offset 24 are set to 0xff.
        std::ifstream file (in, std::ios::binary);
        std::vector<char> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
        ASSERT_GT (bytes.size(), 28u);
        for (int i = 0; i < 4; ++i)
            bytes[24 + static_cast<size_t> (i)] = static_cast<char> (0xff); // the format chunk's rate
        std::ofstream (absurd, std::ios::binary).write (bytes.data(), static_cast<std::streamsize> (bytes.size()));
    }

    // Each row is the input file, then any options, then a text the single error line must
    // contain.
    const std::pair<std::vector<std::string>, const char*> rows[] = {
        { { in, "--block", "abc" }, "--block" },
        { { in, "--block", "0" }, "--block" },
        { { in, "--block", "-5" }, "--block" },
        { { in, "--block", "99999999999" }, "--block" },
        { { in, "--block", "1.5" }, "--block" },
        { { in, "--announce", "abc" }, "--announce" },
        { { in, "--rate", "abc" }, "--rate" },
        { { in, "--rate", "nan" }, "--rate" },
        { { in, "--rate", "-48000" }, "--rate" },
        { { in, "--set", "drive=abc" }, "--set" },
        { { in, "--set", "drive=" }, "--set" },
        { { in, "--set", "nonsense=1" }, "unknown parameter" },
        { { in, "--rate", "4294967295" }, "4294967295 Hz" },
        { { in, "--rate", "1000000", "--resample" }, "1000000 Hz" },
        { { absurd }, "4294967295 Hz" },
        { { empty }, "no audio frames" },
    };
    for (const auto& [args, expected] : rows)
    {
        // The command starts with render, the bundle, the row's input file and the output file,
        // followed by the row's options.
        std::vector<std::string> command = { "render", krakeltest::bundlePath(), args[0], (dir.path / "out.wav").string() };
        command.insert (command.end(), args.begin() + 1, args.end());
        const auto run = krakeltest::runHost (command, dir.path);
        // The trace shows the command's last argument, which names the failing row.
        SCOPED_TRACE (command.back());
        EXPECT_NE (run.exitCode, 0);
        EXPECT_NE (run.exitCode, -1) << "not a clean exit";
        ASSERT_FALSE (run.err.empty());
        // Exactly one newline means the error output is a single line.
        EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE (run.err.find (expected), std::string::npos) << run.err;
    }
}
} // namespace
