// Python entries of the surface-processing family: MRVBF and MRRTF, valley depth, Gaussian and
// feature-preserving smoothing, cost distance.
#include <cmath>

#include "algorithms/processing/cost_distance.hpp"
#include "algorithms/processing/mrvbf.hpp"
#include "algorithms/processing/smoothing.hpp"
#include "algorithms/processing/valley_depth.hpp"
#include "arrays.hpp"

namespace py = velmora::py;
namespace processing = velmora::processing;

VELMORA_FUNCTION(mrvbf_compute, "mrvbf_compute(dem, cell_size=1.0)",
                 "Compute MRVBF (Multi-resolution Valley Bottom Flatness).\nReturns a tuple (mrvbf, mrrtf).") {
    const auto dem = py::numpy_to_raster(args.grid_f64());
    auto result = py::unwrap(processing::mrvbf(dem, {16.0, 2.0, 3, 4.0}));
    py::Ref valley(py::raster_to_numpy(std::move(result.mrvbf)));
    py::Ref ridge(py::raster_to_numpy(std::move(result.mrrtf)));
    PyObject* pair = py::check(PyTuple_New(2));
    PyTuple_SET_ITEM(pair, 0, valley.release());
    PyTuple_SET_ITEM(pair, 1, ridge.release());
    return pair;
}

VELMORA_FUNCTION(valley_depth_compute, "valley_depth_compute(dem, cell_size=1.0)", "Compute valley depth.") {
    const auto dem = py::numpy_to_raster(args.grid_f64());
    return py::raster_to_numpy(py::unwrap(processing::valley_depth(dem)));
}

VELMORA_FUNCTION(gaussian_smoothing_compute, "gaussian_smoothing_compute(dem, cell_size=1.0, sigma=1.0)",
                 "Gaussian smoothing of a DEM.") {
    const py::Grid grid = args.grid_f64();
    const double sigma = args.f64(2, 1.0);
    // Three standard deviations, at least one cell; the conversion saturates (a negative or NaN product is 0).
    const double reach = std::ceil(3.0 * sigma);
    std::uint64_t radius = 0;
    if (reach >= 18446744073709551616.0)
        radius = UINT64_MAX;
    else if (reach > 0.0)
        radius = static_cast<std::uint64_t>(reach);
    if (radius < 1) radius = 1;
    const auto dem = py::numpy_to_raster(grid);
    return py::raster_to_numpy(py::unwrap(processing::gaussian_smoothing(dem, radius, sigma)));
}

VELMORA_FUNCTION(feature_preserving_smoothing_compute,
                 "feature_preserving_smoothing_compute(dem, cell_size=1.0, iterations=3, threshold=15.0)",
                 "Feature-preserving DEM smoothing.") {
    const py::Grid grid = args.grid_f64();
    const std::uint64_t iterations = args.count(2, 3);
    const double threshold = args.f64(3, 15.0);
    const auto dem = py::numpy_to_raster(grid);
    return py::raster_to_numpy(
        py::unwrap(processing::feature_preserving_smoothing(dem, {2, iterations, threshold})));
}

VELMORA_FUNCTION(cost_distance_compute, "cost_distance_compute(cost_surface, cell_size=1.0, source_row=0, source_col=0)",
                 "Compute cost distance from source cells.") {
    const py::Grid grid = args.grid_f64();
    const std::uint64_t row = args.count(2, 0);
    const std::uint64_t col = args.count(3, 0);
    const auto cost = py::numpy_to_raster(grid);
    return py::raster_to_numpy(py::unwrap(processing::cost_distance(cost, {{row, col}})));
}
