// Inner loops of the WaveNet: dilated convolutions and 1x1 layers over a block of frames.
//
// Storage: a signal of R channels over n frames is a column-major R x n block (frame t
// at p + t * R). Weights are packed column by column: for reduction index q (tap-major,
// then input channel) the R output weights lie contiguous at W + q * R. Every kernel
// computes, per frame, out = init + sum_q W[:, q] * in_q, accumulating in the same order
// (init first, then q ascending) in the fixed-size and in the generic form, so both give
// the same numbers up to FMA contraction.
#pragma once

#include <cstring>
#include <type_traits>

#include <Eigen/Core>

namespace nam::kernels
{

// out[:, t] = bias + mix * cond[t] + sum_k sum_i W[:, k*C + i] * src[t - (K-1-k)*dil][i]
// src points at the column of frame 0; tapStride = dil * C floats.
using ConvFn = void (*) (float* out, const float* src, int tapStride, const float* cond, const float* W,
                         const float* bias, const float* mix, int n, int rows, int C, int K);

// u[:, t] = tanh(conv as above); accumulator[:, t] += u[:, t].
using ConvTanhFn = void (*) (float* u, float* accumulator, const float* src, int tapStride, const float* cond,
                             const float* W, const float* bias, const float* mix, int n);

// out[:, t] = (init ? init[:, t] : 0) + (bias ? bias : 0) + sum_i W[:, i] * in[t][i]
// in has `depth` channels per frame with a column stride of `inStride` floats.
using DenseFn = void (*) (float* out, const float* init, const float* in, int inStride, const float* W,
                          const float* bias, int n, int rows, int depth);

// Generic forms for any shape.
inline void convGeneric (float* out, const float* src, int tapStride, const float* cond, const float* W,
                         const float* bias, const float* mix, int n, int rows, int C, int K)
{
    for (int t = 0; t < n; ++t)
    {
        float* o = out + t * rows;
        const float c = cond[t];
        for (int r = 0; r < rows; ++r)
            o[r] = bias[r] + mix[r] * c;
        for (int k = 0; k < K; ++k)
        {
            const float* s = src + t * C - (K - 1 - k) * tapStride;
            for (int i = 0; i < C; ++i)
            {
                const float x = s[i];
                const float* w = W + (k * C + i) * rows;
                for (int r = 0; r < rows; ++r)
                    o[r] += w[r] * x;
            }
        }
    }
}

inline void denseGeneric (float* out, const float* init, const float* in, int inStride, const float* W,
                          const float* bias, int n, int rows, int depth)
{
    for (int t = 0; t < n; ++t)
    {
        float* o = out + t * rows;
        for (int r = 0; r < rows; ++r)
            o[r] = (init ? init[t * rows + r] : 0.0f) + (bias ? bias[r] : 0.0f);
        const float* s = in + t * inStride;
        for (int i = 0; i < depth; ++i)
        {
            const float x = s[i];
            const float* w = W + i * rows;
            for (int r = 0; r < rows; ++r)
                o[r] += w[r] * x;
        }
    }
}

// Fixed-size forms: ROWS output rows held in float vectors (8 lanes with AVX, else 4; the
// one ISA-dependent choice in the library). A tile of F frames keeps F * ROWS / lanes
// accumulators in registers while the weights stream from L1.
#if defined(__AVX__)
constexpr int kLanes = 8;
#else
constexpr int kLanes = 4;
#endif
typedef float vecf __attribute__ ((vector_size (kLanes * sizeof (float))));

inline vecf loadv (const float* p)
{
    vecf v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

inline void storev (float* p, vecf v) { std::memcpy (p, &v, sizeof v); }

template <int ROWS>
constexpr int tileFrames()
{
    constexpr int vectors = ROWS / kLanes;
    return vectors >= 8 ? 1 : vectors >= 4 ? 3
                                           : 12 / vectors;
}

template <int ROWS, int C, int K, int F, bool TANH>
inline void convTile (float* out, float* accumulator, const float* src, int tapStride, const float* cond,
                      const float* W, const float* bias, const float* mix)
{
    constexpr int V = ROWS / kLanes;
    vecf acc[F][V];
#pragma GCC unroll 16
    for (int f = 0; f < F; ++f)
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v)
            acc[f][v] = loadv (bias + kLanes * v) + loadv (mix + kLanes * v) * cond[f];
#pragma GCC unroll 1
    for (int k = 0; k < K; ++k)
    {
        const float* s = src - (K - 1 - k) * tapStride;
        const float* wk = W + k * C * ROWS;
#pragma GCC unroll 4
        for (int i = 0; i < C; ++i)
        {
            vecf w[V];
#pragma GCC unroll 8
            for (int v = 0; v < V; ++v)
                w[v] = loadv (wk + i * ROWS + kLanes * v);
#pragma GCC unroll 16
            for (int f = 0; f < F; ++f)
            {
                const float x = s[f * C + i];
#pragma GCC unroll 8
                for (int v = 0; v < V; ++v)
                    acc[f][v] += w[v] * x;
            }
        }
    }
#pragma GCC unroll 16
    for (int f = 0; f < F; ++f)
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v)
            storev (out + f * ROWS + kLanes * v, acc[f][v]);
    if (TANH)
    {
        // Eigen's vectorised float tanh (accurate to a few 1e-7) on the tile while it is
        // still in L1, then the head accumulator.
        Eigen::Map<Eigen::Array<float, F * ROWS, 1>> u (out);
        Eigen::Map<Eigen::Array<float, F * ROWS, 1>> a (accumulator);
        u = u.tanh();
        a += u;
    }
}

template <int ROWS, int C, int K, bool TANH>
void convTiles (float* out, float* accumulator, const float* src, int tapStride, const float* cond, const float* W,
                const float* bias, const float* mix, int n)
{
    constexpr int F = tileFrames<ROWS>();
    int t = 0;
    auto tile = [&] (auto frames)
    {
        constexpr int G = decltype (frames)::value;
        convTile<ROWS, C, K, G, TANH> (out + t * ROWS, TANH ? accumulator + t * ROWS : nullptr, src + t * C,
                                       tapStride, cond + t, W, bias, mix);
        t += G;
    };
    while (t + F <= n)
        tile (std::integral_constant<int, F> {});
    // Remainders in tiles of 4, 2 and 1 (blocks are usually powers of two).
    while (F > 4 && t + 4 <= n)
        tile (std::integral_constant<int, 4> {});
    while (F > 2 && t + 2 <= n)
        tile (std::integral_constant<int, 2> {});
    while (t < n)
        tile (std::integral_constant<int, 1> {});
}

template <int ROWS, int C, int K>
void convTanhFixed (float* u, float* accumulator, const float* src, int tapStride, const float* cond, const float* W,
                    const float* bias, const float* mix, int n)
{
    convTiles<ROWS, C, K, true> (u, accumulator, src, tapStride, cond, W, bias, mix, n);
}

template <int ROWS, int C, int K>
void convFixed (float* out, const float* src, int tapStride, const float* cond, const float* W, const float* bias,
                const float* mix, int n, int, int, int)
{
    convTiles<ROWS, C, K, false> (out, nullptr, src, tapStride, cond, W, bias, mix, n);
}

template <int ROWS, int DEPTH, int F, bool INIT, bool BIAS>
inline void denseTile (float* out, const float* init, const float* in, int inStride, const float* W, const float* bias)
{
    constexpr int V = ROWS / kLanes;
    vecf acc[F][V];
#pragma GCC unroll 16
    for (int f = 0; f < F; ++f)
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v)
        {
            vecf a = {};
            if (INIT)
                a = loadv (init + f * ROWS + kLanes * v);
            if (BIAS)
                a += loadv (bias + kLanes * v);
            acc[f][v] = a;
        }
#pragma GCC unroll 4
    for (int i = 0; i < DEPTH; ++i)
    {
        vecf w[V];
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v)
            w[v] = loadv (W + i * ROWS + kLanes * v);
#pragma GCC unroll 16
        for (int f = 0; f < F; ++f)
        {
            const float x = in[f * inStride + i];
#pragma GCC unroll 8
            for (int v = 0; v < V; ++v)
                acc[f][v] += w[v] * x;
        }
    }
#pragma GCC unroll 16
    for (int f = 0; f < F; ++f)
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v)
            storev (out + f * ROWS + kLanes * v, acc[f][v]);
}

template <int ROWS, int DEPTH, bool INIT, bool BIAS>
void denseFixedImpl (float* out, const float* init, const float* in, int inStride, const float* W, const float* bias,
                     int n)
{
    constexpr int F = tileFrames<ROWS>();
    int t = 0;
    for (; t + F <= n; t += F)
        denseTile<ROWS, DEPTH, F, INIT, BIAS> (out + t * ROWS, INIT ? init + t * ROWS : nullptr, in + t * inStride,
                                               inStride, W, bias);
    while (F > 4 && t + 4 <= n)
    {
        denseTile<ROWS, DEPTH, 4, INIT, BIAS> (out + t * ROWS, INIT ? init + t * ROWS : nullptr, in + t * inStride,
                                               inStride, W, bias);
        t += 4;
    }
    while (F > 2 && t + 2 <= n)
    {
        denseTile<ROWS, DEPTH, 2, INIT, BIAS> (out + t * ROWS, INIT ? init + t * ROWS : nullptr, in + t * inStride,
                                               inStride, W, bias);
        t += 2;
    }
    for (; t < n; ++t)
        denseTile<ROWS, DEPTH, 1, INIT, BIAS> (out + t * ROWS, INIT ? init + t * ROWS : nullptr, in + t * inStride,
                                               inStride, W, bias);
}

// One output row (the final mono head): a dot product per frame.
template <int DEPTH>
void denseRow (float* out, const float* init, const float* in, int inStride, const float* W, const float* bias, int n,
               int, int)
{
    for (int t = 0; t < n; ++t)
    {
        float sum = (init ? init[t] : 0.0f) + (bias ? bias[0] : 0.0f);
        const float* s = in + t * inStride;
#pragma GCC unroll 16
        for (int i = 0; i < DEPTH; ++i)
            sum += W[i] * s[i];
        out[t] = sum;
    }
}

template <int ROWS, int DEPTH>
void denseFixed (float* out, const float* init, const float* in, int inStride, const float* W, const float* bias, int n,
                 int, int)
{
    if (init)
    {
        if (bias)
            denseFixedImpl<ROWS, DEPTH, true, true> (out, init, in, inStride, W, bias, n);
        else
            denseFixedImpl<ROWS, DEPTH, true, false> (out, init, in, inStride, W, bias, n);
    }
    else
    {
        if (bias)
            denseFixedImpl<ROWS, DEPTH, false, true> (out, init, in, inStride, W, bias, n);
        else
            denseFixedImpl<ROWS, DEPTH, false, false> (out, init, in, inStride, W, bias, n);
    }
}

// The one place that picks a kernel for a shape: fixed-size forms for the common shapes
// (16 and 8 channels, kernel 3, gated or not), the generic form for everything else.
inline ConvFn selectConv (int rows, int C, int K, bool genericOnly)
{
    if (! genericOnly && K == 3)
    {
        if (rows == 16 && C == 16)
            return convFixed<16, 16, 3>;
        if (rows == 8 && C == 8)
            return convFixed<8, 8, 3>;
        if (rows == 32 && C == 16)
            return convFixed<32, 16, 3>;
        if (rows == 16 && C == 8)
            return convFixed<16, 8, 3>;
    }
    return convGeneric;
}

// Fused front end of a non-gated Tanh layer: u = tanh(conv), accumulator += u.
// nullptr when the shape has no fused kernel.
inline ConvTanhFn selectConvTanh (int rows, int C, int K, bool genericOnly)
{
    if (! genericOnly && K == 3)
    {
        if (rows == 16 && C == 16)
            return convTanhFixed<16, 16, 3>;
        if (rows == 8 && C == 8)
            return convTanhFixed<8, 8, 3>;
    }
    return nullptr;
}

inline DenseFn selectDense (int rows, int depth, bool genericOnly)
{
    if (! genericOnly)
    {
        if (rows == 16 && depth == 16)
            return denseFixed<16, 16>;
        if (rows == 8 && depth == 8)
            return denseFixed<8, 8>;
        if (rows == 16 && depth == 1)
            return denseFixed<16, 1>;
        if (rows == 8 && depth == 1)
            return denseFixed<8, 1>;
        if (rows == 8 && depth == 16)
            return denseFixed<8, 16>;
        if (rows == 16 && depth == 8)
            return denseFixed<16, 8>;
        if (rows == 1 && depth == 8)
            return denseRow<8>;
        if (rows == 1 && depth == 16)
            return denseRow<16>;
    }
    return denseGeneric;
}

} // namespace nam::kernels
