#pragma once

// Model texts for the model-host tests, from the nam tests' document builder: seeded
// random weights with the head scale (the last weight) at 0.5.

#include "ModelDocuments.h"

#include <string>
#include <vector>

namespace testmodels
{

// One non-gated array of 2 channels, kernel 3, dilations 1 and 2, head 1 with bias.
inline std::vector<namtest::ArraySpec> tinyShape()
{
    return { { 1, 1, 1, 2, 3, { 1, 2 }, false, true } };
}

// The shape of the plug-in's embedded models: 16 then 8 channels, ten dilations each.
inline std::vector<namtest::ArraySpec> embeddedShape()
{
    return namtest::embeddedShape();
}

// `extraWeights` more (or, negative, fewer) weights than the shape takes.
inline nlohmann::json makeDocument (const std::vector<namtest::ArraySpec>& arrays, unsigned seed,
                                    const std::string& version = "0.5.0", int extraWeights = 0)
{
    auto weights = namtest::randomWeights (namtest::weightCount (arrays) + size_t (extraWeights), seed);
    weights.back() = 0.5f;
    return namtest::makeDocument (arrays, weights, 0.02, version);
}

inline std::string makeText (const std::vector<namtest::ArraySpec>& arrays, unsigned seed,
                             const std::string& version = "0.5.0", int extraWeights = 0)
{
    return makeDocument (arrays, seed, version, extraWeights).dump();
}

} // namespace testmodels
