// Python entries of the landscape family: patch labels, moving-window diversity and patch density, and the
// whole-raster metrics.
#include "arrays.hpp"
#include "algorithms/landscape/class_metrics.hpp"
#include "algorithms/landscape/connected_components.hpp"
#include "algorithms/landscape/diversity.hpp"

namespace py = velmora::py;
namespace landscape = velmora::landscape;

VELMORA_FUNCTION(label_patches_compute, "label_patches_compute(classification, connectivity8=True)",
                 "Label connected patches in a classification raster.\nReturns (patch_labels as f64 array, "
                 "number_of_patches).") {
    const py::Array classification = args.array_f64(0);
    const bool connectivity8 = args.boolean(1, true);
    auto result = py::unwrap(landscape::label_patches_f64(py::numpy_to_raster(classification, 1.0), connectivity8));
    py::Ref labels(py::raster_to_numpy(std::move(result.labels)));
    py::Ref count(py::check(PyLong_FromUnsignedLongLong(result.count)));
    return py::check(PyTuple_Pack(2, labels.get(), count.get()));
}

// The three moving-window measures share their parameters; every window is the full square.
template <class Measure>
static PyObject* window_measure(py::Args& args, Measure measure) {
    const py::Array classification = args.array_f64(0);
    const std::uint64_t radius = args.count(1, 3);
    return py::raster_to_numpy(py::unwrap(measure(py::numpy_to_raster(classification, 1.0), radius)));
}

VELMORA_FUNCTION(shannon_diversity_compute, "shannon_diversity_compute(classification, radius=3)",
                 "Compute Shannon Diversity Index in a moving window.") {
    return window_measure(args, landscape::shannon_diversity);
}

VELMORA_FUNCTION(simpson_diversity_compute, "simpson_diversity_compute(classification, radius=3)",
                 "Compute Simpson Diversity Index in a moving window.") {
    return window_measure(args, landscape::simpson_diversity);
}

VELMORA_FUNCTION(patch_density_compute, "patch_density_compute(classification, radius=3)",
                 "Compute patch density in a moving window.") {
    return window_measure(args, landscape::patch_density);
}

VELMORA_FUNCTION(landscape_metrics_compute, "landscape_metrics_compute(classification)",
                 "Compute landscape-level metrics (SHDI, SIDI, etc.).\nReturns a tuple (shdi, sidi, num_patches, "
                 "num_classes, total_area_m2, total_cells).") {
    const py::Array classification = args.array_f64(0);
    const auto m = py::unwrap(landscape::landscape_metrics(py::numpy_to_raster(classification, 1.0)));
    return py::check(Py_BuildValue("(ddKKdK)", m.shdi, m.sidi, static_cast<unsigned long long>(m.num_patches),
                                   static_cast<unsigned long long>(m.num_classes), m.total_area,
                                   static_cast<unsigned long long>(m.total_cells)));
}
