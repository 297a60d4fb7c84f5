// Watershed delineation: every cell takes the label of the first seed down its flow path.
#include "watershed.hpp"

#include <algorithm>
#include <atomic>
#include <limits>

#include "core/cancel.hpp"
#include "core/parallel.hpp"
#include "d8.hpp"

namespace velmora::hydrology {

core::Result<std::int32_t> next_basin_label(std::uint64_t count) {
    // Counted in 64 bits: a 32-bit counter would wrap into negative or repeated labels on huge rasters.
    if (count >= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return core::fail(core::Error::algorithm("Too many basins: labels exceed the 32-bit range"));
    return static_cast<std::int32_t>(count + 1);
}

namespace {

// Labels of cells resolved while the walks run: no basin (turned into 0 at the end), and not yet known.
constexpr std::int32_t kNoBasin = -1;
constexpr std::int32_t kUnknown = 0;

// A position on a flow path, stepped downstream along the codes.
struct PathCell {
    std::size_t i, r, c;
    // Moves to the cell this one drains into; false (and no move) when it has none.
    bool step(const std::uint8_t* code, std::size_t rows, std::size_t cols) {
        const NeighbourStep* s = d8_step(code[i]);
        if (s == nullptr) return false;
        const std::size_t nr = r + static_cast<std::size_t>(s->dr), nc = c + static_cast<std::size_t>(s->dc);
        if (nr >= rows || nc >= cols) return false;  // -1 wraps to a huge value
        i = nr * cols + nc;
        r = nr;
        c = nc;
        return true;
    }
};

}  // namespace

core::Result<core::Raster<std::int32_t>> watershed(const core::Raster<std::uint8_t>& fdir,
                                                   std::vector<PourPoint> pour_points) {
    const std::size_t rows = fdir.rows(), cols = fdir.cols();
    auto labels = core::Raster<std::int32_t>::uninit_like(fdir, rows, cols);
    labels.nodata = std::int32_t{0};
    std::int32_t* label = labels.data();
    const std::uint8_t* code = fdir.data();
    if (labels.empty()) return labels;  // also when only the columns are 0: the row loop would still count rows

    if (!pour_points.empty()) {
        std::vector<std::size_t> queue;
        core::parallel_for(rows, [&](std::size_t r) { std::fill_n(label + r * cols, cols, kUnknown); });
        std::uint64_t handed_out = 0;
        for (const PourPoint& p : pour_points) {
            auto next = next_basin_label(handed_out++);
            if (!next) return core::fail(next.error());
            // The extent is checked before any index is formed: row * cols + col could wrap into the grid.
            if (p.row >= rows || p.col >= cols) continue;
            label[p.row * cols + p.col] = *next;  // a later point on the same cell takes it over
            queue.push_back(p.row * cols + p.col);
        }
        // Basins of a few pour points are often a small part of the grid: spread up from the seeds, touching
        // only the basins, and leave what is left of a large basin to the walks on the pool. A neighbour drains
        // into the cell when its code names the direction back, D8 index (k + 4) mod 8.
        std::uint8_t back[8];
        for (int k = 0; k < 8; ++k) back[k] = static_cast<std::uint8_t>((k + 4) % 8 + 1);
        const std::size_t budget = rows * cols / 8;
        core::CancelPoll poll;
        std::size_t head = 0;
        for (; head < queue.size() && head < budget; ++head) {
            poll();
            const std::size_t i = queue[head];
            const std::size_t r = i / cols, c = i % cols;
            const std::int32_t w = label[i];
            for (int k = 0; k < 8; ++k) {
                const std::size_t nr = r + static_cast<std::size_t>(kD8[k].dr);
                const std::size_t nc = c + static_cast<std::size_t>(kD8[k].dc);
                if (nr >= rows || nc >= cols) continue;
                const std::size_t j = nr * cols + nc;
                if (label[j] != kUnknown || code[j] != back[k]) continue;
                label[j] = w;
                queue.push_back(j);
            }
        }
        if (head == queue.size()) return labels;  // every other cell reaches no pour point
    } else {
        // Every outlet in row order: counted per row, then numbered from each row's first label.
        std::vector<std::uint64_t> first(rows + 1, 0);
        core::parallel_for(rows, [&](std::size_t r) {
            std::uint64_t n = 0;
            for (std::size_t c = 0; c < cols; ++c)
                n += downstream_index(code[r * cols + c], r, c, rows, cols) == kNoLink ? 1 : 0;
            first[r + 1] = n;
        });
        for (std::size_t r = 0; r < rows; ++r) first[r + 1] += first[r];
        if (first[rows] != 0) {
            auto last = next_basin_label(first[rows] - 1);
            if (!last) return core::fail(last.error());
        }
        core::parallel_for(rows, [&](std::size_t r) {
            std::uint64_t handed_out = first[r];
            for (std::size_t c = 0; c < cols; ++c) {
                const bool outlet = downstream_index(code[r * cols + c], r, c, rows, cols) == kNoLink;
                label[r * cols + c] = outlet ? static_cast<std::int32_t>(++handed_out) : kUnknown;
            }
        });
    }

    // A cell takes the label of the first seed its flow path meets, so every cell can be resolved on its own:
    // walk down to a known label, then write it back along the path. Threads that meet on a path write the
    // same labels, so the result does not depend on who gets there first. A path that ends without a seed,
    // or runs into a closed loop of codes (found by doubling the distance to a saved cell), gets no basin.
    constexpr std::size_t kStretch = std::size_t{1} << 16;
    const std::size_t chunk_rows = std::max<std::size_t>(1, (std::size_t{1} << 15) / cols);
    core::parallel_chunks(rows, chunk_rows, [&](std::size_t rb, std::size_t re) {
        std::size_t steps = 0;
        const auto known = [&](std::size_t i) {
            return std::atomic_ref<std::int32_t>(label[i]).load(std::memory_order_relaxed);
        };
        for (std::size_t r0 = rb; r0 < re; ++r0)
            for (std::size_t c0 = 0; c0 < cols; ++c0) {
                const PathCell start{r0 * cols + c0, r0, c0};
                if (known(start.i) != kUnknown) continue;
                PathCell hare = start;
                std::size_t saved = start.i, power = 1, length = 0;
                std::int32_t found = kNoBasin;
                for (;;) {
                    if ((++steps & (kStretch - 1)) == 0) core::check_cancel();
                    if (!hare.step(code, rows, cols)) break;
                    const std::int32_t w = known(hare.i);
                    if (w != kUnknown) {
                        found = w;
                        break;
                    }
                    if (hare.i == saved) break;  // a closed loop without a seed
                    if (++length == power) {
                        saved = hare.i;
                        power *= 2;
                        length = 0;
                    }
                }
                PathCell cell = start;
                do {
                    if ((++steps & (kStretch - 1)) == 0) core::check_cancel();
                    std::atomic_ref<std::int32_t>(label[cell.i]).store(found, std::memory_order_relaxed);
                } while (cell.step(code, rows, cols) && known(cell.i) == kUnknown);
            }
    });
    core::parallel_for(rows, [&](std::size_t r) {
        std::int32_t* row = label + r * cols;
        for (std::size_t c = 0; c < cols; ++c)
            if (row[c] == kNoBasin) row[c] = 0;
    });
    return labels;
}

}  // namespace velmora::hydrology
