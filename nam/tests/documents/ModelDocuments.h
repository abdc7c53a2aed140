// WaveNet model documents of a chosen shape, as a model file holds them: the one builder
// of model texts for the nam tests and the plug-in's tests (target nam_test_documents).
// Header-only and on nlohmann-json alone, so any test program can use it.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace namtest
{

struct ArraySpec
{
    int inputSize, conditionSize, headSize, channels, kernelSize;
    std::vector<int> dilations;
    bool gated, headBias;
};

// Numbers one layer array takes in a model file's "weights": rechannel C x in; per layer conv
// rows x C x K, conv bias rows, mixin rows x 1, 1x1 C x C, 1x1 bias C (rows = 2C when gated);
// head H x C (+ H bias). A model adds one more number, the head scale, after all arrays.
// The tests' one statement of this formula.
inline size_t arrayWeightCount (size_t inputSize, size_t channels, size_t headSize, size_t kernelSize, size_t layers,
                                bool gated, bool headBias)
{
    const size_t C = channels, rows = gated ? 2 * C : C;
    const size_t perLayer = rows * C * kernelSize + rows + rows + C * C + C;
    return C * inputSize + layers * perLayer + headSize * C + (headBias ? headSize : 0);
}

// All weights of a model of these arrays, head scale included.
inline size_t weightCount (const std::vector<ArraySpec>& arrays)
{
    size_t count = 1; // head scale
    for (const auto& a : arrays)
        count += arrayWeightCount (static_cast<size_t> (a.inputSize), static_cast<size_t> (a.channels),
                                   static_cast<size_t> (a.headSize), static_cast<size_t> (a.kernelSize),
                                   a.dilations.size(), a.gated, a.headBias);
    return count;
}

// Config object for the given arrays; "head" null, "head_scale" as given.
inline nlohmann::json makeConfig (const std::vector<ArraySpec>& arrays, double headScaleField = 0.02)
{
    nlohmann::json layers = nlohmann::json::array();
    for (const auto& a : arrays)
        layers.push_back ({ { "input_size", a.inputSize },
                            { "condition_size", a.conditionSize },
                            { "head_size", a.headSize },
                            { "channels", a.channels },
                            { "kernel_size", a.kernelSize },
                            { "dilations", a.dilations },
                            { "activation", "Tanh" },
                            { "gated", a.gated },
                            { "head_bias", a.headBias } });
    return { { "layers", layers }, { "head", nullptr }, { "head_scale", headScaleField } };
}

// Whole document with the given weights (as many or as few as the caller wants).
inline nlohmann::json makeDocument (const std::vector<ArraySpec>& arrays, const std::vector<float>& weights,
                                    double headScaleField = 0.02, const std::string& version = "0.5.0")
{
    return { { "version", version },
             { "architecture", "WaveNet" },
             { "config", makeConfig (arrays, headScaleField) },
             { "weights", weights } };
}

// `count` weights ~ N(0, sigma^2), seeded.
inline std::vector<float> randomWeights (size_t count, uint32_t seed, double sigma = 0.2)
{
    std::mt19937 rng (seed);
    std::normal_distribution<float> normal (0.0f, static_cast<float> (sigma));
    std::vector<float> weights (count);
    for (auto& w : weights)
        w = normal (rng);
    return weights;
}

// Whole document with weights ~ N(0, sigma^2), seeded.
inline nlohmann::json makeRandomDocument (const std::vector<ArraySpec>& arrays, uint32_t seed, double sigma = 0.2)
{
    return makeDocument (arrays, randomWeights (weightCount (arrays), seed, sigma));
}

// The plug-in's embedded model shape: 16 channels / head 8, then 8 channels / head 1.
inline std::vector<ArraySpec> embeddedShape (bool gated = false)
{
    const std::vector<int> dilations { 1, 2, 4, 8, 16, 32, 64, 128, 256, 512 };
    return { { 1, 1, 8, 16, 3, dilations, gated, false }, { 16, 1, 1, 8, 3, dilations, gated, true } };
}

} // namespace namtest
