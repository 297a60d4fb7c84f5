// Nearest-neighbour interpolation of scattered points onto a grid.
#pragma once

#include <optional>

#include "grid.hpp"

namespace velmora::interpolation {

struct NearestNeighborParams {
    std::optional<double> max_distance;  // beyond it a cell gets no value
    GridSpec grid;
};

core::Result<core::Raster<double>> nearest_neighbor(const Points& points, const NearestNeighborParams& params);

}  // namespace velmora::interpolation
