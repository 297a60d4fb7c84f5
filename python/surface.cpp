// Python entries of daily solar radiation, DEM-error uncertainty and contour lines.
#include "arrays.hpp"
#include "algorithms/surface/contour.hpp"
#include "algorithms/surface/solar_radiation.hpp"
#include "algorithms/surface/uncertainty.hpp"
#include "algorithms/terrain/aspect.hpp"
#include "algorithms/terrain/slope.hpp"

namespace py = velmora::py;
namespace surface = velmora::surface;
namespace terrain = velmora::terrain;

// Slope and aspect are taken in degrees and converted, so the day's totals see exactly the angles that the
// slope and aspect functions report.
VELMORA_FUNCTION(solar_radiation_compute, "solar_radiation_compute(dem, cell_size=1.0, latitude=45.0, day=172)",
                 "Compute solar radiation (daily total Wh/m²) from a DEM.") {
    // The later reads take signature positions, so index 2 is latitude (default 45.0) and index 3
    // is day (default 172).
    const py::Grid dem = args.grid_f64();
    const double latitude = args.f64(2, 45.0);
    const std::uint32_t day = args.u32(3, 172);
    const auto raster = py::numpy_to_raster(dem);
    // Slope and aspect are both computed from the same converted DEM raster, and both are asked
    // for in degrees; the third argument of slope is fixed at 1.0.
    auto slope = py::unwrap(terrain::slope(raster, terrain::SlopeUnits::Degrees, 1.0));
    auto aspect = py::unwrap(terrain::aspect(raster, terrain::AspectOutput::Degrees));
    // The conversion edits the rasters in place, so from here on slope and aspect hold radians,
    // and any later use of them as degrees would be wrong.
    surface::degrees_to_radians(slope);
    surface::degrees_to_radians(aspect);
    // Only latitude and day come from Python. The rest is fixed: transmittance 0.7, diffuse
    // proportion 0.3, solar constant 1367.0, time step 0.5, albedo 0.2, the isotropic diffuse
    // model and no Linke turbidity.
    const surface::SolarParams params{.linke_turbidity = std::nullopt,
                                      .latitude = latitude,
                                      .transmittance = 0.7,
                                      .diffuse_proportion = 0.3,
                                      .solar_constant = 1367.0,
                                      .time_step = 0.5,
                                      .albedo = 0.2,
                                      .day = day,
                                      .diffuse_model = surface::DiffuseModel::Isotropic};
    return py::raster_to_numpy(py::unwrap(surface::solar_radiation_total(slope, aspect, params)));
}

VELMORA_FUNCTION(uncertainty_slope, "uncertainty_slope(dem, cell_size=1.0, dem_rmse=1.0)",
                 "Compute uncertainty maps (slope RMSE) from DEM error.") {
    const py::Grid dem = args.grid_f64();
    // dem_rmse is read from position 2 with a default of 1.0 and handed to slope_uncertainty
    // unchanged.
    const double dem_rmse = args.f64(2, 1.0);
    const auto raster = py::numpy_to_raster(dem);
    return py::raster_to_numpy(py::unwrap(surface::slope_uncertainty(raster, dem_rmse)));
}

VELMORA_FUNCTION(contour_lines_compute, "contour_lines_compute(dem, cell_size=1.0, interval=10.0)",
                 "Generate contour lines as a raster.") {
    const py::Grid dem = args.grid_f64();
    // The interval comes from position 2 with a default of 10.0.
    const double interval = args.f64(2, 10.0);
    const auto raster = py::numpy_to_raster(dem);
    // The third argument of contour_lines is fixed at 0.0 and cannot be set from Python.
    return py::raster_to_numpy(py::unwrap(surface::contour_lines(raster, interval, 0.0)));
}
