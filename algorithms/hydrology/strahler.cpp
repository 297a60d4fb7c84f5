// Strahler order: a queue from the stream heads down, applying arrivals one at a time.
#include "strahler.hpp"

#include <vector>

#include "core/cancel.hpp"
#include "core/parallel.hpp"
#include "graph_names.hpp"

namespace velmora::hydrology {

core::Result<core::Raster<double>> strahler_order(const core::Raster<std::uint8_t>& fdir,
                                                  const core::Raster<std::uint8_t>& stream_mask) {
    const std::size_t rows = fdir.rows(), cols = fdir.cols(), n = rows * cols;
    if (stream_mask.rows() != rows || stream_mask.cols() != cols)
        return core::fail(core::Error::size_mismatch(rows, cols, stream_mask.rows(), stream_mask.cols()));
    auto out = core::Raster<double>::uninit_like(fdir, rows, cols);
    out.nodata = 0.0;
    if (n == 0) return out;  // also when only the columns are 0: the row loop below would still count rows
    const std::uint8_t* code = fdir.data();
    const std::uint8_t* mask = stream_mask.data();

    // The stream cell each stream cell drains into, or kNoLink at an outlet of the network.
    // The tables are filled on the pool: filling 10^8 cells takes a thread about a second, with no check.
    core::Buffer<std::size_t> link = core::filled_buffer<std::size_t>(n, kNoLink);
    core::Buffer<std::int32_t> indegree = core::filled_buffer<std::int32_t>(n, 0);
    for (std::size_t r = 0; r < rows; ++r) {
        core::check_cancel();
        for (std::size_t c = 0; c < cols; ++c) {
            const std::size_t i = r * cols + c;
            if (mask[i] == 0) continue;
            const std::size_t t = downstream_index(code[i], r, c, rows, cols);
            if (t == kNoLink || mask[t] == 0) continue;
            link[i] = t;
            ++indegree[t];
        }
    }

    core::Buffer<std::uint32_t> order = core::filled_buffer<std::uint32_t>(n, 0);
    std::vector<std::size_t> queue;
    for (std::size_t r = 0; r < rows; ++r) {
        core::check_cancel();
        for (std::size_t i = r * cols; i < (r + 1) * cols; ++i)
            if (mask[i] != 0 && indegree[i] == 0) {
                order[i] = 1;
                queue.push_back(i);
            }
    }
    // Arrivals are applied one at a time in queue order, so the order below a junction follows the sequence
    // in which its tributaries arrive.
    core::CancelPoll poll;
    for (std::size_t head = 0; head < queue.size(); ++head) {
        poll();
        const std::size_t i = queue[head];
        const std::size_t t = link[i];
        if (t == kNoLink) continue;
        const std::uint32_t b = order[i], current = order[t];
        if (current < b)
            order[t] = b;
        else if (b != 0 && b == current)
            order[t] = b + 1;
        if (--indegree[t] == 0) queue.push_back(t);
    }

    double* o = out.data();
    core::parallel_for(rows, [&](std::size_t r) {
        for (std::size_t i = r * cols; i < (r + 1) * cols; ++i) o[i] = static_cast<double>(order[i]);
    });
    return out;
}

}  // namespace velmora::hydrology
