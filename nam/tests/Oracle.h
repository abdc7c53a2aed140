// Plain double-precision WaveNet, written for clarity, used as the reference in tests.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace oracle
{

struct Layer
{
    int dilation = 1;
    std::vector<double> conv; // [out][in][tap], rows x C x K
    std::vector<double> convBias, mixin, residual, residualBias;
};

struct Array
{
    int inputSize = 1, headSize = 1, channels = 1, kernelSize = 1;
    bool gated = false, headBias = false;
    std::vector<double> rechannel; // channels x inputSize, row by row
    std::vector<Layer> layers;
    std::vector<double> head, headBiasValues; // headSize x channels
};

struct WaveNet
{
    std::vector<Array> arrays;
    double headScale = 1.0;

    // Builds from a model document ({"config": ..., "weights": ...}), taking the weights in
    // file order; throws when they run out or some are left over.
    explicit WaveNet (const nlohmann::json& document);

    // 1 + sum over all layers of (K - 1) * dilation.
    int receptiveField() const;

    // Output for `input`, as if an endless silence had come before it.
    std::vector<double> run (const std::vector<float>& input) const;
};

} // namespace oracle
