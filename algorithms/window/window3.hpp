// The local 3x3 window engine shared by the local measures (terrain derivatives, edges): interior cells only, the centre tested with the
// cell-validity rule and the eight neighbours for NaN only, the outer ring and skipped cells at a fill value,
// rows computed in parallel. A measure supplies a small kernel from the window to one value.
#pragma once

#include <cmath>
#include <optional>

#include "core/parallel.hpp"
#include "core/raster.hpp"

namespace velmora::window {

// z1..z9 in row order: z1 north-west, z2 north, z3 north-east, z4 west, z5 centre, z6 east,
// z7 south-west, z8 south, z9 south-east.
struct Window3 {
    double z1, z2, z3, z4, z5, z6, z7, z8, z9;

    // The window centred on column c of the middle row, given the rows above, at and below it.
    static Window3 at(const double* up, const double* mid, const double* dn, std::size_t c) {
        return {up[c - 1], up[c], up[c + 1], mid[c - 1], mid[c], mid[c + 1], dn[c - 1], dn[c], dn[c + 1]};
    }

    // Any of the eight neighbours NaN; the centre is not looked at.
    bool neighbour_nan() const {
        return std::isnan(z1) || std::isnan(z2) || std::isnan(z3) || std::isnan(z4) || std::isnan(z6) ||
               std::isnan(z7) || std::isnan(z8) || std::isnan(z9);
    }

    // Horn sums, each evaluated left to right as written (the order fixes the last bits).
    double gx() const { return (z3 + 2.0 * z6 + z9) - (z1 + 2.0 * z4 + z7); }  // east minus west
    double gy() const { return (z7 + 2.0 * z8 + z9) - (z1 + 2.0 * z2 + z3); }  // south minus north
};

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

// Applies kernel(const Window3&) -> U to every interior cell; the outer ring gets `fill`. The kernel decides
// alone what missing cells mean (the edge detectors read NaN their own way). Rasters with fewer than 3 rows or
// columns are all `fill`.
template <class U, class Kernel>
core::Raster<U> window3_map_interior(const core::Raster<double>& dem, U fill, std::optional<U> nodata,
                                     Kernel&& kernel) {
    const std::size_t rows = dem.rows(), cols = dem.cols();
    return core::map_rows<U>(dem, nodata, [&](std::size_t r, U* out) {
        if (rows < 3 || cols < 3 || r == 0 || r + 1 == rows) {
            for (std::size_t c = 0; c < cols; ++c) out[c] = fill;
            return;
        }
        out[0] = fill;
        out[cols - 1] = fill;
        window3_row(dem, r, [&](std::size_t c, const Window3& w) { out[c] = kernel(w); });
    });
}

// Applies kernel(const Window3&) -> U to every interior cell whose centre is valid and whose neighbours are
// not NaN; every other cell gets `fill`. Rasters with fewer than 3 rows or columns are all `fill`.
template <class U, class Kernel>
core::Raster<U> window3_map(const core::Raster<double>& dem, U fill, std::optional<U> nodata, Kernel&& kernel) {
    const std::optional<double> dem_nodata = dem.nodata;
    return window3_map_interior<U>(dem, fill, nodata, [&](const Window3& w) {
        return (w.neighbour_nan() || !core::is_valid(w.z5, dem_nodata)) ? fill : kernel(w);
    });
}

}  // namespace velmora::window
