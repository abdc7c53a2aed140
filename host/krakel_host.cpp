// krakel-host: loads a VST3 module as a DAW does and reports what a DAW sees (info),
// or runs a WAV file through the plug-in (render).

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Vst3Host.h"
#include "Wav.h"

using namespace krakelhost;
using Steinberg::Vst::SpeakerArrangement;
namespace SpeakerArr = Steinberg::Vst::SpeakerArr;

namespace
{
// One line on the error stream, and the exit code of every failed run.
int fail (const std::string& message)
{
    std::cerr << "krakel-host: " << message << "\n";
    return 1;
}

// Arguments the program does not take: what is wrong, and how it is called, on one line.
int usage (const std::string& problem)
{
    return fail (problem + "; usage: krakel-host info BUNDLE | krakel-host render BUNDLE IN.wav OUT.wav"
                           " [--rate HZ] [--resample] [--block N] [--announce N] [--set ID=VALUE]...");
}

// The whole text as a number, or nothing.
std::optional<double> parseNumber (const std::string& text)
{
    // strtod would read an empty string as 0 with end at its start, which the end check below
    // would then accept.
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    // errno is only set on error, so it is cleared first; ERANGE refuses out-of-range text such as
    // 1e999. strtod skips leading spaces and reads "nan" and "inf", and these pass through.
    errno = 0;
    const double value = std::strtod (text.c_str(), &end);
    if (end != text.c_str() + text.size() || errno == ERANGE)
        return std::nullopt;
    return value;
}

// A rate as the plug-in's refusals print it.
std::string hertz (double rate)
{
    std::ostringstream text;
    // Twelve digits keep large rates out of exponent notation: 4294967295 prints as "4294967295
    // Hz", where the default six digits would give 4.29497e+09.
    text.precision (12);
    text << rate << " Hz";
    return text.str();
}

// 1048576 samples, the largest --block or --announce taken.
constexpr int maxBlockSize = 1 << 20;

std::optional<int> parseBlockSize (const std::string& text)
{
    const auto value = parseNumber (text);
    // The negated range test also refuses NaN, and the floor test refuses fractions: "512" gives
    // 512, while "512.5", "0" and "inf" give nothing.
    if (! value || ! (*value >= 1 && *value <= maxBlockSize) || *value != std::floor (*value))
        return std::nullopt;
    return static_cast<int> (*value);
}

const std::map<std::string, SpeakerArrangement>& namedLayouts()
{
    // Built once, on the first call. std::map iterates by key, so info probes in the order 5.1,
    // disabled, mono, stereo; "disabled" asks for an empty arrangement.
    static const std::map<std::string, SpeakerArrangement> layouts {
        { "disabled", SpeakerArr::kEmpty }, { "mono", SpeakerArr::kMono }, { "stereo", SpeakerArr::kStereo }, { "5.1", SpeakerArr::k51 }
    };
    return layouts;
}

nlohmann::json busesJson (const std::vector<BusInfo>& buses)
{
    auto result = nlohmann::json::array();
    for (const auto& b : buses)
        result.push_back ({ { "name", b.name }, { "channelCount", b.channelCount }, { "busType", b.busType }, { "flags", b.flags } });
    return result;
}

// Prints a JSON report: the factory and classes from the module, then, from one instance, the
// buses, all 16 layout pairs, the parameters, and latency and tail at three rates. Any failure
// prints only the error, with no partial JSON.
int info (const std::string& bundle)
{
    std::string error;
    auto module = Module::load (bundle, error);
    if (module == nullptr)
        return fail (error);

    nlohmann::json doc;
    doc["bundle"] = bundle;
    doc["factory"] = { { "vendor", module->factoryInfo.vendor }, { "url", module->factoryInfo.url }, { "email", module->factoryInfo.email }, { "flags", module->factoryInfo.flags } };

    doc["classes"] = nlohmann::json::array();
    for (const auto& c : module->classes)
        doc["classes"].push_back ({ { "cid", c.cid }, { "category", c.category }, { "name", c.name }, { "subCategories", c.subCategories }, { "vendor", c.vendor }, { "version", c.version }, { "sdkVersion", c.sdkVersion }, { "cardinality", c.cardinality }, { "classFlags", c.classFlags } });

    // The module, declared first, is destroyed after the instance made from it.
    auto instance = Instance::create (*module, error);
    if (instance == nullptr)
        return fail (error);

    doc["buses"] = { { "inputs", busesJson (instance->buses (Steinberg::Vst::kInput)) }, { "outputs", busesJson (instance->buses (Steinberg::Vst::kOutput)) } };

    doc["layouts"] = nlohmann::json::array();
    for (const auto& [inName, in] : namedLayouts())
        for (const auto& [outName, out] : namedLayouts())
            doc["layouts"].push_back ({ { "in", inName }, { "out", outName }, { "accepted", instance->setLayout (in, out) } });
    // Whatever the probes left behind, stereo in and out is asked for again, so the parameter list
    // and activations below see that layout.
    instance->setLayout (SpeakerArr::kStereo, SpeakerArr::kStereo);

    doc["parameters"] = nlohmann::json::array();
    for (const auto& p : instance->parameters())
        doc["parameters"].push_back ({ { "id", p.id }, { "title", p.title }, { "shortTitle", p.shortTitle }, { "units", p.units }, { "stepCount", p.stepCount }, { "flags", p.flags }, { "defaultNormalized", p.defaultNormalized }, { "plainMin", p.plainMin }, { "plainMax", p.plainMax }, { "plainDefault", p.plainDefault }, { "minText", p.minText }, { "maxText", p.maxText }, { "defaultText", p.defaultText } });

    doc["latency"] = nlohmann::json::object();
    doc["tailSamples"] = nlohmann::json::object();
    // Each rate gets its own activate and deactivate, since latency and tail are read while active
    // and are reported per rate.
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto key = std::to_string (static_cast<int> (rate));
        if (! instance->activate (rate, 512, &error))
            return fail (error);
        doc["latency"][key] = instance->latencySamples();
        doc["tailSamples"][key] = instance->tailSamples();
        instance->deactivate();
    }
    // Seconds from the 48000 Hz entry: a tail of 24000 samples gives 0.5.
    doc["tailSeconds"] = static_cast<double> (doc["tailSamples"]["48000"].get<uint32_t>()) / 48000.0;

    std::cout << doc.dump (2) << std::endl;
    return 0;
}

// Reads BUNDLE, IN and OUT and the options, loads the input, checks layout, rate and length before
// activating, applies the --set values and processes block by block into a stereo 32-bit float
// file.
int render (int argc, char** argv)
{
    if (argc < 5)
        return usage ("render needs a bundle, an input and an output file");

    const std::string bundle = argv[2], inPath = argv[3], outPath = argv[4];
    double rate = 0;
    bool resampleInput = false;
    int block = 512;
    int announced = 0; // 0: the block size
    std::vector<std::pair<std::string, double>> settings;

    for (int i = 5; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // An option whose value is missing falls through to the "needs a value" branch below
        // instead of taking nothing.
        const bool hasValue = i + 1 < argc;
        if (arg == "--rate" && hasValue)
        {
            const std::string text = argv[++i];
            const auto value = parseNumber (text);
            if (! value || ! std::isfinite (*value) || *value <= 0)
                return fail ("--rate needs a positive number of Hz, not '" + text + "'");
            rate = *value;
        }
        else if ((arg == "--block" || arg == "--announce") && hasValue)
        {
            const std::string text = argv[++i];
            const auto value = parseBlockSize (text);
            if (! value)
                return fail (arg + " needs a whole number of samples from 1 to " + std::to_string (maxBlockSize) + ", not '" + text + "'");
            (arg == "--block" ? block : announced) = *value;
        }
        else if (arg == "--resample")
            resampleInput = true;
        else if (arg == "--set" && hasValue)
        {
            // nan and inf are taken: they are what a broken automation lane sends.
            const std::string setting = argv[++i];
            const auto eq = setting.find ('=');
            // The text after the first '=' is the plain value: "gain=-6" gives ID "gain" and -6,
            // and eq == 0 refuses an empty ID.
            const auto value = eq == std::string::npos ? std::nullopt : parseNumber (setting.substr (eq + 1));
            if (eq == std::string::npos || eq == 0 || ! value)
                return fail ("--set needs ID=NUMBER, not '" + setting + "'");
            settings.emplace_back (setting.substr (0, eq), *value);
        }
        else if (arg == "--rate" || arg == "--block" || arg == "--announce" || arg == "--set")
            return usage (arg + " needs a value");
        else
            return usage ("unknown option '" + arg + "'");
    }
    // The block size may differ from the announced one: --block 1024 --announce 512 sends blocks
    // twice the announced maximum.
    if (announced == 0)
        announced = block;

    std::string error;
    Audio input;
    if (! readWav (inPath, input, error))
        return fail (error);
    if (input.numFrames() == 0)
        return fail (inPath + " holds no audio frames");
    // With no --rate the file's own rate is used, and then nothing is converted.
    if (rate <= 0)
        rate = input.sampleRate;

    auto module = Module::load (bundle, error);
    // The instance is only created from a loaded module, and error keeps the message of whichever
    // step failed.
    auto instance = module != nullptr ? Instance::create (*module, error) : nullptr;
    if (instance == nullptr)
        return fail (error);

    // Only the first two input channels are used, a mono file feeds a mono bus, and the output is
    // always stereo.
    const int numIn = input.channels.size() >= 2 ? 2 : 1;
    if (! instance->setLayout (numIn == 2 ? SpeakerArr::kStereo : SpeakerArr::kMono, SpeakerArr::kStereo))
        return fail ("the plug-in refused the bus layout");

    // Everything is checked before the input is converted, so a damaged header (one that
    // claims 1 Hz or 4294967295 Hz) can neither make the conversion huge nor leave nothing.
    // The source rate must be one the plug-in itself would run at: asking it keeps its
    // range in one place, and bounds the conversion ratio.
    const bool converting = resampleInput && rate != input.sampleRate;
    if (converting && ! instance->acceptsSampleRate (input.sampleRate, announced))
        return fail ("cannot resample " + inPath + " from " + hertz (input.sampleRate) + ": the plug-in does not run at that rate");
    // The output length: 44100 frames at 44100 Hz rendered at 48000 Hz give 48000 frames.
    const size_t frames = converting ? resampledFrames (input.numFrames(), input.sampleRate, rate) : input.numFrames();
    if (frames == 0)
        return fail ("resampling " + inPath + " to " + hertz (rate) + " leaves no audio frames");
    // Two channels, because the output is stereo.
    if (frames > maxWavFrames (2))
        return fail ("the output of " + std::to_string (frames) + " frames is too long for a WAV file");
    // The plug-in is told the announced size, not the size process is called with.
    if (! instance->activate (rate, announced, &error))
        return fail (error);
    if (converting)
        input = resample (input, rate);

    // Settings apply in command-line order; each is found by ID or title and converted from its
    // plain value.
    for (const auto& [id, plain] : settings)
    {
        const auto paramId = instance->findParameter (id);
        if (! paramId)
            return fail ("unknown parameter " + id);
        instance->setParameter (*paramId, instance->plainToNormalized (*paramId, plain));
    }

    // Latency is only reported; the rendered file is not shifted to make up for it.
    std::cout << "latency: " << instance->latencySamples() << " samples" << std::endl;

    Audio output;
    output.sampleRate = rate;
    output.channels.assign (2, std::vector<float> (frames));

    // Buffers are allocated once, at the block size. For mono input inR stays zero and only a
    // count of 1 is passed.
    std::vector<float> inL (static_cast<size_t> (block)), inR (static_cast<size_t> (block));
    std::vector<float> outL (static_cast<size_t> (block)), outR (static_cast<size_t> (block));
    for (size_t pos = 0; pos < frames; pos += static_cast<size_t> (block))
    {
        // The last block is shorter: 1000 frames at block 512 go as 512, then 488.
        const int n = static_cast<int> (std::min<size_t> (static_cast<size_t> (block), frames - pos));
        std::copy_n (input.channels[0].begin() + static_cast<long> (pos), n, inL.begin());
        if (numIn == 2)
            std::copy_n (input.channels[1].begin() + static_cast<long> (pos), n, inR.begin());
        float* ins[] = { inL.data(), inR.data() };
        float* outs[] = { outL.data(), outR.data() };
        // A failed block ends the run without writing the output file.
        if (! instance->process (ins, numIn, outs, 2, n))
            return fail ("process failed");
        std::copy_n (outL.begin(), n, output.channels[0].begin() + static_cast<long> (pos));
        std::copy_n (outR.begin(), n, output.channels[1].begin() + static_cast<long> (pos));
    }

    instance->deactivate();
    if (! writeWav (outPath, output, error))
        return fail (error);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // Dispatch: the exit code is 0 on success and 1, from fail, for any failure or wrong
    // arguments.
    const std::string command = argc >= 2 ? argv[1] : "";
    if (command == "info" && argc >= 3)
        return info (argv[2]);
    if (command == "info")
        return usage ("info needs a bundle");
    if (command == "render")
        return render (argc, argv);
    return usage (command.empty() ? "no command" : "unknown command '" + command + "'");
}
