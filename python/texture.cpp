// Python entries of the edge detectors and the GLCM texture.
#include "arrays.hpp"
#include "algorithms/texture/edge.hpp"
#include "algorithms/texture/glcm.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace py = velmora::py;
namespace texture = velmora::texture;

VELMORA_FUNCTION(sobel_edge_compute, "sobel_edge_compute(data)", "Sobel edge detection (gradient magnitude).") {
    const py::Array data = args.array_f64(0);
    // The edge detectors accept any 2D array read with array_f64 and convert it with a fixed 1.0,
    // as log_transform_compute does.
    return py::raster_to_numpy(py::unwrap(texture::sobel_edge(py::numpy_to_raster(data, 1.0))));
}

VELMORA_FUNCTION(laplacian_compute, "laplacian_compute(data)", "Laplacian edge detection (second derivative).") {
    const py::Array data = args.array_f64(0);
    return py::raster_to_numpy(py::unwrap(texture::laplacian(py::numpy_to_raster(data, 1.0))));
}

namespace {
// The accepted texts, matched exactly; two features have a second name.
bool texture_of(const std::string& name, texture::GlcmTexture& out) {
    using T = texture::GlcmTexture;
    // static constexpr builds the table once. The lookup walks all eight entries and stops at the
    // first exact match; "asm" and "idm" are accepted even though the docstring leaves them out.
    static constexpr std::pair<std::string_view, T> kNames[] = {
        {"energy", T::Energy},         {"asm", T::Energy},      {"contrast", T::Contrast},
        {"homogeneity", T::Homogeneity}, {"idm", T::Homogeneity}, {"correlation", T::Correlation},
        {"entropy", T::Entropy},       {"dissimilarity", T::Dissimilarity},
    };
    for (const auto& [text, code] : kNames)
        if (name == text) {
            // out is written only on a match, so on a false return it keeps whatever value the
            // caller put there.
            out = code;
            return true;
        }
    return false;
}
}  // namespace

VELMORA_FUNCTION(haralick_glcm_compute, "haralick_glcm_compute(data, radius=3, distance=1, texture=\"contrast\")",
                 "Compute GLCM (Haralick) texture feature.\ntexture: \"contrast\", \"energy\", \"homogeneity\", "
                 "\"correlation\", \"entropy\", \"dissimilarity\"") {
    const py::Array data = args.array_f64(0);
    // With no cell_size, positions count from the data array: radius is 1 (default 3), distance is
    // 2 (default 1) and the texture name is 3.
    const std::uint64_t radius = args.count(1, 3);
    const std::uint64_t distance = args.count(2, 1);
    const std::string name = args.str(3, "contrast");
    const auto raster = py::numpy_to_raster(data, 1.0);
    // The array is converted before the name is checked, so a refused array is reported ahead of
    // an unknown texture name.
    texture::GlcmTexture feature{};
    if (!texture_of(name, feature)) py::raise(PyExc_ValueError, "Unknown texture type: " + name);
    // The grey level count is fixed at 32; only radius, distance and feature come from Python.
    const texture::GlcmParams params{.radius = radius, .n_levels = 32, .distance = distance, .texture = feature};
    return py::raster_to_numpy(py::unwrap(texture::haralick_glcm(raster, params)));
}
