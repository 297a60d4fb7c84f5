// Vector widths for the window engines: a kernel is compiled once per width and the widest one the processor
// runs is chosen at run time. Each lane keeps its own order of operations and IEEE arithmetic is exact per
// lane, so every width gives the same bits.
#pragma once

#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// The wide vector types never cross a call that is not inlined (every wide kernel is flattened into its
// target function), so the ABI note on passing them is moot.
#pragma GCC diagnostic ignored "-Wpsabi"

// Lane helpers are always inlined: a wide vector must never be passed to a function compiled for the
// baseline.
#define VELMORA_LANE inline __attribute__((always_inline))

namespace velmora::window::simd {

using V1 = double __attribute__((vector_size(8)));
using V2 = double __attribute__((vector_size(16)));
using V4 = double __attribute__((vector_size(32)));
using V8 = double __attribute__((vector_size(64)));

template <class V>
inline constexpr std::size_t kLanes = sizeof(V) / sizeof(double);

// The vectors of at most four lanes that hold V's lanes in order: g++ 12 lowers combined lane masks of
// eight-lane vectors to scalar tests (when the masks are built outside the wide target function and inlined
// into it), so code with masks runs eight lanes as two halves of four.
template <class V>
struct MaskedOf {
    using type = V;
};
template <>
struct MaskedOf<V8> {
    using type = V4;
};
template <class V>
using Masked = typename MaskedOf<V>::type;

// Half h (0 or 1) of an eight-lane vector.
VELMORA_LANE V4 half(V8 v, int h) {
    return h == 0 ? __builtin_shufflevector(v, v, 0, 1, 2, 3) : __builtin_shufflevector(v, v, 4, 5, 6, 7);
}

template <class V>
inline V load(const double* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class V>
inline void store(double* p, V v) {
    std::memcpy(p, &v, sizeof v);
}

// x in every lane (a plain double stays one); -0 stays -0, which adding to a zero vector would lose.
template <class T>
VELMORA_LANE T splat(double x) {
    if constexpr (__is_same(T, double)) {
        return x;
    } else {
        T v;
        for (std::size_t i = 0; i < kLanes<T>; ++i) v[i] = x;
        return v;
    }
}

// a where m holds, b elsewhere, for plain doubles and lane masks alike.
template <class M, class T>
VELMORA_LANE T select(M m, T a, T b) {
    return m ? a : b;
}

// |x| on every lane, as std::fabs gives it: the sign bit cleared, so -0 becomes +0 and a NaN stays a NaN.
template <class T>
VELMORA_LANE T abs(T x) {
    if constexpr (__is_same(T, double)) {
        return __builtin_fabs(x);
    } else {
        typedef long long Bits __attribute__((vector_size(sizeof(T))));
        return reinterpret_cast<T>(reinterpret_cast<Bits>(x) & ~reinterpret_cast<Bits>(splat<T>(-0.0)));
    }
}

// f(x) on every lane: for the C library's functions, which have no vector form that gives the same bits.
template <class T, class F>
VELMORA_LANE T per_lane(T x, F&& f) {
    if constexpr (__is_same(T, double)) {
        return f(x);
    } else {
        for (std::size_t i = 0; i < kLanes<T>; ++i) x[i] = f(x[i]);
        return x;
    }
}

// f(x, y) on every lane.
template <class T, class F>
VELMORA_LANE T per_lane(T x, T y, F&& f) {
    if constexpr (__is_same(T, double)) {
        return f(x, y);
    } else {
        for (std::size_t i = 0; i < kLanes<T>; ++i) x[i] = f(x[i], y[i]);
        return x;
    }
}

// The correctly rounded square root on every lane: the same bits as std::sqrt.
inline double sqrt(double x) { return __builtin_sqrt(x); }
inline V1 sqrt(V1 x) { return V1{__builtin_sqrt(x[0])}; }
#if defined(__x86_64__)
inline V2 sqrt(V2 x) { return _mm_sqrt_pd(x); }
__attribute__((target("avx2"))) inline V4 sqrt(V4 x) { return _mm256_sqrt_pd(x); }
__attribute__((target("avx512f"))) inline V8 sqrt(V8 x) { return _mm512_mask_sqrt_pd(x, 0xFF, x); }  // the unmasked form trips a false uninitialised warning
#else
inline V2 sqrt(V2 x) { return per_lane(x, [](double v) { return __builtin_sqrt(v); }); }
#endif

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

// Kernel::run<V>(a...) with the widest vectors of at most four lanes that the processor runs.
template <class Kernel, class... A>
inline void run_upto_four(A... a) {
#if defined(__x86_64__)
    if (runs(Width::Four)) return run_four<Kernel>(a...);
#endif
    Kernel::template run<V2>(a...);
}

}  // namespace velmora::window::simd
