// Model documents: versions, keys, weight counts, the parser registry.

#include "Oracle.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <sstream>
#include <string>

namespace
{

nlohmann::json smallDocument()
{
    return namtest::makeRandomDocument ({ { 1, 1, 1, 4, 3, { 1, 2 }, false, true } }, 9);
}

// Runs get_dsp; returns the exception text ("" when it loaded) and what went to std::cerr.
std::pair<std::string, std::string> load (const nlohmann::json& document)
{
    namtest::registerWaveNet();
    std::ostringstream captured;
    auto* old = std::cerr.rdbuf (captured.rdbuf());
    std::string error;
    try
    {
        auto dsp = nam::get_dsp (document);
        if (! dsp)
            error = "null model";
    }
    catch (const std::runtime_error& e)
    {
        error = e.what();
        if (error.empty())
            error = "(empty message)";
    }
    std::cerr.rdbuf (old);
    return { error, captured.str() };
}

} // namespace

TEST (ModelDocument, VersionTable)
{
    struct Case
    {
        nlohmann::json version;
        bool loads, warns;
        std::string shownAs;
    };
    // Refusals quote the version as written in the file; the warning names it.
    const Case cases[] = {
        { "0.5.0", true, false, "" },
        { "0.6.3", true, false, "" },
        { "0.7.0", true, false, "" },
        { "0.7.2", true, true, "0.7.2" },
        { "0.4.9", false, false, "\"0.4.9\"" },
        { "0.8.0", false, false, "\"0.8.0\"" },
        { "1.0.0", false, false, "\"1.0.0\"" },
        { "0.5", false, false, "\"0.5\"" },
        { "0.5.0a", false, false, "\"0.5.0a\"" },
        { 5, false, false, "version 5:" },
        { "", false, false, "\"\"" },
        { "0.5.-1", false, false, "\"0.5.-1\"" },
    };
    for (const auto& c : cases)
    {
        auto document = smallDocument();
        document["version"] = c.version;
        const auto [error, warning] = load (document);
        EXPECT_EQ (error.empty(), c.loads) << c.version.dump() << ": " << error;
        EXPECT_EQ (! warning.empty(), c.warns) << c.version.dump() << ": " << warning;
        if (! c.loads)
        {
            EXPECT_NE (error.find (c.shownAs), std::string::npos) << error;
        }
        if (c.warns)
        {
            EXPECT_NE (warning.find (c.shownAs), std::string::npos) << warning;
        }
    }
}

TEST (ModelDocument, EmbeddedShapeNeedsExactly13802Weights)
{
    const auto config = namtest::makeConfig (namtest::embeddedShape());
    ASSERT_EQ (oracle::weightCount (config), 13802u);
    for (int count : { 13802, 13801, 13803, 0 })
    {
        const std::vector<float> weights (static_cast<size_t> (count), 0.01f);
        const auto [error, warning] = load (namtest::makeDocument (namtest::embeddedShape(), weights));
        if (count == 13802)
        {
            EXPECT_EQ (error, "");
        }
        else
        {
            EXPECT_NE (error.find (std::to_string (count)), std::string::npos) << count << ": " << error;
        }
    }
}

TEST (ModelDocument, RefusesWhatItCannotBuild)
{
    struct Case
    {
        const char* what;
        std::function<void (nlohmann::json&)> edit;
        const char* mentions;
    };
    const Case cases[] = {
        { "no version", [] (auto& d)
          { d.erase ("version"); },
          "version" },
        { "no architecture", [] (auto& d)
          { d.erase ("architecture"); },
          "architecture" },
        { "no config", [] (auto& d)
          { d.erase ("config"); },
          "config" },
        { "no weights", [] (auto& d)
          { d.erase ("weights"); },
          "weights" },
        { "unknown architecture", [] (auto& d)
          { d["architecture"] = "LSTM"; },
          "LSTM" },
        { "text weight", [] (auto& d)
          { d["weights"][0] = "x"; },
          "weights" },
        { "post-stack head", [] (auto& d)
          { d["config"]["head"] = nlohmann::json::object(); },
          "head" },
        { "no head_scale", [] (auto& d)
          { d["config"].erase ("head_scale"); },
          "head_scale" },
        { "unknown activation", [] (auto& d)
          { d["config"]["layers"][0]["activation"] = "Swish"; },
          "Swish" },
        { "no channels", [] (auto& d)
          { d["config"]["layers"][0].erase ("channels"); },
          "channels" },
        { "stereo input", [] (auto& d)
          { d["config"]["layers"][0]["input_size"] = 2; },
          "input_size" },
        { "no layers", [] (auto& d)
          { d["config"]["layers"] = nlohmann::json::array(); },
          "layers" },
        { "not an object", [] (auto& d)
          { d = nlohmann::json::array(); },
          "object" },
    };
    for (const auto& c : cases)
    {
        auto document = smallDocument();
        c.edit (document);
        const auto [error, warning] = load (document);
        EXPECT_NE (error.find (c.mentions), std::string::npos) << c.what << ": \"" << error << "\"";
    }
}

TEST (ModelDocument, HeadSizeMustMatchNextArrayChannels)
{
    auto shape = namtest::embeddedShape();
    shape[0].headSize = 4;
    const auto [error, warning] = load (namtest::makeRandomDocument (shape, 1));
    EXPECT_NE (error.find ("head_size"), std::string::npos) << error;
}

// "sample_rate" and "metadata" are optional and do not change what the model computes.
TEST (ModelDocument, SampleRateAndMetadataDoNotChangeOutput)
{
    namtest::registerWaveNet();
    const auto base = smallDocument();
    auto annotated = base;
    annotated["sample_rate"] = 44100;
    annotated["metadata"] = { { "name", "test" }, { "loudness", -12.0 } };
    const auto input = namtest::testSignal (1000, 2);
    auto a = nam::get_dsp (base);
    auto b = nam::get_dsp (annotated);
    EXPECT_EQ (namtest::runBlocks (*a, input, 100, 100), namtest::runBlocks (*b, input, 100, 100));
}

TEST (ParserRegistry, RegistersOnceAndNamesTheTakenKey)
{
    auto& registry = nam::ConfigParserRegistry::instance();
    EXPECT_EQ (&registry, &nam::ConfigParserRegistry::instance());
    const std::string name = "RegistryTestArchitecture";
    EXPECT_FALSE (registry.has (name));
    registry.registerParser (name, nam::wavenet::parse_config);
    EXPECT_TRUE (registry.has (name));
    try
    {
        registry.registerParser (name, nam::wavenet::parse_config);
        FAIL() << "second registration accepted";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "Config parser already registered for: RegistryTestArchitecture");
    }

    namtest::registerWaveNet();
    EXPECT_THROW (registry.registerParser ("WaveNet", nam::wavenet::parse_config), std::runtime_error);
}
