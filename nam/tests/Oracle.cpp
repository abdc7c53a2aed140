/*
 * Reads a WaveNet model document into nested vectors of doubles and evaluates it with direct
 * loops, one array after another. The constructor reads the flat weights list in order through one
 * shared running index, so the order of its take calls fixes the file layout. run places silence
 * the length of the receptive field before the input. It hands each array's residual stream to the
 * next array as input, and its head output to the next array as the starting accumulator. The
 * result is the last array's head channel 0 times headScale.
 */
#include "Oracle.h"

#include <cmath>
#include <stdexcept>

namespace oracle
{

WaveNet::WaveNet (const nlohmann::json& document)
{
    const auto& config = document["config"];
    const auto& weights = document["weights"];
    size_t index = 0;
    // Copies the next n weights from the shared index and advances it; at() throws once the list
    // runs out.
    auto take = [&] (size_t n)
    {
        std::vector<double> v;
        for (size_t i = 0; i < n; ++i)
            v.push_back (weights.at (index++).get<double>());
        return v;
    };
    for (const auto& a : config["layers"])
    {
        Array array;
        array.inputSize = a["input_size"];
        array.headSize = a["head_size"];
        array.channels = a["channels"];
        array.kernelSize = a["kernel_size"];
        array.gated = a.value ("gated", false);
        array.headBias = a.value ("head_bias", false);
        const int C = array.channels;
        // A gated array needs twice the conv rows: the first C rows feed tanh and the second C
        // feed the sigmoid gate.
        const int rows = array.gated ? 2 * C : C;
        array.rechannel = take (static_cast<size_t> (C * array.inputSize));
        for (const auto& d : a["dilations"])
        {
            Layer layer;
            layer.dilation = d;
            layer.conv = take (static_cast<size_t> (rows * C * array.kernelSize));
            layer.convBias = take (static_cast<size_t> (rows));
            layer.mixin = take (static_cast<size_t> (rows));
            layer.residual = take (static_cast<size_t> (C * C));
            layer.residualBias = take (static_cast<size_t> (C));
            array.layers.push_back (layer);
        }
        array.head = take (static_cast<size_t> (array.headSize * C));
        if (array.headBias)
            array.headBiasValues = take (static_cast<size_t> (array.headSize));
        arrays.push_back (array);
    }
    // The scale is the one weight after the last array; every weight must be used by then or
    // construction fails.
    headScale = weights.at (index++).get<double>();
    if (index != weights.size())
        throw std::runtime_error ("oracle: weight count mismatch");
}

int WaveNet::receptiveField() const
{
    // Example: one array with kernel 3 and dilations 1, 2, 4 gives 1 + 2 * (1 + 2 + 4) = 15
    // frames.
    int field = 1;
    for (const auto& array : arrays)
        for (const auto& layer : array.layers)
            field += (array.kernelSize - 1) * layer.dilation;
    return field;
}

std::vector<double> WaveNet::run (const std::vector<float>& input) const
{
    // Zero history, then a receptive field of silence, then the input: from the input's
    // first sample on, everything the network sees before it is silence.
    const int pad = receptiveField();
    const int T = pad + static_cast<int> (input.size());
    std::vector<double> condition (static_cast<size_t> (T), 0.0);
    for (size_t i = 0; i < input.size(); ++i)
        condition[static_cast<size_t> (pad) + i] = input[i];

    using Signal = std::vector<std::vector<double>>; // [t][channel]
    // The first array reads the one-channel condition; each later array reads the previous array's
    // residual stream.
    Signal arrayInput (static_cast<size_t> (T), std::vector<double> (1));
    for (int t = 0; t < T; ++t)
        arrayInput[t][0] = condition[t];
    Signal seed;

    for (const auto& array : arrays)
    {
        const int C = array.channels, K = array.kernelSize;
        Signal r (static_cast<size_t> (T), std::vector<double> (static_cast<size_t> (C), 0.0));
        for (int t = 0; t < T; ++t)
            for (int o = 0; o < C; ++o)
                for (int i = 0; i < array.inputSize; ++i)
                    r[t][o] += array.rechannel[o * array.inputSize + i] * arrayInput[t][i];

        // a is the head accumulator: zero for the first array, otherwise a copy of the previous
        // array's head output.
        Signal a = seed.empty() ? Signal (static_cast<size_t> (T), std::vector<double> (static_cast<size_t> (C), 0.0))
                                : seed;

        for (const auto& layer : array.layers)
        {
            const int rows = array.gated ? 2 * C : C;
            Signal next = r;
            for (int t = 0; t < T; ++t)
            {
                std::vector<double> z (static_cast<size_t> (rows));
                for (int o = 0; o < rows; ++o)
                {
                    // Every layer of every array mixes in the raw condition, not the array's own
                    // input.
                    double sum = layer.convBias[o] + layer.mixin[o] * condition[t];
                    for (int i = 0; i < C; ++i)
                        for (int k = 0; k < K; ++k)
                        {
                            // Tap k reaches back dilation * (K - 1 - k) frames, so tap K - 1 is
                            // the current frame and tap 0 the oldest; with K = 2 and dilation 3,
                            // tap 0 reads t - 3. Frames before 0 count as zero.
                            const int past = t - layer.dilation * (K - 1 - k);
                            if (past >= 0)
                                sum += layer.conv[(o * C + i) * K + k] * r[past][i];
                        }
                    z[o] = sum;
                }
                std::vector<double> u (static_cast<size_t> (C));
                for (int c = 0; c < C; ++c)
                    u[c] = array.gated ? std::tanh (z[c]) / (1.0 + std::exp (-z[C + c])) : std::tanh (z[c]);
                for (int c = 0; c < C; ++c)
                    a[t][c] += u[c];
                for (int o = 0; o < C; ++o)
                {
                    double sum = layer.residualBias[o];
                    for (int i = 0; i < C; ++i)
                        sum += layer.residual[o * C + i] * u[i];
                    // The residual stream gets the 1x1 mix of u added to it, while the accumulator
                    // above gets u unmixed.
                    next[t][o] = r[t][o] + sum;
                }
            }
            // Each layer reads only the previous layer's r for all frames, which is why the result
            // goes into a separate buffer.
            r = std::move (next);
        }

        Signal headOut (static_cast<size_t> (T), std::vector<double> (static_cast<size_t> (array.headSize), 0.0));
        for (int t = 0; t < T; ++t)
            for (int o = 0; o < array.headSize; ++o)
            {
                double sum = array.headBias ? array.headBiasValues[o] : 0.0;
                for (int i = 0; i < C; ++i)
                    sum += array.head[o * C + i] * a[t][i];
                headOut[t][o] = sum;
            }
        arrayInput = std::move (r);
        seed = std::move (headOut);
    }

    std::vector<double> out (input.size());
    for (size_t i = 0; i < input.size(); ++i)
        out[i] = headScale * seed[static_cast<size_t> (pad) + i][0];
    return out;
}

} // namespace oracle
