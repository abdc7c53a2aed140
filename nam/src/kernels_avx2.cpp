// Fixed-size kernels for AVX2 and FMA: 8-float vectors (compiled with -mavx2 -mfma).
// Only reached after dispatch.cpp has seen the CPU run these instructions.

#include "kernels.h"

#include <cstdint>
#include <cstring>
#if defined(__SSE__)
#include <immintrin.h>
#endif

namespace nam::kernels::avx2
{
#define NAM_KERNEL_MAX_LANES 8
#define NAM_KERNEL_REGISTERS 16
#define NAM_KERNEL_TANH_PASS 1
#include "kernels_impl.h"
} // namespace nam::kernels::avx2
