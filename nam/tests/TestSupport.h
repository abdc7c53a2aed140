// Helpers shared by the nam tests: model documents of a chosen shape, signals, running.
#pragma once

#include "nam/nam.h"

#include <cstddef>
#include <cstdint>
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
// The tests' one statement of this formula; header-only so any test can use it.
inline size_t arrayWeightCount (size_t inputSize, size_t channels, size_t headSize, size_t kernelSize, size_t layers,
                                bool gated, bool headBias)
{
    const size_t C = channels, rows = gated ? 2 * C : C;
    const size_t perLayer = rows * C * kernelSize + rows + rows + C * C + C;
    return C * inputSize + layers * perLayer + headSize * C + (headBias ? headSize : 0);
}

// Registers the library's WaveNet parser unless already there.
void registerWaveNet();

// Config object for the given arrays; "head" null, "head_scale" as given.
nlohmann::json makeConfig (const std::vector<ArraySpec>& arrays, double headScaleField = 0.02);

// All weights of a model of these arrays, head scale included.
size_t weightCount (const std::vector<ArraySpec>& arrays);

// Whole document with weights ~ N(0, sigma^2), seeded.
nlohmann::json makeRandomDocument (const std::vector<ArraySpec>& arrays, uint32_t seed, double sigma = 0.2);

// Document with the given weights.
nlohmann::json makeDocument (const std::vector<ArraySpec>& arrays, const std::vector<float>& weights,
                             double headScaleField = 0.02);

// The plug-in's embedded model shape: 16 channels / head 8, then 8 channels / head 1.
std::vector<ArraySpec> embeddedShape (bool gated = false);

// Guitar-like test input: a decaying chord with noise, peaks around 0.8.
std::vector<float> testSignal (int length, uint32_t seed);

// Runs `input` through `dsp` in blocks of `block` after Reset(48000, maxBuffer).
std::vector<float> runBlocks (nam::DSP& dsp, const std::vector<float>& input, int block, int maxBuffer);

double rms (const std::vector<double>& x);

// Every kernel path except automatic, baseline first.
std::vector<nam::KernelPath> allKernelPaths();

} // namespace namtest
