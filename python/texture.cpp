// Python entries of the edge detectors and the GLCM texture.
#include "arrays.hpp"
#include "algorithms/texture/edge.hpp"

namespace py = velmora::py;
namespace texture = velmora::texture;

VELMORA_FUNCTION(sobel_edge_compute, "sobel_edge_compute(data)", "Sobel edge detection (gradient magnitude).") {
    const py::Array data = args.array_f64(0);
    return py::raster_to_numpy(py::unwrap(texture::sobel_edge(py::numpy_to_raster(data, 1.0))));
}

VELMORA_FUNCTION(laplacian_compute, "laplacian_compute(data)", "Laplacian edge detection (second derivative).") {
    const py::Array data = args.array_f64(0);
    return py::raster_to_numpy(py::unwrap(texture::laplacian(py::numpy_to_raster(data, 1.0))));
}
