// Priority-flood filling with the shared min-heap; one push and one pop per reachable valid cell.
#include "priority_flood.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/cancel.hpp"
#include "d8.hpp"
#include "min_heap.hpp"

namespace velmora::hydrology {

void flood_from_edges(const double* in, double* out, std::size_t rows, std::size_t cols,
                      const std::optional<double>& nodata, double epsilon) {
    const std::size_t n = rows * cols;
    if (n == 0) return;
    std::vector<std::uint8_t> closed(n, 0);
    MinHeap<std::size_t> heap;
    for (std::size_t r = 0; r < rows; ++r) {
        core::check_cancel();
        const bool edge_row = r == 0 || r + 1 == rows;
        for (std::size_t c = 0; c < cols; ++c) {
            const std::size_t i = r * cols + c;
            if (!core::is_valid(in[i], nodata)) {
                closed[i] = 1;
                out[i] = in[i];
            } else if (edge_row || c == 0 || c + 1 == cols) {
                closed[i] = 1;
                out[i] = in[i];
                heap.push(out[i], i);
            }
        }
    }
    const std::array<std::ptrdiff_t, 8> offset = row_order_offsets(cols);
    auto visit = [&](std::size_t j, double spill) {
        if (closed[j]) return;
        closed[j] = 1;
        const double z = in[j];
        if (!core::is_valid(z, nodata)) {
            out[j] = z;
            return;
        }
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

core::Result<core::Raster<double>> priority_flood(const core::Raster<double>& dem, double epsilon) {
    auto out = core::Raster<double>::uninit_like(dem, dem.rows(), dem.cols());
    out.nodata = dem.nodata;
    std::fill(out.buffer().begin(), out.buffer().end(), std::numeric_limits<double>::quiet_NaN());
    flood_from_edges(dem.data(), out.data(), dem.rows(), dem.cols(), dem.nodata, epsilon);
    return out;
}

}  // namespace velmora::hydrology
