// Fixed-size kernels, built once per instruction set. This file has no include guard and
// no namespace of its own: each kernels_<set>.cpp includes it inside its own namespace
// (so the builds never share a symbol) after <cstdint>, <cstring>, the compiler's
// <immintrin.h> on x86 and "kernels.h", with NAM_KERNEL_MAX_LANES (widest float vector),
// NAM_KERNEL_REGISTERS (vector registers) and NAM_KERNEL_TANH_PASS (1: the fused tanh runs
// as a pass over the block, 0: on each tile while it is in registers; whichever measured
// faster for the build) defined. It uses nothing from other libraries, whose inline
// functions would otherwise be compiled once per instruction set under one name (the
// compiler's intrinsics are always inlined and define no symbol).

constexpr int kMaxLanes = NAM_KERNEL_MAX_LANES;
constexpr int kRegisters = NAM_KERNEL_REGISTERS;
constexpr bool kTanhPass = NAM_KERNEL_TANH_PASS;

template <int L>
struct VecType
{
    typedef float type __attribute__ ((vector_size (L * sizeof (float))));
    typedef int32_t ints __attribute__ ((vector_size (L * sizeof (int32_t))));
};
template <int L>
using Vec = typename VecType<L>::type;
template <int L>
using IntVec = typename VecType<L>::ints;

template <int L>
inline Vec<L> loadv (const float* p)
{
    Vec<L> v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

template <int L>
inline void storev (float* p, Vec<L> v)
{
    std::memcpy (p, &v, sizeof v);
}

template <int L>
inline Vec<L> splat (float x)
{
    return Vec<L> {} + x;
}

// x clamped to [-bound, bound]; a NaN passes through. Named min/max instructions where there
// are some: GCC turns the vector ternary with a constant bound into compare and blend.
template <int L>
inline Vec<L> clampv (Vec<L> x, float bound)
{
#if defined(__AVX512F__)
    if constexpr (L == 16)
        return _mm512_min_ps (_mm512_set1_ps (bound), _mm512_max_ps (_mm512_set1_ps (-bound), x));
#endif
#if defined(__AVX__)
    if constexpr (L == 8)
        return _mm256_min_ps (_mm256_set1_ps (bound), _mm256_max_ps (_mm256_set1_ps (-bound), x));
#endif
#if defined(__SSE__)
    if constexpr (L == 4)
        return _mm_min_ps (_mm_set1_ps (bound), _mm_max_ps (_mm_set1_ps (-bound), x));
#endif
    const Vec<L> lo = splat<L> (-bound), hi = splat<L> (bound);
    x = x < lo ? lo : x;
    return x > hi ? hi : x;
}

// tanh(x) = 1 - 2 / (e + 1) with e = exp(2x), x clamped to +-9 (where tanh is 1 within float
// rounding). exp(2x) = 2^n exp(2h) with n = round(2x / ln2) and h = x - n ln2/2 in
// [-ln2/4, ln2/4] (one fused step: |n| <= 26, so the rounding of ln2/2 costs under 3e-8);
// exp(2h) by a degree-5 polynomial fitted for least maximum relative error (about 1e-7 with
// float rounding), scaled by 2^n through the exponent bits. Absolute error under 2e-7; no
// table, no branch; fifteen operations, one of them a division, per vector.
// G vectors at once, each step over the whole group: the G dependency chains (some 50 cycles
// each) then interleave in the instruction stream; one chain after another overlaps too
// little in the out-of-order window.
template <int L, int G>
inline void tanhGroup (Vec<L> (&x)[G])
{
    using V = Vec<L>;
    using I = IntVec<L>;
    const V shifter = splat<L> (12582912.0f); // 1.5 * 2^23: adding it rounds to an integer
    V t[G], h[G], p[G];
#pragma GCC unroll 16
    for (int g = 0; g < G; ++g)
        x[g] = clampv<L> (x[g], 9.0f);
#pragma GCC unroll 16
    for (int g = 0; g < G; ++g)
        t[g] = x[g] * 2.88539008f + shifter; // n + 1.5 * 2^23, n in the low mantissa bits
#pragma GCC unroll 16
    for (int g = 0; g < G; ++g)
        h[g] = x[g] - (t[g] - shifter) * 0.346573591f;
#pragma GCC unroll 16
    for (int g = 0; g < G; ++g)
        p[g] = h[g] * 0.26529008f + 0.6703669f;
#pragma GCC unroll 16
    for (int g = 0; g < G; ++g)
        p[g] = p[g] * h[g] + 1.3334109f;
#pragma GCC unroll 16
    for (int g = 0; g < G; ++g)
        p[g] = p[g] * h[g] + 1.999966f;
#pragma GCC unroll 16
    for (int g = 0; g < G; ++g)
        p[g] = p[g] * h[g] + 1.9999994f;
#pragma GCC unroll 16
    for (int g = 0; g < G; ++g)
        p[g] = p[g] * h[g] + 1.0f;
    // t's bits shifted left by 23 are n << 23 (the higher bits of t leave the word): add n to
    // the exponent of p.
#pragma GCC unroll 16
    for (int g = 0; g < G; ++g)
    {
        // A cast between vector types of one size keeps the bits (no aliasing through a
        // reference of another type).
        const I scaled = (I) p[g] + ((I) t[g] << 23);
        x[g] = (V) scaled + 1.0f;
    }
#pragma GCC unroll 16
    for (int g = 0; g < G; ++g)
        x[g] = 1.0f - 2.0f / x[g];
}

// u = tanh(x) for N contiguous vectors of W floats, in groups of up to 4: stored at out,
// added to the head accumulator.
template <int W, int N>
inline void tanhAccumulate (const Vec<W> (&x)[N], float* out, float* accumulator)
{
    constexpr int G = N % 4 == 0 ? 4 : N % 2 == 0 ? 2
                                                    : 1;
#pragma GCC unroll 16
    for (int k = 0; k < N; k += G)
    {
        Vec<W> u[G];
#pragma GCC unroll 16
        for (int g = 0; g < G; ++g)
            u[g] = x[k + g];
        tanhGroup<W, G> (u);
#pragma GCC unroll 16
        for (int g = 0; g < G; ++g)
        {
            float* a = accumulator + (k + g) * W;
            storev<W> (out + (k + g) * W, u[g]);
            storev<W> (a, loadv<W> (a) + u[g]);
        }
    }
}

// Two 8-float vectors as one 16-float vector, so a tanh of 8 rows can run two frames at once.
inline Vec<16> join (Vec<8> a, Vec<8> b)
{
    return __builtin_shufflevector (a, b, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

// Vector width for a kernel of ROWS output rows (a multiple of 4).
constexpr int lanesFor (int rows) { return rows >= kMaxLanes ? kMaxLanes : rows >= 8 ? 8
                                                                                    : 4; }

// Frames per tile: F * ROWS / lanes accumulators stay in registers beside the weights.
template <int ROWS>
constexpr int tileFrames()
{
    constexpr int vectors = ROWS / lanesFor (ROWS);
    if (kRegisters >= 32)
        return vectors >= 8 ? 2 : 16 / vectors;
    return vectors >= 8 ? 1 : vectors >= 4 ? 3
                                           : 12 / vectors;
}

// acc[f] += Wᵀ · in[f] for a tile of F frames: W holds DEPTH rows of ROWS weights (one
// input channel's column of the matrix per row), in[f · inStride + i] is input i of frame
// f. Each weight vector is loaded once and used for every frame of the tile.
template <int ROWS, int DEPTH, int F>
inline void accumulateTile (Vec<lanesFor (ROWS)> (&acc)[F][ROWS / lanesFor (ROWS)], const float* W,
                            const float* in, int inStride)
{
    constexpr int L = lanesFor (ROWS);
    constexpr int V = ROWS / L;
#pragma GCC unroll 4
    for (int i = 0; i < DEPTH; ++i)
    {
        Vec<L> w[V];
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v)
            w[v] = loadv<L> (W + i * ROWS + L * v);
#pragma GCC unroll 16
        for (int f = 0; f < F; ++f)
        {
            const float x = in[f * inStride + i];
#pragma GCC unroll 8
            for (int v = 0; v < V; ++v)
                acc[f][v] += w[v] * x;
        }
    }
}

template <int ROWS, int C, int K, int F, bool TANH>
inline void convTile (float* out, float* accumulator, const float* src, int tapStride, const float* cond,
                      const float* W, const float* bias, const float* mix)
{
    constexpr int L = lanesFor (ROWS);
    constexpr int V = ROWS / L;
    Vec<L> acc[F][V];
#pragma GCC unroll 16
    for (int f = 0; f < F; ++f)
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v)
            acc[f][v] = loadv<L> (bias + L * v) + loadv<L> (mix + L * v) * cond[f];
#pragma GCC unroll 1
    for (int k = 0; k < K; ++k)
        accumulateTile<ROWS, C, F> (acc, W + k * C * ROWS, src - (K - 1 - k) * tapStride, C);
    // A tile's F * ROWS outputs are contiguous: vector k of width L at out + k * L.
    if constexpr (TANH && L == 8 && V == 1 && kMaxLanes == 16 && F % 2 == 0)
    {
        // 8 rows with 16-float vectors: frames f and f + 1 are contiguous, one tanh for both
        // (lane by lane the same arithmetic as the 8-float tanh of a lone frame).
        Vec<16> pairs[F / 2];
#pragma GCC unroll 16
        for (int f = 0; f < F; f += 2)
            pairs[f / 2] = join (acc[f][0], acc[f + 1][0]);
        tanhAccumulate<16, F / 2> (pairs, out, accumulator);
    }
    else if constexpr (TANH)
    {
        // tanh while the tile is in registers, then the head accumulator.
        Vec<L> flat[F * V];
#pragma GCC unroll 16
        for (int k = 0; k < F * V; ++k)
            flat[k] = acc[k / V][k % V];
        tanhAccumulate<L, F * V> (flat, out, accumulator);
    }
    else
    {
#pragma GCC unroll 16
        for (int f = 0; f < F; ++f)
#pragma GCC unroll 8
            for (int v = 0; v < V; ++v)
                storev<L> (out + f * ROWS + L * v, acc[f][v]);
    }
}

template <int G>
struct Frames
{
    static constexpr int value = G;
};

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
        tile (Frames<F> {});
    // Remainders in tiles of 4, 2 and 1 (blocks are usually powers of two).
    while (F > 4 && t + 4 <= n)
        tile (Frames<4> {});
    while (F > 2 && t + 2 <= n)
        tile (Frames<2> {});
    while (t < n)
        tile (Frames<1> {});
}

template <int ROWS, int C, int K>
void convTanhFixed (float* u, float* accumulator, const float* src, int tapStride, const float* cond, const float* W,
                    const float* bias, const float* mix, int n)
{
    if constexpr (kTanhPass)
    {
        // The convolution of the whole block first, then the tanh over it while it is in L1,
        // its constants in registers.
        convTiles<ROWS, C, K, false> (u, nullptr, src, tapStride, cond, W, bias, mix, n);
        constexpr int L = lanesFor (ROWS);
        int i = 0;
#pragma GCC unroll 1
        for (; i + 4 * L <= n * ROWS; i += 4 * L)
        {
            const Vec<L> x[4] = { loadv<L> (u + i), loadv<L> (u + i + L), loadv<L> (u + i + 2 * L),
                                  loadv<L> (u + i + 3 * L) };
            tanhAccumulate<L, 4> (x, u + i, accumulator + i);
        }
#pragma GCC unroll 1
        for (; i < n * ROWS; i += L)
        {
            const Vec<L> x[1] = { loadv<L> (u + i) };
            tanhAccumulate<L, 1> (x, u + i, accumulator + i);
        }
    }
    else
    {
        convTiles<ROWS, C, K, true> (u, accumulator, src, tapStride, cond, W, bias, mix, n);
    }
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
    constexpr int L = lanesFor (ROWS);
    constexpr int V = ROWS / L;
    Vec<L> acc[F][V];
#pragma GCC unroll 16
    for (int f = 0; f < F; ++f)
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v)
        {
            Vec<L> a = {};
            if (INIT)
                a = loadv<L> (init + f * ROWS + L * v);
            if (BIAS)
                a += loadv<L> (bias + L * v);
            acc[f][v] = a;
        }
    accumulateTile<ROWS, DEPTH, F> (acc, W, in, inStride);
#pragma GCC unroll 16
    for (int f = 0; f < F; ++f)
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v)
            storev<L> (out + f * ROWS + L * v, acc[f][v]);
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

// The common shapes (16 and 8 channels, kernel 3, gated or not); nullptr for the rest.
inline ConvFn selectConv (int rows, int C, int K)
{
    if (K == 3)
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
    return nullptr;
}

// Fused front end of a non-gated Tanh layer: u = tanh(conv), accumulator += u.
inline ConvTanhFn selectConvTanh (int rows, int C, int K)
{
    if (K == 3)
    {
        if (rows == 16 && C == 16)
            return convTanhFixed<16, 16, 3>;
        if (rows == 8 && C == 8)
            return convTanhFixed<8, 8, 3>;
    }
    return nullptr;
}

inline DenseFn selectDense (int rows, int depth)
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
    return nullptr;
}

const KernelSet kernelSet { selectConv, selectConvTanh, selectDense };
