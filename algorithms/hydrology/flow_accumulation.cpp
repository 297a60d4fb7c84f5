// D8 flow accumulation: each cell passes its count on once everything upstream of it is counted.
#include "flow_accumulation.hpp"

#include <algorithm>
#include <atomic>

#include "core/parallel.hpp"
#include "graph_names.hpp"

namespace velmora::hydrology {

namespace {

// A cell with nothing upstream: walks start there, and no walk ever counts it down.
constexpr std::uint8_t kSource = 0x80;

// Counts, for every cell of row r, the neighbours that drain into it, and zeroes the row's accumulation.
void count_upstream(const std::uint8_t* code, std::size_t rows, std::size_t cols, std::size_t r,
                    std::uint8_t* pending, double* a) {
    std::uint8_t* p = pending + r * cols;
    for (std::size_t c = 0; c < cols; ++c) {
        p[c] = 0;
        a[r * cols + c] = 0.0;
    }
    for (int k = 0; k < 8; ++k) {
        const std::size_t nr = r + static_cast<std::size_t>(kD8[k].dr);
        if (nr >= rows) continue;  // -1 wraps to a huge value
        // The neighbour in direction k drains into the cell when its code names the way back, (k + 4) mod 8.
        const auto back = static_cast<std::uint8_t>((k + 4) % 8 + 1);
        const int dc = kD8[k].dc;
        const std::size_t c0 = dc < 0 ? 1 : 0, c1 = dc > 0 ? cols - 1 : cols;
        const std::uint8_t* n = code + nr * cols + dc;
        for (std::size_t c = c0; c < c1; ++c) p[c] = static_cast<std::uint8_t>(p[c] + (n[c] == back ? 1 : 0));
    }
    for (std::size_t c = 0; c < cols; ++c)
        if (p[c] == 0) p[c] = kSource;
}

}  // namespace

core::Result<core::Raster<double>> flow_accumulation(const core::Raster<std::uint8_t>& fdir) {
    const std::size_t rows = fdir.rows(), cols = fdir.cols();
    auto acc = core::Raster<double>::uninit_like(fdir, rows, cols);
    if (acc.empty()) return acc;
    const std::uint8_t* code = fdir.data();
    double* a = acc.data();
    // pending[i]: the upstream neighbours of i not yet counted into it (kSource when it has none).
    core::Buffer<std::uint8_t> pending(rows * cols);
    std::uint8_t* left = pending.data();
    core::parallel_for(rows, [&](std::size_t r) { count_upstream(code, rows, cols, r, left, a); });

    // In-degree peeling on the pool: every source starts a walk downstream, and the walk goes on into a cell
    // only when it brings the last of that cell's upstream, so each cell is passed on exactly once, by one
    // thread, after everything above it. The counts are whole numbers, exact in a double, so the order in
    // which the threads add them does not change a bit. Cells on a closed loop of codes never lose their last
    // upstream and pass nothing on. A walk can cross the grid, so it checks for a stop every stretch of steps.
    //
    // The walks read each code again after the counts did. Should memory written outside the call change the
    // codes in between, a walk could take over cells that still wait for other upstream and circle a loop of
    // them for ever. So the walks report their steps every stretch and stop once the steps together pass the
    // number of cells, which walks over codes that stay put never do: each cell is held once at most.
    constexpr std::size_t kStretch = std::size_t{1} << 16;
    const std::size_t chunk_rows = std::max<std::size_t>(1, (std::size_t{1} << 15) / cols);
    const std::size_t cells = rows * cols;
    std::atomic<std::size_t> walked{0};
    core::parallel_chunks(rows, chunk_rows, [&](std::size_t rb, std::size_t re) {
        if (walked.load(std::memory_order_relaxed) > cells) return;
        std::size_t steps = 0;
        for (std::size_t r0 = rb; r0 < re; ++r0)
            for (std::size_t c0 = 0; c0 < cols; ++c0) {
                std::size_t i = r0 * cols + c0;
                if (std::atomic_ref<std::uint8_t>(left[i]).load(std::memory_order_relaxed) != kSource) continue;
                std::size_t r = r0, c = c0;
                double v = 0.0;  // the accumulation of cell i, final once the walk holds it
                for (;;) {
                    if ((++steps & (kStretch - 1)) == 0) {
                        core::check_cancel();
                        if (walked.fetch_add(kStretch, std::memory_order_relaxed) + kStretch > cells) return;
                    }
                    const NeighbourStep* s = d8_step(code[i]);
                    if (s == nullptr) break;
                    const std::size_t nr = r + static_cast<std::size_t>(s->dr);
                    const std::size_t nc = c + static_cast<std::size_t>(s->dc);
                    if (nr >= rows || nc >= cols) break;  // -1 wraps to a huge value
                    const std::size_t t = nr * cols + nc;
                    std::atomic_ref<std::uint8_t> wait(left[t]);
                    std::atomic_ref<double> sum(a[t]);
                    if (wait.load(std::memory_order_acquire) == 1) {
                        // The last upstream of t: nobody else writes it now.
                        v = sum.load(std::memory_order_relaxed) + (v + 1.0);
                        sum.store(v, std::memory_order_relaxed);
                    } else {
                        sum.fetch_add(v + 1.0, std::memory_order_relaxed);
                        if (wait.fetch_sub(1, std::memory_order_acq_rel) != 1) break;
                        v = sum.load(std::memory_order_relaxed);
                    }
                    i = t;
                    r = nr;
                    c = nc;
                }
            }
    });
    return acc;
}

}  // namespace velmora::hydrology
