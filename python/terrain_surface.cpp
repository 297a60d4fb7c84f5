// Python entries of aspect, northness, eastness, the hillshades, the log transform and the surface area ratio.
#include "arrays.hpp"
#include "algorithms/terrain/aspect.hpp"
#include "algorithms/terrain/hillshade.hpp"
#include "algorithms/terrain/log_transform.hpp"
#include "algorithms/terrain/surface_area_ratio.hpp"

namespace py = velmora::py;
namespace terrain = velmora::terrain;

// The cell size of these three only sets the raster's transform: direction does not depend on it.
VELMORA_FUNCTION(aspect_degrees, "aspect_degrees(dem, cell_size=1.0)",
                 "Compute aspect in degrees (0-360, 0=North, clockwise).") {
    const py::Grid dem = args.grid_f64();
    const auto raster = py::numpy_to_raster(dem);
    // Aspect is requested in degrees; northness and eastness below receive only the raster and
    // have no unit choice.
    return py::raster_to_numpy(py::unwrap(terrain::aspect(raster, terrain::AspectOutput::Degrees)));
}

VELMORA_FUNCTION(northness_compute, "northness_compute(dem, cell_size=1.0)", "Compute northness (cos of aspect).") {
    const py::Grid dem = args.grid_f64();
    const auto raster = py::numpy_to_raster(dem);
    return py::raster_to_numpy(py::unwrap(terrain::northness(raster)));
}

VELMORA_FUNCTION(eastness_compute, "eastness_compute(dem, cell_size=1.0)", "Compute eastness (sin of aspect).") {
    const py::Grid dem = args.grid_f64();
    const auto raster = py::numpy_to_raster(dem);
    return py::raster_to_numpy(py::unwrap(terrain::eastness(raster)));
}

VELMORA_FUNCTION(hillshade_compute, "hillshade_compute(dem, cell_size=1.0, azimuth=315.0, altitude=45.0)",
                 "Compute hillshade from a DEM.") {
    const py::Grid dem = args.grid_f64();
    // Azimuth and altitude come from positions 2 and 3 with defaults of 315.0 and 45.0, and no
    // range is checked before they are passed on.
    const double azimuth = args.f64(2, 315.0);
    const double altitude = args.f64(3, 45.0);
    const auto raster = py::numpy_to_raster(dem);
    // The cell size factor of 1.0 and normalized set to false are fixed.
    const terrain::HillshadeParams params{
        .azimuth = azimuth, .altitude = altitude, .cell_size_factor = 1.0, .normalized = false};
    return py::raster_to_numpy(py::unwrap(terrain::hillshade(raster, params)));
}

VELMORA_FUNCTION(multidirectional_hillshade, "multidirectional_hillshade(dem, cell_size=1.0)",
                 "Compute multidirectional hillshade.") {
    const py::Grid dem = args.grid_f64();
    const auto raster = py::numpy_to_raster(dem);
    // The multidirectional form takes no azimuth; its altitude is fixed at 45.0, so Python can set
    // nothing but the DEM.
    const terrain::MultidirectionalHillshadeParams params{
        .altitude = 45.0, .cell_size_factor = 1.0, .normalized = false};
    return py::raster_to_numpy(py::unwrap(terrain::multidirectional_hillshade(raster, params)));
}

VELMORA_FUNCTION(log_transform_compute, "log_transform_compute(data)",
                 "Sign-preserving log transform: f(x) = sign(x) * ln(1 + |x|).") {
    // This entry has no cell_size: the array is position 0, read with array_f64, and
    // numpy_to_raster receives 1.0 explicitly.
    const py::Array data = args.array_f64(0);
    const auto raster = py::numpy_to_raster(data, 1.0);
    return py::raster_to_numpy(py::unwrap(terrain::log_transform(raster)));
}

VELMORA_FUNCTION(surface_area_ratio_compute, "surface_area_ratio_compute(dem, cell_size=1.0)",
                 "Compute surface area ratio (Jenness 2004).") {
    const py::Grid dem = args.grid_f64();
    const auto raster = py::numpy_to_raster(dem);
    // The second argument of surface_area_ratio is fixed at 1.
    return py::raster_to_numpy(py::unwrap(terrain::surface_area_ratio(raster, 1)));
}
