// Fixed-size kernels for AVX-512: 16-float vectors for 16 rows and more, 8-float vectors with 32 registers
// for 8 rows (compiled with -mavx512f -mavx512vl -mfma).
// Only reached after dispatch.cpp has seen the CPU run these instructions.

#include "kernels.h"

#include <cstdint>
#include <cstring>
#if defined(__SSE__)
#include <immintrin.h>
#endif

namespace nam::kernels::avx512
{
#define NAM_KERNEL_MAX_LANES 16
#define NAM_KERNEL_REGISTERS 32
#define NAM_KERNEL_TANH_PASS 0
#include "kernels_impl.h"
} // namespace nam::kernels::avx512
