// D8 flow accumulation by in-degree counting: a cell is passed on once everything upstream of it is counted.
#include "flow_accumulation.hpp"

#include <vector>

#include "flow_direction.hpp"

namespace velmora::hydrology {

core::Result<core::Raster<double>> flow_accumulation(const core::Raster<std::uint8_t>& fdir) {
    const std::size_t rows = fdir.rows(), cols = fdir.cols(), n = rows * cols;
    auto acc = core::Raster<double>::with_same_meta(fdir, rows, cols);
    std::vector<std::int32_t> indegree(n, 0);
    const std::uint8_t* code = fdir.data();
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c) {
            const std::size_t t = downstream_index(code[r * cols + c], r, c, rows, cols);
            if (t != kNoLink) ++indegree[t];
        }
    // A cell whose upstream is complete passes its count down, and the cell it completes goes next. The
    // counts are whole numbers, exact in a double, so the order of the additions does not matter.
    constexpr std::int32_t kDone = -1;
    double* a = acc.data();
    for (std::size_t start = 0; start < n; ++start) {
        if (indegree[start] != 0) continue;
        for (std::size_t cell = start;;) {
            indegree[cell] = kDone;
            const std::size_t t = downstream_index(code[cell], cell / cols, cell % cols, rows, cols);
            if (t == kNoLink) break;
            a[t] += a[cell] + 1.0;
            if (--indegree[t] != 0) break;
            cell = t;
        }
    }
    return acc;
}

}  // namespace velmora::hydrology
