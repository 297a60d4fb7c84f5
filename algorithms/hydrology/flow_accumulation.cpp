// D8 flow accumulation: each cell passes its count on once everything upstream of it is counted.
#include "flow_accumulation.hpp"

#include "d8.hpp"

namespace velmora::hydrology {

core::Result<core::Raster<double>> flow_accumulation(const core::Raster<std::uint8_t>& fdir) {
    const std::size_t rows = fdir.rows(), cols = fdir.cols();
    auto acc = core::Raster<double>::with_same_meta(fdir, rows, cols);
    const std::uint8_t* code = fdir.data();
    double* a = acc.data();
    // The counts are whole numbers, exact in a double, so the order of the additions does not matter.
    visit_upstream_first(
        rows * cols, [&](std::size_t i) { return downstream_index(code[i], i / cols, i % cols, rows, cols); },
        [&](std::size_t cell, std::size_t t) {
            if (t != kNoLink) a[t] += a[cell] + 1.0;
        });
    return acc;
}

}  // namespace velmora::hydrology
