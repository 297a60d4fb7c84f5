// D-infinity directions. Each cell depends on the DEM alone, so rows are computed on the pool.
#include "dinf.hpp"

#include <cmath>
#include <limits>

#include "core/angles.hpp"
#include "core/parallel.hpp"

namespace velmora::hydrology {

namespace {

using core::kHalfPi;
using core::kPi;
using core::kQuarterPi;
using core::kTwoPi;

// A facet: its edge and diagonal neighbour (indices into the D8 order), base angle and the sign of the offset.
struct Facet {
    int e1;
    int e2;
    double base;
    double sign;
};
constexpr Facet kFacets[8] = {
    {0, 1, 0.0, 1.0},          {2, 1, kHalfPi, -1.0}, {2, 3, kHalfPi, 1.0},     {4, 3, kPi, -1.0},
    {4, 5, kPi, 1.0},          {6, 5, 3 * kHalfPi, -1.0}, {6, 7, 3 * kHalfPi, 1.0}, {0, 7, kTwoPi, -1.0},
};

// The angle of each D8 direction, for the single-neighbour fallback.
// (k pi / 4 is exact in these products: each equals the nearest double to the true angle.)
constexpr double kD8Angle[8] = {0.0,         kQuarterPi,     kHalfPi,        3 * kQuarterPi,
                                kPi,         5 * kQuarterPi, 3 * kHalfPi,    7 * kQuarterPi};

}  // namespace

core::Result<core::Raster<double>> flow_direction_dinf(const core::Raster<double>& dem) {
    const std::size_t cols = dem.cols();
    const double c = dem.cell_size();
    const double d = c * kDiagonal;
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    return core::map_rows<double>(dem, kNaN, [&](std::size_t r, double* out) {
        for (std::size_t col = 0; col < cols; ++col) {
            const double z = dem.at(r, col);
            if (!core::is_valid(z, dem.nodata)) {
                out[col] = kNaN;
                continue;
            }
            const D8Neighbours nb = d8_neighbours(dem, r, col);
            const double* e = nb.z;
            const bool* present = nb.present;
            double best = 0.0;
            double angle = -1.0;
            for (const Facet& f : kFacets) {
                if (!present[f.e1] || !present[f.e2]) continue;
                const double s1 = (z - e[f.e1]) / c;
                const double s2 = (e[f.e1] - e[f.e2]) / c;
                if (s1 == 0.0 && s2 == 0.0) continue;
                const double s_diag = (z - e[f.e2]) / d;
                const double s_hyp = std::sqrt(s1 * s1 + s2 * s2);
                // The facet's slope is s1, s_diag, or s_hyp when the angle lies inside the facet, which needs
                // s1 > 0. A facet that cannot beat the best slope so far needs no angle.
                if (!(s1 > best) && !(s_diag > best) && !(s1 > 0.0 && s_hyp > best)) continue;
                double rad = std::atan2(s2, s1);
                double s;
                if (rad < 0.0) {
                    rad = 0.0;
                    s = s1;
                } else if (rad > kQuarterPi) {
                    rad = kQuarterPi;
                    s = s_diag;
                } else {
                    s = s_hyp;
                }
                if (s > best) {
                    best = s;
                    angle = core::wrap_two_pi(f.base + f.sign * rad);
                }
            }
            if (angle == -1.0 && !nb.all_present) {
                for (int k = 0; k < 8; ++k) {
                    if (!present[k]) continue;
                    const double drop = (z - e[k]) / (c * kD8[k].factor);
                    if (drop > best) {
                        best = drop;
                        angle = kD8Angle[k];
                    }
                }
            }
            out[col] = angle;
        }
    });
}

}  // namespace velmora::hydrology
