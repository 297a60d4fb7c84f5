// Windows clipped at the raster's edges: the square or disc footprint of a radius, and the map that gives every
// cell an accumulator's value over the part of its window inside the raster, in the window's walk order.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "algorithms/window/square_window.hpp"
#include "core/cancel.hpp"
#include "core/parallel.hpp"
#include "core/raster.hpp"

namespace velmora::window {

// The rows of a window as segments: row offset dr from -reach_rows() to reach_rows(), columns from -half(dr)
// to half(dr). Offsets that cannot meet a cell of a rows x cols raster are left out (|dr| <= rows - 1,
// half <= cols - 1), so neither the list nor any loop grows with a radius beyond the raster's size.
class Footprint {
public:
    static Footprint square(std::uint64_t radius, std::size_t rows, std::size_t cols) {
        Footprint f(radius, rows, cols);
        f.half_.assign(2 * f.reach_rows_ + 1, f.reach_cols_);
        return f;
    }

    // The offsets with dr^2 + dc^2 <= radius^2, in exact integer arithmetic for every radius.
    static Footprint disc(std::uint64_t radius, std::size_t rows, std::size_t cols) {
        __extension__ typedef unsigned __int128 U;
        Footprint f(radius, rows, cols);
        f.half_.resize(2 * f.reach_rows_ + 1);
        const U r2 = U{radius} * radius;
        const U most = U{f.reach_cols_} * f.reach_cols_;
        for (std::size_t d = 0; d <= f.reach_rows_; ++d) {
            const U rest = r2 - U{d} * d;  // d <= radius here
            std::size_t h = f.reach_cols_;
            if (rest < most) {
                // From here rest < 2^126: the float root is within one of the integer root.
                h = static_cast<std::size_t>(std::sqrt(static_cast<double>(rest)));
                while (U{h} * h > rest) --h;
                while (U{h + 1} * (h + 1) <= rest) ++h;
            }
            f.half_[f.reach_rows_ - d] = f.half_[f.reach_rows_ + d] = h;
        }
        return f;
    }

    std::size_t rows() const { return rows_; }
    std::size_t cols() const { return cols_; }
    std::size_t reach_rows() const { return reach_rows_; }
    // The widest half-width (that of row offset 0).
    std::size_t reach_cols() const { return reach_cols_; }
    std::size_t half(std::ptrdiff_t dr) const { return half_[static_cast<std::size_t>(dr + static_cast<std::ptrdiff_t>(reach_rows_))]; }

    // True when the window of every cell, clipped, is the whole raster (then all windows are walked alike).
    bool whole() const {
        return rows_ > 0 && reach_rows_ + 1 == rows_ && half_.front() + 1 == cols_;
    }

    // The row offsets of row r's window that stay inside the raster.
    std::ptrdiff_t first_dr(std::size_t r) const { return -static_cast<std::ptrdiff_t>(std::min(reach_rows_, r)); }
    std::ptrdiff_t last_dr(std::size_t r) const {
        return static_cast<std::ptrdiff_t>(std::min(reach_rows_, rows_ - 1 - r));
    }

    // f(row, first column, last column) for each row segment of the clipped window of (r, c), in walk order.
    template <class F>
    void segments(std::size_t r, std::size_t c, F&& f) const {
        for (std::ptrdiff_t dr = first_dr(r), end = last_dr(r); dr <= end; ++dr) {
            const std::size_t h = half(dr);
            f(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(r) + dr), c >= h ? c - h : 0,
              std::min(cols_ - 1, c + h));
        }
    }

private:
    Footprint(std::uint64_t radius, std::size_t rows, std::size_t cols)
        : rows_(rows),
          cols_(cols),
          reach_rows_(rows ? static_cast<std::size_t>(std::min<std::uint64_t>(radius, rows - 1)) : 0),
          reach_cols_(cols ? static_cast<std::size_t>(std::min<std::uint64_t>(radius, cols - 1)) : 0) {}

    std::size_t rows_, cols_, reach_rows_, reach_cols_;
    std::vector<std::size_t> half_;  // indexed by dr + reach_rows
};

namespace clipped_window {

using square_window::InvalidCells;
using square_window::kWidth;
using square_window::Lane;

// Hands acc.add(offset) every cell of the window of a centre at (r, c) with the footprint's columns unclipped,
// rows clipped; the offset is relative to the centre. Returns the number of cells handed.
template <class Acc>
inline double walk(Acc& acc, const Footprint& fp, std::size_t r) {
    const auto stride = static_cast<std::ptrdiff_t>(fp.cols());
    double cells = 0.0;
    for (std::ptrdiff_t dr = fp.first_dr(r), end = fp.last_dr(r); dr <= end; ++dr) {
        const auto h = static_cast<std::ptrdiff_t>(fp.half(dr));
        for (std::ptrdiff_t dc = -h; dc <= h; ++dc) acc.add(dr * stride + dc);
        cells += static_cast<double>(2 * h + 1);
    }
    return cells;
}

// The same walk with the columns of every row clipped to the raster, for a single cell.
template <class Acc>
inline double walk_clipped(Acc& acc, const Footprint& fp, std::size_t r, std::size_t c) {
    double cells = 0.0;
    const auto centre = static_cast<std::ptrdiff_t>(r * fp.cols() + c);
    fp.segments(r, c, [&](std::size_t row, std::size_t c0, std::size_t c1) {
        const auto at = static_cast<std::ptrdiff_t>(row * fp.cols()) - centre;
        for (std::size_t k = c0; k <= c1; ++k) acc.add(at + static_cast<std::ptrdiff_t>(k));
        cells += static_cast<double>(c1 - c0 + 1);
    });
    return cells;
}

// Every pass of an accumulator over one window: Acc::kPasses walks, next_pass(cells) between them.
template <class Acc, class Walk>
inline void run(Acc& acc, double* out, Walk walk_once) {
    const double cells = walk_once(acc);
    for (int pass = 1; pass < Acc::kPasses; ++pass) {
        acc.next_pass(cells);
        walk_once(acc);
    }
    acc.finish(out, cells);
}

// A raster of src's shape, transform and CRS (no-data NaN) in which every cell gets Acc's value over its window
// clipped to the raster. Acc<V, N, Checked>(ctx, r, c) collects the windows of N * kWidth<V> cells of row r from
// column c; add(offset) takes one window cell, testing its validity when Checked; next_pass(cells) starts a
// further walk when kPasses > 1; finish(out, cells) writes the values, `cells` being the number of window cells
// walked (the count of every window when nothing is tested). Cells whose windows leave the raster sideways, and
// every cell when all windows are the whole raster, take the single-cell walk. Ctx is as square_window::map's.
template <template <class, std::size_t, bool> class Acc, class V, std::size_t N, class Ctx>
core::Raster<double> map(const core::Raster<double>& src, const Footprint& fp, const Ctx& ctx) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const std::size_t rows = src.rows(), cols = src.cols();
    if (fp.whole()) {
        double value;
        Acc<Lane, 1, true> acc(ctx, 0, 0);
        run(acc, &value, [&](auto& a) { return walk_clipped(a, fp, 0, 0); });
        return core::map_rows<double>(src, kNaN, [&](std::size_t, double* out) { std::fill(out, out + cols, value); });
    }
    const std::size_t reach = fp.reach_cols();
    // Columns [lo, end) keep their windows' columns inside the raster.
    const std::size_t lo = reach, end = cols > 2 * reach ? cols - reach : reach;
    const InvalidCells invalid(ctx, rows, 0, cols);
    constexpr std::size_t kBlock = N * kWidth<V>;
    return core::map_rows<double>(src, kNaN, [&](std::size_t r, double* out) {
        core::check_cancel();
        auto single = [&](std::size_t c) {
            Acc<Lane, 1, true> acc(ctx, r, c);
            run(acc, out + c, [&](auto& a) { return walk_clipped(a, fp, r, c); });
        };
        const std::size_t top = r - static_cast<std::size_t>(-fp.first_dr(r));
        const std::size_t bottom = r + static_cast<std::size_t>(fp.last_dr(r)) + 1;
        auto block = [&]<class W, std::size_t M>(std::size_t c) {
            constexpr std::size_t width = M * kWidth<W>;
            auto go = [&](auto acc) { run(acc, out + c, [&](auto& a) { return walk(a, fp, r); }); };
            if (invalid.any(top, bottom, c - reach, c + width - 1 + reach))
                go(Acc<W, M, true>(ctx, r, c));
            else
                go(Acc<W, M, false>(ctx, r, c));
        };
        for (std::size_t c = 0; c < std::min(lo, cols); ++c) single(c);
        std::size_t c = lo;
        for (; c + kBlock <= end; c += kBlock) block.template operator()<V, N>(c);
        for (; c < end; ++c) block.template operator()<Lane, 1>(c);
        for (c = std::max(end, lo); c < cols; ++c) single(c);
    });
}

}  // namespace clipped_window
}  // namespace velmora::window
