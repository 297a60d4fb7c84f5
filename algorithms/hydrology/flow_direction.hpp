// D8 flow direction: each cell's code names the neighbour of steepest strict descent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "core/raster.hpp"
#include "d8.hpp"

namespace velmora::hydrology {

// Direction codes of the D8 table (0 = no flow: invalid cell, pit, flat, or lower ground only off the grid),
// no-data 0. Ties go to the earliest neighbour in the D8 order.
core::Result<core::Raster<std::uint8_t>> flow_direction(const core::Raster<double>& dem);

inline constexpr std::size_t kNoLink = std::numeric_limits<std::size_t>::max();

// How every reader of direction codes follows a link: the row-major index of the cell that (r, c) drains
// into, or kNoLink when its code means no flow (0 or above 8) or points off the grid.
inline std::size_t downstream_index(std::uint8_t code, std::size_t r, std::size_t c, std::size_t rows,
                                    std::size_t cols) {
    const NeighbourStep* s = d8_step(code);
    if (s == nullptr) return kNoLink;
    const std::size_t nr = r + static_cast<std::size_t>(s->dr), nc = c + static_cast<std::size_t>(s->dc);
    if (nr >= rows || nc >= cols) return kNoLink;  // -1 wraps to a huge value
    return nr * cols + nc;
}

}  // namespace velmora::hydrology
