// The shared steps of the one-dimensional classifiers.
#include "common.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/cancel.hpp"
#include "core/parallel.hpp"

namespace velmora::classification {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::size_t kWidth = 2;  // the 128-bit vectors every 64-bit target has
using VecD = double __attribute__((vector_size(kWidth * sizeof(double))));
using VecU = std::uint64_t __attribute__((vector_size(kWidth * sizeof(std::uint64_t))));
using VecI = std::int64_t __attribute__((vector_size(kWidth * sizeof(std::int64_t))));

// |v| by clearing the sign bit, lane by lane (as fabs does).
VecD vabs(VecD v) {
    VecU bits;
    std::memcpy(&bits, &v, sizeof v);
    bits &= ~(VecU{} + (std::uint64_t{1} << 63));
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

std::size_t chunk_for(std::size_t n) { return std::max<std::size_t>(core::default_chunk(n), 4096); }

}  // namespace

ValidCells collect_valid(const core::Raster<double>& data) {
    // Blocks are counted on the pool, then each block writes its finite cells from its offset: the list
    // is in row-major order whatever the thread count.
    constexpr std::size_t kBlock = std::size_t{1} << 16;
    const double* v = data.data();
    const std::size_t size = data.size(), blocks = (size + kBlock - 1) / kBlock;
    std::vector<std::size_t> offset(blocks + 1, 0);
    core::parallel_chunks(blocks, 1, [&](std::size_t b, std::size_t e) {
        for (std::size_t blk = b; blk < e; ++blk) {
            std::size_t count = 0;
            for (std::size_t i = blk * kBlock, end = std::min(size, i + kBlock); i < end; ++i)
                count += std::isfinite(v[i]) ? 1 : 0;
            offset[blk + 1] = count;
        }
    });
    for (std::size_t blk = 0; blk < blocks; ++blk) offset[blk + 1] += offset[blk];
    ValidCells out;
    out.index.resize(offset[blocks]);
    out.value.resize(offset[blocks]);
    core::parallel_chunks(blocks, 1, [&](std::size_t b, std::size_t e) {
        for (std::size_t blk = b; blk < e; ++blk) {
            std::size_t at = offset[blk];
            for (std::size_t i = blk * kBlock, end = std::min(size, i + kBlock); i < end; ++i) {
                if (!std::isfinite(v[i])) continue;
                out.index[at] = i;
                out.value[at] = v[i];
                ++at;
            }
        }
    });
    return out;
}

core::Buffer<std::uint64_t> zero_labels(std::size_t n) {
    core::Buffer<std::uint64_t> labels;
    labels.resize(n);
    core::parallel_chunks(n, chunk_for(n), [&](std::size_t b, std::size_t e) {
        std::fill(labels.data() + b, labels.data() + e, std::uint64_t{0});
    });
    return labels;
}

std::vector<double> slice_midpoints(std::span<const double> values, std::uint64_t k) {
    __extension__ using u128 = unsigned __int128;
    const std::uint64_t n = values.size();
    std::vector<std::uint64_t> positions(k);
    for (std::uint64_t j = 0; j < k; ++j) {
        // j * n may pass 64 bits on a huge raster; the quotient stays below n.
        const auto slice = static_cast<std::uint64_t>(static_cast<u128>(j) * n / k);
        positions[j] = std::min(n - 1, n / (2 * k) + slice);
    }
    std::vector<double> copy(values.begin(), values.end());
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

void cluster_sums(std::span<const double> values, std::span<const std::uint64_t> labels, std::span<double> sums,
                  std::span<std::uint64_t> counts) {
    std::fill(sums.begin(), sums.end(), 0.0);
    std::fill(counts.begin(), counts.end(), 0);
    const std::size_t n = values.size();
    // Neighbouring cells mostly share a cluster: a run of one label adds into a register, which is the same
    // sequence of additions as adding into the cluster's slot cell by cell, without the round trip through
    // memory on every cell.
    std::size_t i = 0;
    while (i < n) {
        core::check_cancel();
        const std::size_t stop = std::min(n, i + (std::size_t{1} << 20));
        while (i < stop) {
            const std::uint64_t l = labels[i];
            double acc = sums[l];
            const std::size_t from = i;
            do {
                acc += values[i];
                ++i;
            } while (i < stop && labels[i] == l);
            sums[l] = acc;
            counts[l] += i - from;
        }
    }
}

void assign_nearest(std::span<const double> values, std::span<const double> centroids, std::span<std::uint64_t> labels) {
    const std::size_t n = values.size(), k = centroids.size();
    core::parallel_chunks(n, chunk_for(n), [&](std::size_t b, std::size_t e) {
        // Cells go in vector lanes and meet the centroids in order, so each keeps the strict first-lowest rule.
        std::size_t i = b;
        constexpr std::size_t kVecs = 2;
        for (; i + kVecs * kWidth <= e; i += kVecs * kWidth) {
            VecD v[kVecs], best[kVecs];
            VecU at[kVecs];
            for (std::size_t q = 0; q < kVecs; ++q) {
                std::memcpy(&v[q], values.data() + i + q * kWidth, sizeof(VecD));
                best[q] = VecD{} + kInf;
                at[q] = VecU{};
            }
            for (std::size_t j = 0; j < k; ++j) {
                const double c = centroids[j];
                const VecU jj = VecU{} + j;
                for (std::size_t q = 0; q < kVecs; ++q) {
                    const VecD d = vabs(v[q] - c);
                    const VecI closer = d < best[q];
                    best[q] = closer ? d : best[q];
                    at[q] = closer ? jj : at[q];
                }
            }
            std::memcpy(labels.data() + i, at, sizeof at);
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
