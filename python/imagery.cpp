// Python entries of the image family: the spectral indices (one table), morphology and focal statistics.
#include <array>
#include <string>
#include <utility>

#include "algorithms/imagery/focal.hpp"
#include "algorithms/imagery/indices.hpp"
#include "algorithms/imagery/morphology.hpp"
#include "arrays.hpp"

namespace py = velmora::py;
namespace core = velmora::core;
namespace imagery = velmora::imagery;

namespace {

// ---- spectral indices ----

enum class Formula { NormalizedDifference, Bsi, Evi, Evi2, Reci, Savi, Msavi };

// One Python index function: its texts, the formula it calls, which parameter gives each operand of the
// formula (in operand order), and the float parameters that follow the bands with their defaults.
struct IndexRow {
    const char* name;
    const char* signature;
    const char* doc;
    Formula formula;
    std::size_t bands;
    std::array<std::size_t, 4> operands;
    std::size_t floats = 0;
    std::array<double, 4> defaults = {};
};

constexpr std::array<IndexRow, 17> kIndices = {{
    {"ndvi_compute", "ndvi_compute(nir, red)", "Compute NDVI from NIR and Red bands.", Formula::NormalizedDifference,
     2, {0, 1}},
    {"ndwi_compute", "ndwi_compute(green, nir)", "Compute NDWI from Green and NIR bands.",
     Formula::NormalizedDifference, 2, {0, 1}},
    {"savi_compute", "savi_compute(nir, red, l_factor=0.5)", "Compute SAVI from NIR and Red bands.", Formula::Savi, 2,
     {0, 1}, 1, {0.5}},
    {"normalized_diff", "normalized_diff(a, b)", "Compute normalized difference: (A - B) / (A + B).",
     Formula::NormalizedDifference, 2, {0, 1}},
    {"mndwi_compute", "mndwi_compute(green, swir)", "Compute MNDWI (Modified NDWI) from Green and SWIR bands.",
     Formula::NormalizedDifference, 2, {0, 1}},
    {"nbr_compute", "nbr_compute(nir, swir)", "Compute NBR (Normalized Burn Ratio) from NIR and SWIR bands.",
     Formula::NormalizedDifference, 2, {0, 1}},
    {"evi_compute", "evi_compute(nir, red, blue, g=2.5, c1=6.0, c2=7.5, l=1.0)",
     "Compute EVI (Enhanced Vegetation Index) from NIR, Red, and Blue bands.", Formula::Evi, 3, {0, 1, 2}, 4,
     {2.5, 6.0, 7.5, 1.0}},
    // The formula takes (swir, red, nir, blue): the second and third arrays change places.
    {"bsi_compute", "bsi_compute(swir, nir, red, blue)",
     "Compute BSI (Bare Soil Index) from SWIR, NIR, Red, and Blue bands.", Formula::Bsi, 4, {0, 2, 1, 3}},
    {"ndre_compute", "ndre_compute(nir, red_edge)",
     "Compute NDRE (Normalized Difference Red Edge) from NIR and RedEdge bands.", Formula::NormalizedDifference, 2,
     {0, 1}},
    {"gndvi_compute", "gndvi_compute(nir, green)", "Compute GNDVI (Green NDVI) from NIR and Green bands.",
     Formula::NormalizedDifference, 2, {0, 1}},
    {"ngrdi_compute", "ngrdi_compute(green, red)",
     "Compute NGRDI (Normalized Green-Red Difference) from Green and Red bands.", Formula::NormalizedDifference, 2,
     {0, 1}},
    {"reci_compute", "reci_compute(nir, red_edge)",
     "Compute RECI (Red Edge Chlorophyll Index) from NIR and RedEdge bands.", Formula::Reci, 2, {0, 1}},
    {"ndsi_compute", "ndsi_compute(green, swir)",
     "Compute NDSI (Normalized Difference Snow Index) from Green and SWIR bands.", Formula::NormalizedDifference, 2,
     {0, 1}},
    {"ndbi_compute", "ndbi_compute(swir, nir)",
     "Compute NDBI (Normalized Difference Built-up Index) from SWIR and NIR bands.", Formula::NormalizedDifference, 2,
     {0, 1}},
    {"ndmi_compute", "ndmi_compute(nir, swir)",
     "Compute NDMI (Normalized Difference Moisture Index) from NIR and SWIR bands.", Formula::NormalizedDifference, 2,
     {0, 1}},
    {"msavi_compute", "msavi_compute(nir, red)",
     "Compute MSAVI (Modified Soil-Adjusted Vegetation Index) from NIR and Red bands.", Formula::Msavi, 2, {0, 1}},
    {"evi2_compute", "evi2_compute(nir, red)",
     "Compute EVI2 (Two-band Enhanced Vegetation Index) from NIR and Red bands.", Formula::Evi2, 2, {0, 1}},
}};

// Arrays are borrowed in parameter order, then the floats converted, then the arrays become rasters: the
// order in which a caller learns of a refused argument.
PyObject* compute_index(const IndexRow& row, py::Args& args) {
    std::array<py::Array, 4> arrays;
    for (std::size_t i = 0; i < row.bands; ++i) arrays[i] = args.array_f64(i);
    std::array<double, 4> p = row.defaults;
    for (std::size_t k = 0; k < row.floats; ++k) p[k] = args.f64(row.bands + k, row.defaults[k]);
    std::array<py::InputRaster<double>, 4> rasters;
    for (std::size_t i = 0; i < row.bands; ++i) rasters[i] = py::numpy_to_raster(arrays[i], 1.0);
    const auto& [a, b, c, d] = row.operands;
    auto result = [&]() {
        switch (row.formula) {
            case Formula::Bsi: return imagery::bsi(rasters[a], rasters[b], rasters[c], rasters[d]);
            case Formula::Evi:
                return imagery::evi(rasters[a], rasters[b], rasters[c], {.g = p[0], .c1 = p[1], .c2 = p[2], .l = p[3]});
            case Formula::Evi2: return imagery::evi2(rasters[a], rasters[b]);
            case Formula::Reci: return imagery::reci(rasters[a], rasters[b]);
            case Formula::Savi: return imagery::savi(rasters[a], rasters[b], p[0]);
            case Formula::Msavi: return imagery::msavi(rasters[a], rasters[b]);
            case Formula::NormalizedDifference: break;
        }
        return imagery::normalized_difference(rasters[a], rasters[b]);
    }();
    return py::raster_to_numpy(py::unwrap(std::move(result)));
}

template <std::size_t I>
PyObject* index_entry(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    static const py::Signature sig(kIndices[I].name, kIndices[I].signature);
    return py::guarded_call(sig, [](py::Args& args) { return compute_index(kIndices[I], args); }, a, n, kw);
}

// The registrations of the table's rows, with their documentation as VELMORA_FUNCTION writes it.
template <std::size_t... I>
bool register_indices(std::index_sequence<I...>) {
    static const std::array<std::string, sizeof...(I)> docs = {
        (std::string(kIndices[I].signature) + "\n--\n\n" + kIndices[I].doc)...};
    static const std::array<py::Registration, sizeof...(I)> registrations = {py::Registration(
        kIndices[I].name, docs[I].c_str(),
        reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&index_entry<I>)))...};
    return registrations.size() == sizeof...(I);
}

[[maybe_unused]] const bool g_indices_registered = register_indices(std::make_index_sequence<kIndices.size()>{});

}  // namespace

// ---- focal statistics ----

namespace {

PyObject* focal(py::Args& args, imagery::FocalStatistic::Kind kind) {
    const py::Array data = args.array_f64(0);
    const std::uint64_t radius = args.count(1, 1);
    const bool circular = args.boolean(2, false);
    const imagery::FocalParams params{.statistic = {.kind = kind}, .radius = radius, .circular = circular};
    return py::raster_to_numpy(py::unwrap(imagery::focal_statistics(py::numpy_to_raster(data, 1.0), params)));
}

using Focal = imagery::FocalStatistic::Kind;

}  // namespace

VELMORA_FUNCTION(focal_mean, "focal_mean(data, radius=1, circular=False)", "Focal mean statistic.") {
    return focal(args, Focal::Mean);
}
VELMORA_FUNCTION(focal_std, "focal_std(data, radius=1, circular=False)", "Focal standard deviation.") {
    return focal(args, Focal::StdDev);
}
VELMORA_FUNCTION(focal_range, "focal_range(data, radius=1, circular=False)", "Focal range (max - min).") {
    return focal(args, Focal::Range);
}
VELMORA_FUNCTION(focal_min, "focal_min(data, radius=1, circular=False)", "Focal minimum statistic.") {
    return focal(args, Focal::Min);
}
VELMORA_FUNCTION(focal_max, "focal_max(data, radius=1, circular=False)", "Focal maximum statistic.") {
    return focal(args, Focal::Max);
}
VELMORA_FUNCTION(focal_sum, "focal_sum(data, radius=1, circular=False)", "Focal sum statistic.") {
    return focal(args, Focal::Sum);
}
VELMORA_FUNCTION(focal_median, "focal_median(data, radius=1, circular=False)", "Focal median statistic.") {
    return focal(args, Focal::Median);
}

// ---- morphology: square elements of the given radius ----

namespace {

template <class Operation>
PyObject* morph(py::Args& args, Operation operation) {
    const py::Array data = args.array_f64(0);
    const std::uint64_t radius = args.count(1, 1);
    return py::raster_to_numpy(
        py::unwrap(operation(py::numpy_to_raster(data, 1.0), imagery::StructuringElement::square(radius))));
}

}  // namespace

VELMORA_FUNCTION(morph_erode, "morph_erode(data, radius=1)", "Morphological erosion with square kernel.") {
    return morph(args, imagery::erode);
}
VELMORA_FUNCTION(morph_dilate, "morph_dilate(data, radius=1)", "Morphological dilation with square kernel.") {
    return morph(args, imagery::dilate);
}
VELMORA_FUNCTION(morph_opening, "morph_opening(data, radius=1)",
                 "Morphological opening (erosion followed by dilation).") {
    return morph(args, imagery::opening);
}
VELMORA_FUNCTION(morph_closing, "morph_closing(data, radius=1)",
                 "Morphological closing (dilation followed by erosion).") {
    return morph(args, imagery::closing);
}
VELMORA_FUNCTION(morph_gradient, "morph_gradient(data, radius=1)", "Morphological gradient (dilation minus erosion).") {
    return morph(args, imagery::gradient);
}
VELMORA_FUNCTION(morph_top_hat, "morph_top_hat(data, radius=1)",
                 "Top-hat transform (original minus opening). Extracts bright features.") {
    return morph(args, imagery::top_hat);
}
VELMORA_FUNCTION(morph_black_hat, "morph_black_hat(data, radius=1)",
                 "Black-hat transform (closing minus original). Extracts dark features.") {
    return morph(args, imagery::black_hat);
}
