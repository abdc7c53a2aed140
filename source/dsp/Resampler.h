#pragma once

#include <cstddef>
#include <vector>

// A finite signal sampled at fromRate, band-limited and sampled again at toRate: output
// sample n lies at n / toRate seconds, as input sample n lies at n / fromRate. A Kaiser-
// windowed sinc cut at 0.47 of the slower rate, flat within 0.01 dB to 0.45 of it and
// more than 80 dB down from 0.49, so almost nothing folds over. Sample values keep their
// level (an impulse response must also be scaled by fromRate / toRate to keep its
// gain). For preparation: allocates, and costs about 130 multiply-adds per output sample
// when the rate rises, more when it falls.
std::vector<float> resampleBandLimited (const float* samples, size_t numSamples, double fromRate, double toRate);
