// Python entries of the unsupervised classifiers: k-means and ISODATA on one raster's values.
#include "arrays.hpp"
#include "algorithms/classification/isodata.hpp"
#include "algorithms/classification/kmeans.hpp"

namespace py = velmora::py;
namespace classification = velmora::classification;

VELMORA_FUNCTION(kmeans_compute, "kmeans_compute(data, k=5, max_iterations=100)",
                 "K-means unsupervised classification on a single raster.") {
    const py::Array data = args.array_f64(0);
    const classification::KmeansParams params{
        .k = args.count(1, 5), .max_iterations = args.count(2, 100), .tolerance = 0.001};
    return py::raster_to_numpy(py::unwrap(classification::kmeans_raster(py::numpy_to_raster(data, 1.0), params)));
}

VELMORA_FUNCTION(isodata_compute, "isodata_compute(data, initial_k=5, max_iterations=50)",
                 "ISODATA unsupervised classification on a single raster.") {
    const py::Array data = args.array_f64(0);
    classification::IsodataParams params;
    params.initial_k = args.count(1, 5);
    params.max_iterations = args.count(2, 50);
    return py::raster_to_numpy(py::unwrap(classification::isodata(py::numpy_to_raster(data, 1.0), params)));
}
