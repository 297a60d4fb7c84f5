// The local 3x3 window engine shared by the local measures (terrain derivatives, edges): interior cells only, the centre tested with the
// cell-validity rule and the eight neighbours for NaN only, the outer ring and skipped cells at a fill value,
// rows computed in parallel. A measure supplies a small kernel from the window to one value; a kernel written
// for any lane type (a generic lambda on Window3T) runs on whole vectors of adjacent cells.
#pragma once

#include <cmath>
#include <concepts>
#include <limits>
#include <optional>

#include "algorithms/window/simd.hpp"
#include "core/parallel.hpp"
#include "core/raster.hpp"

namespace velmora::window {

// z1..z9 in row order: z1 north-west, z2 north, z3 north-east, z4 west, z5 centre, z6 east,
// z7 south-west, z8 south, z9 south-east. T is a double or a vector of adjacent cells, one window per lane.
template <class T>
struct Window3T {
    T z1, z2, z3, z4, z5, z6, z7, z8, z9;

    // The window centred on column c of the middle row (the first lane's), given the rows above, at and below it.
    static Window3T at(const double* up, const double* mid, const double* dn, std::size_t c) {
        if constexpr (__is_same(T, double)) {
            return {up[c - 1], up[c], up[c + 1], mid[c - 1], mid[c], mid[c + 1], dn[c - 1], dn[c], dn[c + 1]};
        } else {
            using simd::load;
            return {load<T>(up + c - 1),  load<T>(up + c),  load<T>(up + c + 1),
                    load<T>(mid + c - 1), load<T>(mid + c), load<T>(mid + c + 1),
                    load<T>(dn + c - 1),  load<T>(dn + c),  load<T>(dn + c + 1)};
        }
    }

    // Any of the eight neighbours NaN; the centre is not looked at.
    bool neighbour_nan() const {
        return std::isnan(z1) || std::isnan(z2) || std::isnan(z3) || std::isnan(z4) || std::isnan(z6) ||
               std::isnan(z7) || std::isnan(z8) || std::isnan(z9);
    }

    // Horn sums, each evaluated left to right as written (the order fixes the last bits).
    T gx() const { return (z3 + 2.0 * z6 + z9) - (z1 + 2.0 * z4 + z7); }  // east minus west
    T gy() const { return (z7 + 2.0 * z8 + z9) - (z1 + 2.0 * z2 + z3); }  // south minus north
};

using Window3 = Window3T<double>;

// Calls f(c, window) for every interior column c of the interior row r (0 < r < rows - 1), west to east: the
// row access that every 3x3 walk shares.
template <class F>
inline void window3_row(const core::Raster<double>& dem, std::size_t r, F&& f) {
    const std::size_t cols = dem.cols();
    const double* up = dem.row(r - 1);
    const double* mid = dem.row(r);
    const double* dn = dem.row(r + 1);
    for (std::size_t c = 1; c + 1 < cols; ++c) f(c, Window3::at(up, mid, dn, c));
}

// A kernel that takes windows of vectors as well as of doubles.
template <class Kernel>
concept LaneKernel = requires(Kernel& k, const Window3T<simd::V2>& w) {
    { k(w) } -> std::same_as<simd::V2>;
};

namespace detail {

// Cells [c0, c1) of one interior row, a vector of adjacent cells at a time and the rest one lane at a time.
// Every lane runs the kernel, whatever its window holds, and the mask then picks the kernel's value or the
// fill: no lane branches, and a valid lane's value is the one the kernel gives for that window alone.
template <class Kernel, bool Checked>
struct Rows3 {
    template <class V>
    static void cells(const Kernel* kernel, const double* up, const double* mid, const double* dn, double* out,
                      std::size_t c, double fill, double nodata) {
        const auto w = Window3T<V>::at(up, mid, dn, c);
        V v = (*kernel)(w);
        if constexpr (Checked) {
            // Without a no-data value, nodata is NaN and d never lies within epsilon.
            const V d = w.z5 - nodata;
            const auto ok = (w.z1 == w.z1) & (w.z2 == w.z2) & (w.z3 == w.z3) & (w.z4 == w.z4) & (w.z6 == w.z6) &
                            (w.z7 == w.z7) & (w.z8 == w.z8) & (w.z9 == w.z9) & (w.z5 == w.z5) &
                            ~((d < core::kMachineEpsilon) & (d > -core::kMachineEpsilon));
            v = simd::select(ok, v, simd::splat<V>(fill));
        }
        simd::store(out + c, v);
    }

    template <class V>
    static void run(const Kernel* kernel, const double* up, const double* mid, const double* dn, double* out,
                    std::size_t c0, std::size_t c1, double fill, double nodata) {
        constexpr std::size_t W = simd::kLanes<V>;
        std::size_t c = c0;
        for (; c + W <= c1; c += W) cells<V>(kernel, up, mid, dn, out, c, fill, nodata);
        for (; c < c1; ++c) cells<simd::V1>(kernel, up, mid, dn, out, c, fill, nodata);
    }
};

template <bool Checked, class U, class Kernel>
core::Raster<U> map3(const core::Raster<double>& dem, U fill, std::optional<U> nodata, Kernel& kernel) {
    const std::size_t rows = dem.rows(), cols = dem.cols();
    const std::optional<double> dem_nodata = dem.nodata;
    return core::map_rows<U>(dem, nodata, [&](std::size_t r, U* out) {
        if (rows < 3 || cols < 3 || r == 0 || r + 1 == rows) {
            for (std::size_t c = 0; c < cols; ++c) out[c] = fill;
            return;
        }
        out[0] = fill;
        out[cols - 1] = fill;
        if constexpr (LaneKernel<Kernel> && __is_same(U, double)) {
            // At most four lanes: g++ lowers the lane comparisons of eight-lane vectors to scalar tests before
            // they are inlined into the wide code, which costs more than the wider arithmetic gains.
            simd::run_upto_four<Rows3<Kernel, Checked>>(static_cast<const Kernel*>(&kernel), dem.row(r - 1),
                                              dem.row(r), dem.row(r + 1), out, std::size_t{1}, cols - 1, fill,
                                              dem_nodata.value_or(std::numeric_limits<double>::quiet_NaN()));
        } else {
            window3_row(dem, r, [&](std::size_t c, const Window3& w) {
                if constexpr (Checked)
                    out[c] = (w.neighbour_nan() || !core::is_valid(w.z5, dem_nodata)) ? fill : kernel(w);
                else
                    out[c] = kernel(w);
            });
        }
    });
}

}  // namespace detail

// Applies kernel(const Window3&) -> U to every interior cell; the outer ring gets `fill`. The kernel decides
// alone what missing cells mean (the edge detectors read NaN their own way). Rasters with fewer than 3 rows or
// columns are all `fill`.
template <class U, class Kernel>
core::Raster<U> window3_map_interior(const core::Raster<double>& dem, U fill, std::optional<U> nodata,
                                     Kernel&& kernel) {
    return detail::map3<false, U>(dem, fill, nodata, kernel);
}

// Applies kernel(const Window3&) -> U to every interior cell whose centre is valid and whose neighbours are
// not NaN; every other cell gets `fill`. Rasters with fewer than 3 rows or columns are all `fill`.
template <class U, class Kernel>
core::Raster<U> window3_map(const core::Raster<double>& dem, U fill, std::optional<U> nodata, Kernel&& kernel) {
    return detail::map3<true, U>(dem, fill, nodata, kernel);
}

}  // namespace velmora::window
