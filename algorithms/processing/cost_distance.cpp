// Cost distance: Dijkstra with the shared min-heap, whose push and pop rules fix the order of equal distances.
#include "cost_distance.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "algorithms/graph/d8.hpp"
#include "algorithms/graph/min_heap.hpp"
#include "core/cancel.hpp"
#include "core/parallel.hpp"

namespace velmora::processing {

core::Result<core::Raster<double>> cost_distance(const core::Raster<double>& cost, const std::vector<SourceCell>& sources) {
    const std::size_t rows = cost.rows(), cols = cost.cols();
    const double* k = cost.data();

    std::vector<SourceCell> found;
    const std::vector<SourceCell>* seeds = &sources;
    if (sources.empty()) {
        for (std::size_t r = 0; r < rows; ++r) {
            core::check_cancel();
            for (std::size_t c = 0; c < cols; ++c)
                if (std::fabs(k[r * cols + c]) < 1e-10) found.push_back({r, c});
        }
        if (found.empty()) return core::fail(core::Error::algorithm("No source cells found for cost distance"));
        seeds = &found;
    }

    auto out = core::Raster<double>::uninit_like(cost, rows, cols);
    out.nodata = std::numeric_limits<double>::quiet_NaN();
    double* dist = out.data();
    core::parallel_fill(dist, out.size(), std::numeric_limits<double>::infinity());

    graph::MinHeap<std::size_t> heap;
    for (const SourceCell& s : *seeds) {
        if (s.row >= rows || s.col >= cols) continue;
        const std::size_t i = s.row * cols + s.col;
        dist[i] = 0.0;
        heap.push(0.0, i);
    }

    // The seeds' cells, sorted when first needed: only a cell whose cost reads negative or NaN is looked up.
    std::vector<std::size_t> seed_cells;
    bool seeds_sorted = false;
    auto is_seed = [&](std::size_t i) {
        if (!seeds_sorted) {
            for (const SourceCell& s : *seeds)
                if (s.row < rows && s.col < cols) seed_cells.push_back(s.row * cols + s.col);
            std::sort(seed_cells.begin(), seed_cells.end());
            seeds_sorted = true;
        }
        return std::binary_search(seed_cells.begin(), seed_cells.end(), i);
    };

    std::ptrdiff_t offset[8];
    for (int n = 0; n < 8; ++n)
        offset[n] = static_cast<std::ptrdiff_t>(graph::kRowOrder[n].dr) * static_cast<std::ptrdiff_t>(cols) +
                    graph::kRowOrder[n].dc;
    // A barrier (negative or NaN cost) is never entered; a NaN candidate never wins the comparison.
    auto relax = [&](std::size_t j, double own, double d, double factor) {
        const double n = k[j];
        if (!(n >= 0.0)) return;
        const double candidate = factor * ((own + n) * 0.5) + d;
        if (candidate < dist[j]) {
            dist[j] = candidate;
            heap.push(candidate, j);
        }
    };
    core::CancelPoll poll;
    while (!heap.empty()) {
        poll();
        const auto top = heap.pop();
        const double d = top.key;
        const std::size_t i = top.item;
        if (dist[i] < d) continue;  // superseded by a shorter route pushed later
        // The cost was non-negative when the cell was entered, but memory written outside the call may have
        // changed it since: a cell whose cost now reads negative or NaN is not expanded. A source's own cost is
        // never examined, so a source is the exception, from its own entry at 0 only (a route back into a
        // source arrives below 0). Every other step adds two costs that were non-negative when read, so no push
        // lies below the key popped and the search takes its usual number of steps whatever the memory holds.
        const double own = k[i];
        if (!(own >= 0.0) && !(d == 0.0 && is_seed(i))) continue;
        const std::size_t r = i / cols, c = i % cols;
        if (r > 0 && r + 1 < rows && c > 0 && c + 1 < cols) {
            for (int n = 0; n < 8; ++n)
                relax(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + offset[n]), own, d, graph::kRowOrder[n].factor);
        } else {
            for (int n = 0; n < 8; ++n) {
                const std::ptrdiff_t rr = static_cast<std::ptrdiff_t>(r) + graph::kRowOrder[n].dr;
                const std::ptrdiff_t cc = static_cast<std::ptrdiff_t>(c) + graph::kRowOrder[n].dc;
                if (rr < 0 || cc < 0 || rr >= static_cast<std::ptrdiff_t>(rows) || cc >= static_cast<std::ptrdiff_t>(cols))
                    continue;
                relax(static_cast<std::size_t>(rr) * cols + static_cast<std::size_t>(cc), own, d, graph::kRowOrder[n].factor);
            }
        }
    }
    for (std::size_t i = 0; i < out.size(); ++i)
        if (std::isinf(dist[i])) dist[i] = std::numeric_limits<double>::quiet_NaN();
    return out;
}

}  // namespace velmora::processing
