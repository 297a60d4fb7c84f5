// The processing frame of the multiple-flow accumulations: valid cells from the highest down (a stable order, so
// equal elevations keep row order), start values of 1, and the final step that leaves the cell itself out.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/cancel.hpp"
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
    std::vector<Key> keys;
    keys.reserve(n);
    core::CancelPoll poll;
    for (std::size_t i = 0; i < n; ++i) {
        poll();
        if (core::is_valid(z[i], dem.nodata)) keys.push_back(Key{z[i], i});
    }
    // The index breaks ties, which is the stable descending order without the stable sort's buffer. The order
    // is total, so any sort gives the same result: sorted runs merged pairwise, with a cancellation check
    // between pieces of work instead of a test per comparison. (The merge buffer is never larger than the
    // order vector that replaces the keys afterwards, so the peak memory stays as it was.)
    const auto higher_first = [](const Key& a, const Key& b) { return a.z > b.z || (a.z == b.z && a.i < b.i); };
    constexpr std::size_t kRun = std::size_t{1} << 18;
    const std::size_t m = keys.size();
    const auto first = keys.begin();
    for (std::size_t b = 0; b < m; b += kRun) {
        core::check_cancel();
        std::sort(first + b, first + std::min(m, b + kRun), higher_first);
    }
    for (std::size_t width = kRun; width < m; width *= 2)
        for (std::size_t b = 0; b + width < m; b += 2 * width) {
            core::check_cancel();
            std::inplace_merge(first + b, first + b + width, first + std::min(m, b + 2 * width), higher_first);
        }
    std::vector<std::size_t> order(keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k) order[k] = keys[k].i;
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
    for (std::size_t i = 0; i < n; ++i) acc[i] = core::is_valid(z[i], dem.nodata) ? 1.0 : 0.0;
    core::CancelPoll poll;
    for (const std::size_t i : order) {
        poll();
        spread(i, i / cols, i % cols, acc[i], acc.data());
    }
    for (const std::size_t i : order) {
        const double a = acc[i] - 1.0;
        acc[i] = a < 0.0 ? 0.0 : a;
    }
    return core::Raster<double>::build_output(dem, dem.rows(), cols, std::numeric_limits<double>::quiet_NaN(),
                                              std::move(acc));
}

}  // namespace velmora::hydrology
