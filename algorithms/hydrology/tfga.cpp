// TFGA: per facet a 2x2 plane solve, its descent direction, and a linear split between the facet's two neighbours.
#include "tfga.hpp"

#include <cmath>

#include "core/angles.hpp"
#include "d8.hpp"
#include "elevation_order.hpp"

namespace velmora::hydrology {

namespace {

using core::kHalfPi;
using core::kPi;
using core::kQuarterPi;
using core::kTwoPi;

// Direction of each D8 neighbour in the grid's own frame (0 along increasing columns, pi/2 along increasing rows).
constexpr double kAngle[8] = {0.0, 7 * kQuarterPi, 3 * kHalfPi, 5 * kQuarterPi,
                              kPi, 3 * kQuarterPi, kHalfPi,     kQuarterPi};

// Unit vector of each facet's middle direction, (15 - 2k) * pi / 8 for facet k, and the cosine of 23.5 degrees.
const double kMidCos[8] = {std::cos(15 * kPi / 8), std::cos(13 * kPi / 8), std::cos(11 * kPi / 8), std::cos(9 * kPi / 8),
                           std::cos(7 * kPi / 8),  std::cos(5 * kPi / 8),  std::cos(3 * kPi / 8),  std::cos(kPi / 8)};
const double kMidSin[8] = {std::sin(15 * kPi / 8), std::sin(13 * kPi / 8), std::sin(11 * kPi / 8), std::sin(9 * kPi / 8),
                           std::sin(7 * kPi / 8),  std::sin(5 * kPi / 8),  std::sin(3 * kPi / 8),  std::sin(kPi / 8)};
const double kCos23_5 = std::cos(23.5 * kPi / 180);

}  // namespace

core::Result<core::Raster<double>> flow_accumulation_tfga(const core::Raster<double>& dem, double min_gradient) {
    const double c = dem.cell_size();
    const double* zs = dem.data();
    return accumulate_downslope(dem, [&](std::size_t i, std::size_t r, std::size_t col, double a, double* acc) {
        const double z = zs[i];
        const D8Neighbours nb = d8_neighbours(dem, r, col);
        const double* zk = nb.z;
        const bool* present = nb.present;
        const std::size_t* idx = nb.index;
        double w[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        double s = 0.0;
        for (int fi = 0; fi < 8; ++fi) {
            const int ni = fi, nj = (fi + 1) % 8;
            if (!present[ni] || !present[nj]) continue;
            const double u_row = kD8[ni].dr * c, u_col = kD8[ni].dc * c;
            const double v_row = kD8[nj].dr * c, v_col = kD8[nj].dc * c;
            const double q = u_col * v_row - u_row * v_col;
            if (std::fabs(q) < 1e-15) continue;
            const double dzi = zk[ni] - z, dzj = zk[nj] - z;
            const double g_col = (dzi * v_row - dzj * u_row) / q;
            const double g_row = (dzj * u_col - dzi * v_col) / q;
            const double g = std::sqrt(g_col * g_col + g_row * g_row);
            if (g < min_gradient) continue;
            // A descent more than 23.5 degrees from the middle of the facet's 45-degree sector lies outside it
            // whatever the rounding of the arc tangent, so the facet gives nothing. (Only where g is exact to a
            // few units in the last place, away from overflow and underflow of the squares.)
            if (g > 1e-150 && g < 1e150 && -g_col * kMidCos[fi] - g_row * kMidSin[fi] < g * kCos23_5) continue;
            double theta = core::wrap_two_pi(std::atan2(-g_row, -g_col));
            const double ai = kAngle[ni], aj = kAngle[nj];
            double lo, hi;
            int lo_k, hi_k;
            if (ai <= aj) {
                if (aj - ai <= kPi) {
                    lo = ai, hi = aj, lo_k = ni, hi_k = nj;
                } else {
                    lo = aj, hi = ai + kTwoPi, lo_k = nj, hi_k = ni;
                }
            } else {
                if (ai - aj <= kPi) {
                    lo = aj, hi = ai, lo_k = nj, hi_k = ni;
                } else {
                    lo = ai, hi = aj + kTwoPi, lo_k = ni, hi_k = nj;
                }
            }
            if (theta < lo) theta += kTwoPi;
            if (theta > hi + kTwoPi) theta -= kTwoPi;
            if (lo <= theta && theta <= hi) {
                const double t = (theta - lo) / (hi - lo);
                w[lo_k] += g * (1.0 - t);
                w[hi_k] += g * t;
                s += g;
            }
        }
        if (s <= 0.0) {
            for (int k = 0; k < 8; ++k) {
                if (!present[k]) continue;
                const double drop = z - zk[k];
                if (drop > min_gradient) {
                    w[k] = drop / (c * kD8[k].factor);
                    s += w[k];
                }
            }
        }
        if (s > 0.0)
            for (int k = 0; k < 8; ++k)
                if (w[k] > 0.0) acc[idx[k]] = (a * w[k]) / s + acc[idx[k]];
    });
}

}  // namespace velmora::hydrology
