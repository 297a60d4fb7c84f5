// Watershed delineation by breadth-first spreading of labels up the direction codes.
#include "watershed.hpp"

#include <limits>

#include "core/cancel.hpp"
#include "d8.hpp"

namespace velmora::hydrology {

core::Result<std::int32_t> next_basin_label(std::uint64_t count) {
    // Counted in 64 bits: a 32-bit counter would wrap into negative or repeated labels on huge rasters.
    if (count >= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return core::fail(core::Error::algorithm("Too many basins: labels exceed the 32-bit range"));
    return static_cast<std::int32_t>(count + 1);
}

core::Result<core::Raster<std::int32_t>> watershed(const core::Raster<std::uint8_t>& fdir,
                                                   std::vector<PourPoint> pour_points) {
    const std::size_t rows = fdir.rows(), cols = fdir.cols();
    auto labels = core::Raster<std::int32_t>::with_same_meta(fdir, rows, cols);
    labels.nodata = std::int32_t{0};
    std::int32_t* label = labels.data();
    const std::uint8_t* code = fdir.data();
    std::vector<std::size_t> queue;
    if (labels.empty()) return labels;  // also when only the columns are 0: the row loop would still count rows

    std::uint64_t handed_out = 0;
    if (!pour_points.empty()) {
        for (const PourPoint& p : pour_points) {
            auto next = next_basin_label(handed_out++);
            if (!next) return core::fail(next.error());
            // The extent is checked before any index is formed: row * cols + col could wrap into the grid.
            if (p.row >= rows || p.col >= cols) continue;
            const std::size_t i = p.row * cols + p.col;
            label[i] = *next;  // a later point on the same cell takes it over
            queue.push_back(i);
        }
    } else {
        for (std::size_t r = 0; r < rows; ++r) {
            core::check_cancel();
            for (std::size_t c = 0; c < cols; ++c) {
                const std::size_t i = r * cols + c;
                if (downstream_index(code[i], r, c, rows, cols) != kNoLink) continue;
                auto next = next_basin_label(handed_out++);
                if (!next) return core::fail(next.error());
                label[i] = *next;
                queue.push_back(i);
            }
        }
    }

    // A neighbour drains into the cell when its code names the direction back: D8 index (k + 4) mod 8.
    std::uint8_t back[8];
    for (int k = 0; k < 8; ++k) back[k] = static_cast<std::uint8_t>((k + 4) % 8 + 1);
    core::CancelPoll poll;
    for (std::size_t head = 0; head < queue.size(); ++head) {
        poll();
        const std::size_t i = queue[head];
        const std::size_t r = i / cols, c = i % cols;
        const std::int32_t w = label[i];
        for (int k = 0; k < 8; ++k) {
            const std::size_t nr = r + static_cast<std::size_t>(kD8[k].dr);
            const std::size_t nc = c + static_cast<std::size_t>(kD8[k].dc);
            if (nr >= rows || nc >= cols) continue;
            const std::size_t j = nr * cols + nc;
            if (label[j] != 0 || code[j] != back[k]) continue;
            label[j] = w;
            queue.push_back(j);
        }
    }
    return labels;
}

}  // namespace velmora::hydrology
