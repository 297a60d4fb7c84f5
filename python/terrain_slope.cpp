// Python entries of the local terrain measures.
#include "arrays.hpp"
#include "algorithms/terrain/slope.hpp"

namespace py = velmora::py;
namespace terrain = velmora::terrain;

VELMORA_FUNCTION(slope, "slope(dem, cell_size=1.0, units=\"degrees\")",
                 "Compute slope from a DEM.\n\nArgs:\n    dem: 2D numpy array (f64) of elevation values\n    cell_size: "
                 "Cell size in map units (meters)\n    units: \"degrees\" (default) or \"percent\"\n\nReturns:\n    2D "
                 "numpy array of slope values") {
    const py::Grid dem = args.grid_f64();
    const std::string units = args.str(2, "degrees");
    const auto raster = py::numpy_to_raster(dem);
    // Only "percent" and "pct" change the unit; every other text, "radians" included, means degrees.
    const auto u = (units == "percent" || units == "pct") ? terrain::SlopeUnits::Percent : terrain::SlopeUnits::Degrees;
    return py::raster_to_numpy(py::unwrap(terrain::slope(raster, u, 1.0)));
}
