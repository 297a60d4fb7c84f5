// D-infinity flow direction: the steepest descent over the eight triangular facets around each cell.
#pragma once

#include <cstddef>

#include "core/raster.hpp"
#include "d8.hpp"

namespace velmora::hydrology {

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

// Angles in radians counter-clockwise from east in [0, 2*pi), -1 where nothing descends, NaN on invalid cells.
// Cells whose facets are incomplete (grid edge, invalid neighbours) fall back to the steepest lower neighbour.
core::Result<core::Raster<double>> flow_direction_dinf(const core::Raster<double>& dem);

}  // namespace velmora::hydrology
