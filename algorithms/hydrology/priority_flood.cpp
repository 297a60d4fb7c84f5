// Priority-flood filling from every outlet: the outward relaxation for non-negative increments, the heap walk
// otherwise.
#include "priority_flood.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/cancel.hpp"
#include "core/parallel.hpp"
#include "graph_names.hpp"
#include "outlets.hpp"
#include "tiled_relax.hpp"

namespace velmora::hydrology {

namespace {

// A negative (or NaN) increment lets a cell offer less than its own level, so the outward relaxation no longer
// applies: the flood then follows the heap, each cell closed by the first neighbour that reaches it.
void flood_in_heap_order(const double* in, double* out, core::Buffer<std::uint8_t>& closed, std::size_t rows,
                         std::size_t cols, double epsilon, const std::vector<std::size_t>& sources) {
    MinHeap<std::size_t> heap;
    for (const std::size_t i : sources) heap.push(out[i], i);
    const std::array<std::ptrdiff_t, 8> offset = row_order_offsets(cols);
    auto visit = [&](std::size_t j, double spill) {
        if (closed[j]) return;
        closed[j] = 1;
        const double z = in[j];
        out[j] = z < spill ? spill : z;
        heap.push(out[j], j);
    };
    core::CancelPoll poll;
    while (!heap.empty()) {
        poll();
        const auto top = heap.pop();
        const double spill = top.key + epsilon;
        const std::size_t i = top.item;
        const std::size_t r = i / cols, c = i % cols;
        if (r > 0 && r + 1 < rows && c > 0 && c + 1 < cols) {
            for (int k = 0; k < 8; ++k) visit(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + offset[k]), spill);
        } else {
            for_each_row_neighbour(r, c, rows, cols, [&](std::size_t j) { visit(j, spill); });
        }
    }
}

}  // namespace

void flood_from_outlets(const double* in, double* out, std::size_t rows, std::size_t cols,
                        const std::optional<double>& nodata, double epsilon) {
    const std::size_t n = rows * cols;
    if (n == 0) return;
    // The relaxation keeps upper bounds in `out` while it still reads inputs, so an in-place flood reads a copy.
    core::Buffer<double> copy;
    if (in == out) {
        copy.resize(n);
        core::parallel_copy(copy.data(), in, n * sizeof(double));
        in = copy.data();
    }
    // The heap walk reads any non-zero class as closed.
    core::Buffer<std::uint8_t> cls(n);
    core::parallel_for(rows, [&](std::size_t r) {
        core::check_cancel();
        const double* src = in + r * cols;
        double* dst = out + r * cols;
        std::uint8_t* cl = cls.data() + r * cols;
        for_each_cell_kind(in, rows, cols, r, nodata, [&](std::size_t c, CellKind kind) {
            cl[c] = kind == CellKind::kInvalid ? kWallCell : kind == CellKind::kOutlet ? kSourceCell : kOpenCell;
            // Every valid cell is reached from an outlet; NaN stands only where an increment makes every offer
            // NaN (an increment of +inf offered from a cell at -inf).
            dst[c] = kind == CellKind::kInner ? std::numeric_limits<double>::quiet_NaN() : src[c];
        });
    });
    if (epsilon >= 0.0) {
        double rise[8];
        for (double& x : rise) x = epsilon;
        relax_grid(in, out, cls.data(), rows, cols, rise);
        return;
    }
    // the heap takes the outlets in row order, ring and inner ones in one pass, which decides among equal keys
    std::vector<std::size_t> sources;
    for (std::size_t r = 0; r < rows; ++r) {
        core::check_cancel();
        for (std::size_t i = r * cols; i < (r + 1) * cols; ++i)
            if (cls[i] == kSourceCell) sources.push_back(i);
    }
    flood_in_heap_order(in, out, cls, rows, cols, epsilon, sources);
}

core::Result<core::Raster<double>> priority_flood(const core::Raster<double>& dem, double epsilon) {
    auto out = core::Raster<double>::uninit_like(dem, dem.rows(), dem.cols());
    out.nodata = dem.nodata;
    flood_from_outlets(dem.data(), out.data(), dem.rows(), dem.cols(), dem.nodata, epsilon);
    return out;
}

}  // namespace velmora::hydrology
