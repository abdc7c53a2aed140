#pragma once

// Model texts for the model-host tests: WaveNet documents with seeded random weights,
// written the way a model file is (JSON with version, architecture, config, weights).

#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <vector>

namespace testmodels
{

struct LayerArray
{
    int inputSize = 1;
    int headSize = 1;
    int channels = 2;
    int kernelSize = 3;
    std::vector<int> dilations { 1, 2 };
    bool headBias = true;
};

// Non-gated arrays: rechannel C×in; per layer conv C×C×K, conv bias C, mixin C×1,
// 1×1 C×C, 1×1 bias C; head H×C (+H); and one head scale at the very end.
inline int weightCount (const std::vector<LayerArray>& arrays)
{
    int count = 0;
    for (const auto& a : arrays)
    {
        const int c = a.channels;
        count += c * a.inputSize;
        for (size_t j = 0; j < a.dilations.size(); ++j)
            count += c * c * a.kernelSize + c + c + c * c + c;
        count += a.headSize * c + (a.headBias ? a.headSize : 0);
    }
    return count + 1;
}

inline std::vector<LayerArray> tinyShape()
{
    return { LayerArray {} };
}

// The shape of the plug-in's embedded models: 16 then 8 channels, ten dilations each.
inline std::vector<LayerArray> embeddedShape()
{
    const std::vector<int> dilations { 1, 2, 4, 8, 16, 32, 64, 128, 256, 512 };
    return { LayerArray { 1, 8, 16, 3, dilations, false },
             LayerArray { 16, 1, 8, 3, dilations, true } };
}

inline nlohmann::json makeDocument (const std::vector<LayerArray>& arrays, unsigned seed,
                                    const std::string& version = "0.5.0", int extraWeights = 0,
                                    float weightSigma = 0.2f, float headScale = 0.5f)
{
    nlohmann::json layers = nlohmann::json::array();
    for (const auto& a : arrays)
        layers.push_back ({ { "input_size", a.inputSize },
                            { "condition_size", 1 },
                            { "head_size", a.headSize },
                            { "channels", a.channels },
                            { "kernel_size", a.kernelSize },
                            { "dilations", a.dilations },
                            { "activation", "Tanh" },
                            { "gated", false },
                            { "head_bias", a.headBias } });

    std::mt19937 rng (seed);
    std::normal_distribution<float> normal (0.0f, weightSigma);
    std::vector<float> weights (static_cast<size_t> (weightCount (arrays) + extraWeights));
    for (auto& w : weights)
        w = normal (rng);
    weights.back() = headScale;

    return { { "version", version },
             { "architecture", "WaveNet" },
             { "config", { { "layers", layers }, { "head", nullptr }, { "head_scale", 0.02 } } },
             { "weights", weights } };
}

inline std::string makeText (const std::vector<LayerArray>& arrays, unsigned seed,
                             const std::string& version = "0.5.0", int extraWeights = 0)
{
    return makeDocument (arrays, seed, version, extraWeights).dump();
}

} // namespace testmodels
