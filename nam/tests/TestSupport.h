// Helpers shared by the nam tests: model documents of a chosen shape, signals, running.
#pragma once

#include "documents/ModelDocuments.h"
#include "nam/nam.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace namtest
{

// Registers the library's WaveNet parser unless already there.
void registerWaveNet();

// Guitar-like test input: a decaying chord with noise, peaks around 0.8.
std::vector<float> testSignal (int length, uint32_t seed);

// Runs `input` through `dsp` in blocks of `block` after Reset(48000, maxBuffer).
std::vector<float> runBlocks (nam::DSP& dsp, const std::vector<float>& input, int block, int maxBuffer);

double rms (const std::vector<double>& x);

// Every kernel path except automatic, baseline first.
std::vector<nam::KernelPath> allKernelPaths();

} // namespace namtest
