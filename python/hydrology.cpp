// Python entries of the D8 hydrology family: filling, directions, accumulation, the chained products,
// watersheds, Strahler order and flow path length.
#include "algorithms/hydrology/chained.hpp"
#include "algorithms/hydrology/fill.hpp"
#include "algorithms/hydrology/flow_accumulation.hpp"
#include "algorithms/hydrology/flow_direction.hpp"
#include "algorithms/hydrology/flow_path_length.hpp"
#include "algorithms/hydrology/strahler.hpp"
#include "algorithms/hydrology/watershed.hpp"
#include "arrays.hpp"

namespace py = velmora::py;
namespace hydrology = velmora::hydrology;

// The macro registers fill_depressions under its text signature; the braces are its body. The DEM
// array is taken from parameter 0 and the cell size from parameter 1, defaulting to 1.0.
VELMORA_FUNCTION(fill_depressions, "fill_depressions(dem, cell_size=1.0)", "Fill sinks (depressions) in a DEM.") {
    const auto dem = py::numpy_to_raster(args.grid_f64());
    // The 0.01 is fixed here and cannot be set from Python. A failed Result becomes a ValueError
    // with the algorithm's text through unwrap.
    return py::raster_to_numpy(py::unwrap(hydrology::fill_sinks(dem, 0.01)));
}

VELMORA_FUNCTION(flow_direction_d8, "flow_direction_d8(dem, cell_size=1.0)",
                 "Compute D8 flow direction. Returns u8 direction codes.") {
    const auto dem = py::numpy_to_raster(args.grid_f64());
    return py::raster_u8_to_numpy(py::unwrap(hydrology::flow_direction(dem)));
}

// The direction raster must be a u8 array. Any other dtype fails in array_u8 with "argument
// 'fdir': ... cannot be converted to 'PyArray<T, D>'".
VELMORA_FUNCTION(flow_accumulation_d8, "flow_accumulation_d8(fdir, cell_size=1.0)",
                 "Compute flow accumulation from D8 flow direction raster.") {
    const auto fdir = py::numpy_u8_to_raster(args.grid_u8());
    return py::raster_to_numpy(py::unwrap(hydrology::flow_accumulation(fdir)));
}

VELMORA_FUNCTION(twi_compute, "twi_compute(dem, cell_size=1.0)",
                 "Compute TWI from a DEM (fill → flow_dir → flow_acc → slope → TWI).") {
    const auto dem = py::numpy_to_raster(args.grid_f64());
    return py::raster_to_numpy(py::unwrap(hydrology::twi_from_dem(dem)));
}

VELMORA_FUNCTION(hand_compute, "hand_compute(dem, cell_size=1.0, stream_threshold=1000.0)",
                 "Compute HAND from a DEM (fill → flow_dir → flow_acc → HAND).") {
    // The threshold is converted before the array becomes a raster, in parameter order.
    const py::Grid grid = args.grid_f64();
    // With a plain int or float this runs no Python code. Another type's __float__ may run Python
    // code, after which recheck refuses the call if dem's buffer, shape or layout changed.
    const double threshold = args.f64(2, 1000.0);
    const auto dem = py::numpy_to_raster(grid);
    return py::raster_to_numpy(py::unwrap(hydrology::hand_from_dem(dem, threshold)));
}

VELMORA_FUNCTION(stream_network_compute, "stream_network_compute(dem, cell_size=1.0, threshold=1000.0)",
                 "Extract stream network from flow accumulation.") {
    // The threshold is converted before the array becomes a raster, in parameter order.
    const py::Grid grid = args.grid_f64();
    const double threshold = args.f64(2, 1000.0);
    const auto dem = py::numpy_to_raster(grid);
    return py::raster_u8_to_numpy(py::unwrap(hydrology::stream_network_from_dem(dem, threshold)));
}

VELMORA_FUNCTION(watershed_compute, "watershed_compute(fdir, cell_size=1.0, pour_row=0, pour_col=0)",
                 "Delineate watershed from D8 flow direction with pour point.") {
    const py::Grid fdir = args.grid_u8();
    // count goes through __index__ and refuses negatives. For example, pour_row=-1 raises
    // OverflowError, which wrap_argument_error passes on without the argument prefix.
    const std::uint64_t pour_row = args.count(2, 0);
    const std::uint64_t pour_col = args.count(3, 0);
    const auto raster = py::numpy_u8_to_raster(fdir);
    // (0, 0) stands for "no pour point": every outlet then gets its own basin.
    std::vector<hydrology::PourPoint> points;
    // Either coordinate being nonzero is enough: (0, 5) gives one pour point at row 0, column 5.
    if (pour_row != 0 || pour_col != 0) points.push_back({pour_row, pour_col});
    return py::raster_i32_to_numpy_f64(py::unwrap(hydrology::watershed(raster, std::move(points))));
}

VELMORA_FUNCTION(strahler_order_compute, "strahler_order_compute(fdir, stream_mask, cell_size=1.0)",
                 "Compute Strahler stream order from flow direction and stream mask.") {
    // Here the cell size is parameter 2, not 1, so grid_u8 (which reads i + 1) cannot be used.
    // Both arrays are converted before the float, and both rasters share it.
    const py::Array fdir = args.array_u8(0);
    const py::Array mask = args.array_u8(1);
    const double cell_size = args.f64(2, 1.0);
    const auto directions = py::numpy_u8_to_raster(fdir, cell_size);
    const auto streams = py::numpy_u8_to_raster(mask, cell_size);
    return py::raster_to_numpy(py::unwrap(hydrology::strahler_order(directions, streams)));
}

VELMORA_FUNCTION(flow_path_length_compute, "flow_path_length_compute(fdir, cell_size=1.0)",
                 "Compute flow path length from D8 flow direction.") {
    // grid_u8 converts fdir at 0 and then the cell size at 1, before the raster is built from
    // them.
    const auto fdir = py::numpy_u8_to_raster(args.grid_u8());
    return py::raster_to_numpy(py::unwrap(hydrology::flow_path_length(fdir)));
}
