// Breaching: pits found on the input, then one least-cost search per pit on the grid as earlier breaches left it,
// each carving a straight falling profile to its target; an optional in-place flood finishes.
#include "breach.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "d8.hpp"
#include "min_heap.hpp"
#include "priority_flood.hpp"

namespace velmora::hydrology {

namespace {

constexpr double kUnreached = std::numeric_limits<double>::max();

// The per-search state of one cell. A search starts from all cells at these defaults; it records every cell it
// changes so that only those are reset before the next pit (the grids are allocated once per call).
struct SearchCell {
    double cost = kUnreached;
    std::int64_t pred = -1;
    std::uint64_t steps = 0;
    bool closed = false;
};

class Breacher {
public:
    Breacher(core::Buffer<double>& work, std::size_t rows, std::size_t cols, const std::optional<double>& nodata,
             const BreachParams& params)
        : work_(work),
          rows_(rows),
          cols_(cols),
          nodata_(nodata),
          params_(params),
          cells_(rows * cols),
          // A path never has more steps than the grid has cells, so such a bound never stops a search.
          unlimited_(params.max_length >= rows * cols) {
        if (unlimited_) flat_id_.assign(rows * cols, 0);
        flats_.push_back(Flat{});
    }

    void breach(std::size_t pit) {
        const double w = work_[pit];
        if (std::isnan(w)) return;
        if (unlimited_ && on_inert_flat(pit, w)) return;
        touch(pit, 0.0, -1, 0);
        heap_.clear();
        heap_.push(0.0, pit);
        while (!heap_.empty()) {
            const std::size_t i = heap_.pop().item;
            SearchCell& cell = cells_[i];
            if (cell.closed) continue;
            cell.closed = true;
            const std::size_t r = i / cols_, c = i % cols_;
            const bool ring = r == 0 || c == 0 || r + 1 == rows_ || c + 1 == cols_;
            if (i != pit && (ring || work_[i] < w)) {
                carve(i, w);
                break;
            }
            if (cell.steps >= params_.max_length) continue;
            for (const NeighbourStep& step : kRowOrder) {
                const std::ptrdiff_t rr = static_cast<std::ptrdiff_t>(r) + step.dr;
                const std::ptrdiff_t cc = static_cast<std::ptrdiff_t>(c) + step.dc;
                if (rr < 0 || cc < 0 || rr >= static_cast<std::ptrdiff_t>(rows_) ||
                    cc >= static_cast<std::ptrdiff_t>(cols_))
                    continue;
                const std::size_t j = static_cast<std::size_t>(rr) * cols_ + static_cast<std::size_t>(cc);
                if (cells_[j].closed) continue;
                const double zn = work_[j];
                if (!core::is_valid(zn, nodata_)) continue;
                const double k = (zn > w ? zn - w : 0.0) * step.factor + cell.cost;
                if (k < cells_[j].cost) {
                    touch(j, k, static_cast<std::int64_t>(i), cell.steps + 1);
                    heap_.push(k, j);
                }
            }
        }
        for (const std::size_t i : touched_) cells_[i] = SearchCell{};
        touched_.clear();
    }

private:
    void touch(std::size_t i, double cost, std::int64_t pred, std::uint64_t steps) {
        SearchCell& cell = cells_[i];
        if (cell.cost == kUnreached) touched_.push_back(i);
        cell.cost = cost;
        cell.pred = pred;
        cell.steps = steps;
    }

    // Lowers the path (pit excluded, target included) onto the line from the pit's level at position 0 to the
    // target's level one step beyond the target; cells already below the line keep their values.
    void carve(std::size_t target, double w) {
        path_.clear();
        for (std::int64_t i = static_cast<std::int64_t>(target); cells_[static_cast<std::size_t>(i)].pred != -1;
             i = cells_[static_cast<std::size_t>(i)].pred)
            path_.push_back(static_cast<std::size_t>(i));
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
        const auto id = static_cast<std::uint32_t>(flats_.size());
        VELMORA_ASSERT(id != 0, "flat labels exhausted");
        flats_.push_back(Flat{w, false, true});
        bool ring = false;
        stack_.clear();
        stack_.push_back(pit);
        flat_id_[pit] = id;
        while (!stack_.empty()) {
            const std::size_t i = stack_.back();
            stack_.pop_back();
            const std::size_t r = i / cols_, c = i % cols_;
            if (r == 0 || c == 0 || r + 1 == rows_ || c + 1 == cols_) ring = true;
            for (const NeighbourStep& step : kRowOrder) {
                const std::ptrdiff_t rr = static_cast<std::ptrdiff_t>(r) + step.dr;
                const std::ptrdiff_t cc = static_cast<std::ptrdiff_t>(c) + step.dc;
                if (rr < 0 || cc < 0 || rr >= static_cast<std::ptrdiff_t>(rows_) ||
                    cc >= static_cast<std::ptrdiff_t>(cols_))
                    continue;
                const std::size_t j = static_cast<std::size_t>(rr) * cols_ + static_cast<std::size_t>(cc);
                const double v = work_[j];
                if (!core::is_valid(v, nodata_) || v > w || flat_id_[j] == id) continue;
                // A lower cell: the cells labelled so far all reach it through cells at or below w.
                if (v < w) return false;
                flat_id_[j] = id;
                stack_.push_back(j);
            }
        }
        flats_[id].inert = ring;
        return ring;
    }

    void forget_flats_around(std::size_t i) {
        const std::size_t r = i / cols_, c = i % cols_;
        for (std::size_t rr = r == 0 ? 0 : r - 1; rr <= r + 1 && rr < rows_; ++rr)
            for (std::size_t cc = c == 0 ? 0 : c - 1; cc <= c + 1 && cc < cols_; ++cc)
                flats_[flat_id_[rr * cols_ + cc]].valid = false;
    }

    core::Buffer<double>& work_;
    std::size_t rows_, cols_;
    const std::optional<double>& nodata_;
    const BreachParams& params_;
    std::vector<SearchCell> cells_;
    std::vector<std::size_t> touched_;
    std::vector<std::size_t> path_;
    MinHeap<std::size_t> heap_;
    bool unlimited_;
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
    for (std::size_t r = 1; r + 1 < rows; ++r) {
        for (std::size_t c = 1; c + 1 < cols; ++c) {
            const std::size_t i = r * cols + c;
            if (!core::is_valid(z[i], dem.nodata)) continue;
            bool lower = false;
            for (const NeighbourStep& step : kRowOrder) {
                const std::size_t j = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) +
                                                               step.dr * static_cast<std::ptrdiff_t>(cols) + step.dc);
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
