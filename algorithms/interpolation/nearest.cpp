// Nearest-neighbour interpolation: every cell scans the whole point list. Cells are taken eight at a time
// so that each point's coordinates are loaded once per block and the comparisons run in vector lanes; each
// cell still sees the points in list order with a strict comparison, so the first of equally near points wins.
#include "nearest.hpp"

#include <algorithm>
#include <limits>

namespace velmora::interpolation {

namespace {

constexpr std::size_t kBlock = 8;

}  // namespace

core::Result<core::Raster<double>> nearest_neighbor(const Points& points, const NearestNeighborParams& params) {
    if (points.empty()) return core::fail(core::Error::algorithm("No sample points provided"));
    const std::size_t n = points.size();
    const double* xs = points.x.data();
    const double* ys = points.y.data();
    const double* vs = points.v.data();
    const core::GeoTransform& t = params.grid.transform;
    const std::size_t cols = params.grid.cols;
    const bool limited = params.max_distance.has_value();
    const double limit2 = limited ? *params.max_distance * *params.max_distance : 0.0;

    struct Nothing {};
    return build_grid<Nothing>(params.grid, [] { return Nothing{}; }, [&](std::size_t r, double* out, Nothing&) {
        for (std::size_t c0 = 0; c0 < cols; c0 += kBlock) {
            const std::size_t m = std::min(kBlock, cols - c0);
            double cx[kBlock], cy[kBlock], best[kBlock];
            std::size_t at[kBlock];
            for (std::size_t i = 0; i < kBlock; ++i) {
                // Lanes past the row's end repeat its last cell and are not written out.
                const std::size_t c = c0 + std::min(i, m - 1);
                cx[i] = centre_x(t, r, c);
                cy[i] = centre_y(t, r, c);
                best[i] = std::numeric_limits<double>::max();
                at[i] = n;  // no point yet
            }
            for (std::size_t j = 0; j < n; ++j) {
                const double px = xs[j], py = ys[j];
                for (std::size_t i = 0; i < kBlock; ++i) {
                    const double dx = cx[i] - px, dy = cy[i] - py;
                    const double d2 = dx * dx + dy * dy;
                    const bool closer = d2 < best[i];
                    best[i] = closer ? d2 : best[i];
                    at[i] = closer ? j : at[i];
                }
            }
            for (std::size_t i = 0; i < m; ++i) {
                const bool none = at[i] == n || (limited && best[i] > limit2);
                out[c0 + i] = none ? std::numeric_limits<double>::quiet_NaN() : vs[at[i]];
            }
        }
    });
}

}  // namespace velmora::interpolation
