// Convergence index. Each neighbour's aspect is computed once into a grid instead of once per window that holds
// it, and the direction of each window offset once per call: both are the same values in the same order of
// summation, at a fraction of the cost for any radius above 0.
#include "convergence_index.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/parallel.hpp"
#include "window.hpp"

namespace velmora::terrain {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kDegrees = 57.29577951308232;
// Offset directions are tabulated up to this many window cells (32 MiB); wider windows compute them as they go.
constexpr std::size_t kMaxDirectionTable = std::size_t{1} << 22;

// Aspect in degrees clockwise from north, pointing down the slope, from the Horn sums scaled by 1/8; NaN for a
// neighbour that takes no part: a NaN around it, a flat window or an undefined direction. The neighbour's own
// elevation is not read.
void aspect_row(const core::Raster<double>& dem, std::size_t r, double* out) {
    const std::size_t cols = dem.cols();
    const double* up = dem.row(r - 1);
    const double* mid = dem.row(r);
    const double* dn = dem.row(r + 1);
    out[0] = kNaN;
    out[cols - 1] = kNaN;
    for (std::size_t c = 1; c + 1 < cols; ++c) {
        const Window3 w{up[c - 1], up[c], up[c + 1], mid[c - 1], 0.0, mid[c + 1], dn[c - 1], dn[c], dn[c + 1]};
        if (std::isnan(w.z1) || std::isnan(w.z2) || std::isnan(w.z3) || std::isnan(w.z4) || std::isnan(w.z6) ||
            std::isnan(w.z7) || std::isnan(w.z8) || std::isnan(w.z9)) {
            out[c] = kNaN;
            continue;
        }
        const double gx = 0.125 * w.gx();
        const double gy = 0.125 * w.gy();
        if (std::fabs(gx) < core::kMachineEpsilon && std::fabs(gy) < core::kMachineEpsilon) {
            out[c] = kNaN;
            continue;
        }
        double a = std::atan2(-gx, gy) * kDegrees;
        if (a < 0.0) a += 360.0;
        out[c] = a;
    }
}

// Direction from the neighbour at offset (dr, dc) to the centre, in degrees clockwise from north.
inline double direction_to_centre(std::int64_t dr, std::int64_t dc) {
    double d = std::atan2(-static_cast<double>(dc), static_cast<double>(dr)) * kDegrees;
    if (d < 0.0) d += 360.0;
    return d;
}

// The window of one cell, limited to the interior of the raster: every offset outside it contributes nothing,
// so only the overlap is walked, in window order (rows, then columns, ascending).
struct Span {
    std::int64_t lo, hi;  // inclusive
};
inline Span interior_span(std::int64_t centre, std::int64_t radius, std::int64_t extent) {
    return {std::max<std::int64_t>(1, centre - radius), std::min<std::int64_t>(extent - 2, centre + radius)};
}

// dir(dr) yields the directions of one window row, indexed by dc + radius_c.
template <class DirRow>
void index_row(const core::Raster<double>& dem, const core::Buffer<double>& aspect, std::int64_t radius_r,
               std::int64_t radius_c, std::size_t r, double* out, DirRow&& dir_row) {
    const auto rows = static_cast<std::int64_t>(dem.rows()), cols = static_cast<std::int64_t>(dem.cols());
    const auto row = static_cast<std::int64_t>(r);
    const double* z = dem.row(r);
    const Span rs = interior_span(row, radius_r, rows);
    for (std::int64_t c = 0; c < cols; ++c) {
        if (std::isnan(z[c])) {
            out[c] = kNaN;
            continue;
        }
        const Span cs = interior_span(c, radius_c, cols);
        double sum = 0.0;
        std::uint64_t n = 0;
        // Adds the neighbours in columns [c0, c1] of window row dr. A skipped neighbour adds +0.0, which leaves
        // the sum unchanged (it starts at +0.0 and only grows), so the loop needs no branch.
        auto add = [&](std::int64_t dr, std::int64_t c0, std::int64_t c1) {
            const double* a = aspect.data() + (row + dr) * cols;
            const auto dir = dir_row(dr);
            for (std::int64_t nc = c0; nc <= c1; ++nc) {
                const double an = a[nc];
                const bool counted = !std::isnan(an);
                double d = std::fabs(an - dir[nc - c + radius_c]);
                if (d > 180.0) d = 360.0 - d;
                sum += counted ? d : 0.0;
                n += counted;
            }
        };
        for (std::int64_t nr = rs.lo; nr <= rs.hi; ++nr) {
            const std::int64_t dr = nr - row;
            if (dr != 0) {
                add(dr, cs.lo, cs.hi);
            } else {
                add(0, cs.lo, std::min(cs.hi, c - 1));
                add(0, std::max(cs.lo, c + 1), cs.hi);
            }
        }
        out[c] = n >= 1 ? ((sum / static_cast<double>(n)) / 90.0 - 1.0) * 100.0 : kNaN;
    }
}

// Directions of one window row computed on demand, for windows too wide to tabulate.
struct ComputedDirections {
    std::int64_t dr, radius_c;
    double operator[](std::int64_t k) const { return direction_to_centre(dr, k - radius_c); }
};

}  // namespace

core::Result<core::Raster<double>> convergence_index(const core::Raster<double>& dem, std::uint64_t radius) {
    return detail::convergence_index(dem, radius, kMaxDirectionTable);
}

core::Result<core::Raster<double>> detail::convergence_index(const core::Raster<double>& dem, std::uint64_t radius,
                                                             std::size_t table_limit) {
    if (radius == 0) return core::fail(core::Error::algorithm("Radius must be > 0"));
    const std::size_t rows = dem.rows(), cols = dem.cols();
    if (rows < 3 || cols < 3)  // no interior neighbour anywhere
        return core::map_rows<double>(dem, kNaN, [cols](std::size_t, double* out) { std::fill_n(out, cols, kNaN); });

    // No cell reaches an interior neighbour further than rows - 2 (cols - 2) away, so the clamp changes nothing
    // and keeps every later product and offset small. The radius stays unsigned until it is clamped.
    const auto radius_r = static_cast<std::int64_t>(std::min<std::uint64_t>(radius, rows - 2));
    const auto radius_c = static_cast<std::int64_t>(std::min<std::uint64_t>(radius, cols - 2));

    core::Buffer<double> aspect;
    aspect.resize(rows * cols);
    std::fill_n(aspect.data(), cols, kNaN);
    std::fill_n(aspect.data() + (rows - 1) * cols, cols, kNaN);
    core::parallel_for(rows - 2, [&](std::size_t i) { aspect_row(dem, i + 1, aspect.data() + (i + 1) * cols); });

    const auto width = static_cast<std::size_t>(2 * radius_c + 1);
    const auto height = static_cast<std::size_t>(2 * radius_r + 1);
    if (width > table_limit / height) {
        return core::map_rows<double>(dem, kNaN, [&](std::size_t r, double* out) {
            index_row(dem, aspect, radius_r, radius_c, r, out,
                      [radius_c](std::int64_t dr) { return ComputedDirections{dr, radius_c}; });
        });
    }
    std::vector<double> table(width * height);
    for (std::int64_t dr = -radius_r; dr <= radius_r; ++dr)
        for (std::int64_t dc = -radius_c; dc <= radius_c; ++dc)
            table[static_cast<std::size_t>(dr + radius_r) * width + static_cast<std::size_t>(dc + radius_c)] =
                direction_to_centre(dr, dc);
    return core::map_rows<double>(dem, kNaN, [&](std::size_t r, double* out) {
        index_row(dem, aspect, radius_r, radius_c, r, out, [&](std::int64_t dr) {
            return table.data() + static_cast<std::size_t>(dr + radius_r) * width;
        });
    });
}

}  // namespace velmora::terrain
