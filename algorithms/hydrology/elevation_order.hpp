// The processing frame of the multiple-flow accumulations: valid cells from the highest down (a stable order, so
// equal elevations keep row order), start values of 1, and the final step that leaves the cell itself out.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/cancel.hpp"
#include "core/parallel.hpp"
#include "core/raster.hpp"

namespace velmora::hydrology {

// Indices (row * cols + column) of the valid cells, highest elevation first; ties in row order.
inline std::vector<std::size_t> elevation_order(const core::Raster<double>& dem) {
    struct Key {
        double z;
        std::size_t i;
    };
    const std::size_t n = dem.size();
    const double* z = dem.data();
    // The valid cells are counted per block, then each block writes its keys from its own offset: the keys
    // are in index order, as a sequential pass would leave them.
    constexpr std::size_t kBlock = std::size_t{1} << 16;
    const std::size_t blocks = (n + kBlock - 1) / kBlock;
    std::vector<std::size_t> offset(blocks + 1, 0);
    core::parallel_for(blocks, [&](std::size_t k) {
        std::size_t count = 0;
        for (std::size_t i = k * kBlock, e = std::min(n, i + kBlock); i < e; ++i)
            count += core::is_valid(z[i], dem.nodata) ? 1 : 0;
        offset[k + 1] = count;
    });
    for (std::size_t k = 0; k < blocks; ++k) offset[k + 1] += offset[k];
    const std::size_t m = offset[blocks];
    core::Buffer<Key> keys(m);
    core::parallel_for(blocks, [&](std::size_t k) {
        std::size_t o = offset[k];
        for (std::size_t i = k * kBlock, e = std::min(n, i + kBlock); i < e; ++i)
            if (core::is_valid(z[i], dem.nodata)) keys[o++] = Key{z[i], i};
    });
    // The index breaks ties, which is the stable descending order without the stable sort's buffer. The order
    // is total, so any sort gives the same result: runs sorted side by side on the pool, then merged pairwise
    // on the calling thread, with a cancellation check before every run and every merge instead of a test per
    // comparison. (One merge at a time holds a buffer, never larger than the order vector that replaces the
    // keys afterwards, so the peak memory stays as it was; merges side by side would each keep one.)
    const auto higher_first = [](const Key& a, const Key& b) { return a.z > b.z || (a.z == b.z && a.i < b.i); };
    constexpr std::size_t kRun = std::size_t{1} << 18;
    const auto first = keys.begin();
    const auto at = [&](std::size_t k) { return first + static_cast<std::ptrdiff_t>(std::min(m, k)); };
    core::parallel_for((m + kRun - 1) / kRun, [&](std::size_t k) {
        core::check_cancel();
        std::sort(at(k * kRun), at((k + 1) * kRun), higher_first);
    });
    for (std::size_t width = kRun; width < m; width *= 2)
        for (std::size_t b = 0; b + width < m; b += 2 * width) {
            core::check_cancel();
            std::inplace_merge(at(b), at(b + width), at(b + 2 * width), higher_first);
        }
    std::vector<std::size_t> order(m);
    core::parallel_chunks(m, kBlock, [&](std::size_t b, std::size_t e) {
        for (std::size_t k = b; k < e; ++k) order[k] = keys[k].i;
    });
    return order;
}

// Runs spread(cell, row, col, accumulation of the cell, accumulation grid) for every valid cell in elevation order;
// a cell's accumulation is final when its turn comes, since only strictly higher cells send it flow. Returns the
// upstream count: accumulation less the cell itself, not below 0; invalid cells hold 0.
template <class Spread>
core::Result<core::Raster<double>> accumulate_downslope(const core::Raster<double>& dem, Spread&& spread) {
    const std::size_t n = dem.size(), cols = dem.cols();
    const std::vector<std::size_t> order = elevation_order(dem);
    core::Buffer<double> acc(n);
    const double* z = dem.data();
    core::parallel_chunks(n, std::size_t{1} << 16, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) acc[i] = core::is_valid(z[i], dem.nodata) ? 1.0 : 0.0;
    });
    core::CancelPoll poll;
    for (const std::size_t i : order) {
        poll();
        spread(i, i / cols, i % cols, acc[i], acc.data());
    }
    // Each valid cell once, so the cells are independent.
    core::parallel_chunks(order.size(), std::size_t{1} << 16, [&](std::size_t b, std::size_t e) {
        for (std::size_t k = b; k < e; ++k) {
            const double a = acc[order[k]] - 1.0;
            acc[order[k]] = a < 0.0 ? 0.0 : a;
        }
    });
    return core::Raster<double>::build_output(dem, dem.rows(), cols, std::numeric_limits<double>::quiet_NaN(),
                                              std::move(acc));
}

}  // namespace velmora::hydrology
