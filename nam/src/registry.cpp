// Model documents: version check, architecture look-up, weights.

#include "nam/nam.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <stdexcept>

namespace nam
{

DSP::~DSP() = default;
ModelConfig::~ModelConfig() = default;

// A function-local static, built on the first call; C++ makes that initialisation thread-safe.
ConfigParserRegistry& ConfigParserRegistry::instance()
{
    static ConfigParserRegistry registry;
    return registry;
}

bool ConfigParserRegistry::has (const std::string& name) const
{
    std::lock_guard<std::mutex> lock (mutex);
    return parsers.count (name) != 0;
}

void ConfigParserRegistry::registerParser (const std::string& name, ConfigParser parser)
{
    std::lock_guard<std::mutex> lock (mutex);
    // A second parser under the same name throws, and the first one stays registered.
    if (parsers.count (name) != 0)
        throw std::runtime_error ("Config parser already registered for: " + name);
    parsers.emplace (name, std::move (parser));
}

std::unique_ptr<ModelConfig> ConfigParserRegistry::parse (const std::string& name, const nlohmann::json& config,
                                                          double sampleRate) const
{
    // The parser is copied under the lock and called after it is released. A parser that uses the
    // registry therefore does not lock the non-recursive mutex twice, and a slow parse does not
    // block other look-ups.
    ConfigParser parser;
    {
        std::lock_guard<std::mutex> lock (mutex);
        const auto it = parsers.find (name);
        if (it == parsers.end())
            throw std::runtime_error ("No config parser registered for architecture: " + name);
        parser = it->second;
    }
    auto parsed = parser (config, sampleRate);
    // A parser returning null is turned into an error, so callers never see an empty
    // configuration.
    if (! parsed)
        throw std::runtime_error ("Config parser for " + name + " returned no configuration");
    return parsed;
}

namespace
{

// "MAJOR.MINOR.PATCH", digits only; false for anything else.
bool parseVersion (const std::string& text, long& major, long& minor, long& patch)
{
    // Each part takes 1 to 6 digits. A seventh digit stops the digit loop and then fails the '.'
    // or end-of-text check. "0.7.1" gives 0, 7, 1. "0.7" fails for lack of a second '.'. "0.07.0"
    // is accepted with minor 7.
    long parts[3] = { 0, 0, 0 };
    size_t i = 0;
    for (int part = 0; part < 3; ++part)
    {
        const size_t start = i;
        while (i < text.size() && std::isdigit (static_cast<unsigned char> (text[i])) && i - start < 6)
            parts[part] = parts[part] * 10 + (text[i++] - '0');
        if (i == start)
            return false;
        if (part < 2)
        {
            if (i >= text.size() || text[i] != '.')
                return false;
            ++i;
        }
    }
    if (i != text.size())
        return false;
    major = parts[0];
    minor = parts[1];
    patch = parts[2];
    return true;
}

// How a version that is not a string appears in a message: a number as written, anything
// else by its type. Never the dump of an untrusted value: that recurses as deep as the
// file nests.
std::string describeVersion (const nlohmann::json& version)
{
    // Numbers, booleans and null dump to a short text. Strings, arrays and objects are named only
    // by their type.
    if (version.is_number() || version.is_boolean() || version.is_null())
        return version.dump();
    return std::string ("of type ") + version.type_name();
}

} // namespace

void check_version (const nlohmann::json& version)
{
    if (! version.is_string())
        throw std::runtime_error ("Unsupported model file version " + describeVersion (version) + ": expected a string \"MAJOR.MINOR.PATCH\" from 0.5.0 to 0.7.x");
    const auto text = version.get<std::string>();
    long major = 0, minor = 0, patch = 0;
    if (! parseVersion (text, major, minor, patch))
        throw std::runtime_error ("Unsupported model file version \"" + text + "\": expected \"MAJOR.MINOR.PATCH\" from 0.5.0 to 0.7.x");
    // Accepts major 0 with minor 5 to 7 and any patch. For example, 0.5.9 loads silently, while
    // 0.7.2 loads with a warning and 0.8.0 throws.
    if (major != 0 || minor < 5 || minor > 7)
        throw std::runtime_error ("Unsupported model file version \"" + text + "\": this library reads 0.5.0 to 0.7.x");
    if (minor == 7 && patch > 0)
        std::cerr << "nam: model file version " << text << " is newer than 0.7.0; loading it as 0.7.0" << std::endl;
}

nlohmann::json parse_document (std::string_view text)
{
    // Parsing costs up to 32 bytes of memory per byte of text, so the size is
    // checked before any of it is read.
    if (text.size() > limits::maxDocumentBytes)
        throw std::runtime_error ("Model document of " + std::to_string (text.size()) + " bytes; the limit is "
                                  + std::to_string (limits::maxDocumentBytes));
    return nlohmann::json::parse (text.begin(), text.end());
}

std::unique_ptr<DSP> get_dsp (const nlohmann::json& document)
{
    if (! document.is_object())
        throw std::runtime_error ("Model document must be a JSON object");
    // All four keys are required, and the message names the first one missing. sample_rate is
    // optional.
    for (const char* key : { "version", "architecture", "config", "weights" })
        if (! document.contains (key))
            throw std::runtime_error (std::string ("Model document has no \"") + key + "\"");

    check_version (document["version"]);

    const auto& architecture = document["architecture"];
    if (! architecture.is_string())
        throw std::runtime_error ("Model document: \"architecture\" must be a string");

    // A missing or non-numeric sample_rate is ignored without an error and stays -1.
    double sampleRate = -1.0; // unknown; the network's own rate is not changed by it
    const auto rateIt = document.find ("sample_rate");
    if (rateIt != document.end() && rateIt->is_number())
        sampleRate = rateIt->get<double>();

    const auto& weightsJson = document["weights"];
    if (! weightsJson.is_array())
        throw std::runtime_error ("Model document: \"weights\" must be an array of numbers");
    // The count is checked before the configuration is parsed or any weight is converted.
    if (weightsJson.size() > static_cast<size_t> (limits::maxWeights))
        throw std::runtime_error ("Model document: \"weights\" has " + std::to_string (weightsJson.size())
                                  + " numbers; the limit is " + std::to_string (limits::maxWeights));

    // The configuration first: it refuses shapes outside the limits before anything is built.
    const auto config =
        ConfigParserRegistry::instance().parse (architecture.get<std::string>(), document["config"], sampleRate);

    std::vector<float> weights;
    weights.reserve (weightsJson.size());
    // NaN, infinities and finite doubles beyond float range are rejected. For example, 1e39 is
    // finite as a double but exceeds the float maximum, so it throws instead of becoming infinity
    // in the cast. The index in the message is the number of weights accepted so far.
    constexpr double largest = std::numeric_limits<float>::max();
    for (const auto& w : weightsJson)
    {
        if (! w.is_number())
            throw std::runtime_error ("Model document: \"weights\" must be an array of numbers");
        const double value = w.get<double>();
        if (! std::isfinite (value) || std::abs (value) > largest)
            throw std::runtime_error ("Model document: weight " + std::to_string (weights.size())
                                      + " is not a finite float: " + w.dump());
        weights.push_back (static_cast<float> (value));
    }
    return config->create (weights);
}

} // namespace nam
