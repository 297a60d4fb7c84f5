// D-infinity directions. Each cell depends on the DEM alone, so rows are computed on the pool.
#include "dinf.hpp"

#include <cmath>
#include <limits>

#include "core/parallel.hpp"

namespace velmora::hydrology {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kQuarterPi = 0.7853981633974483;
constexpr double kTwoPi = 6.283185307179586;

// A facet: its edge and diagonal neighbour (indices into the D8 order), base angle and the sign of the offset.
struct Facet {
    int e1;
    int e2;
    double base;
    double sign;
};
constexpr Facet kFacets[8] = {
    {0, 1, 0.0, 1.0},                {2, 1, 1.5707963267948966, -1.0}, {2, 3, 1.5707963267948966, 1.0},
    {4, 3, kPi, -1.0},               {4, 5, kPi, 1.0},                 {6, 5, 4.71238898038469, -1.0},
    {6, 7, 4.71238898038469, 1.0},   {0, 7, kTwoPi, -1.0},
};

// The angle of each D8 direction, for the single-neighbour fallback.
constexpr double kD8Angle[8] = {0.0,          0.7853981633974483, 1.5707963267948966, 2.356194490192345,
                                kPi,          3.9269908169872414, 4.71238898038469,   5.497787143782138};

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
                    double a = f.base + f.sign * rad;
                    if (a >= kTwoPi) a = a - kTwoPi;
                    if (a < 0.0) a = a + kTwoPi;
                    angle = a;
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
