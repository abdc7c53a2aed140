// The one place that decides which kernel build runs: from what the CPU reports, or from
// nam::setKernelPath. Compiled for baseline x86-64 like everything reached before it.

#include "kernels.h"
#include "nam/nam.h"

#include <atomic>

namespace nam
{
namespace
{

// Held atomically so setKernelPath and kernelPath may run on different threads without a data
// race. It starts as automatic, so until a request is stored, every kernelPath call resolves from
// what the CPU reports.
std::atomic<KernelPath> requestedPath { KernelPath::automatic };

// On x86-64, avx2 needs the avx2 and fma features, and avx512 needs avx512f, avx512vl and fma.
// Every other path (automatic, plain, generic) returns true. On other targets only avx2 and avx512
// return false.
bool cpuHas (KernelPath path)
{
#if defined(__x86_64__)
    // __builtin_cpu_supports also checks that the OS saves the wide registers.
    switch (path)
    {
        case KernelPath::avx2:
            return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
        case KernelPath::avx512:
            return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl")
                   && __builtin_cpu_supports ("fma");
        default:
            return true;
    }
#else
    return path != KernelPath::avx2 && path != KernelPath::avx512;
#endif
}

// An explicit path is returned unchanged. Automatic picks the widest build the CPU runs: avx512,
// else avx2, else generic. Automatic never resolves to plain.
KernelPath resolve (KernelPath path)
{
    if (path != KernelPath::automatic)
        return path;
    if (cpuHas (KernelPath::avx512))
        return KernelPath::avx512;
    if (cpuHas (KernelPath::avx2))
        return KernelPath::avx2;
    return KernelPath::generic;
}

} // namespace

bool kernelPathAvailable (KernelPath path) { return cpuHas (path); }

// Refuses a path the CPU cannot run and leaves the earlier request in place. Automatic, plain and
// generic are always accepted.
bool setKernelPath (KernelPath path)
{
    if (! cpuHas (path))
        return false;
    requestedPath.store (path);
    return true;
}

// Resolved on every call, so a request stored later only changes the selections made after it.
KernelPath kernelPath() { return resolve (requestedPath.load()); }

const char* kernelPathName (KernelPath path)
{
    switch (path)
    {
        case KernelPath::automatic:
            return "automatic";
        case KernelPath::plain:
            return "plain";
        case KernelPath::generic:
            return "generic";
        case KernelPath::avx2:
            return "avx2";
        case KernelPath::avx512:
            return "avx512";
    }
    // Reached only for a value outside the listed enumerators.
    return "unknown";
}

namespace kernels
{

Selection currentSelection()
{
    Selection selection;
    // Plain leaves set null, so only the plain loops are used. kernelPath never returns automatic,
    // because resolve replaces it. Off x86-64 the default branch maps any wide path to generic.
    switch (kernelPath())
    {
        case KernelPath::plain:
        case KernelPath::automatic:
            break;
        case KernelPath::generic:
            selection.set = &generic::kernelSet;
            break;
#if defined(__x86_64__)
        case KernelPath::avx2:
            selection.set = &avx2::kernelSet;
            break;
        case KernelPath::avx512:
            selection.set = &avx512::kernelSet;
            break;
#else
        default:
            selection.set = &generic::kernelSet;
            break;
#endif
    }
    return selection;
}

ConvFn Selection::conv (int rows, int C, int K) const
{
    // Falls back to convPlain when there is no set, or when the set has no kernel for this shape,
    // so the result is never null.
    const ConvFn fixed = set != nullptr ? set->conv (rows, C, K) : nullptr;
    return fixed != nullptr ? fixed : convPlain;
}

ConvTanhFn Selection::convTanh (int rows, int C, int K) const
{
    // Unlike conv and dense, this has no fallback: nullptr means no fused kernel for this shape.
    return set != nullptr ? set->convTanh (rows, C, K) : nullptr;
}

DenseFn Selection::dense (int rows, int depth) const
{
    const DenseFn fixed = set != nullptr ? set->dense (rows, depth) : nullptr;
    return fixed != nullptr ? fixed : densePlain;
}

} // namespace kernels
} // namespace nam
