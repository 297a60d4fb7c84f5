// Breaching: pits found on the input, then one least-cost search per pit on the grid as earlier breaches left it,
// each carving a straight falling profile to its target; an optional in-place flood finishes.
#include "breach.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/cancel.hpp"
#include "d8.hpp"
#include "min_heap.hpp"
#include "priority_flood.hpp"

namespace velmora::hydrology {

namespace {

constexpr double kNoCost = std::numeric_limits<double>::max();
constexpr std::uint8_t kNoPred = 8;       // low bits of a cell's state: the row-order step that reached it
constexpr std::uint8_t kClosed = 0x80;

// One least-cost search per pit over per-cell state (cost, the step from the predecessor, closed flag, steps
// from the pit), allocated once per call. Every search starts from the defaults and records the cells it
// changes, so that only those are reset before the next pit.
class Breacher {
public:
    Breacher(core::Buffer<double>& work, std::size_t rows, std::size_t cols, const std::optional<double>& nodata,
             const BreachParams& params)
        : work_(work),
          rows_(rows),
          cols_(cols),
          nodata_(nodata),
          params_(params),
          // A path never has more steps than the grid has cells, so such a bound never stops a search.
          unlimited_(params.max_length >= rows * cols),
          cost_(rows * cols, kNoCost),
          state_(rows * cols, kNoPred),
          offset_(row_order_offsets(cols)) {
        if (unlimited_)
            flat_id_.assign(rows * cols, 0);
        else
            steps_.assign(rows * cols, 0);
        flats_.push_back(Flat{});
    }

    void breach(std::size_t pit) {
        const double w = work_[pit];
        if (std::isnan(w)) return;
        if (unlimited_ && on_inert_flat(pit, w)) return;
        cost_[pit] = 0.0;
        touched_.push_back(pit);
        heap_.clear();
        heap_.push(0.0, pit);
        while (!heap_.empty()) {
            poll_();
            const std::size_t i = heap_.pop().item;
            if (state_[i] & kClosed) continue;
            state_[i] |= kClosed;
            if (i != pit && (on_ring(i) || work_[i] < w)) {
                carve(i, w);
                break;
            }
            // Only interior cells get here (a ring cell ends the search), so every neighbour is inside the grid.
            std::uint64_t next_steps = 0;
            if (!unlimited_) {
                if (steps_[i] >= params_.max_length) continue;
                next_steps = steps_[i] + 1;
            }
            const double cost = cost_[i];
            for (int k = 0; k < 8; ++k) {
                const std::size_t j = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + offset_[k]);
                if (state_[j] & kClosed) continue;
                const double zn = work_[j];
                if (!core::is_valid(zn, nodata_)) continue;
                const double kc = (zn > w ? zn - w : 0.0) * kRowOrder[k].factor + cost;
                if (kc < cost_[j]) {
                    if (cost_[j] == kNoCost) touched_.push_back(j);
                    cost_[j] = kc;
                    state_[j] = static_cast<std::uint8_t>(k);
                    if (!unlimited_) steps_[j] = next_steps;
                    heap_.push(kc, j);
                }
            }
        }
        for (const std::size_t i : touched_) {
            cost_[i] = kNoCost;
            state_[i] = kNoPred;
            if (!unlimited_) steps_[i] = 0;
        }
        touched_.clear();
    }

private:
    bool on_ring(std::size_t i) const {
        const std::size_t c = i % cols_;
        return i < cols_ || i >= (rows_ - 1) * cols_ || c == 0 || c + 1 == cols_;
    }

    // Lowers the path (pit excluded, target included) onto the line from the pit's level at position 0 to the
    // target's level one step beyond the target; cells already below the line keep their values.
    void carve(std::size_t target, double w) {
        path_.clear();
        for (std::size_t i = target; (state_[i] & ~kClosed) != kNoPred;
             i = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) - offset_[state_[i] & ~kClosed]))
            path_.push_back(i);
        const std::size_t n = path_.size();
        const double x = work_[target];
        for (std::size_t k = 1; k <= n; ++k) {
            double& v = work_[path_[n - k]];
            const double a = w + (x - w) * (static_cast<double>(k) / static_cast<double>(n + 1));
            if (v > a && v - a <= params_.max_depth) {
                v = a;
                if (unlimited_) forget_flats_around(path_[n - k]);
            }
        }
    }

    // A flat is the set of valid cells at exactly level w connected to a pit through cells at or below w.
    // When it holds no cell below w and touches the outer ring, every search from a pit on it pops only cost-0
    // cells at level w until it pops a ring cell at w, and carves the line from w to w: nothing changes. On such
    // a flat (a sea at the edge, a plateau cut by the grid) each search would otherwise explore the flat again.
    struct Flat {
        double level = 0.0;
        bool inert = false;  // no cell below the level and a ring cell on it: searches from it change nothing
        bool valid = false;  // cleared when a carve lowers a cell on or beside an inert flat
    };

    bool on_inert_flat(std::size_t pit, double w) {
        const std::uint32_t known = flat_id_[pit];
        if (known != 0 && flats_[known].level == w) {
            const Flat& f = flats_[known];
            if (!f.inert) return false;  // it reaches a lower cell, and carving cannot undo that
            if (f.valid) return true;
        }
        // Past 2^32 - 1 labels the pits are simply searched.
        if (flats_.size() > std::numeric_limits<std::uint32_t>::max()) return false;
        const auto id = static_cast<std::uint32_t>(flats_.size());
        flats_.push_back(Flat{w, false, true});
        bool ring = false;
        stack_.clear();
        stack_.push_back(pit);
        flat_id_[pit] = id;
        bool lower = false;
        while (!stack_.empty() && !lower) {
            poll_();
            const std::size_t i = stack_.back();
            stack_.pop_back();
            const std::size_t r = i / cols_, c = i % cols_;
            if (r == 0 || c == 0 || r + 1 == rows_ || c + 1 == cols_) ring = true;
            for_each_row_neighbour(r, c, rows_, cols_, [&](std::size_t j) {
                const double v = work_[j];
                if (lower || !core::is_valid(v, nodata_) || v > w || flat_id_[j] == id) return;
                // A lower cell: the cells labelled so far all reach it through cells at or below w.
                if (v < w) {
                    lower = true;
                    return;
                }
                flat_id_[j] = id;
                stack_.push_back(j);
            });
        }
        if (lower) return false;
        flats_[id].inert = ring;
        return ring;
    }

    // A lowered cell joins a flat it touches once it is at or below the flat's level, and then either is a lower
    // cell on it or extends it; a cell still above the level changes nothing for the flat.
    void forget_flats_around(std::size_t i) {
        const std::size_t r = i / cols_, c = i % cols_;
        for (std::size_t rr = r == 0 ? 0 : r - 1; rr <= r + 1 && rr < rows_; ++rr)
            for (std::size_t cc = c == 0 ? 0 : c - 1; cc <= c + 1 && cc < cols_; ++cc) {
                Flat& f = flats_[flat_id_[rr * cols_ + cc]];
                if (work_[i] <= f.level) f.valid = false;
            }
    }

    core::Buffer<double>& work_;
    std::size_t rows_, cols_;
    const std::optional<double>& nodata_;
    const BreachParams& params_;
    bool unlimited_;
    std::vector<double> cost_;
    std::vector<std::uint8_t> state_;
    std::vector<std::uint64_t> steps_;  // only when the length bound can stop a search
    std::array<std::ptrdiff_t, 8> offset_;
    core::CancelPoll poll_;
    std::vector<std::size_t> touched_;
    std::vector<std::size_t> path_;
    MinHeap<std::size_t> heap_;
    std::vector<std::uint32_t> flat_id_;  // 0: no flat known
    std::vector<Flat> flats_;
    std::vector<std::size_t> stack_;
};

// Interior valid cells with no strictly lower neighbour (a NaN neighbour is never lower), in row order.
std::vector<std::size_t> find_pits(const core::Raster<double>& dem) {
    std::vector<std::size_t> pits;
    const std::size_t rows = dem.rows(), cols = dem.cols();
    if (rows < 3 || cols < 3) return pits;
    const double* z = dem.data();
    const std::array<std::ptrdiff_t, 8> offset = row_order_offsets(cols);
    for (std::size_t r = 1; r + 1 < rows; ++r) {
        core::check_cancel();
        for (std::size_t c = 1; c + 1 < cols; ++c) {
            const std::size_t i = r * cols + c;
            if (!core::is_valid(z[i], dem.nodata)) continue;
            bool lower = false;
            for (const std::ptrdiff_t off : offset) {
                const std::size_t j = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + off);
                if (z[j] < z[i]) {
                    lower = true;
                    break;
                }
            }
            if (!lower) pits.push_back(i);
        }
    }
    return pits;
}

}  // namespace

core::Result<core::Raster<double>> breach_depressions(const core::Raster<double>& dem, const BreachParams& params) {
    core::Buffer<double> work(dem.buffer());
    const std::vector<std::size_t> pits = find_pits(dem);
    if (!pits.empty()) {
        Breacher breacher(work, dem.rows(), dem.cols(), dem.nodata, params);
        for (const std::size_t pit : pits) breacher.breach(pit);
    }
    if (params.fill_remaining)
        flood_from_edges(work.data(), work.data(), dem.rows(), dem.cols(), dem.nodata, 1e-5);
    return core::Raster<double>::build_output(dem, dem.rows(), dem.cols(), dem.nodata, std::move(work));
}

}  // namespace velmora::hydrology
