// D8 flow accumulation: the number of cells that drain into each cell along the direction codes.
#pragma once

#include <cstdint>
#include <vector>

#include "core/raster.hpp"
#include "flow_direction.hpp"

namespace velmora::hydrology {

// Upstream cell counts (the cell itself not included), with the direction raster's transform and CRS and no
// no-data value. Cells on a closed loop of codes keep what their upstream trees gave them and pass nothing on.
core::Result<core::Raster<double>> flow_accumulation(const core::Raster<std::uint8_t>& fdir);

// Calls visit(cell, target) for each of n cells once every cell that drains into it has been visited, where
// target(cell) is the cell it drains into or kNoLink. Cells on a closed loop of links never have their upstream
// complete and are never visited. Linear in the number of cells: each link is followed once, without recursion.
template <class Target, class Visit>
void visit_upstream_first(std::size_t n, Target&& target, Visit&& visit) {
    std::vector<std::int32_t> indegree(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t t = target(i);
        if (t != kNoLink) ++indegree[t];
    }
    // A cell whose upstream is complete is visited, and the cell it completes goes next.
    constexpr std::int32_t kDone = -1;
    for (std::size_t start = 0; start < n; ++start) {
        if (indegree[start] != 0) continue;
        for (std::size_t cell = start;;) {
            indegree[cell] = kDone;
            const std::size_t t = target(cell);
            visit(cell, t);
            if (t == kNoLink || --indegree[t] != 0) break;
            cell = t;
        }
    }
}

}  // namespace velmora::hydrology
