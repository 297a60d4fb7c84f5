// Breaching: pits found on the input, then one least-cost search per pit on the grid as earlier breaches left it,
// each carving a straight falling profile to its target (a lower cell or an outlet: a cell on the outer ring or
// beside an invalid cell) unless the pit reaches it at no cost; an optional in-place flood from the outlets
// finishes.
#include "breach.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/cancel.hpp"
#include "core/parallel.hpp"
#include "graph_names.hpp"
#include "priority_flood.hpp"

namespace velmora::hydrology {

namespace {

constexpr double kNoCost = std::numeric_limits<double>::max();

// A heap item: the cell index in the low bits and, in the top three, the row-order step that reached the cell
// with this entry's cost. A grid of doubles has fewer than 2^60 cells, so the index never reaches the step bits.
constexpr int kStepShift = 61;
constexpr std::uint64_t kIndexMask = (std::uint64_t{1} << kStepShift) - 1;

// The searches pop millions of entries from heaps of thousands, so the heap's descent is their hot loop; costs
// are never negative, NaN or -0, so the heap compares their bit patterns as integers. Its push and pop rules are
// those of every other search (breach paths depend on the order in which equal costs leave).
using SearchHeap = MinHeap<std::uint64_t, NonNegativeKeys>;

// One least-cost search per pit over per-cell state (cost, and the step that reached a closed cell), allocated
// once per call. Every search starts from the defaults and records the cells it reaches, so that only those are
// reset before the next pit.
//
// No cell is marked closed: costs never fall below the cost being popped, so a cell popped before can never be
// improved again, and the first entry of a cell to leave the heap is the one carrying its current cost (later
// ones carry costs already beaten). A popped entry whose cost is not the cell's is therefore stale.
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
          cost_(rows * cols),
          step_(rows * cols),
          offset_(row_order_offsets(cols)) {
        core::parallel_fill(cost_.data(), cost_.size(), kNoCost);
        if (unlimited_) {
            flat_id_.resize(rows * cols);
            core::parallel_fill(flat_id_.data(), flat_id_.size(), std::uint32_t{0});
        } else {
            steps_.assign(rows * cols, 0);
        }
        flats_.push_back(Flat{});
    }

    void breach(std::size_t pit) {
        const double w = work_[pit];
        if (std::isnan(w)) return;
        if (unlimited_) {
            if (flat_drains(pit, w)) return;
            if (nodata_)
                search<false, true>(pit, w);
            else
                search<false, false>(pit, w);
        } else {
            if (nodata_)
                search<true, true>(pit, w);
            else
                search<true, false>(pit, w);
        }
        for (const std::size_t i : touched_) cost_[i] = kNoCost;
        if (!unlimited_)
            for (const std::size_t i : touched_) steps_[i] = 0;
        touched_.clear();
    }

private:
    template <bool kLimited, bool kNodata>
    void search(std::size_t pit, double w) {
        double* const z = work_.data();
        double* const cost = cost_.data();
        const double nodata = kNodata ? *nodata_ : 0.0;
        cost[pit] = 0.0;
        touched_.push_back(pit);
        heap_.clear();
        heap_.push(0.0, pit);
        while (!heap_.empty()) {
            poll_();
            const SearchHeap::Entry e = heap_.pop();
            const std::size_t i = e.item & kIndexMask;
            if (e.key != cost[i]) continue;
            if (!heap_.empty()) prefetch_around(heap_.top_item() & kIndexMask);
            step_[i] = static_cast<std::uint8_t>(e.item >> kStepShift);
            if (i != pit && (z[i] < w || on_ring(i))) {
                carve_unless_free(pit, i, w, e.key);
                return;
            }
            // Only interior cells get here (a ring cell ends the search), so every neighbour is inside the grid.
            // A cell beside an invalid one is an outlet and ends the search as a ring cell does; the pit never is
            // one, so meeting an invalid neighbour while expanding is that test, and what the expansion pushed
            // meanwhile is dropped with the search.
            std::uint64_t next_steps = 0;
            bool expands = true;
            if constexpr (kLimited) {
                expands = steps_[i] < params_.max_length;
                next_steps = steps_[i] + 1;
            }
            bool outlet = false;
#pragma GCC unroll 8
            for (int k = 0; k < 8; ++k) {
                const std::size_t j = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + offset_[k]);
                const double zn = z[j];
                bool invalid = std::isnan(zn);
                if constexpr (kNodata) invalid |= std::fabs(zn - nodata) < core::kMachineEpsilon;
                if (invalid) {
                    outlet = true;
                    continue;
                }
                if constexpr (kLimited)
                    if (!expands) continue;
                const double kc = (zn > w ? zn - w : 0.0) * kRowOrder[k].factor + e.key;
                if (kc < cost[j]) {
                    if (cost[j] == kNoCost) touched_.push_back(j);
                    cost[j] = kc;
                    if constexpr (kLimited) steps_[j] = next_steps;
                    heap_.push(kc, j | (static_cast<std::uint64_t>(k) << kStepShift));
                }
            }
            if (outlet) {
                carve_unless_free(pit, i, w, e.key);
                return;
            }
        }
    }

    // The cells the next pop most likely reads, fetched while this one is expanded: in a search over a wide area
    // consecutive pops lie far apart along the front, so each would otherwise wait for memory.
    void prefetch_around(std::size_t i) const {
        __builtin_prefetch(cost_.data() + i);
        __builtin_prefetch(work_.data() + i);
        if (i >= cols_ && i + cols_ < cost_.size()) {
            __builtin_prefetch(cost_.data() + i - cols_);
            __builtin_prefetch(cost_.data() + i + cols_);
            __builtin_prefetch(work_.data() + i - cols_);
            __builtin_prefetch(work_.data() + i + cols_);
        }
    }

    bool on_ring(std::size_t i) const {
        const std::size_t c = i % cols_;
        return i < cols_ || i >= (rows_ - 1) * cols_ || c == 0 || c + 1 == cols_;
    }

    // A pit that reaches its target without rising above its own level (across its flat, or down a channel an
    // earlier breach cut) already drains: cutting would only trench ground that needs no change, and the final
    // flood grades that flat as it grades every other.
    void carve_unless_free(std::size_t pit, std::size_t target, double w, double cost) {
        if (cost != 0.0) carve(pit, target, w);
    }

    // Lowers the path (pit excluded, target included) onto the line from the pit's level at position 0 to the
    // target's level one step beyond the target; cells already below the line keep their values.
    void carve(std::size_t pit, std::size_t target, double w) {
        path_.clear();
        for (std::size_t i = target; i != pit;
             i = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) - offset_[step_[i]]))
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

    // A flat is the set of valid cells at exactly level w connected to a pit through cells at w. When it touches
    // a cell below w or holds an outlet (a cell on the outer ring or beside an invalid cell), every search from a
    // pit on it reaches that cell at no cost, so none of its pits gets a channel: the flat is labelled once and
    // its pits skip the search (on a floodplain or a sea at the edge each search would explore the flat again).
    // Carving only lowers cells, so a flat that drains keeps draining while its cells keep its level; a flat that
    // does not drain is searched from, and labelled again once a carve lowers a cell on or beside it to its level.
    struct Flat {
        double level = 0.0;
        bool drains = false;
        bool valid = false;  // cleared when a carve lowers a cell on or beside a flat that does not drain
    };

    bool flat_drains(std::size_t pit, double w) {
        const std::uint32_t known = flat_id_[pit];
        if (known != 0 && flats_[known].level == w) {
            const Flat& f = flats_[known];
            if (f.drains) return true;
            if (f.valid) return false;
        }
        // Past 2^32 - 1 labels the pits are simply searched.
        if (flats_.size() > std::numeric_limits<std::uint32_t>::max()) return false;
        const auto id = static_cast<std::uint32_t>(flats_.size());
        flats_.push_back(Flat{w, false, true});
        stack_.clear();
        stack_.push_back(pit);
        flat_id_[pit] = id;
        bool drains = false;
        while (!stack_.empty() && !drains) {
            poll_();
            const std::size_t i = stack_.back();
            stack_.pop_back();
            const std::size_t r = i / cols_, c = i % cols_;
            if (r == 0 || c == 0 || r + 1 == rows_ || c + 1 == cols_) {
                drains = true;
                break;
            }
            for_each_row_neighbour(r, c, rows_, cols_, [&](std::size_t j) {
                if (drains) return;
                const double v = work_[j];
                // An invalid neighbour makes this cell an outlet at the flat's level; a lower one is reached at
                // no cost.
                if (!core::is_valid(v, nodata_) || v < w) {
                    drains = true;
                    return;
                }
                if (v > w) return;
                const std::uint32_t other = flat_id_[j];
                if (other == id) return;
                // A cell at w labelled with a draining flat at w was never lowered, so it is still on that flat,
                // and this one is the same flat.
                if (other != 0 && flats_[other].drains && flats_[other].level == w) {
                    drains = true;
                    return;
                }
                flat_id_[j] = id;
                stack_.push_back(j);
            });
        }
        flats_[id].drains = drains;
        return drains;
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
    core::Buffer<double> cost_;
    core::Buffer<std::uint8_t> step_;   // read only along a carved path, whose cells were all popped
    std::vector<std::uint64_t> steps_;  // only when the length bound can stop a search
    std::array<std::ptrdiff_t, 8> offset_;
    core::CancelPoll poll_;
    std::vector<std::size_t> touched_;
    std::vector<std::size_t> path_;
    SearchHeap heap_;
    core::Buffer<std::uint32_t> flat_id_;  // 0: no flat known
    std::vector<Flat> flats_;
    std::vector<std::size_t> stack_;
};

// Marks the pits of interior row r in flag[1 .. cols - 2]: valid cells whose neighbours are all valid and none
// strictly lower (a cell beside an invalid one is an outlet, never a pit). n >= v fails both for a lower and for
// a NaN neighbour. Written without branches so that the row compiles to vector compares.
template <bool kNodata>
void mark_pits(const double* z, std::size_t r, std::size_t cols, double nodata, std::uint8_t* flag) {
    const double* up = z + (r - 1) * cols;
    const double* mid = z + r * cols;
    const double* down = z + (r + 1) * cols;
    const auto no_data = [nodata](double x) { return std::fabs(x - nodata) < core::kMachineEpsilon; };
    for (std::size_t c = 1; c + 1 < cols; ++c) {
        const double v = mid[c];
        const bool closed = (up[c - 1] >= v) & (up[c] >= v) & (up[c + 1] >= v) & (mid[c - 1] >= v) &
                            (mid[c + 1] >= v) & (down[c - 1] >= v) & (down[c] >= v) & (down[c + 1] >= v);
        bool valid = v == v;
        if constexpr (kNodata)
            valid &= !(no_data(v) | no_data(up[c - 1]) | no_data(up[c]) | no_data(up[c + 1]) | no_data(mid[c - 1]) |
                       no_data(mid[c + 1]) | no_data(down[c - 1]) | no_data(down[c]) | no_data(down[c + 1]));
        flag[c] = static_cast<std::uint8_t>(valid & closed);
    }
}

// Interior valid cells without an invalid or a strictly lower neighbour, in row order. Pits are read from the
// input, so rows are independent: blocks of rows are scanned on the pool and their lists joined in row order.
std::vector<std::size_t> find_pits(const core::Raster<double>& dem) {
    std::vector<std::size_t> pits;
    const std::size_t rows = dem.rows(), cols = dem.cols();
    if (rows < 3 || cols < 3) return pits;
    const double* z = dem.data();
    const std::size_t interior = rows - 2;
    const std::size_t chunk = std::max<std::size_t>(1, (std::size_t{1} << 16) / cols);
    std::vector<std::vector<std::size_t>> found((interior + chunk - 1) / chunk);
    core::parallel_chunks(interior, chunk, [&](std::size_t b, std::size_t e) {
        std::vector<std::uint8_t> flag(cols);
        std::vector<std::size_t>& out = found[b / chunk];
        for (std::size_t r = b + 1; r < e + 1; ++r) {
            core::check_cancel();
            if (dem.nodata)
                mark_pits<true>(z, r, cols, *dem.nodata, flag.data());
            else
                mark_pits<false>(z, r, cols, 0.0, flag.data());
            for (std::size_t c = 1; c + 1 < cols; ++c)
                if (flag[c]) out.push_back(r * cols + c);
        }
    });
    std::size_t total = 0;
    for (const auto& f : found) total += f.size();
    pits.reserve(total);
    for (const auto& f : found) pits.insert(pits.end(), f.begin(), f.end());
    return pits;
}

}  // namespace

core::Result<core::Raster<double>> breach_depressions(const core::Raster<double>& dem, const BreachParams& params) {
    core::Buffer<double> work(dem.size());
    if (!work.empty()) core::parallel_copy(work.data(), dem.data(), work.size() * sizeof(double));
    const std::vector<std::size_t> pits = find_pits(dem);
    if (!pits.empty()) {
        Breacher breacher(work, dem.rows(), dem.cols(), dem.nodata, params);
        for (const std::size_t pit : pits) breacher.breach(pit);
    }
    if (params.fill_remaining)
        flood_from_outlets(work.data(), work.data(), dem.rows(), dem.cols(), dem.nodata, 1e-5);
    return core::Raster<double>::build_output(dem, dem.rows(), dem.cols(), dem.nodata, std::move(work));
}

}  // namespace velmora::hydrology
