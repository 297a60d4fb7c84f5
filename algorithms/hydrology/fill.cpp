// Depression filling computed as a shortest-path relaxation from the outlets, which reaches the same fixed
// point as the alternating sweeps without their unbounded number of passes.
#include "fill.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/cancel.hpp"
#include "d8.hpp"

namespace velmora::hydrology {
namespace {

using core::Raster;

// The literal forward/backward sweeps. Only used when the rise per step is negative: the relaxation from the
// outlets needs a rise that never lowers a value (no caller in the system passes such an epsilon).
void sweep_until_stable(const Raster<double>& dem, Raster<double>& w, double e) {
    const std::size_t rows = dem.rows(), cols = dem.cols();
    const auto visit = [&](std::size_t r, std::size_t c) {
        const double z = dem.at(r, c);
        if (!core::is_valid(z, dem.nodata)) return false;
        double& wp = w.at(r, c);
        if (!(wp > z)) return false;
        bool changed = false;
        for (const NeighbourStep& s : kRowOrder) {
            const double wn = w.at(r + s.dr, c + s.dc);
            if (std::isnan(wn) || wn >= kUnreached) continue;
            const double k = wn + e * s.factor;
            if (z >= k) {
                wp = z;
                return true;
            }
            if (wp > k) {
                wp = k;
                changed = true;
            }
        }
        return changed;
    };
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t r = 1; r + 1 < rows; ++r) {
            core::check_cancel();
            for (std::size_t c = 1; c + 1 < cols; ++c) changed |= visit(r, c);
        }
        for (std::size_t r = rows - 2; r >= 1; --r) {
            core::check_cancel();
            for (std::size_t c = cols - 2; c >= 1; --c) changed |= visit(r, c);
        }
    }
}

// A monotone priority queue (radix heap) of cells keyed on their value: the relaxation only ever pushes values
// at or above the last one popped, and that lets each entry move through at most 65 buckets by the highest bit
// in which its key differs from the last popped key, instead of sifting through a binary heap.
class MonotoneCellQueue {
public:
    bool empty() const { return size_ == 0; }

    void push(double value, std::size_t cell) {
        const std::uint64_t key = key_of(value);
        buckets_[bucket_of(key)].push_back({key, cell});
        ++size_;
    }

    // Removes an entry of the smallest value; returns its cell and value.
    std::pair<std::size_t, double> pop() {
        if (buckets_[0].empty()) {
            std::size_t i = 1;
            while (buckets_[i].empty()) ++i;
            std::uint64_t smallest = buckets_[i][0].key;
            for (const Item& it : buckets_[i]) smallest = it.key < smallest ? it.key : smallest;
            last_ = smallest;
            for (const Item& it : buckets_[i]) buckets_[bucket_of(it.key)].push_back(it);
            buckets_[i].clear();
        }
        const Item it = buckets_[0].back();
        buckets_[0].pop_back();
        --size_;
        return {it.cell, value_of(it.key)};
    }

private:
    struct Item {
        std::uint64_t key;
        std::size_t cell;
    };
    // The bits of a double mapped so that unsigned order is numeric order (NaN is never pushed).
    static std::uint64_t key_of(double v) {
        const auto bits = std::bit_cast<std::uint64_t>(v == 0.0 ? 0.0 : v);  // -0 and +0 are one value
        return bits >> 63 ? ~bits : bits | (std::uint64_t{1} << 63);
    }
    static double value_of(std::uint64_t key) {
        return std::bit_cast<double>(key >> 63 ? key & ~(std::uint64_t{1} << 63) : ~key);
    }
    std::size_t bucket_of(std::uint64_t key) const {
        return key == last_ ? 0 : 64 - static_cast<std::size_t>(__builtin_clzll(key ^ last_));
    }

    std::vector<Item> buckets_[65];
    std::uint64_t last_ = 0;
    std::size_t size_ = 0;
};

// Dijkstra-like relaxation: with a non-negative rise, W(n) + rise never lies below W(n), so a cell popped
// with the smallest value is final. Every fixed point of the sweeps lies at or below this one, and the sweeps
// start above it and only ever lower cells, so both end on the same greatest fixed point, bit for bit (each
// candidate is formed by the same two roundings as in a sweep).
void relax_from_outlets(const Raster<double>& dem, Raster<double>& w, const std::vector<std::uint8_t>& fixed,
                        double e) {
    const std::size_t rows = dem.rows(), cols = dem.cols();
    const std::array<std::ptrdiff_t, 8> offset = row_order_offsets(cols);
    double rise[8];
    for (int k = 0; k < 8; ++k) rise[k] = e * kRowOrder[k].factor;
    const double* z = dem.data();
    double* wv = w.data();

    MonotoneCellQueue heap;
    // Fixed cells that a neighbour could drain through are the sources; the marker and NaN never propagate.
    for (std::size_t i = 0; i < rows * cols; ++i)
        if (fixed[i] && wv[i] < kUnreached) heap.push(wv[i], i);

    core::CancelPoll poll;
    while (!heap.empty()) {
        poll();
        const auto [p, value] = heap.pop();
        if (value > wv[p]) continue;  // superseded by a lower value pushed later
        const std::size_t r = p / cols, c = p % cols;
        for (int k = 0; k < 8; ++k) {
            const std::size_t nr = r + static_cast<std::size_t>(kRowOrder[k].dr);
            const std::size_t nc = c + static_cast<std::size_t>(kRowOrder[k].dc);
            if (nr >= rows || nc >= cols) continue;
            const std::size_t q = p + static_cast<std::size_t>(offset[k]);
            if (fixed[q]) continue;
            // the rise from p as q's sweep would form it: W(p) + e * factor
            const double candidate_rise = wv[p] + rise[k];
            if (std::isnan(candidate_rise)) continue;
            const double candidate = z[q] >= candidate_rise ? z[q] : candidate_rise;
            // W(q) starts at the marker, so candidates at or above it (unreached) are refused here too
            if (candidate < wv[q]) {
                wv[q] = candidate;
                heap.push(candidate, q);
            }
        }
    }
}

}  // namespace

core::Result<core::Raster<double>> fill_sinks(const core::Raster<double>& dem, double epsilon) {
    const std::size_t rows = dem.rows(), cols = dem.cols();
    Raster<double> w = Raster<double>::uninit_like(dem, rows, cols);
    w.nodata = dem.nodata;
    if (w.empty()) return w;
    const bool too_small = rows < 3 || cols < 3;
    std::vector<std::uint8_t> fixed(too_small ? 0 : rows * cols);
    for (std::size_t r = 0; r < rows; ++r) {
        core::check_cancel();
        const double* in = dem.row(r);
        double* out = w.row(r);
        const bool edge_row = r == 0 || r + 1 == rows;
        for (std::size_t c = 0; c < cols; ++c) {
            const double z = in[c];
            // The outer ring and invalid cells keep their input. So does a valid cell at or above the marker
            // (+inf, say): lowering it to the marker would invent an elevation it never had.
            const bool keep = too_small || edge_row || c == 0 || c + 1 == cols || !core::is_valid(z, dem.nodata) ||
                              z >= kUnreached;
            out[c] = keep ? z : kUnreached;
            if (!too_small) fixed[r * cols + c] = keep;
        }
    }
    if (too_small) return w;

    const double e = epsilon * dem.cell_size();
    if (e < 0.0)
        sweep_until_stable(dem, w, e);
    else
        relax_from_outlets(dem, w, fixed, e);  // a NaN rise changes nothing, as in the sweeps
    return w;
}

}  // namespace velmora::hydrology
