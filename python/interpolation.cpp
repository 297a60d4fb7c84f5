// Python entries of the point interpolators: IDW, nearest neighbour and natural neighbour. They share the
// point arguments (an (N, 2) coordinate array and N values) and the grid placed with its top-left corner at
// (0, cellsize * grid_rows).
#include "arrays.hpp"
#include "algorithms/interpolation/idw.hpp"
#include "algorithms/interpolation/natural_neighbor.hpp"
#include "algorithms/interpolation/nearest.hpp"

namespace py = velmora::py;
namespace interp = velmora::interpolation;

namespace {

struct PointArgs {
    py::Array xy, values;
    interp::GridSpec grid;
};

// Converts (points_xy, values, grid_rows, grid_cols, cellsize) in parameter order.
PointArgs point_args(py::Args& args) {
    PointArgs out;
    out.xy = args.array_f64(0);
    out.values = args.vector_f64(1);
    out.grid.rows = args.count(2, 100);
    out.grid.cols = args.count(3, 100);
    const double cellsize = args.f64(4, 1.0);
    out.grid.transform = {0.0, cellsize * static_cast<double>(out.grid.rows), cellsize, -cellsize, 0.0, 0.0};
    return out;
}

// Checks the two arrays' shapes and layouts (after every argument is converted) and copies the points out.
interp::Points take_points(const PointArgs& a) {
    const py::Array& xy = a.xy;
    const py::Array& values = a.values;
    if (xy.cols != 2) py::raise(PyExc_ValueError, "points_xy must have shape (N, 2)");
    if (values.rows != xy.rows || values.cols != 1) py::raise(PyExc_ValueError, "values must have shape (N, 1)");
    if (!xy.c_contiguous) py::raise(PyExc_ValueError, "points_xy must be contiguous");
    if (!values.c_contiguous) py::raise(PyExc_ValueError, "values must be contiguous");
    const auto n = static_cast<std::size_t>(xy.rows);
    interp::Points points;
    points.x.resize(n);
    points.y.resize(n);
    points.v.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        points.x[i] = py::f64_at(xy, 2 * i);
        points.y[i] = py::f64_at(xy, 2 * i + 1);
        points.v[i] = py::f64_at(values, i);
    }
    return points;
}

}  // namespace

VELMORA_FUNCTION(idw_interpolation, "idw_interpolation(points_xy, values, grid_rows=100, grid_cols=100, cellsize=1.0, power=2.0)",
                 "IDW interpolation from scattered points to a raster grid.\nPoints given as (N,2) array of (x,y) "
                 "coords, values as (N,) array.") {
    const PointArgs a = point_args(args);
    interp::IdwParams params;
    params.power = args.f64(5, 2.0);
    params.exact_epsilon = 1e-10;
    params.grid = a.grid;
    return py::raster_to_numpy(py::unwrap(interp::idw(take_points(a), params)));
}

VELMORA_FUNCTION(nearest_neighbor_interpolation,
                 "nearest_neighbor_interpolation(points_xy, values, grid_rows=100, grid_cols=100, cellsize=1.0)",
                 "Nearest-neighbor interpolation from scattered points to a raster grid.") {
    const PointArgs a = point_args(args);
    return py::raster_to_numpy(
        py::unwrap(interp::nearest_neighbor(take_points(a), {.max_distance = {}, .grid = a.grid})));
}

VELMORA_FUNCTION(natural_neighbor_interpolation,
                 "natural_neighbor_interpolation(points_xy, values, grid_rows=100, grid_cols=100, cellsize=1.0)",
                 "Natural neighbor (Sibson) interpolation from scattered points to a raster grid.") {
    const PointArgs a = point_args(args);
    const interp::NaturalNeighborParams params{.max_neighbors = 20, .resolution = 11, .grid = a.grid};
    return py::raster_to_numpy(py::unwrap(interp::natural_neighbor(take_points(a), params)));
}
