// The processing frame of the multiple-flow accumulations: valid cells from the highest down (a stable order, so
// equal elevations keep row order), start values of 1, and the final step that leaves the cell itself out.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "core/raster.hpp"

namespace velmora::hydrology {

// An unsigned key whose ascending order is the descending order of the elevation; -0.0 and 0.0 share one key.
inline std::uint64_t descending_key(double z) {
    const std::uint64_t u = std::bit_cast<std::uint64_t>(z == 0.0 ? 0.0 : z);
    const std::uint64_t ascending = (u >> 63) != 0 ? ~u : u | (std::uint64_t{1} << 63);
    return ~ascending;
}

// Indices (row * cols + column) of the valid cells, highest elevation first; ties in row order. The cells are
// collected in row order and sorted by a stable least-significant-digit radix sort of their keys (digits on
// which all keys agree are skipped), which gives the stable order without comparisons.
inline std::vector<std::size_t> elevation_order(const core::Raster<double>& dem) {
    const std::size_t n = dem.size();
    const double* z = dem.data();
    std::vector<std::uint64_t> key;
    std::vector<std::size_t> index;
    key.reserve(n);
    index.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (core::is_valid(z[i], dem.nodata)) {
            key.push_back(descending_key(z[i]));
            index.push_back(i);
        }
    }
    const std::size_t m = key.size();
    // Byte digits: small bucket tables keep the scatter cache-friendly; one read of the keys counts every digit.
    constexpr int kPasses = 8;
    constexpr std::size_t kBuckets = 256;
    std::vector<std::size_t> count(kPasses * kBuckets);
    for (const std::uint64_t k : key)
        for (int p = 0; p < kPasses; ++p) ++count[p * kBuckets + ((k >> (8 * p)) & 0xff)];
    std::vector<std::uint64_t> key_tmp;
    std::vector<std::size_t> index_tmp;
    for (int p = 0; p < kPasses; ++p) {
        std::size_t* c = &count[p * kBuckets];
        const int shift = 8 * p;
        if (m == 0 || c[(key[0] >> shift) & 0xff] == m) continue;
        if (key_tmp.empty()) {
            key_tmp.resize(m);
            index_tmp.resize(m);
        }
        std::size_t start = 0;
        for (std::size_t b = 0; b < kBuckets; ++b) start += std::exchange(c[b], start);
        for (std::size_t j = 0; j < m; ++j) {
            const std::size_t to = c[(key[j] >> shift) & 0xff]++;
            key_tmp[to] = key[j];
            index_tmp[to] = index[j];
        }
        key.swap(key_tmp);
        index.swap(index_tmp);
    }
    return index;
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
    for (const std::size_t i : order) spread(i, i / cols, i % cols, acc[i], acc.data());
    for (const std::size_t i : order) {
        const double a = acc[i] - 1.0;
        acc[i] = a < 0.0 ? 0.0 : a;
    }
    return core::Raster<double>::build_output(dem, dem.rows(), cols, std::numeric_limits<double>::quiet_NaN(),
                                              std::move(acc));
}

}  // namespace velmora::hydrology
