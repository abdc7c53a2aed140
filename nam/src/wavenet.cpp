// WaveNet: stacked layer arrays of dilated convolutions with a head accumulator.
//
// Per layer array (C channels, kernel K, dilations d_j), with condition c[t] = input sample:
//   r_0 = Rechannel * arrayInput                          (1x1, no bias)
//   z   = sum_k W_k r_j[t - d_j (K-1-k)] + b + M c[t]     (tap K-1 is the current frame)
//   u   = tanh(z)  or, gated, act(z_top) * sigmoid(z_bottom)
//   a  += u                                               (a seeded by the previous head)
//   r_{j+1} = r_j + L u + b_L
// The array's head output is H a (+ bias); its layer output r_last feeds the next array.
// Model output = headScale * last head output; headScale is the last weight of the file.

#include "nam/nam.h"
#include "kernels.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace nam::wavenet
{
namespace
{

// The four activations a config can name. parseActivation maps the exact strings onto them, and
// applyActivation evaluates them in place.
enum class Activation
{
    Tanh,
    Sigmoid,
    ReLU,
    Hardtanh
};

// Matching is exact and case-sensitive, so "tanh" is refused. Any unknown name throws with the
// name quoted, and parse_config lets that error pass to its caller unchanged.
Activation parseActivation (const std::string& name)
{
    if (name == "Tanh")
        return Activation::Tanh;
    if (name == "Sigmoid")
        return Activation::Sigmoid;
    if (name == "ReLU")
        return Activation::ReLU;
    if (name == "Hardtanh")
        return Activation::Hardtanh;
    throw std::runtime_error ("WaveNet config: unsupported activation \"" + name + "\"");
}

// Sizes of one layer array after parse_config has checked them. WaveNetConfig uses them to count
// and read weights, and WaveNet uses them to size its buffers. The counts here must follow the
// same order in which create reads the flat weight list.
struct LayerArrayShape
{
    int inputSize = 0;
    int conditionSize = 0;
    int headSize = 0;
    int channels = 0;
    int kernelSize = 0;
    std::vector<int> dilations;
    Activation activation = Activation::Tanh;
    bool gated = false;
    bool headBias = false;

    // With gating, the convolution produces two stacks of C rows per frame, tanh on top and
    // sigmoid below. Its kernel, bias and mix-in therefore double in size, while the residual and
    // head still work on C channels.
    int convRows() const { return gated ? 2 * channels : channels; }
    // Counts in 64 bits: every factor is bounded by the limits, so nothing can wrap.
    int64_t weightsPerLayer() const
    {
        const int64_t rows = convRows(), C = channels;
        // Per layer, in read order: the conv kernel (rows*C*K), the conv bias (rows), the mix-in
        // (rows*conditionSize), the residual (C*C) and the residual bias (C). For example, C 4, K
        // 3, ungated, condition 1 gives 48+4+4+16+4 = 76.
        return rows * C * kernelSize + rows + rows * conditionSize + C * C + C;
    }
    int64_t weightCount() const
    {
        // Rechannel (C*inputSize), then every layer, then the head (headSize*C) and its optional
        // bias. For input 1, head 1, C 4, K 3, two dilations and no head bias: 4 + 2*76 + 4 = 160.
        return int64_t { channels } * inputSize + static_cast<int64_t> (dilations.size()) * weightsPerLayer()
               + int64_t { headSize } * channels + (headBias ? headSize : 0);
    }
};

// Smallest multiple of m at or above n, for positive m. For example, roundUp(10, 16) = 16 and
// roundUp(32, 16) = 32.
int roundUp (int n, int m) { return (n + m - 1) / m * m; }

// A layer's input history: columns of C floats, contiguous in time so every tap of a block
// is one plain pointer. New frames are appended at `pos`; when the buffer is full the
// last `history` columns move back to the front.
struct History
{
    // capacity columns of channels floats each. Column t starts at float t * channels.
    std::vector<float> data;
    // history is how far back a layer's oldest tap reaches, (K-1)*dilation frames. pos is the
    // column of frame 0 of the current block and stays at or above history, so the first frame's
    // oldest tap is still in the buffer.
    int channels = 0, history = 0, capacity = 0, pos = 0;

    // Storage starts zeroed with pos just past the history, so a new layer sees zeros as its past.
    // The slack is at least 2*maxBlock, so after a move a whole block of at most maxBlock frames
    // always fits.
    void allocate (int C, int historyFrames, int maxBlock)
    {
        channels = C;
        history = historyFrames;
        capacity = history + std::max (2 * maxBlock, 512);
        data.assign (static_cast<size_t> (capacity) * C, 0.0f);
        pos = history;
    }
    void makeRoom (int n)
    {
        // Data moves only when the next n frames would run past the end. The history columns just
        // before pos go to the front and pos returns to history. memmove is needed because source
        // and destination overlap whenever history is larger than pos - history.
        if (pos + n > capacity)
        {
            std::memmove (data.data(), data.data() + static_cast<size_t> (pos - history) * channels,
                          sizeof (float) * static_cast<size_t> (history) * channels);
            pos = history;
        }
    }
    // Where frame 0 of the current block is written. The taps of frame t reach back to column pos
    // + t - history.
    float* current() { return data.data() + static_cast<size_t> (pos) * channels; }
    // Copies the current column over the whole history: the layer then sees this input as
    // if it had been there for ever.
    void fillHistoryWithCurrent()
    {
        // Only column pos is read, so this layer's input for the frame must already be written
        // there.
        const float* column = current();
        for (int t = pos - history; t < pos; ++t)
            std::memcpy (data.data() + static_cast<size_t> (t) * channels, column, sizeof (float) * channels);
    }
};

// Weights of one dilated layer, plus the kernel functions create chose for its sizes. conv is
// packed tap by tap, and mixin and residual are packed column by column.
struct Layer
{
    // Distance in frames between taps. processBlock passes dilation*C as the float stride between
    // the tap columns in the history.
    int dilation = 1;
    std::vector<float> conv, convBias, mixin, residual, residualBias; // packed column-wise
    kernels::ConvFn convFn = kernels::convPlain;
    // create sets this only for ungated Tanh layers. When it is set, processBlock skips the
    // separate activation and accumulate steps.
    kernels::ConvTanhFn convTanhFn = nullptr; // fused conv + tanh + accumulate, when available
    kernels::DenseFn residualFn = kernels::densePlain;
};

// One array's weights, kernels and buffers. histories[j] holds layer j's input, and layer j writes
// layer j+1's input straight into histories[j+1]. The last layer writes output, which the next
// array rechannels.
struct LayerArray
{
    LayerArrayShape shape;
    std::vector<float> rechannel, head, headBias;
    std::vector<Layer> layers;
    kernels::DenseFn rechannelFn = kernels::densePlain, headFn = kernels::densePlain;

    // Per-block state, sized by Reset.
    std::vector<History> histories; // input of each layer
    // z holds convRows values per frame and u holds C values per frame; both are padded to a
    // multiple of 16. accumulator is the running sum a, and headOutput holds headSize values per
    // frame for the next array or the model output.
    std::vector<float> z, u, accumulator, output, headOutput;
};

// Reads matrices from the flat weight list in file order and packs them column-wise.
struct WeightReader
{
    // A reference, so the reader must not outlive the weight vector handed to create.
    const std::vector<float>& weights;
    // Index of the next weight to read. create compares the list's size with the expected total
    // beforehand, so the sequence of reads below ends exactly at the last weight.
    size_t index = 0;

    // Indexing is unchecked, so this relies on the count check in create.
    float next() { return weights[index++]; }

    // rows x cols matrix stored row by row -> column-wise packing (W[c * rows + r]).
    std::vector<float> matrix (int rows, int cols)
    {
        // For a 2x3 matrix, file order a00 a01 a02 a10 a11 a12 becomes a00 a10 a01 a11 a02 a12.
        // Each input column's weights then sit together.
        std::vector<float> packed (static_cast<size_t> (rows) * cols);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                packed[static_cast<size_t> (c) * rows + r] = next();
        return packed;
    }
    // rows x C x K kernel stored [out][in][tap] -> packed [(tap * C + in) * rows + out].
    std::vector<float> convKernel (int rows, int C, int K)
    {
        // Tap k becomes a rows x C matrix, packed column by column at offset k*C*rows, so each tap
        // multiplies one history column as a dense layer would.
        std::vector<float> packed (static_cast<size_t> (rows) * C * K);
        for (int r = 0; r < rows; ++r)
            for (int i = 0; i < C; ++i)
                for (int k = 0; k < K; ++k)
                    packed[(static_cast<size_t> (k) * C + i) * rows + r] = next();
        return packed;
    }
    std::vector<float> vector (int n)
    {
        std::vector<float> v (static_cast<size_t> (n));
        for (auto& x : v)
            x = next();
        return v;
    }
};

// Works in place on count floats at p. Callers round count up to 16, which stays inside z because
// Reset padded z the same way for the largest n.
void applyActivation (Activation activation, float* p, int count)
{
    Eigen::Map<Eigen::ArrayXf> a (p, count);
    switch (activation)
    {
        case Activation::Tanh:
            a = a.tanh();
            break;
        case Activation::Sigmoid:
            // Sigmoid via tanh: 1/(1+e^-x) = 0.5 + 0.5 tanh(x/2). At x = 0 this gives 0.5.
            a = (a * 0.5f).tanh() * 0.5f + 0.5f;
            break;
        case Activation::ReLU:
            a = a.max (0.0f);
            break;
        case Activation::Hardtanh:
            // Clamps to [-1, 1]: 3 becomes 1, while -0.2 stays -0.2.
            a = a.min (1.0f).max (-1.0f);
            break;
    }
}

// Processes mono audio in blocks of at most blockSize frames. Reset sizes all the buffers
// processBlock writes to, and the histories carry each layer's past from one call to the next.
class WaveNet final : public DSP
{
public:
    // Calls Reset so a new model is already sized and settled to silence before the host calls
    // Reset itself.
    WaveNet (std::vector<LayerArray> arraysIn, float scale)
        : arrays (std::move (arraysIn))
        , headScale (scale)
    {
        Reset (48000.0, 512);
    }

    void Reset (double sampleRate, int maxBufferSize) override
    {
        (void)sampleRate; // the network runs at the rate it was trained for
        // The block size is clamped to 1..kMaxBlock. A host buffer of 2048 gives 256, and 0 or a
        // negative size gives 1.
        blockSize = std::clamp (maxBufferSize, 1, kMaxBlock);
        for (auto& array : arrays)
        {
            const auto& s = array.shape;
            const int C = s.channels;
            // Reallocating every history also clears the previous signal's past before the settle
            // below.
            array.histories.resize (array.layers.size());
            for (size_t j = 0; j < array.layers.size(); ++j)
                array.histories[j].allocate (C, (s.kernelSize - 1) * array.layers[j].dilation, blockSize);
            // Padded to whole vectors so the activation always runs on full packets.
            array.z.assign (static_cast<size_t> (roundUp (s.convRows() * blockSize, 16)), 0.0f);
            array.u.assign (static_cast<size_t> (roundUp (C * blockSize, 16)), 0.0f);
            array.accumulator.assign (static_cast<size_t> (C) * blockSize, 0.0f);
            array.output.assign (static_cast<size_t> (C) * blockSize, 0.0f);
            array.headOutput.assign (static_cast<size_t> (s.headSize) * blockSize, 0.0f);
        }
        // silence and scratch are one block long, but the settle call uses only their first frame.
        silence.assign (static_cast<size_t> (blockSize), 0.0f);
        scratch.assign (static_cast<size_t> (blockSize), 0.0f);

        // Settle: one silent frame, with every layer's history filled with that layer's input
        // before it runs. A silent input makes every signal constant in time, so this is
        // the state after an endless silence, reached in one frame instead of a receptive
        // field of them, and silence in gives a constant output from the first frame on.
        processBlock (silence.data(), scratch.data(), 1, true);
    }

    // Only channel 0 of input and output is used. Longer calls run as consecutive blocks: 600
    // frames with blockSize 256 run as 256, 256 and 88.
    void process (float** input, float** output, int numFrames) override
    {
        const float* in = input[0];
        float* out = output[0];
        for (int done = 0; done < numFrames;)
        {
            const int n = std::min (blockSize, numFrames - done);
            processBlock (in + done, out + done, n, false);
            done += n;
        }
    }

private:
    static constexpr int kMaxBlock = 256; // longer calls run in blocks of this size

    // Runs n frames, n at most blockSize, through every array. With settle, each history is filled
    // from its current column before the layer runs. pos advances only after an array has
    // finished, so current() points at this block throughout.
    void processBlock (const float* in, float* out, int n, bool settle)
    {
        const float* arrayInput = in;
        // The first array reads the mono input at 1 float per frame. Later arrays read the
        // previous array's output at C floats per frame.
        int arrayInputStride = 1;
        // The first array has no seed, so its accumulator starts at zero.
        const float* seed = nullptr;

        for (auto& array : arrays)
        {
            const auto& s = array.shape;
            const int C = s.channels;
            const int rows = s.convRows();
            // Room is made before anything is written, so the n new columns fit behind the history
            // that is kept.
            for (auto& h : array.histories)
                h.makeRoom (n);

            // The rechannel result goes straight into layer 0's current column, with no bias.
            array.rechannelFn (array.histories[0].current(), nullptr, arrayInput, arrayInputStride,
                               array.rechannel.data(), nullptr, n, C, s.inputSize);
            // The seed holds the previous array's headSize values per frame. parse_config requires
            // channels to equal that head_size, so copying C*n floats matches it exactly.
            if (seed)
                std::memcpy (array.accumulator.data(), seed, sizeof (float) * static_cast<size_t> (C) * n);
            else
                std::fill_n (array.accumulator.data(), static_cast<size_t> (C) * n, 0.0f);

            const int count = static_cast<int> (array.layers.size());
            for (int j = 0; j < count; ++j)
            {
                auto& layer = array.layers[j];
                // This runs after layer j-1 has written layer j's current column, so the settle
                // copies this frame's real input, not zeros.
                if (settle)
                    array.histories[j].fillHistoryWithCurrent();
                // r is read twice: as the conv input, whose taps reach back into the history, and
                // as the residual path.
                float* r = array.histories[j].current();
                float* a = array.accumulator.data();
                if (layer.convTanhFn)
                {
                    // The fused call writes u and adds it into a itself. Only the residual step
                    // below is shared with the general path.
                    layer.convTanhFn (array.u.data(), a, r, layer.dilation * C, in, layer.conv.data(),
                                      layer.convBias.data(), layer.mixin.data(), n);
                    // The residual r + L u + b_L becomes the next layer's input, or array.output
                    // after the last layer.
                    float* next = j + 1 < count ? array.histories[j + 1].current() : array.output.data();
                    layer.residualFn (next, r, array.u.data(), C, layer.residual.data(), layer.residualBias.data(), n,
                                      C, C);
                    continue;
                }
                // Taps are spaced dilation*C floats apart and end at the current frame. Every
                // array mixes in the raw model input in, not arrayInput. rows values per frame go
                // to z.
                layer.convFn (array.z.data(), r, layer.dilation * C, in, layer.conv.data(), layer.convBias.data(),
                              layer.mixin.data(), n, rows, C, s.kernelSize);

                float* u = array.z.data();
                if (s.gated)
                {
                    // z holds [top C | bottom C] per frame: u = tanh(top) * sigmoid(bottom).
                    float* z = array.z.data();
                    // The bottom rows are halved before the shared tanh. For example, 2 becomes 1,
                    // tanh(1) = 0.76, and 0.5 + 0.5*0.76 = 0.88, which is the sigmoid of 2.
                    for (int t = 0; t < n; ++t)
                        for (int c = 0; c < C; ++c)
                            z[t * rows + C + c] *= 0.5f;
                    // tanh over both halves; the bottom half becomes sigmoid via 0.5 + 0.5 tanh(x / 2).
                    applyActivation (Activation::Tanh, z, roundUp (rows * n, 16));
                    // Gated output needs its own buffer, since z holds 2C values per frame and u
                    // holds C.
                    u = array.u.data();
                    for (int t = 0; t < n; ++t)
                        for (int c = 0; c < C; ++c)
                            u[t * C + c] = z[t * rows + c] * (0.5f + 0.5f * z[t * rows + C + c]);
                }
                else
                {
                    // Ungated layers have rows equal to C, so the activation runs in place and u
                    // stays pointing into z.
                    applyActivation (s.activation, u, roundUp (rows * n, 16));
                }

                // Each layer's u is added into the head accumulator over all C*n values.
                const int total = C * n;
                for (int i = 0; i < total; ++i)
                    a[i] += u[i];

                float* next = j + 1 < count ? array.histories[j + 1].current() : array.output.data();
                layer.residualFn (next, r, u, C, layer.residual.data(), layer.residualBias.data(), n, C, C);
            }

            // The head runs on the accumulator after every layer has added its u. The bias is
            // passed only when head_bias was set.
            array.headFn (array.headOutput.data(), nullptr, array.accumulator.data(), C, array.head.data(),
                          s.headBias ? array.headBias.data() : nullptr, n, s.headSize, C);

            // Advanced only now, so during a settle the silent frame remains the newest history
            // column.
            for (auto& h : array.histories)
                h.pos += n;
            // Sets up the next array: its input is this array's layer output at C floats per
            // frame, and its seed is this array's head output.
            arrayInput = array.output.data();
            arrayInputStride = C;
            seed = array.headOutput.data();
        }

        // The last array's head_size is 1, so y holds one value per frame.
        const float* y = arrays.back().headOutput.data();
        for (int t = 0; t < n; ++t)
            out[t] = headScale * y[t];
    }

    std::vector<LayerArray> arrays;
    float headScale = 1.0f;
    int blockSize = 1;
    // silence is the zero input for the settle, and scratch receives its discarded output.
    std::vector<float> silence, scratch;
};

// Integers as written in the file, of either sign, checked against [minimum, maximum]
// before any conversion; the message names the field and the limit.
int64_t checkedInt (const nlohmann::json& value, const std::string& what, int64_t minimum, int64_t maximum)
{
    // The message gives the field, the value as found, and the allowed range.
    const auto refuse = [&] (const std::string& got)
    {
        return std::runtime_error ("WaveNet config: " + what + " is " + got + "; it must be an integer from "
                                   + std::to_string (minimum) + " to " + std::to_string (maximum));
    };
    // Unsigned values are compared as uint64, so 2^64 - 1 is refused showing all its digits. The
    // minimums used here are 1, so casting minimum to uint64 keeps it unchanged.
    if (value.is_number_unsigned())
    {
        const auto v = value.get<uint64_t>();
        if (v < static_cast<uint64_t> (minimum) || v > static_cast<uint64_t> (maximum))
            throw refuse (std::to_string (v));
        return static_cast<int64_t> (v);
    }
    // Signed integers such as -4 are refused showing their value.
    if (value.is_number_integer())
    {
        const auto v = value.get<int64_t>();
        if (v < minimum || v > maximum)
            throw refuse (std::to_string (v));
        return v;
    }
    // Anything else is refused by its JSON type name: 4.5 is reported as "a number" and "4" as "a
    // string".
    throw refuse (std::string ("a ") + value.type_name());
}

// A missing key and a value outside 1..maximum both throw. The cast to int cannot overflow,
// because the result is at most maximum.
int requireInt (const nlohmann::json& object, const char* key, int maximum)
{
    const auto it = object.find (key);
    if (it == object.end())
        throw std::runtime_error (std::string ("WaveNet config: layer array needs an integer \"") + key + "\"");
    return static_cast<int> (checkedInt (*it, std::string ("\"") + key + "\"", 1, maximum));
}

// An absent key means false. A present value that is not a boolean, even 1, is refused.
bool optionalBool (const nlohmann::json& object, const char* key)
{
    const auto it = object.find (key);
    if (it == object.end())
        return false;
    if (! it->is_boolean())
        throw std::runtime_error (std::string ("WaveNet config: \"") + key + "\" must be true or false");
    return it->get<bool>();
}

class WaveNetConfig final : public ModelConfig
{
public:
    // The weight total is computed once here, so create only has to compare one number.
    explicit WaveNetConfig (std::vector<LayerArrayShape> shapesIn)
        : shapes (std::move (shapesIn))
    {
        for (const auto& s : shapes)
            expectedWeights += s.weightCount();
    }

    std::unique_ptr<DSP> create (const std::vector<float>& weights) const override
    {
        // The exact count is checked before any read, which WeightReader::next relies on.
        if (static_cast<int64_t> (weights.size()) != expectedWeights)
            throw std::runtime_error ("WaveNet: wrong number of weights: expected " + std::to_string (expectedWeights) + ", got " + std::to_string (weights.size()));

        // The kernel functions come from the current selection and are requested per layer for its
        // rows, C and K.
        const auto kernels = kernels::currentSelection();
        WeightReader reader { weights };
        std::vector<LayerArray> arrays;
        for (const auto& s : shapes)
        {
            LayerArray array;
            array.shape = s;
            const int C = s.channels;
            const int rows = s.convRows();
            // The read order must match LayerArrayShape's counts: rechannel; then conv, bias,
            // mix-in, residual and residual bias for each dilation; then the head, its optional
            // bias, and finally the head scale.
            array.rechannel = reader.matrix (C, s.inputSize);
            for (int d : s.dilations)
            {
                Layer layer;
                layer.dilation = d;
                layer.conv = reader.convKernel (rows, C, s.kernelSize);
                layer.convBias = reader.vector (rows);
                layer.mixin = reader.matrix (rows, s.conditionSize);
                layer.residual = reader.matrix (C, C);
                layer.residualBias = reader.vector (C);
                layer.convFn = kernels.conv (rows, C, s.kernelSize);
                // The fused conv+tanh path is requested only for ungated Tanh layers; every other
                // layer keeps convTanhFn null.
                if (! s.gated && s.activation == Activation::Tanh)
                    layer.convTanhFn = kernels.convTanh (rows, C, s.kernelSize);
                layer.residualFn = kernels.dense (C, C);
                array.layers.push_back (std::move (layer));
            }
            array.head = reader.matrix (s.headSize, C);
            if (s.headBias)
                array.headBias = reader.vector (s.headSize);
            array.rechannelFn = kernels.dense (C, s.inputSize);
            array.headFn = kernels.dense (s.headSize, C);
            arrays.push_back (std::move (array));
        }
        // After the count check, exactly one weight remains here.
        const float headScale = reader.next();
        return std::make_unique<WaveNet> (std::move (arrays), headScale);
    }

private:
    std::vector<LayerArrayShape> shapes;
    int64_t expectedWeights = 1; // the head scale
};

} // namespace

// Checks the whole config before any weight is seen: each array's sizes against the limits, the
// chaining between arrays, and running totals of layers, receptive field and weights. create then
// only has to check the weight count.
std::unique_ptr<ModelConfig> parse_config (const nlohmann::json& config, double sampleRate)
{
    (void)sampleRate;
    if (! config.is_object())
        throw std::runtime_error ("WaveNet config must be an object");
    const auto layersIt = config.find ("layers");
    if (layersIt == config.end() || ! layersIt->is_array() || layersIt->empty())
        throw std::runtime_error ("WaveNet config: \"layers\" must be a non-empty array of layer arrays");
    // The number of arrays is checked before any of them is examined.
    if (layersIt->size() > static_cast<size_t> (limits::maxLayerArrays))
        throw std::runtime_error ("WaveNet config: \"layers\" has " + std::to_string (layersIt->size())
                                  + " layer arrays; the limit is " + std::to_string (limits::maxLayerArrays));
    const auto headIt = config.find ("head");
    // A "head" key is accepted only when it is absent or null.
    if (headIt != config.end() && ! headIt->is_null())
        throw std::runtime_error ("WaveNet config: a post-stack \"head\" is not supported");
    const auto scaleIt = config.find ("head_scale");
    if (scaleIt == config.end() || ! scaleIt->is_number())
        throw std::runtime_error ("WaveNet config: \"head_scale\" must be a number");

    std::vector<LayerArrayShape> shapes;
    // Running totals over all arrays. layerCount counts dilation entries, receptiveField starts at
    // 1 and adds (K-1)*d per layer, and weightCount starts at 1 for the head scale.
    int64_t layerCount = 0;
    int64_t receptiveField = 1;
    int64_t weightCount = 1;
    for (const auto& item : *layersIt)
    {
        if (! item.is_object())
            throw std::runtime_error ("WaveNet config: each layer array must be an object");
        LayerArrayShape s;
        s.inputSize = requireInt (item, "input_size", limits::maxChannels);
        s.conditionSize = requireInt (item, "condition_size", limits::maxChannels);
        s.headSize = requireInt (item, "head_size", limits::maxChannels);
        s.channels = requireInt (item, "channels", limits::maxChannels);
        s.kernelSize = requireInt (item, "kernel_size", limits::maxKernelSize);
        const auto dilationsIt = item.find ("dilations");
        if (dilationsIt == item.end() || ! dilationsIt->is_array() || dilationsIt->empty())
            throw std::runtime_error ("WaveNet config: \"dilations\" must be a non-empty array");
        // The layer total is checked against the list lengths before any dilation is parsed.
        layerCount += static_cast<int64_t> (dilationsIt->size());
        if (layerCount > limits::maxLayers)
            throw std::runtime_error ("WaveNet config: more than " + std::to_string (limits::maxLayers)
                                      + " layers (entries of \"dilations\" over all layer arrays)");
        for (const auto& d : *dilationsIt)
        {
            s.dilations.push_back (static_cast<int> (checkedInt (d, "a dilation", 1, limits::maxDilation)));
            // Summed in 64 bits. For example, K 3 with dilations 1 and 2 adds 2 + 4, giving 7 for
            // a single array.
            receptiveField += int64_t { s.kernelSize - 1 } * s.dilations.back();
        }
        if (receptiveField > limits::maxReceptiveField)
            throw std::runtime_error ("WaveNet config: the receptive field (1 + the sum of (kernel_size - 1) * dilation) is "
                                      + std::to_string (receptiveField) + " frames; the limit is "
                                      + std::to_string (limits::maxReceptiveField));
        const auto activationIt = item.find ("activation");
        if (activationIt == item.end() || ! activationIt->is_string())
            throw std::runtime_error ("WaveNet config: \"activation\" must be a string");
        s.activation = parseActivation (activationIt->get<std::string>());
        s.gated = optionalBool (item, "gated");
        s.headBias = optionalBool (item, "head_bias");
        // Gated layers use the tanh/sigmoid pair computed in processBlock, so no other activation
        // is accepted with gating.
        if (s.gated && s.activation != Activation::Tanh)
            throw std::runtime_error ("WaveNet config: gated layers need the \"Tanh\" activation");
        // The mix-in in every layer reads the mono model input, so the condition always has one
        // channel.
        if (s.conditionSize != 1)
            throw std::runtime_error ("WaveNet config: \"condition_size\" must be 1 (the mono input)");

        // The first array reads the mono input. A later array reads the previous array's layer
        // output, so input_size must equal its channels, and is seeded with its head output, so
        // channels must equal its head_size.
        if (shapes.empty())
        {
            if (s.inputSize != 1)
                throw std::runtime_error ("WaveNet config: the first layer array needs \"input_size\" 1");
        }
        else
        {
            const auto& previous = shapes.back();
            if (s.inputSize != previous.channels)
                throw std::runtime_error ("WaveNet config: \"input_size\" " + std::to_string (s.inputSize) + " differs from the previous array's channels " + std::to_string (previous.channels));
            if (s.channels != previous.headSize)
                throw std::runtime_error ("WaveNet config: \"channels\" " + std::to_string (s.channels) + " differs from the previous array's head_size " + std::to_string (previous.headSize));
        }
        weightCount += s.weightCount();
        // Checked as the total grows, so the refusal comes at the first array that passes the
        // limit.
        if (weightCount > limits::maxWeights)
            throw std::runtime_error ("WaveNet config: the model needs more than " + std::to_string (limits::maxWeights)
                                      + " weights, the limit");
        shapes.push_back (std::move (s));
    }
    // The model output is read from the last head, one value per frame.
    if (shapes.back().headSize != 1)
        throw std::runtime_error ("WaveNet config: the last layer array needs \"head_size\" 1 (mono output)");
    return std::make_unique<WaveNetConfig> (std::move (shapes));
}

} // namespace nam::wavenet
