// The extremum of every square window, one axis at a time: the extremum of each row segment first, then that
// of the column of segment results. The picks keep the earliest of equal values in the window's row-major walk,
// so the result is the per-cell walk's bit for bit (only +0 and -0 can tell), at 2R + 1 picks per axis.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>

#include "core/cancel.hpp"
#include "core/parallel.hpp"
#include "core/raster.hpp"

namespace velmora::window::extremum {

// pick(a, v): a is the extremum of earlier cells of the walk, v that of later ones; identity is the start.
// Skipping rules ignore NaN (NaN only when nothing valid was seen); propagating rules let any NaN win.
struct MinSkipNaN {
    static constexpr double kIdentity = std::numeric_limits<double>::quiet_NaN();
    static double pick(double a, double v) { return (v < a || a != a) ? v : a; }
};
struct MaxSkipNaN {
    static constexpr double kIdentity = std::numeric_limits<double>::quiet_NaN();
    static double pick(double a, double v) { return (v > a || a != a) ? v : a; }
};
struct MinKeepNaN {
    static constexpr double kIdentity = std::numeric_limits<double>::infinity();
    static double pick(double a, double v) { return (a == a && (v != v || v < a)) ? v : a; }
};
struct MaxKeepNaN {
    static constexpr double kIdentity = -std::numeric_limits<double>::infinity();
    static double pick(double a, double v) { return (a == a && (v != v || v > a)) ? v : a; }
};

// acc[c] = pick(acc[c], in[c + d]) for every c with c + d inside [0, n), d from -reach to reach ascending.
template <class Pick>
inline void segment_pass(const double* in, double* acc, std::size_t n, std::size_t reach) {
    std::fill(acc, acc + n, Pick::kIdentity);
    const auto r = static_cast<std::ptrdiff_t>(reach), len = static_cast<std::ptrdiff_t>(n);
    for (std::ptrdiff_t d = -r; d <= r; ++d) {
        const std::ptrdiff_t c0 = std::max<std::ptrdiff_t>(0, -d), c1 = std::min(len, len - d);
        const double* src = in + d;
        for (std::ptrdiff_t c = c0; c < c1; ++c) acc[c] = Pick::pick(acc[c], src[c]);
    }
}

// A raster of src's shape, transform and CRS (no-data NaN) holding Pick's extremum of `cells` (src's shape)
// over the window of reach_rows x reach_cols around each cell, clipped to the raster; cells less than `frame`
// from an edge are NaN. The reaches must be below the row and column counts (a footprint's clamp).
template <class Pick>
core::Raster<double> square(const core::Raster<double>& src, const double* cells, std::size_t reach_rows,
                            std::size_t reach_cols, std::size_t frame) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const std::size_t rows = src.rows(), cols = src.cols();
    core::Buffer<double> across(rows * cols);
    core::parallel_for(rows, [&](std::size_t r) {
        segment_pass<Pick>(cells + r * cols, across.data() + r * cols, cols, reach_cols);
    });
    return core::map_rows<double>(src, kNaN, [&](std::size_t r, double* out) {
        core::check_cancel();
        if (r < frame || r + frame >= rows || 2 * frame >= cols) {
            std::fill(out, out + cols, kNaN);
            return;
        }
        std::fill(out, out + cols, Pick::kIdentity);
        const std::size_t r0 = r - std::min(r, reach_rows), r1 = std::min(rows - 1, r + reach_rows);
        for (std::size_t k = r0; k <= r1; ++k) {
            const double* seg = across.data() + k * cols;
            for (std::size_t c = 0; c < cols; ++c) out[c] = Pick::pick(out[c], seg[c]);
        }
        std::fill(out, out + frame, kNaN);
        std::fill(out + cols - frame, out + cols, kNaN);
    });
}

}  // namespace velmora::window::extremum
