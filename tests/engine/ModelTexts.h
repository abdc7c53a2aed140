#pragma once

// Model texts for the model-host tests: WaveNet documents with seeded random weights,
// written the way a model file is (JSON with version, architecture, config, weights).

#include <nlohmann/json.hpp>

#include "TestSupport.h" // the model library tests' weight-count formula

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

// Non-gated arrays, counted by the model library tests' formula, and one head scale at the
// very end.
inline int weightCount (const std::vector<LayerArray>& arrays)
{
    size_t count = 1;
    for (const auto& a : arrays)
        count += namtest::arrayWeightCount (static_cast<size_t> (a.inputSize), static_cast<size_t> (a.channels),
                                            static_cast<size_t> (a.headSize), static_cast<size_t> (a.kernelSize),
                                            a.dilations.size(), false, a.headBias);
    return static_cast<int> (count);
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
