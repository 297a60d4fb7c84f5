// The D8 neighbourhood shared by hydrology and cost distance: the direction codes and the two neighbour orders,
// following a code downstream, the neighbours' index offsets, the eight neighbours of a cell as the facet and
// multiple-flow methods read them, and the visit of every cell after all the cells that drain into it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/cancel.hpp"
#include "core/parallel.hpp"
#include "core/raster.hpp"

namespace velmora::graph {

inline constexpr double kDiagonal = 1.4142135623730951;

struct NeighbourStep {
    int dr;         // row offset, positive towards the south
    int dc;         // column offset, positive towards the east
    double factor;  // distance in cells: 1 for edge neighbours, sqrt(2) for corners
};

// D8 order: east, north-east, north, north-west, west, south-west, south, south-east.
// Direction code = D8 index + 1; code 0 (and any code above 8) means no flow.
inline constexpr std::array<NeighbourStep, 8> kD8 = {{
    {0, 1, 1.0},
    {-1, 1, kDiagonal},
    {-1, 0, 1.0},
    {-1, -1, kDiagonal},
    {0, -1, 1.0},
    {1, -1, kDiagonal},
    {1, 0, 1.0},
    {1, 1, kDiagonal},
}};

// Row order: north-west, north, north-east, west, east, south-west, south, south-east.
inline constexpr std::array<NeighbourStep, 8> kRowOrder = {{
    {-1, -1, kDiagonal},
    {-1, 0, 1.0},
    {-1, 1, kDiagonal},
    {0, -1, 1.0},
    {0, 1, 1.0},
    {1, -1, kDiagonal},
    {1, 0, 1.0},
    {1, 1, kDiagonal},
}};

// The step of a direction code, or nullptr for no flow (0 or above 8).
inline const NeighbourStep* d8_step(std::uint8_t code) { return code >= 1 && code <= 8 ? &kD8[code - 1] : nullptr; }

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

// The row-major index offsets of the row-order neighbours in a grid of `cols` columns: cell i's neighbour k
// is i + offsets[k] whenever the cell lies off the outer ring.
inline std::array<std::ptrdiff_t, 8> row_order_offsets(std::size_t cols) {
    std::array<std::ptrdiff_t, 8> offset;
    for (std::size_t k = 0; k < 8; ++k)
        offset[k] = static_cast<std::ptrdiff_t>(kRowOrder[k].dr) * static_cast<std::ptrdiff_t>(cols) + kRowOrder[k].dc;
    return offset;
}

// Calls f(index) for each row-order neighbour of (r, c) that lies inside the grid, in row order.
template <class F>
inline void for_each_row_neighbour(std::size_t r, std::size_t c, std::size_t rows, std::size_t cols, F&& f) {
    for (const NeighbourStep& s : kRowOrder) {
        const std::size_t nr = r + static_cast<std::size_t>(s.dr), nc = c + static_cast<std::size_t>(s.dc);
        if (nr >= rows || nc >= cols) continue;  // -1 wraps to a huge value
        f(nr * cols + nc);
    }
}

// The eight neighbours of a cell in the D8 order, as the facet and multiple-flow methods read them: a neighbour
// is present when it lies inside the grid and is valid.
struct D8Neighbours {
    double z[8];
    std::size_t index[8];
    bool present[8];
    bool all_present;
};

inline D8Neighbours d8_neighbours(const core::Raster<double>& dem, std::size_t r, std::size_t c) {
    D8Neighbours nb;
    nb.all_present = true;
    for (int k = 0; k < 8; ++k) {
        const std::ptrdiff_t rr = static_cast<std::ptrdiff_t>(r) + kD8[k].dr;
        const std::ptrdiff_t cc = static_cast<std::ptrdiff_t>(c) + kD8[k].dc;
        nb.present[k] = rr >= 0 && cc >= 0 && rr < static_cast<std::ptrdiff_t>(dem.rows()) &&
                        cc < static_cast<std::ptrdiff_t>(dem.cols());
        if (nb.present[k]) {
            nb.index[k] = static_cast<std::size_t>(rr) * dem.cols() + static_cast<std::size_t>(cc);
            nb.z[k] = dem.data()[nb.index[k]];
            nb.present[k] = core::is_valid(nb.z[k], dem.nodata);
        }
        nb.all_present = nb.all_present && nb.present[k];
    }
    return nb;
}

// Calls visit(cell, target) for each of n cells once every cell that drains into it has been visited, where
// target(cell) is the cell it drains into or kNoLink. Cells on a closed loop of links never have their upstream
// complete and are never visited. Linear in the number of cells: each link is followed once, without recursion.
template <class Target, class Visit>
void visit_upstream_first(std::size_t n, Target&& target, Visit&& visit) {
    core::Buffer<std::int32_t> indegree = core::filled_buffer<std::int32_t>(n, 0);
    // Stretches of cells between cancellation checks: the steps are a few nanoseconds each.
    constexpr std::size_t kStretch = std::size_t{1} << 16;
    for (std::size_t b = 0; b < n; b += kStretch) {
        core::check_cancel();
        const std::size_t e = n - b > kStretch ? b + kStretch : n;
        for (std::size_t i = b; i < e; ++i) {
            const std::size_t t = target(i);
            if (t != kNoLink) ++indegree[t];
        }
    }
    // A cell whose upstream is complete is visited, and the cell it completes goes next. A walk is taken a
    // stretch at a time, with a check between stretches: a single walk can cross the whole grid. The steps are
    // counted in eights, unrolled, so that counting costs the walk nothing measurable.
    constexpr std::int32_t kDone = -1;
    const auto walk = [&](std::size_t cell) {
        for (std::size_t k = 0; k < kStretch / 8; ++k) {
#pragma GCC unroll 8
            for (int u = 0; u < 8; ++u) {
                indegree[cell] = kDone;
                const std::size_t t = target(cell);
                visit(cell, t);
                if (t == kNoLink || --indegree[t] != 0) return kNoLink;
                cell = t;
            }
        }
        return cell;
    };
    for (std::size_t b = 0; b < n; b += kStretch) {
        const std::size_t e = n - b > kStretch ? b + kStretch : n;
        for (std::size_t start = b; start < e; ++start) {
            if (indegree[start] != 0) continue;
            for (std::size_t cell = walk(start); cell != kNoLink; cell = walk(cell)) core::check_cancel();
        }
        core::check_cancel();
    }
}

}  // namespace velmora::graph
