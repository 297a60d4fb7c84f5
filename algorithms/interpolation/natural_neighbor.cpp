// Natural-neighbour interpolation. Per cell: the k nearest points by (distance, index), found by one pass
// that keeps a sorted list of k (the order a stable sort of all distances would give), then the lattice
// samples that lie nearer the cell centre than to their nearest candidate are counted for that candidate.
#include "natural_neighbor.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace velmora::interpolation {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kLanes = 16;

struct Scratch {
    std::vector<std::uint64_t> keys;  // per point: distance key of the current cell
    std::vector<std::uint64_t> sel_key;
    std::vector<std::size_t> sel_at;
    std::vector<double> cx, cy, cv;    // candidate coordinates and values, nearest first
    std::vector<std::uint64_t> stolen;
};

// The k smallest (key, index) pairs in ascending order. Points arrive in index order, so an equal key never
// displaces an earlier point.
std::size_t select_nearest(const std::vector<std::uint64_t>& keys, std::size_t k, Scratch& s) {
    std::size_t count = 0;
    const std::size_t n = keys.size();
    for (std::size_t j = 0; j < n; ++j) {
        const std::uint64_t key = keys[j];
        if (count == k && key >= s.sel_key[k - 1]) continue;
        std::size_t pos = count < k ? count++ : k - 1;
        while (pos > 0 && s.sel_key[pos - 1] > key) {
            s.sel_key[pos] = s.sel_key[pos - 1];
            s.sel_at[pos] = s.sel_at[pos - 1];
            --pos;
        }
        s.sel_key[pos] = key;
        s.sel_at[pos] = j;
    }
    return count;
}

double key_distance(std::uint64_t key) { return key == ~std::uint64_t{0} ? kNaN : std::bit_cast<double>(key); }

}  // namespace

core::Result<core::Raster<double>> natural_neighbor(const Points& points, const NaturalNeighborParams& params) {
    if (points.empty()) return core::fail(core::Error::algorithm("No sample points provided"));
    if (points.size() < 3) return core::fail(core::Error::algorithm("Natural Neighbor requires at least 3 points"));
    const std::size_t n = points.size();
    const double* xs = points.x.data();
    const double* ys = points.y.data();
    const double* vs = points.v.data();
    const core::GeoTransform& t = params.grid.transform;
    // A record asking for no neighbours gets the nearest one: the cell needs at least one candidate.
    const std::size_t k = static_cast<std::size_t>(std::clamp<std::uint64_t>(params.max_neighbors, 1, n));
    const std::uint64_t side = params.resolution | 1u;

    auto make_scratch = [&] {
        Scratch s;
        s.keys.resize(n);
        s.sel_key.resize(k);
        s.sel_at.resize(k);
        s.cx.resize(k);
        s.cy.resize(k);
        s.cv.resize(k);
        s.stolen.resize(k);
        return s;
    };

    auto cell = [&](double cx, double cy, Scratch& s) {
        for (std::size_t j = 0; j < n; ++j) {
            const double dx = xs[j] - cx, dy = ys[j] - cy;
            s.keys[j] = distance_key(dx * dx + dy * dy);
        }
        select_nearest(s.keys, k, s);
        const double nearest_d2 = key_distance(s.sel_key[0]);
        const double nearest_v = vs[s.sel_at[0]];
        if (nearest_d2 < 1e-20) return nearest_v;
        const double half = 0.6 * std::sqrt(key_distance(s.sel_key[k - 1]));
        const double step = (half + half) / static_cast<double>(side - 1);
        if (step < 1e-15) return nearest_v;

        for (std::size_t i = 0; i < k; ++i) {
            s.cx[i] = xs[s.sel_at[i]];
            s.cy[i] = ys[s.sel_at[i]];
            s.cv[i] = vs[s.sel_at[i]];
            s.stolen[i] = 0;
        }
        std::uint64_t total = 0;
        const double x0 = cx - half, y0 = cy - half;
        core::CancelPoll poll;
        for (std::uint64_t j = 0; j < side; ++j) {
            poll();
            const double sy = y0 + step * static_cast<double>(j);
            const double ddy = sy - cy;
            // Samples of one lattice row go in lanes; each lane meets the candidates nearest first, and the
            // strict comparison keeps the earlier candidate on a tie.
            for (std::uint64_t i0 = 0; i0 < side; i0 += kLanes) {
                const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(kLanes, side - i0));
                double sx[kLanes], best[kLanes];
                std::size_t at[kLanes];
                for (std::size_t l = 0; l < kLanes; ++l) {
                    sx[l] = x0 + step * static_cast<double>(i0 + std::min(l, m - 1));
                    best[l] = std::numeric_limits<double>::max();
                    at[l] = 0;
                }
                for (std::size_t c = 0; c < k; ++c) {
                    const double px = s.cx[c];
                    const double dy2 = (s.cy[c] - sy) * (s.cy[c] - sy);
                    for (std::size_t l = 0; l < kLanes; ++l) {
                        const double dx = px - sx[l];
                        const double d2 = dx * dx + dy2;
                        const bool closer = d2 < best[l];
                        best[l] = closer ? d2 : best[l];
                        at[l] = closer ? c : at[l];
                    }
                }
                for (std::size_t l = 0; l < m; ++l) {
                    const double ddx = sx[l] - cx;
                    if (ddy * ddy + ddx * ddx < best[l]) {
                        ++s.stolen[at[l]];
                        ++total;
                    }
                }
            }
        }
        if (total == 0) return nearest_v;
        double wsum = 0.0, vsum = 0.0;
        for (std::size_t i = 0; i < k; ++i) {
            if (s.stolen[i] == 0) continue;
            const double w = static_cast<double>(s.stolen[i]) / static_cast<double>(total);
            wsum += w;
            vsum += w * s.cv[i];
        }
        return wsum > 0.0 ? vsum / wsum : kNaN;
    };

    return build_grid<Scratch>(params.grid, make_scratch, [&](std::size_t r, double* out, Scratch& s) {
        for (std::size_t c = 0; c < params.grid.cols; ++c) out[c] = cell(centre_x(t, r, c), centre_y(t, r, c), s);
    });
}

}  // namespace velmora::interpolation
