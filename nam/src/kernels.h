// Inner loops of the WaveNet: dilated convolutions and 1x1 layers over a block of frames.
//
// Storage: a signal of R channels over n frames is a column-major R x n block (frame t
// at p + t * R). Weights are packed column by column: for reduction index q (tap-major,
// then input channel) the R output weights lie contiguous at W + q * R. Every kernel
// computes, per frame, out = init + sum_q W[:, q] * in_q, accumulating in the same order
// (init first, then q ascending) in the fixed-size and in the plain form, so both give
// the same numbers up to FMA contraction.
//
// The fixed-size kernels are built once per instruction set (kernels_generic.cpp for
// baseline x86-64, kernels_avx2.cpp, kernels_avx512.cpp); dispatch.cpp is the one place
// that picks a build from what the CPU has.
#pragma once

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

// The fixed-size kernels of one instruction-set build. Each look-up returns nullptr for a
// shape the build has no kernel for.
struct KernelSet
{
    ConvFn (*conv) (int rows, int C, int K);
    ConvTanhFn (*convTanh) (int rows, int C, int K);
    DenseFn (*dense) (int rows, int depth);
};

// The plain runtime-sized loops (baseline instructions), for every shape.
void convPlain (float* out, const float* src, int tapStride, const float* cond, const float* W, const float* bias,
                const float* mix, int n, int rows, int C, int K);
void densePlain (float* out, const float* init, const float* in, int inStride, const float* W, const float* bias,
                 int n, int rows, int depth);

namespace generic
{
extern const KernelSet kernelSet;
}
#if defined(__x86_64__)
namespace avx2
{
extern const KernelSet kernelSet;
}
namespace avx512
{
extern const KernelSet kernelSet;
}
#endif

// The kernels a model gets, fixed when it is created (dispatch.cpp).
struct Selection
{
    const KernelSet* set = nullptr; // nullptr: plain loops only

    ConvFn conv (int rows, int C, int K) const;
    ConvTanhFn convTanh (int rows, int C, int K) const; // nullptr: no fused kernel
    DenseFn dense (int rows, int depth) const;
};

// The selection for the current kernel path (see nam::setKernelPath).
Selection currentSelection();

} // namespace nam::kernels
