// Python entries of the curvature family: curvature, advanced curvatures, shape index, curvedness,
// accumulation zones and the convergence index.
#include "arrays.hpp"  // Python.h first

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "algorithms/terrain/accumulation_zones.hpp"
#include "algorithms/terrain/advanced_curvature.hpp"
#include "algorithms/terrain/convergence_index.hpp"
#include "algorithms/terrain/curvature.hpp"
#include "algorithms/terrain/shape_index.hpp"

namespace py = velmora::py;
namespace terrain = velmora::terrain;

VELMORA_FUNCTION(curvature_compute, "curvature_compute(dem, cell_size=1.0, ctype=\"general\")",
                 "Compute curvature. `ctype`: \"general\", \"profile\", or \"plan\".") {
    const py::Grid dem = args.grid_f64();
    // The text is compared exactly, so "Profile" or " plan" also end up as general curvature.
    const std::string ctype = args.str(2, "general");
    const auto raster = py::numpy_to_raster(dem);
    // Every text that names neither profile nor plan means general curvature, without an error.
    auto type = terrain::CurvatureType::General;
    // Plan curvature answers to two names, "plan" and "tangential"; profile answers only to
    // "profile".
    if (ctype == "profile")
        type = terrain::CurvatureType::Profile;
    else if (ctype == "plan" || ctype == "tangential")
        type = terrain::CurvatureType::Plan;
    // The derivative method EvansYoung, a cell size factor of 1.0 and simple set to false are
    // fixed, so Python chooses only the curvature type.
    const terrain::CurvatureParams params{.cell_size_factor = 1.0,
                                          .curvature_type = type,
                                          .method = terrain::DerivativeMethod::EvansYoung,
                                          .simple = false};
    return py::raster_to_numpy(py::unwrap(terrain::curvature(raster, params)));
}

namespace {

using enum terrain::AdvancedCurvatureType;
// Twelve types appear under a long and a short name, and rotor and laplacian under one name each,
// which gives the 26 entries. The docstring lists only the long names, and the array size must be
// raised along with any added entry.
constexpr std::array<std::pair<std::string_view, terrain::AdvancedCurvatureType>, 26> kAdvancedTypes{{
    {"mean_h", MeanH},
    {"mean", MeanH},
    {"gaussian_k", GaussianK},
    {"gaussian", GaussianK},
    {"unsphericity_m", UnsphericityM},
    {"unsphericity", UnsphericityM},
    {"difference_e", DifferenceE},
    {"difference", DifferenceE},
    {"minimal_kmin", MinimalKmin},
    {"kmin", MinimalKmin},
    {"maximal_kmax", MaximalKmax},
    {"kmax", MaximalKmax},
    {"horizontal_kh", HorizontalKh},
    {"kh", HorizontalKh},
    {"vertical_kv", VerticalKv},
    {"kv", VerticalKv},
    {"horizontal_excess_khe", HorizontalExcessKhe},
    {"khe", HorizontalExcessKhe},
    {"vertical_excess_kve", VerticalExcessKve},
    {"kve", VerticalExcessKve},
    {"accumulation_ka", AccumulationKa},
    {"ka", AccumulationKa},
    {"ring_kr", RingKr},
    {"kr", RingKr},
    {"rotor", Rotor},
    {"laplacian", Laplacian},
}};

}  // namespace

VELMORA_FUNCTION(advanced_curvature, "advanced_curvature(dem, cell_size=1.0, ctype=\"mean_h\")",
                 "Compute advanced curvature (Florinsky system).\nctype options: \"mean_h\", \"gaussian_k\", "
                 "\"unsphericity_m\", \"difference_e\",\n\"minimal_kmin\", \"maximal_kmax\", \"horizontal_kh\", "
                 "\"vertical_kv\",\n\"horizontal_excess_khe\", \"vertical_excess_kve\", \"accumulation_ka\",\n"
                 "\"ring_kr\", \"rotor\", \"laplacian\"") {
    const py::Grid dem = args.grid_f64();
    const std::string ctype = args.str(2, "mean_h");
    // The array is converted before the text is matched, so a refused array is reported first.
    const auto raster = py::numpy_to_raster(dem);
    // This is a linear search over the 26 entries with exact, case-sensitive comparison. No text
    // repeats, so the order of the table does not change which type is found.
    const auto match = std::find_if(kAdvancedTypes.begin(), kAdvancedTypes.end(),
                                    [&](const auto& entry) { return entry.first == ctype; });
    // Unlike curvature_compute, an unknown name here is a ValueError that echoes the text it was
    // given, rather than a silent fallback.
    if (match == kAdvancedTypes.end()) py::raise(PyExc_ValueError, "Unknown curvature type: " + ctype);
    return py::raster_to_numpy(py::unwrap(terrain::advanced_curvatures(raster, match->second)));
}

VELMORA_FUNCTION(shape_index_compute, "shape_index_compute(dem, cell_size=1.0)", "Compute shape index.") {
    const py::Grid dem = args.grid_f64();
    // Shape index takes only the converted DEM; no other argument of the call reaches the
    // algorithm.
    return py::raster_to_numpy(py::unwrap(terrain::shape_index(py::numpy_to_raster(dem))));
}

VELMORA_FUNCTION(curvedness_compute, "curvedness_compute(dem, cell_size=1.0)", "Compute curvedness.") {
    const py::Grid dem = args.grid_f64();
    // Curvedness likewise receives only the converted DEM.
    return py::raster_to_numpy(py::unwrap(terrain::curvedness(py::numpy_to_raster(dem))));
}

VELMORA_FUNCTION(accumulation_zones_compute, "accumulation_zones_compute(dem, cell_size=1.0)",
                 "Classify terrain into accumulation/dispersion zones.") {
    const py::Grid dem = args.grid_f64();
    // Accumulation zones receive only the converted DEM and have no tunable parameter from Python.
    return py::raster_to_numpy(py::unwrap(terrain::accumulation_zones(py::numpy_to_raster(dem))));
}

VELMORA_FUNCTION(convergence_index_compute, "convergence_index_compute(dem, cell_size=1.0, radius=1)",
                 "Compute convergence index.") {
    const py::Grid dem = args.grid_f64();
    // The radius is read as a count from position 2 with a default of 1 and passed straight to
    // convergence_index.
    const std::uint64_t radius = args.count(2, 1);
    return py::raster_to_numpy(
        py::unwrap(terrain::convergence_index(py::numpy_to_raster(dem), radius)));
}
