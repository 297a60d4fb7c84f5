// Python entries of the visibility family: viewsheds, horizon angles, sky view factor, openness and wind
// exposure.
#include "arrays.hpp"
#include "algorithms/visibility/horizon.hpp"
#include "algorithms/visibility/viewshed.hpp"
#include "core/angles.hpp"

namespace py = velmora::py;
namespace visibility = velmora::visibility;

namespace {

// (dem, cell_size, observer_row, observer_col, observer_height, target_height, max_radius) of both viewsheds.
template <class Algorithm>
PyObject* viewshed_entry(py::Args& args, Algorithm algorithm) {
    // Both viewsheds use this body and differ only in the algorithm passed in.
    const py::Grid dem = args.grid_f64();
    // A braced initializer evaluates its fields in order, so the argument reads run from position
    // 2 to position 6. The defaults place the observer at (0, 0) at height 1.8, with target height
    // 0.0 and max_radius 0.
    const visibility::ViewshedParams params{
        .observer_row = args.count(2, 0),
        .observer_col = args.count(3, 0),
        .observer_height = args.f64(4, 1.8),
        .target_height = args.f64(5, 0.0),
        .max_radius = args.count(6, 0),
    };
    // Visibility comes back as an 8-bit array.
    return py::raster_u8_to_numpy(py::unwrap(algorithm(py::numpy_to_raster(dem), params)));
}

// (dem, cell_size, directions, radius): the algorithms take the radius first.
template <class Algorithm>
PyObject* directions_radius_entry(py::Args& args, std::uint64_t default_directions, Algorithm algorithm) {
    const py::Grid dem = args.grid_f64();
    // Directions are at position 2 and radius at position 3 (default 10); the call below swaps
    // them into the (radius, directions) order that the algorithms take.
    const std::uint64_t directions = args.count(2, default_directions);
    const std::uint64_t radius = args.count(3, 10);
    return py::raster_to_numpy(py::unwrap(algorithm(py::numpy_to_raster(dem), radius, directions)));
}

}  // namespace

VELMORA_FUNCTION(viewshed_compute,
                 "viewshed_compute(dem, cell_size=1.0, observer_row=0, observer_col=0, observer_height=1.8, "
                 "target_height=0.0, max_radius=0)",
                 "Compute viewshed from observer location.") {
    return viewshed_entry(args, visibility::viewshed);
}

VELMORA_FUNCTION(viewshed_xdraw_compute,
                 "viewshed_xdraw_compute(dem, cell_size=1.0, observer_row=0, observer_col=0, observer_height=1.8, "
                 "target_height=0.0, max_radius=0)",
                 "Compute XDraw viewshed (faster than Bresenham for large DEMs).") {
    return viewshed_entry(args, visibility::viewshed_xdraw);
}

VELMORA_FUNCTION(horizon_angle_map_compute,
                 "horizon_angle_map_compute(dem, cell_size=1.0, direction_degrees=0.0, max_distance=100)",
                 "Compute horizon angle map for a single azimuth direction.") {
    const py::Grid dem = args.grid_f64();
    // The direction is at position 2 in degrees and max_distance at position 3 with a default of
    // 100.
    const double degrees = args.f64(2, 0.0);
    const std::uint64_t max_distance = args.count(3, 100);
    // Only the angle is converted, by multiplying by kDegToRad, so 90 becomes about 1.5708
    // radians; max_distance passes through as a count.
    return py::raster_to_numpy(py::unwrap(
        visibility::horizon_angle_map(py::numpy_to_raster(dem), max_distance, degrees * velmora::core::kDegToRad)));
}

VELMORA_FUNCTION(sky_view_factor_compute, "sky_view_factor_compute(dem, cell_size=1.0, directions=16, radius=10)",
                 "Compute sky view factor.") {
    // Sky view factor defaults to 16 directions, while both openness entries default to 8.
    return directions_radius_entry(args, 16, visibility::sky_view_factor);
}

VELMORA_FUNCTION(openness_positive, "openness_positive(dem, cell_size=1.0, directions=8, radius=10)",
                 "Compute positive openness (above-horizon visibility).") {
    // The lambda adapts compute_openness to the (dem, radius, directions) shape that the helper
    // calls, fixing the last argument to true here and to false in openness_negative.
    return directions_radius_entry(args, 8, [](const auto& dem, std::uint64_t radius, std::uint64_t directions) {
        return visibility::compute_openness(dem, radius, directions, true);
    });
}

VELMORA_FUNCTION(openness_negative, "openness_negative(dem, cell_size=1.0, directions=8, radius=10)",
                 "Compute negative openness (below-horizon enclosure).") {
    return directions_radius_entry(args, 8, [](const auto& dem, std::uint64_t radius, std::uint64_t directions) {
        return visibility::compute_openness(dem, radius, directions, false);
    });
}

VELMORA_FUNCTION(wind_exposure_compute, "wind_exposure_compute(dem, cell_size=1.0, directions=8, max_distance=30)",
                 "Compute wind exposure (Topex index).") {
    const py::Grid dem = args.grid_f64();
    const std::uint64_t directions = args.count(2, 8);  // converted in parameter order
    const std::uint64_t max_distance = args.count(3, 30);
    // No prevailing direction is given and the sector half width is fixed at 45.0; Python's
    // max_distance becomes the radius.
    const visibility::WindExposureParams params{
        .prevailing_direction = std::nullopt,
        .radius = max_distance,
        .directions = directions,
        .sector_half_width = 45.0,
    };
    return py::raster_to_numpy(py::unwrap(visibility::wind_exposure(py::numpy_to_raster(dem), params)));
}
