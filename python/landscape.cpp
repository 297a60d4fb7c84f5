// Python entries of the landscape family: patch labels, moving-window diversity and patch density, and the
// whole-raster metrics.
#include "arrays.hpp"
#include "algorithms/landscape/connected_components.hpp"

namespace py = velmora::py;
namespace landscape = velmora::landscape;

VELMORA_FUNCTION(label_patches_compute, "label_patches_compute(classification, connectivity8=True)",
                 "Label connected patches in a classification raster.\nReturns (patch_labels as f64 array, "
                 "number_of_patches).") {
    const py::Array classification = args.array_f64(0);
    const bool connectivity8 = args.boolean(1, true);
    const auto result = py::unwrap(landscape::label_patches(py::numpy_to_raster(classification, 1.0), connectivity8));
    py::Ref labels(py::raster_i32_to_numpy_f64(result.labels));
    py::Ref count(py::check(PyLong_FromUnsignedLongLong(result.count)));
    return py::check(PyTuple_Pack(2, labels.get(), count.get()));
}
