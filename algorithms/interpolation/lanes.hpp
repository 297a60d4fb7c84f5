// Vector lanes of the per-cell point scans: 128-bit vectors (two doubles), which every 64-bit target has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velmora::interpolation {

using VecD = double __attribute__((vector_size(16)));
using VecU = std::uint64_t __attribute__((vector_size(16)));
using VecI = std::int64_t __attribute__((vector_size(16)));
inline constexpr std::size_t kWidth = 2;

// Squared distances from (cx, cy) to points j .. j + kVecs * kWidth - 1, as dx * dx + dy * dy per point.
template <std::size_t kVecs>
void squared_distances(const double* xs, const double* ys, std::size_t j, double cx, double cy, VecD (&d2)[kVecs]) {
    for (std::size_t q = 0; q < kVecs; ++q) {
        VecD px, py;
        std::memcpy(&px, xs + j + q * kWidth, sizeof px);
        std::memcpy(&py, ys + j + q * kWidth, sizeof py);
        const VecD dx = px - cx, dy = py - cy;
        d2[q] = dx * dx + dy * dy;
    }
}

}  // namespace velmora::interpolation
