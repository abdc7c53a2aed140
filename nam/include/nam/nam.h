// nam: a WaveNet engine for neural amp model files (".nam", JSON).
//
// Usage:
//   nam::ConfigParserRegistry::instance().registerParser("WaveNet", nam::wavenet::parse_config);
//   auto dsp = nam::get_dsp(nam::parse_document(text));
//   dsp->Reset(48000.0, maxBlock);            // may allocate; prewarms to silence
//   dsp->process(&in, &out, numFrames);       // real-time safe, no latency
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace nam
{

// A model that turns one channel of input frames into one channel of output frames.
class DSP
{
public:
    virtual ~DSP();
    // Sizes buffers for blocks of up to maxBufferSize frames, clears the history and
    // brings the model to the state it has after an endless silent input.
    virtual void Reset (double sampleRate, int maxBufferSize) = 0;
    // input[0] and output[0] hold numFrames samples (numFrames <= maxBufferSize).
    // No allocation, no locks. Output frame t depends only on input frames <= t.
    virtual void process (float** input, float** output, int numFrames) = 0;
};

// A parsed architecture configuration that builds models from a flat weight list.
class ModelConfig
{
public:
    virtual ~ModelConfig();
    // Throws std::runtime_error when the weight count does not match the configuration.
    virtual std::unique_ptr<DSP> create (const std::vector<float>& weights) const = 0;
};

using ConfigParser = std::function<std::unique_ptr<ModelConfig> (const nlohmann::json& config, double sampleRate)>;

// Architecture name -> configuration parser. Nothing is registered by the library itself.
// Safe to use from several threads.
class ConfigParserRegistry
{
public:
    static ConfigParserRegistry& instance();

    bool has (const std::string& name) const;
    // Throws std::runtime_error("Config parser already registered for: " + name) when taken.
    void registerParser (const std::string& name, ConfigParser parser);
    // Throws std::runtime_error when no parser is registered under name.
    std::unique_ptr<ModelConfig> parse (const std::string& name, const nlohmann::json& config, double sampleRate) const;

private:
    ConfigParserRegistry() = default;
    mutable std::mutex mutex;
    std::map<std::string, ConfigParser> parsers;
};

// Parses a model document's text (a whole .nam file). Text longer than
// limits::maxDocumentBytes is refused with a std::runtime_error naming both sizes before
// any of it is parsed; text that is not JSON throws nlohmann::json::parse_error.
nlohmann::json parse_document (std::string_view text);

// Checks a whole model document (version, architecture, config, weights) and builds
// the model. Throws std::runtime_error with a readable message for anything it refuses.
std::unique_ptr<DSP> get_dsp (const nlohmann::json& document);

// Accepted model file versions: 0.5.0 .. 0.7.x; 0.7.x with x > 0 loads with a warning on
// std::cerr. Throws std::runtime_error naming the version otherwise.
void check_version (const nlohmann::json& version);

namespace wavenet
{
// Parses a "WaveNet" config object. Throws std::runtime_error for a config it cannot build,
// including one outside the limits below.
std::unique_ptr<ModelConfig> parse_config (const nlohmann::json& config, double sampleRate);
} // namespace wavenet

// What a model file may ask for. Every model of the shapes this library reads stays far
// inside (the plug-in's models: 16 channels, kernel 3, dilations up to 512, 20 layers,
// 13,802 weights, a receptive field of 4,093 frames). A file outside them is refused with
// a std::runtime_error naming the field and the limit, before anything is allocated for it.
namespace limits
{
constexpr int maxChannels = 256;            // "channels", "head_size", "input_size"
constexpr int maxKernelSize = 64;           // "kernel_size"
constexpr int maxDilation = 16384;          // each entry of "dilations"
constexpr int maxLayerArrays = 16;          // entries of "layers"
constexpr int maxLayers = 256;              // dilations over all layer arrays
constexpr long long maxReceptiveField = 65536; // 1 + sum of (kernel_size - 1) * dilation, frames
constexpr long long maxWeights = 1 << 20;   // numbers in "weights"
constexpr size_t maxDocumentBytes = 2 << 20; // a document's text, bytes (parse_document)
} // namespace limits

// The inner loops come in several builds; models created after a change use the new one.
enum class KernelPath
{
    automatic, // the fastest this CPU runs (the default)
    plain,     // runtime-sized loops for every shape, baseline x86-64 (reference for tests)
    generic,   // fixed-size kernels in 4-float vectors, baseline x86-64: runs on every CPU
    avx2,      // fixed-size kernels with AVX2 and FMA
    avx512     // fixed-size kernels with AVX-512
};

// Whether this CPU (and OS) can run the path; automatic, plain and generic always can.
bool kernelPathAvailable (KernelPath path);
// Chooses the path for models created from now on. Returns false and changes nothing
// when the CPU cannot run it. Meant for tests and measurements; the default is automatic.
bool setKernelPath (KernelPath path);
// The path new models get, with automatic resolved (never KernelPath::automatic).
KernelPath kernelPath();
const char* kernelPathName (KernelPath path);

} // namespace nam
