// Natural-neighbour interpolation. Per cell: the k nearest points by (distance, index), found by one pass
// that keeps a sorted list of k (the order a stable sort of all distances would give), then the lattice
// samples that lie nearer the cell centre than to their nearest candidate are counted for that candidate.
#include "natural_neighbor.hpp"
#include "lanes.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace velmora::interpolation {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMaxFinite = std::numeric_limits<double>::max();

constexpr std::size_t kVecs = 6;  // 12 lanes: one lattice row of the usual 11 samples in one block
constexpr std::size_t kLanes = kWidth * kVecs;

double key_distance(std::uint64_t key) { return key == ~std::uint64_t{0} ? kNaN : std::bit_cast<double>(key); }

struct Scratch {
    std::vector<std::uint64_t> sel_key;
    std::vector<std::size_t> sel_at;
    std::vector<double> cx, cy, cv;  // candidate coordinates and values, nearest first
    std::vector<std::uint64_t> stolen;
};

// The k smallest (key, index) pairs in ascending order, as a stable sort of all points by distance would
// list them first. Points arrive in index order, so an equal key never displaces an earlier point.
class Nearest {
public:
    Nearest(std::size_t k, Scratch& s) : k_(k), s_(s) {}

    // A squared distance d2 >= threshold() cannot enter the list and may be skipped; every other one must be
    // offered. The threshold is NaN, so that nothing is skipped, until the list is full and while its last
    // entry is a NaN distance.
    double threshold() const { return threshold_; }

    void offer(double d2, std::size_t j) {
        const std::uint64_t key = distance_key(d2);
        if (count_ == k_ && key >= s_.sel_key[k_ - 1]) return;
        std::size_t pos = count_ < k_ ? count_++ : k_ - 1;
        while (pos > 0 && s_.sel_key[pos - 1] > key) {
            s_.sel_key[pos] = s_.sel_key[pos - 1];
            s_.sel_at[pos] = s_.sel_at[pos - 1];
            --pos;
        }
        s_.sel_key[pos] = key;
        s_.sel_at[pos] = j;
        if (count_ == k_) threshold_ = key_distance(s_.sel_key[k_ - 1]);
    }

private:
    std::size_t k_;
    Scratch& s_;
    std::size_t count_ = 0;
    double threshold_ = kNaN;
};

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

    // Distances to every point, then side^2 samples against k candidates (saturating for absurd records).
    std::uint64_t samples = 0, work_per_cell = 0;
    if (__builtin_mul_overflow(side, side, &samples) || __builtin_mul_overflow(samples, k, &work_per_cell) ||
        __builtin_add_overflow(work_per_cell, n, &work_per_cell))
        work_per_cell = std::numeric_limits<std::uint64_t>::max();

    auto make_scratch = [&] {
        Scratch s;
        s.sel_key.resize(k);
        s.sel_at.resize(k);
        s.cx.resize(k);
        s.cy.resize(k);
        s.cv.resize(k);
        s.stolen.resize(k);
        return s;
    };

    auto cell = [&](double cx, double cy, Scratch& s) {
        Nearest nearest(k, s);
        // Points go through in blocks of vector lanes; a block is looked at point by point only when one of
        // its distances may enter the list, which after the first few blocks is rare.
        std::size_t j = 0;
        for (; j + kLanes <= n; j += kLanes) {
            const double limit = nearest.threshold();
            VecD d2[kVecs];
            squared_distances(xs, ys, j, cx, cy, d2);
            VecI skip = VecI{} - 1;
            for (std::size_t q = 0; q < kVecs; ++q) skip &= d2[q] >= limit;
            if ((skip[0] & skip[1]) != 0) continue;
            for (std::size_t q = 0; q < kVecs; ++q)
                for (std::size_t l = 0; l < kWidth; ++l)
                    if (!(d2[q][l] >= nearest.threshold())) nearest.offer(d2[q][l], j + q * kWidth + l);
        }
        for (; j < n; ++j) {
            const double dx = xs[j] - cx, dy = ys[j] - cy;
            nearest.offer(dx * dx + dy * dy, j);
        }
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
        for (std::uint64_t row = 0; row < side; ++row) {
            poll();
            const double sy = y0 + step * static_cast<double>(row);
            const double ddy = sy - cy;
            // Samples of one lattice row go in vector lanes, each meeting the candidates in order. The nearest
            // distance is a running minimum that keeps the old value unless the new one is strictly smaller;
            // which candidate gave it is looked up only for the samples that are stolen.
            for (std::uint64_t i0 = 0; i0 < side; i0 += kLanes) {
                const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(kLanes, side - i0));
                VecD sx[kVecs], best[kVecs];
                for (std::size_t q = 0; q < kVecs; ++q)
                    for (std::size_t l = 0; l < kWidth; ++l) {
                        const std::size_t lane = std::min(q * kWidth + l, m - 1);
                        sx[q][l] = x0 + step * static_cast<double>(i0 + lane);
                        best[q][l] = kMaxFinite;
                    }
                for (std::size_t c = 0; c < k; ++c) {
                    const double px = s.cx[c];
                    const double dy = s.cy[c] - sy;
                    const double dy2 = dy * dy;
                    for (std::size_t q = 0; q < kVecs; ++q) {
                        const VecD dx = px - sx[q];
                        const VecD d2 = dx * dx + dy2;
                        best[q] = d2 < best[q] ? d2 : best[q];
                    }
                }
                for (std::size_t lane = 0; lane < m; ++lane) {
                    const double x = sx[lane / kWidth][lane % kWidth], b = best[lane / kWidth][lane % kWidth];
                    const double ddx = x - cx;
                    if (!(ddy * ddy + ddx * ddx < b)) continue;
                    // The first candidate at exactly the minimum is the one the strict scan kept; with no
                    // candidate below the starting value, the scan kept the first.
                    std::size_t at = 0;
                    if (b != kMaxFinite)
                        for (; at + 1 < k; ++at) {
                            const double dx = s.cx[at] - x, dy = s.cy[at] - sy;
                            if (dx * dx + dy * dy == b) break;
                        }
                    ++s.stolen[at];
                    ++total;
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
        for_each_cell(params.grid.cols, work_per_cell,
                      [&](std::size_t c) { out[c] = cell(centre_x(t, r, c), centre_y(t, r, c), s); });
    });
}

}  // namespace velmora::interpolation
