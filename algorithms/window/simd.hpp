// Vector widths for the window engines: a kernel is compiled once per width and the widest one the processor
// runs is chosen at run time. Each lane keeps its own order of operations and IEEE arithmetic is exact per
// lane, so every width gives the same bits.
#pragma once

#include <cstddef>

// The wide vector types never cross a call that is not inlined (every wide kernel is flattened into its
// target function), so the ABI note on passing them is moot.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace velmora::window::simd {

using V1 = double __attribute__((vector_size(8)));
using V2 = double __attribute__((vector_size(16)));
using V4 = double __attribute__((vector_size(32)));
using V8 = double __attribute__((vector_size(64)));

enum class Width : unsigned char { One = 1, Two = 2, Four = 4, Eight = 8 };

// The widest vectors of this processor.
inline Width best() {
#if defined(__x86_64__)
    static const Width w = __builtin_cpu_supports("avx512f") ? Width::Eight
                           : __builtin_cpu_supports("avx2")  ? Width::Four
                                                             : Width::Two;
    return w;
#else
    return Width::Two;
#endif
}

// Whether the processor runs kernels of width w.
inline bool runs(Width w) { return static_cast<int>(w) <= static_cast<int>(best()); }

#if defined(__x86_64__)
template <class Kernel, class... A>
__attribute__((target("avx512f"), flatten)) void run_eight(A... a) {
    Kernel::template run<V8>(a...);
}
template <class Kernel, class... A>
__attribute__((target("avx2"), flatten)) void run_four(A... a) {
    Kernel::template run<V4>(a...);
}
#endif

// Kernel::run<V>(a...) with the vectors of width w (which the processor must run).
template <class Kernel, class... A>
inline void run(Width w, A... a) {
#if defined(__x86_64__)
    if (w == Width::Eight) return run_eight<Kernel>(a...);
    if (w == Width::Four) return run_four<Kernel>(a...);
#endif
    if (w == Width::One) return Kernel::template run<V1>(a...);
    Kernel::template run<V2>(a...);
}

}  // namespace velmora::window::simd
