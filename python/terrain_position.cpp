// Python entries of the position and roughness measures: TPI, TRI, DEV, landform classes, VRM and geomorphons.
#include "arrays.hpp"
#include "algorithms/terrain/geomorphons.hpp"
#include "algorithms/terrain/landform.hpp"
#include "algorithms/terrain/tpi.hpp"
#include "algorithms/terrain/vrm.hpp"

namespace py = velmora::py;
namespace terrain = velmora::terrain;

VELMORA_FUNCTION(tpi_compute, "tpi_compute(dem, cell_size=1.0, radius=3)", "Compute TPI (Topographic Position Index).") {
    const py::Array dem = args.array_f64(0);
    const double cell_size = args.f64(1, 1.0);
    const std::uint64_t radius = args.count(2, 3);
    return py::raster_to_numpy(py::unwrap(terrain::tpi(py::numpy_to_raster(dem, cell_size), radius)));
}

VELMORA_FUNCTION(tri_compute, "tri_compute(dem, cell_size=1.0)", "Compute TRI (Terrain Ruggedness Index).") {
    const py::Array dem = args.array_f64(0);
    const double cell_size = args.f64(1, 1.0);
    return py::raster_to_numpy(py::unwrap(terrain::tri(py::numpy_to_raster(dem, cell_size), 1)));
}

VELMORA_FUNCTION(dev_compute, "dev_compute(dem, cell_size=1.0, radius=10)",
                 "Compute DEV (Deviation from Mean Elevation).") {
    const py::Array dem = args.array_f64(0);
    const double cell_size = args.f64(1, 1.0);
    const std::uint64_t radius = args.count(2, 10);
    return py::raster_to_numpy(py::unwrap(terrain::dev(py::numpy_to_raster(dem, cell_size), radius)));
}

VELMORA_FUNCTION(landform_classification_compute, "landform_classification_compute(dem, cell_size=1.0)",
                 "Compute landform classification (Weiss 2001, 11 classes).") {
    const py::Array dem = args.array_f64(0);
    const double cell_size = args.f64(1, 1.0);
    const terrain::LandformParams params{
        .small_radius = 3, .large_radius = 10, .tpi_threshold = 1.0, .slope_threshold = 6.0};
    return py::raster_to_numpy(
        py::unwrap(terrain::landform_classification(py::numpy_to_raster(dem, cell_size), params)));
}

VELMORA_FUNCTION(vrm_compute, "vrm_compute(dem, cell_size=1.0, radius=1)", "Compute VRM (Vector Ruggedness Measure).") {
    const py::Array dem = args.array_f64(0);
    const double cell_size = args.f64(1, 1.0);
    const std::uint64_t radius = args.count(2, 1);
    return py::raster_to_numpy(py::unwrap(terrain::vrm(py::numpy_to_raster(dem, cell_size), radius)));
}

VELMORA_FUNCTION(geomorphons_compute, "geomorphons_compute(dem, cell_size=1.0, flatness=1.0, radius=10)",
                 "Compute geomorphons landform classification. Returns u8 landform codes.") {
    const py::Array dem = args.array_f64(0);
    const double cell_size = args.f64(1, 1.0);
    const double flatness = args.f64(2, 1.0);
    const std::uint64_t radius = args.count(3, 10);
    return py::raster_u8_to_numpy(
        py::unwrap(terrain::geomorphons(py::numpy_to_raster(dem, cell_size), radius, flatness)));
}
