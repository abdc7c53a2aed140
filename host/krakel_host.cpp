// krakel-host: loads a VST3 module as a DAW does and reports what a DAW sees (info),
// or runs a WAV file through the plug-in (render).

#include <cstdio>
#include <iostream>
#include <map>

#include <nlohmann/json.hpp>

#include "Vst3Host.h"
#include "Wav.h"

using namespace krakelhost;
using Steinberg::Vst::SpeakerArrangement;
namespace SpeakerArr = Steinberg::Vst::SpeakerArr;

namespace
{
int usage()
{
    std::cerr << "usage: krakel-host info BUNDLE\n"
                 "       krakel-host render BUNDLE IN.wav OUT.wav [--rate HZ] [--resample] [--block N] [--set ID=VALUE]...\n";
    return 2;
}

const std::map<std::string, SpeakerArrangement>& namedLayouts()
{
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

int info (const std::string& bundle)
{
    std::string error;
    auto module = Module::load (bundle, error);
    if (module == nullptr)
    {
        std::cerr << error << "\n";
        return 1;
    }

    nlohmann::json doc;
    doc["bundle"] = bundle;
    doc["factory"] = { { "vendor", module->factoryInfo.vendor }, { "url", module->factoryInfo.url }, { "email", module->factoryInfo.email }, { "flags", module->factoryInfo.flags } };

    doc["classes"] = nlohmann::json::array();
    for (const auto& c : module->classes)
        doc["classes"].push_back ({ { "cid", c.cid }, { "category", c.category }, { "name", c.name }, { "subCategories", c.subCategories }, { "vendor", c.vendor }, { "version", c.version }, { "sdkVersion", c.sdkVersion }, { "cardinality", c.cardinality }, { "classFlags", c.classFlags } });

    auto instance = Instance::create (*module, error);
    if (instance == nullptr)
    {
        std::cerr << error << "\n";
        return 1;
    }

    doc["buses"] = { { "inputs", busesJson (instance->buses (Steinberg::Vst::kInput)) }, { "outputs", busesJson (instance->buses (Steinberg::Vst::kOutput)) } };

    doc["layouts"] = nlohmann::json::array();
    for (const auto& [inName, in] : namedLayouts())
        for (const auto& [outName, out] : namedLayouts())
            doc["layouts"].push_back ({ { "in", inName }, { "out", outName }, { "accepted", instance->setLayout (in, out) } });
    instance->setLayout (SpeakerArr::kStereo, SpeakerArr::kStereo);

    doc["parameters"] = nlohmann::json::array();
    for (const auto& p : instance->parameters())
        doc["parameters"].push_back ({ { "id", p.id }, { "title", p.title }, { "shortTitle", p.shortTitle }, { "units", p.units }, { "stepCount", p.stepCount }, { "flags", p.flags }, { "defaultNormalized", p.defaultNormalized }, { "plainMin", p.plainMin }, { "plainMax", p.plainMax }, { "plainDefault", p.plainDefault }, { "minText", p.minText }, { "maxText", p.maxText }, { "defaultText", p.defaultText } });

    doc["latency"] = nlohmann::json::object();
    doc["tailSamples"] = nlohmann::json::object();
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto key = std::to_string (static_cast<int> (rate));
        if (! instance->activate (rate, 512))
        {
            std::cerr << "activation at " << key << " Hz failed\n";
            return 1;
        }
        doc["latency"][key] = instance->latencySamples();
        doc["tailSamples"][key] = instance->tailSamples();
        instance->deactivate();
    }
    doc["tailSeconds"] = static_cast<double> (doc["tailSamples"]["48000"].get<uint32_t>()) / 48000.0;

    std::cout << doc.dump (2) << std::endl;
    return 0;
}

int render (int argc, char** argv)
{
    if (argc < 5)
        return usage();

    const std::string bundle = argv[2], inPath = argv[3], outPath = argv[4];
    double rate = 0;
    bool resampleInput = false;
    int block = 512;
    std::vector<std::pair<std::string, double>> settings;

    for (int i = 5; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--rate" && i + 1 < argc)
            rate = std::stod (argv[++i]);
        else if (arg == "--block" && i + 1 < argc)
            block = std::stoi (argv[++i]);
        else if (arg == "--resample")
            resampleInput = true;
        else if (arg == "--set" && i + 1 < argc)
        {
            const std::string setting = argv[++i];
            const auto eq = setting.find ('=');
            if (eq == std::string::npos)
                return usage();
            settings.emplace_back (setting.substr (0, eq), std::stod (setting.substr (eq + 1)));
        }
        else
            return usage();
    }
    if (block < 1)
        return usage();

    std::string error;
    Audio input;
    if (! readWav (inPath, input, error))
    {
        std::cerr << error << "\n";
        return 1;
    }
    if (rate <= 0)
        rate = input.sampleRate;
    else if (resampleInput && rate != input.sampleRate)
        input = resample (input, rate);

    auto module = Module::load (bundle, error);
    auto instance = module != nullptr ? Instance::create (*module, error) : nullptr;
    if (instance == nullptr)
    {
        std::cerr << error << "\n";
        return 1;
    }

    const int numIn = input.channels.size() >= 2 ? 2 : 1;
    if (! instance->setLayout (numIn == 2 ? SpeakerArr::kStereo : SpeakerArr::kMono, SpeakerArr::kStereo))
    {
        std::cerr << "the plug-in refused the bus layout\n";
        return 1;
    }
    if (! instance->activate (rate, block))
    {
        std::cerr << "activation failed\n";
        return 1;
    }

    for (const auto& [id, plain] : settings)
    {
        const auto paramId = instance->findParameter (id);
        if (! paramId)
        {
            std::cerr << "unknown parameter " << id << "\n";
            return 1;
        }
        instance->setParameter (*paramId, instance->plainToNormalized (*paramId, plain));
    }

    std::cout << "latency: " << instance->latencySamples() << " samples" << std::endl;

    const size_t frames = input.numFrames();
    Audio output;
    output.sampleRate = rate;
    output.channels.assign (2, std::vector<float> (frames));

    std::vector<float> inL (static_cast<size_t> (block)), inR (static_cast<size_t> (block));
    std::vector<float> outL (static_cast<size_t> (block)), outR (static_cast<size_t> (block));
    for (size_t pos = 0; pos < frames; pos += static_cast<size_t> (block))
    {
        const int n = static_cast<int> (std::min<size_t> (static_cast<size_t> (block), frames - pos));
        std::copy_n (input.channels[0].begin() + static_cast<long> (pos), n, inL.begin());
        if (numIn == 2)
            std::copy_n (input.channels[1].begin() + static_cast<long> (pos), n, inR.begin());
        float* ins[] = { inL.data(), inR.data() };
        float* outs[] = { outL.data(), outR.data() };
        if (! instance->process (ins, numIn, outs, 2, n))
        {
            std::cerr << "process failed\n";
            return 1;
        }
        std::copy_n (outL.begin(), n, output.channels[0].begin() + static_cast<long> (pos));
        std::copy_n (outR.begin(), n, output.channels[1].begin() + static_cast<long> (pos));
    }

    instance->deactivate();
    if (! writeWav (outPath, output, error))
    {
        std::cerr << error << "\n";
        return 1;
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc >= 3 && std::string (argv[1]) == "info")
        return info (argv[2]);
    if (argc >= 2 && std::string (argv[1]) == "render")
        return render (argc, argv);
    return usage();
}
