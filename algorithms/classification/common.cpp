// The shared steps of the one-dimensional classifiers.
#include "common.hpp"

#include <algorithm>
#include <atomic>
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

core::Result<ValidCells> collect_valid(const core::Raster<double>& data) {
    // Blocks are counted on the pool, then each block writes its finite cells from its offset: the list
    // is in row-major order whatever the thread count. The input is read twice, and memory that code outside
    // Python shares may change in between: the second pass writes no further than the count allows, keeps
    // the value it tested, and a count that no longer holds refuses the input.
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
    std::atomic<bool> changed{false};
    core::parallel_chunks(blocks, 1, [&](std::size_t b, std::size_t e) {
        for (std::size_t blk = b; blk < e; ++blk) {
            std::size_t at = offset[blk];
            const std::size_t stop = offset[blk + 1];
            for (std::size_t i = blk * kBlock, end = std::min(size, i + kBlock); i < end; ++i) {
                const double x = v[i];
                if (!std::isfinite(x)) continue;
                if (at == stop) {
                    at = stop + 1;
                    break;
                }
                out.index[at] = i;
                out.value[at] = x;
                ++at;
            }
            if (at != stop) changed.store(true, std::memory_order_relaxed);
        }
    });
    if (changed.load(std::memory_order_relaxed))
        return core::fail(core::Error::other("data changed while it was read"));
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

namespace {

// Splits [lo, hi) (at least four values) around the median of three of its values, as a selection's partition
// step does: returns the cut, with every value before it no larger than every value from it on, lo < cut < hi.
// The scans stop at the other two of the three, so they need no bounds tests. A check every 2^18 swaps: a pass
// over 10^8 values takes a thread a good part of a second.
std::size_t split_at_median_of_three(double* v, std::size_t lo, std::size_t hi) {
    double* const first = v + lo;
    double *a = first + 1, *b = v + lo + (hi - lo) / 2, *c = v + hi - 1;
    if (*a < *b) {
        if (*b < *c) std::iter_swap(first, b);
        else if (*a < *c) std::iter_swap(first, c);
        else std::iter_swap(first, a);
    } else if (*a < *c) {
        std::iter_swap(first, a);
    } else if (*b < *c) {
        std::iter_swap(first, c);
    } else {
        std::iter_swap(first, b);
    }
    const double pivot = *first;
    double *f = first + 1, *l = v + hi;
    for (std::uint32_t swaps = 1;; ++swaps) {
        while (*f < pivot) ++f;
        --l;
        while (pivot < *l) --l;
        if (!(f < l)) return static_cast<std::size_t>(f - v);
        std::iter_swap(f, l);
        ++f;
        if ((swaps & 0x3FFFFu) == 0) core::check_cancel();
    }
}

// std::nth_element(v + lo, v + p, v + hi), stoppable: one selection over 10^8 values takes a thread about a
// second. While the range is large it is split (with checks) and only the side that holds p is kept; a small
// range, or one that splits badly again and again, is left to std::nth_element. Every value of [lo, hi) ends on
// the side of p that a selection puts it, so the caller's halves are selected as before.
void select_position(double* v, std::size_t lo, std::size_t p, std::size_t hi) {
    for (int round = 0; hi - lo > core::kCancelWork && round < 64; ++round) {
        core::check_cancel();
        const std::size_t cut = split_at_median_of_three(v, lo, hi);
        if (cut <= p)
            lo = cut;
        else
            hi = cut;
    }
    core::check_cancel();
    std::nth_element(v + lo, v + p, v + hi);
}

// Puts at each of the ascending, distinct positions `at` in [lo, hi) the value a full sort of v would put there,
// selecting the middle position first and each half's positions within its half: the work is n log(positions),
// and the checks within and between selections keep a large raster stoppable.
void select_positions(core::Buffer<double>& v, std::span<const std::uint64_t> at, std::size_t lo, std::size_t hi) {
    while (!at.empty()) {
        core::check_cancel();
        const std::size_t mid = at.size() / 2, p = at[mid];
        select_position(v.data(), lo, p, hi);
        select_positions(v, at.first(mid), lo, p);
        at = at.subspan(mid + 1);
        lo = p + 1;
    }
}

}  // namespace

std::vector<double> slice_midpoints(std::span<const double> values, std::uint64_t k) {
    __extension__ using u128 = unsigned __int128;
    const std::uint64_t n = values.size();
    std::vector<std::uint64_t> positions(k);
    for (std::uint64_t j = 0; j < k; ++j) {
        // j * n may pass 64 bits on a huge raster; the quotient stays below n.
        const auto slice = static_cast<std::uint64_t>(static_cast<u128>(j) * n / k);
        positions[j] = std::min(n - 1, n / (2 * k) + slice);
    }
    // Values that compare equal are interchangeable here (a signed zero gives the same distances), so a
    // selection gives what a full sort would.
    std::vector<std::uint64_t> order = positions;
    std::sort(order.begin(), order.end());
    order.erase(std::unique(order.begin(), order.end()), order.end());
    core::Buffer<double> copy(n);
    core::parallel_copy(copy.data(), values.data(), n * sizeof(double));
    select_positions(copy, order, 0, copy.size());
    std::vector<double> out;
    out.reserve(positions.size());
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

std::size_t chunk_for(std::size_t n, std::size_t per_cell) {
    return std::min(chunk_for(n), std::max<std::size_t>(1, core::kCancelWork / std::max<std::size_t>(per_cell, 1)));
}

void assign_nearest(std::span<const double> values, std::span<const double> centroids, std::span<std::uint64_t> labels) {
    const std::size_t n = values.size(), k = centroids.size();
    // Each cell meets every centroid: chunks are sized by that work, so that a stop comes between chunks
    // within about a millisecond however many clusters there are.
    core::parallel_chunks(n, chunk_for(n, k), [&](std::size_t b, std::size_t e) {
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
