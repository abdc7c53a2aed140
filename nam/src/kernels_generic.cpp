// Fixed-size kernels for baseline x86-64 (SSE2): 4-float vectors. Also the plain runtime-sized loops.

#include "kernels.h"

#include <cstdint>
#include <cstring>
#if defined(__SSE__)
#include <immintrin.h>
#endif

namespace nam::kernels::generic
{
// These select 4-float vectors, 16 registers and the tanh as a separate pass over the block, for
// the copy of kernels_impl.h included into this namespace.
#define NAM_KERNEL_MAX_LANES 4
#define NAM_KERNEL_REGISTERS 16
#define NAM_KERNEL_TANH_PASS 1
#include "kernels_impl.h"
} // namespace nam::kernels::generic

namespace nam::kernels
{

// Per frame, the output starts at bias + mix * cond and then adds taps k ascending, channels i
// ascending, the order the fixed kernels use. Tap k reads (K-1-k) * tapStride floats before frame
// t. With K = 3, dil = 2 and C = 8, frame 0 reads back 32 floats, so src needs that much history
// before it.
void convPlain (float* out, const float* src, int tapStride, const float* cond, const float* W, const float* bias,
                const float* mix, int n, int rows, int C, int K)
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

// A null init or bias counts as zero. Frame t reads at in + t * inStride, so inStride may exceed
// depth.
void densePlain (float* out, const float* init, const float* in, int inStride, const float* W, const float* bias,
                 int n, int rows, int depth)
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

} // namespace nam::kernels
