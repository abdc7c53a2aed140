// Model documents: versions, keys, weight counts, the parser registry.

#include "Oracle.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>

namespace
{

// A one-array model of 4 channels, kernel 3 and dilations 1 and 2. It is the valid starting point
// that most tests below edit.
nlohmann::json smallDocument()
{
    return namtest::makeRandomDocument ({ { 1, 1, 1, 4, 3, { 1, 2 }, false, true } }, 9);
}

// Runs get_dsp; returns the exception text ("" when it loaded) and what went to std::cerr.
std::pair<std::string, std::string> load (const nlohmann::json& document)
{
    // Registered before every load, so each case works whatever order the tests run in.
    namtest::registerWaveNet();
    std::ostringstream captured;
    // std::cerr is redirected into captured so version warnings can be checked. The old buffer is
    // put back before captured goes out of scope.
    auto* old = std::cerr.rdbuf (captured.rdbuf());
    std::string error;
    try
    {
        auto dsp = nam::get_dsp (document);
        // A null model counts as a failure with a message of its own.
        if (! dsp)
            error = "null model";
    }
    catch (const std::runtime_error& e)
    {
        error = e.what();
        // An empty message is replaced, so callers can treat "" as success.
        if (error.empty())
            error = "(empty message)";
    }
    std::cerr.rdbuf (old);
    return { error, captured.str() };
}

// Parses a whole text and loads it: "" when it loaded, else the error message. Anything
// other than a JSON parse error or std::runtime_error from loading escapes and fails the test.
std::string loadText (const std::string& text)
{
    nlohmann::json document;
    try
    {
        // Syntax errors come back prefixed with "parse: ", which several refusal cases look for.
        document = nlohmann::json::parse (text);
    }
    catch (const nlohmann::json::exception& e) // syntax, or a number too large for a double
    {
        return std::string ("parse: ") + e.what();
    }
    return load (document).first;
}

// `depth` nested arrays around `inner`, built without recursion.
std::string nested (int depth, const std::string& inner)
{
    // Builds the text directly. For example, depth 2 around "1" gives [[1]], and 100,000 levels
    // need no recursion here.
    return std::string (static_cast<size_t> (depth), '[') + inner + std::string (static_cast<size_t> (depth), ']');
}

// A one-array document of `channels` channels, kernel `kernel`, the given dilations, with
// exactly the weights it needs (or `extra` more) unless `weights` is given.
nlohmann::json shapedDocument (int channels, int kernel, const std::vector<int>& dilations, int extra = 0)
{
    // extra may be negative: -1 drops one weight, and a large negative count is clamped to an
    // empty list by max(0, ...).
    const std::vector<namtest::ArraySpec> shape { { 1, 1, 1, channels, kernel, dilations, false, true } };
    const auto count = static_cast<long long> (namtest::weightCount (shape)) + extra;
    return namtest::makeDocument (shape, std::vector<float> (static_cast<size_t> (std::max (0LL, count)), 0.01f));
}

} // namespace

// Hostile and broken texts: each is refused with a clean error that says what is wrong
// (under the sanitizer build nothing leaks either).
TEST (ModelDocument, MalformedDocumentsAreRefusedCleanly)
{
    // The unedited text, which the truncation cases cut short.
    const std::string valid = smallDocument().dump();
    auto edited = [] (std::function<void (nlohmann::json&)> edit)
    {
        auto d = smallDocument();
        edit (d);
        return d.dump();
    };
    // The small document with one value replaced by raw text (for what JSON values cannot hold).
    auto raw = [] (std::function<void (nlohmann::json&)> mark, const std::string& text)
    {
        auto d = smallDocument();
        mark (d);
        auto dumped = d.dump();
        const auto at = dumped.find ("\"@@\"");
        return dumped.replace (at, 4, text);
    };
    // The first layer array of a document, for the edits below.
    auto layer = [] (nlohmann::json& d) -> nlohmann::json& { return d["config"]["layers"][0]; };
    // Every entry is above the dilation limit, so the refusal names 65536.
    std::vector<int> manyDilations (200, 65536);
    // One entry more than the layer limit named in the expected message.
    std::vector<int> tooManyLayers (257, 1);
    // One more zero than maxWeights, written as text so the refusal comes from the weight limit.
    std::string hugeWeights = "[";
    for (long long i = 0; i <= nam::limits::maxWeights; ++i)
        hugeWeights += i == 0 ? "0" : ",0";
    hugeWeights += "]";

    struct Case
    {
        const char* what;
        std::string text;
        std::vector<std::string> mentions; // all of these appear in the message
    };
    // Each case breaks the syntax, uses a wrong type, or goes one past a limit. mentions holds the
    // words the refusal must contain, such as the field, the value as written and the limit.
    const std::vector<Case> cases = {
        { "empty text", "", { "parse" } },
        { "truncated", valid.substr (0, valid.size() / 2), { "parse" } },
        { "truncated after the weights", valid.substr (0, valid.size() - 1), { "parse" } },
        { "NaN literal", raw ([] (auto& d) { d["weights"][0] = "@@"; }, "NaN"), { "parse" } },
        { "version 0.4.9", edited ([] (auto& d) { d["version"] = "0.4.9"; }), { "0.4.9" } },
        { "version 0.8.0", edited ([] (auto& d) { d["version"] = "0.8.0"; }), { "0.8.0" } },
        { "version abc", edited ([] (auto& d) { d["version"] = "abc"; }), { "abc" } },
        { "version a number", edited ([] (auto& d) { d["version"] = 0.5; }), { "version 0.5" } },
        { "version nested 100,000 deep", raw ([] (auto& d) { d["version"] = "@@"; }, nested (100000, "\"0.5.0\"")), { "version", "array" } },
        { "config nested 100,000 deep", raw ([] (auto& d) { d["config"] = "@@"; }, nested (100000, "1")), { "config" } },
        { "layer array nested 100,000 deep", raw ([] (auto& d) { d["config"]["layers"][0] = "@@"; }, nested (100000, "{}")), { "layer array" } },
        { "weight nested 100,000 deep", raw ([] (auto& d) { d["weights"][0] = "@@"; }, nested (100000, "1")), { "weights" } },
        { "unknown architecture", edited ([] (auto& d) { d["architecture"] = "LSTM"; }), { "LSTM" } },
        { "architecture a number", edited ([] (auto& d) { d["architecture"] = 3; }), { "architecture" } },
        { "config an array", edited ([] (auto& d) { d["config"] = nlohmann::json::array(); }), { "config" } },
        { "layers an object", edited ([] (auto& d) { d["config"]["layers"] = nlohmann::json::object(); }), { "layers" } },
        { "layer array a number", edited ([] (auto& d) { d["config"]["layers"][0] = 4; }), { "layer array" } },
        { "channels text", edited ([&] (auto& d) { layer (d)["channels"] = "4"; }), { "\"channels\"", "string" } },
        { "channels fractional", edited ([&] (auto& d) { layer (d)["channels"] = 4.5; }), { "\"channels\"", "number" } },
        { "channels negative", edited ([&] (auto& d) { layer (d)["channels"] = -4; }), { "\"channels\"", "-4", "256" } },
        { "channels 257", edited ([&] (auto& d) { layer (d)["channels"] = 257; }), { "\"channels\"", "257", "256" } },
        { "channels 2^64 - 1", edited ([&] (auto& d) { layer (d)["channels"] = std::numeric_limits<uint64_t>::max(); }), { "\"channels\"", "18446744073709551615" } },
        { "head_size huge", edited ([&] (auto& d) { layer (d)["head_size"] = 1LL << 40; }), { "\"head_size\"", "256" } },
        { "kernel_size 0", edited ([&] (auto& d) { layer (d)["kernel_size"] = 0; }), { "\"kernel_size\"", "64" } },
        { "kernel_size 65538", edited ([&] (auto& d) { layer (d)["kernel_size"] = 65538; layer (d)["dilations"] = { 65536 }; }), { "\"kernel_size\"", "65538", "64" } },
        { "dilation 65536", edited ([&] (auto& d) { layer (d)["dilations"] = { 1, 65536 }; }), { "dilation", "65536", "16384" } },
        { "dilation 0", edited ([&] (auto& d) { layer (d)["dilations"] = { 0 }; }), { "dilation", "0" } },
        { "dilation text", edited ([&] (auto& d) { layer (d)["dilations"] = { 1, "2" }; }), { "dilation", "string" } },
        { "dilations empty", edited ([&] (auto& d) { layer (d)["dilations"] = nlohmann::json::array(); }), { "dilations" } },
        { "200 dilations of 65536", edited ([&] (auto& d) { layer (d)["dilations"] = manyDilations; }), { "dilation", "65536" } },
        { "receptive field 65537", shapedDocument (1, 3, { 16384, 16384 }).dump(), { "receptive field", "65537", "65536" } },
        { "257 layers", edited ([&] (auto& d) { layer (d)["dilations"] = tooManyLayers; }), { "layers", "256" } },
        { "17 layer arrays", edited ([] (auto& d) { d["config"]["layers"] = std::vector<nlohmann::json> (17, d["config"]["layers"][0]); }), { "layer arrays", "16" } },
        { "needs too many weights", shapedDocument (256, 64, { 1 }).dump(), { "weights", "1048576" } },
        { "more weights than the limit", raw ([] (auto& d) { d["weights"] = "@@"; }, hugeWeights), { "weights", "1048577", "1048576" } },
        { "one weight missing", shapedDocument (4, 3, { 1, 2 }, -1).dump(), { "weights", "expected" } },
        { "one weight extra", shapedDocument (4, 3, { 1, 2 }, 1).dump(), { "weights", "expected" } },
        { "no weights", shapedDocument (4, 3, { 1, 2 }, -1000).dump(), { "weights", "expected" } },
        { "weights an object", edited ([] (auto& d) { d["weights"] = nlohmann::json::object(); }), { "weights" } },
        { "weight null", edited ([] (auto& d) { d["weights"][3] = nullptr; }), { "weights" } },
        { "weight 1e39", edited ([] (auto& d) { d["weights"][3] = 1e39; }), { "weight 3", "finite" } },
        { "weight -1e39", edited ([] (auto& d) { d["weights"][5] = -1e39; }), { "weight 5", "finite" } },
        { "weight 1e400", raw ([] (auto& d) { d["weights"][0] = "@@"; }, "1e400"), { "parse", "1e400" } },
        { "gated a number", edited ([&] (auto& d) { layer (d)["gated"] = 1; }), { "gated" } },
        { "activation a number", edited ([&] (auto& d) { layer (d)["activation"] = 1; }), { "activation" } },
    };
    for (const auto& c : cases)
    {
        std::string error;
        try
        {
            // loadText catches only JSON errors and runtime errors. Any other exception lands
            // below, is reported with the case name, and the loop moves on.
            error = loadText (c.text);
        }
        catch (const std::exception& e)
        {
            ADD_FAILURE() << c.what << ": escaped as " << typeid (e).name() << ": " << e.what();
            continue;
        }
        // The assertion stops the test at the first case that loads, since there is no message to
        // check its mentions against.
        ASSERT_FALSE (error.empty()) << c.what << ": loaded";
        for (const auto& word : c.mentions)
            EXPECT_NE (error.find (word), std::string::npos) << c.what << ": \"" << error.substr (0, 300) << "\" lacks " << word;
    }
}

// Models at the limits still load and run: the settle in Reset touches the history once,
// whatever the receptive field.
TEST (ModelDocument, ModelsAtTheLimitsLoad)
{
    // With kernel 2, the receptive field is 1 + 3*16384 + 16383 = 65536. Kernel 64 and 256 layers
    // are the limits named in the refusal cases.
    const nlohmann::json documents[] = {
        shapedDocument (1, 2, { 16384, 16384, 16384, 16383 }), // receptive field exactly 65536
        shapedDocument (1, 64, { 1 }),
        shapedDocument (4, 3, std::vector<int> (256, 1)),
    };
    for (const auto& document : documents)
    {
        namtest::registerWaveNet();
        auto dsp = nam::get_dsp (document);
        // Only finiteness is checked: each model must load and run on a short test signal in
        // blocks.
        const auto out = namtest::runBlocks (*dsp, namtest::testSignal (300, 1), 64, 64);
        for (float v : out)
            ASSERT_TRUE (std::isfinite (v));
    }
}

// The text limit as a number, not as the library's constant: a valid model padded with
// whitespace to exactly 2 MiB loads, one byte more is refused before it is parsed.
TEST (ModelDocument, TextsUpToTwoMebibytesLoad)
{
    constexpr size_t twoMebibytes = 2 * 1024 * 1024;
    const struct
    {
        size_t bytes;
        std::string error;
    } cases[] = {
        { twoMebibytes, "" },
        { twoMebibytes + 1, "Model document of 2097153 bytes; the limit is 2097152" },
    };
    // Trailing spaces are valid JSON, so only the padded length decides the outcome.
    const auto text = smallDocument().dump();
    for (const auto& c : cases)
    {
        auto padded = text;
        padded.resize (c.bytes, ' ');
        std::string error;
        try
        {
            // For the oversize text, parse_document throws before load runs, and the catch below
            // records its message.
            error = load (nam::parse_document (padded)).first;
        }
        catch (const std::runtime_error& e)
        {
            error = e.what();
        }
        EXPECT_EQ (error, c.error) << c.bytes << " bytes";
    }
}

// Per the table, 0.5.0, 0.6.3 and 0.7.0 load silently and 0.7.2 loads with a warning naming it.
// Every other string, and any number, is refused.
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
        // warning is what went to std::cerr; for the silent versions it must be empty.
        const auto [error, warning] = load (document);
        EXPECT_EQ (error.empty(), c.loads) << c.version.dump() << ": " << error;
        EXPECT_EQ (! warning.empty(), c.warns) << c.version.dump() << ": " << warning;
        if (! c.loads)
        {
            // For strings, shownAs includes the quotes, so the refusal must quote the version as
            // written. For the number 5 it reads "version 5:".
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
    // The expected total is checked first, so a change to the embedded shape fails here before any
    // load.
    ASSERT_EQ (namtest::weightCount (namtest::embeddedShape()), 13802u);
    // The exact count, one short, one over, and none. Each refusal must name the count it
    // received.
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

// Each case makes one edit to the small document and expects the refusal to name the key or value
// involved.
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
    // Changing head_size breaks either the chaining into the next array's channels or the last
    // array's head_size of 1. Both refusals name head_size.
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
    // Both keys are extras. The outputs must be exactly equal, not merely close.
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
    // A name no other test uses, so the first registration succeeds whatever order the tests run
    // in. The registry is a single instance, so the name stays taken afterwards.
    const std::string name = "RegistryTestArchitecture";
    EXPECT_FALSE (registry.has (name));
    registry.registerParser (name, nam::wavenet::parse_config);
    EXPECT_TRUE (registry.has (name));
    try
    {
        // A second registration under the same name must throw, with the exact message naming the
        // key.
        registry.registerParser (name, nam::wavenet::parse_config);
        FAIL() << "second registration accepted";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "Config parser already registered for: RegistryTestArchitecture");
    }

    namtest::registerWaveNet();
    // After registerWaveNet, "WaveNet" is taken in the same way.
    EXPECT_THROW (registry.registerParser ("WaveNet", nam::wavenet::parse_config), std::runtime_error);
}
