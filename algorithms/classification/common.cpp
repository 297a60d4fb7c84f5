// The shared steps of the one-dimensional classifiers.
#include "common.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/cancel.hpp"
#include "core/parallel.hpp"

namespace velmora::classification {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::size_t kLanes = 8;

std::size_t chunk_for(std::size_t n) { return std::max<std::size_t>(core::default_chunk(n), 4096); }

}  // namespace

ValidCells collect_valid(const core::Raster<double>& data) {
    ValidCells out;
    const double* v = data.data();
    const std::size_t n = data.size();
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) count += std::isfinite(v[i]) ? 1 : 0;
    out.index.reserve(count);
    out.value.reserve(count);
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) continue;
        out.index.push_back(i);
        out.value.push_back(v[i]);
    }
    return out;
}

std::vector<double> slice_midpoints(const std::vector<double>& values, std::uint64_t k) {
    __extension__ using u128 = unsigned __int128;
    const std::uint64_t n = values.size();
    std::vector<std::uint64_t> positions(k);
    for (std::uint64_t j = 0; j < k; ++j) {
        // j * n may pass 64 bits on a huge raster; the quotient stays below n.
        const auto slice = static_cast<std::uint64_t>(static_cast<u128>(j) * n / k);
        positions[j] = std::min(n - 1, n / (2 * k) + slice);
    }
    std::vector<double> copy = values;
    std::vector<double> out;
    out.reserve(positions.size());
    // Values that compare equal are interchangeable here (a signed zero gives the same distances), so a
    // selection gives what a full sort would. Successive selections narrow the range; many positions are
    // cheaper with one sort.
    if (positions.size() > 32) {
        std::sort(copy.begin(), copy.end());
        for (const std::uint64_t p : positions) out.push_back(copy[p]);
        return out;
    }
    std::vector<std::uint64_t> order = positions;
    std::sort(order.begin(), order.end());
    auto from = copy.begin();
    for (const std::uint64_t p : order) {
        const auto at = copy.begin() + static_cast<std::ptrdiff_t>(p);
        if (at >= from) {
            std::nth_element(from, at, copy.end());
            from = at + 1;
        }
    }
    for (const std::uint64_t p : positions) out.push_back(copy[p]);
    return out;
}

std::uint64_t nearest_centroid(double value, std::span<const double> centroids) {
    double best = kInf;
    std::uint64_t at = 0;
    for (std::size_t j = 0; j < centroids.size(); ++j) {
        const double d = std::fabs(value - centroids[j]);
        if (d < best) {
            best = d;
            at = j;
        }
    }
    return at;
}

void assign_nearest(std::span<const double> values, std::span<const double> centroids, std::span<std::uint64_t> labels) {
    const std::size_t n = values.size(), k = centroids.size();
    core::parallel_chunks(n, chunk_for(n), [&](std::size_t b, std::size_t e) {
        // Cells go in lanes and meet the centroids in order, so each keeps the strict first-lowest rule.
        std::size_t i = b;
        for (; i + kLanes <= e; i += kLanes) {
            double best[kLanes];
            std::uint64_t at[kLanes];
            for (std::size_t l = 0; l < kLanes; ++l) {
                best[l] = kInf;
                at[l] = 0;
            }
            for (std::size_t j = 0; j < k; ++j) {
                const double c = centroids[j];
                for (std::size_t l = 0; l < kLanes; ++l) {
                    const double d = std::fabs(values[i + l] - c);
                    const bool closer = d < best[l];
                    best[l] = closer ? d : best[l];
                    at[l] = closer ? j : at[l];
                }
            }
            for (std::size_t l = 0; l < kLanes; ++l) labels[i + l] = at[l];
        }
        for (; i < e; ++i) labels[i] = nearest_centroid(values[i], centroids);
    });
}

core::Raster<double> label_raster(const core::Raster<double>& data, const ValidCells& cells,
                                  std::span<const std::uint64_t> labels) {
    auto out = core::Raster<double>::uninit_like(data, data.rows(), data.cols());
    out.nodata = std::numeric_limits<double>::quiet_NaN();
    double* o = out.data();
    const std::size_t size = out.size();
    core::parallel_chunks(size, chunk_for(size), [&](std::size_t b, std::size_t e) {
        std::fill(o + b, o + e, std::numeric_limits<double>::quiet_NaN());
    });
    const std::size_t n = cells.size();
    core::parallel_chunks(n, chunk_for(n), [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) o[cells.index[i]] = static_cast<double>(labels[i]) + 1.0;
    });
    return out;
}

}  // namespace velmora::classification
