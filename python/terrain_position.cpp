// Python entries of the position and roughness measures: TPI, TRI, DEV, landform classes, VRM and geomorphons.
#include "arrays.hpp"
#include "algorithms/terrain/geomorphons.hpp"
#include "algorithms/terrain/landform.hpp"
#include "algorithms/terrain/tpi.hpp"
#include "algorithms/terrain/vrm.hpp"

namespace py = velmora::py;
namespace terrain = velmora::terrain;

namespace {

// The common body of the entries (dem, cell_size=1.0, radius=...) that return a float raster.
template <class Algorithm>
PyObject* dem_and_radius(py::Args& args, std::uint64_t default_radius, Algorithm algorithm) {
    // Algorithm can be any callable taking (raster, radius); tpi, dev and vrm share this body and
    // differ only in their default radii of 3, 10 and 1.
    const py::Grid dem = args.grid_f64();
    // The radius sits at position 2 in every signature that this helper serves.
    const std::uint64_t radius = args.count(2, default_radius);
    return py::raster_to_numpy(py::unwrap(algorithm(py::numpy_to_raster(dem), radius)));
}

}  // namespace

VELMORA_FUNCTION(tpi_compute, "tpi_compute(dem, cell_size=1.0, radius=3)", "Compute TPI (Topographic Position Index).") {
    return dem_and_radius(args, 3, terrain::tpi);
}

VELMORA_FUNCTION(tri_compute, "tri_compute(dem, cell_size=1.0)", "Compute TRI (Terrain Ruggedness Index).") {
    const py::Grid dem = args.grid_f64();
    // TRI exposes no radius from Python; the second argument is fixed at 1, as in
    // surface_area_ratio_compute.
    return py::raster_to_numpy(py::unwrap(terrain::tri(py::numpy_to_raster(dem), 1)));
}

VELMORA_FUNCTION(dev_compute, "dev_compute(dem, cell_size=1.0, radius=10)",
                 "Compute DEV (Deviation from Mean Elevation).") {
    return dem_and_radius(args, 10, terrain::dev);
}

VELMORA_FUNCTION(landform_classification_compute, "landform_classification_compute(dem, cell_size=1.0)",
                 "Compute landform classification (Weiss 2001, 11 classes).") {
    const py::Grid dem = args.grid_f64();
    // Both radii (3 and 10) and both thresholds (TPI 1.0, slope 6.0) are fixed, so Python supplies
    // only the DEM.
    const terrain::LandformParams params{
        .small_radius = 3, .large_radius = 10, .tpi_threshold = 1.0, .slope_threshold = 6.0};
    return py::raster_to_numpy(
        py::unwrap(terrain::landform_classification(py::numpy_to_raster(dem), params)));
}

VELMORA_FUNCTION(vrm_compute, "vrm_compute(dem, cell_size=1.0, radius=1)", "Compute VRM (Vector Ruggedness Measure).") {
    return dem_and_radius(args, 1, terrain::vrm);
}

VELMORA_FUNCTION(geomorphons_compute, "geomorphons_compute(dem, cell_size=1.0, flatness=1.0, radius=10)",
                 "Compute geomorphons landform classification. Returns u8 landform codes.") {
    const py::Grid dem = args.grid_f64();
    // Flatness is at position 2 and radius at position 3, but geomorphons takes radius before
    // flatness, so the order is swapped in the call.
    const double flatness = args.f64(2, 1.0);
    const std::uint64_t radius = args.count(3, 10);
    // The landform codes come back as an 8-bit array rather than as floats.
    return py::raster_u8_to_numpy(
        py::unwrap(terrain::geomorphons(py::numpy_to_raster(dem), radius, flatness)));
}
