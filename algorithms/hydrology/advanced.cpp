// Strahler order (a queue from the stream heads down) and flow path length (each cell's own walk, in
// parallel, with loops of codes summed lap by lap instead of step by step).
#include "advanced.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/parallel.hpp"
#include "d8.hpp"
#include "flow_direction.hpp"

namespace velmora::hydrology {

core::Result<core::Raster<double>> strahler_order(const core::Raster<std::uint8_t>& fdir,
                                                  const core::Raster<std::uint8_t>& stream_mask) {
    const std::size_t rows = fdir.rows(), cols = fdir.cols(), n = rows * cols;
    if (stream_mask.rows() != rows || stream_mask.cols() != cols)
        return core::fail(core::Error::size_mismatch(rows, cols, stream_mask.rows(), stream_mask.cols()));
    const std::uint8_t* code = fdir.data();
    const std::uint8_t* mask = stream_mask.data();

    // The stream cell each stream cell drains into, or kNoLink at an outlet of the network.
    std::vector<std::size_t> link(n, kNoLink);
    std::vector<std::int32_t> indegree(n, 0);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c) {
            const std::size_t i = r * cols + c;
            if (mask[i] == 0) continue;
            const std::size_t t = downstream_index(code[i], r, c, rows, cols);
            if (t == kNoLink || mask[t] == 0) continue;
            link[i] = t;
            ++indegree[t];
        }

    std::vector<std::uint32_t> order(n, 0);
    std::vector<std::size_t> queue;
    for (std::size_t i = 0; i < n; ++i)
        if (mask[i] != 0 && indegree[i] == 0) {
            order[i] = 1;
            queue.push_back(i);
        }
    // Arrivals are applied one at a time in queue order, so the order below a junction follows the sequence
    // in which its tributaries arrive.
    for (std::size_t head = 0; head < queue.size(); ++head) {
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

    auto out = core::Raster<double>::uninit_like(fdir, rows, cols);
    out.nodata = 0.0;
    double* o = out.data();
    for (std::size_t i = 0; i < n; ++i) o[i] = static_cast<double>(order[i]);
    return out;
}

namespace {

// The closed loops of codes, each stored as the prefix counts of its edge steps, so that the number of edge
// and diagonal steps in any stretch of laps is found in constant time.
struct Loops {
    std::vector<std::uint64_t> slot_of;  // per cell: 1 + its slot in `edges_before`, 0 off every loop
    std::vector<std::uint64_t> edges_before;  // per loop: L + 1 prefix counts, from the loop's first cell
    std::vector<std::uint64_t> loop_base;     // per slot: where its loop's prefix counts start
    std::vector<std::uint64_t> loop_length;   // per slot: its loop's number of cells
};

// Finds every loop of the functional graph that the codes form (each cell has at most one successor), in
// linear time: a walk from each unvisited cell either ends, joins an earlier walk, or closes on itself.
bool find_loops(const core::Raster<std::uint8_t>& fdir, Loops& loops) {
    const std::size_t rows = fdir.rows(), cols = fdir.cols(), n = rows * cols;
    const std::uint8_t* code = fdir.data();
    enum : std::uint8_t { kNew = 0, kWalking = 1, kSeen = 2 };
    std::vector<std::uint8_t> state(n, kNew);
    std::vector<std::size_t> walk;
    bool any = false;
    for (std::size_t start = 0; start < n; ++start) {
        if (state[start] != kNew) continue;
        walk.clear();
        std::size_t cell = start;
        while (cell != kNoLink && state[cell] == kNew) {
            state[cell] = kWalking;
            walk.push_back(cell);
            cell = downstream_index(code[cell], cell / cols, cell % cols, rows, cols);
        }
        if (cell != kNoLink && state[cell] == kWalking) {
            if (!any) loops.slot_of.assign(n, 0);
            any = true;
            std::size_t first = walk.size();
            while (walk[first - 1] != cell) --first;
            --first;
            const std::uint64_t base = loops.edges_before.size();
            const std::uint64_t length = walk.size() - first;
            std::uint64_t edges = 0;
            loops.edges_before.push_back(0);
            for (std::size_t k = first; k < walk.size(); ++k) {
                const std::size_t x = walk[k];
                loops.slot_of[x] = loops.edges_before.size();  // 1 + the slot of x
                loops.loop_base.push_back(base);
                loops.loop_length.push_back(length);
                edges += d8_step(code[x])->factor == 1.0 ? 1 : 0;
                loops.edges_before.push_back(edges);
            }
            loops.loop_base.push_back(base);  // the closing prefix entry belongs to the loop too
            loops.loop_length.push_back(length);
        }
        for (std::size_t x : walk) state[x] = kSeen;
    }
    return any;
}

// Adds `steps` steps around a loop to `length`, starting at slot `slot`, with exactly the bits of adding them
// one by one. Within the binade [2^k, 2^(k+1)) the doubles are the multiples of u = 2^(k-52), so while a sum
// stays inside it every edge step adds 2^(52-k) units and every diagonal step round(sqrt(2) / u) units (no
// ties for k >= 2); only the counts of the two kinds matter, not their order. Stretches inside a binade are
// jumped with the loop's prefix counts; the few steps that cross into the next binade, and all steps while
// the sum is small, are added one by one.
double add_loop_steps(double length, std::uint64_t steps, std::uint64_t slot, const Loops& loops) {
    const std::uint64_t base = loops.loop_base[slot], period = loops.loop_length[slot];
    const std::uint64_t* prefix = loops.edges_before.data() + base;
    const std::uint64_t lap_edges = prefix[period];
    std::uint64_t pos = slot - base;  // position in the loop, 0 .. period - 1
    const auto edges_in = [&](std::uint64_t from, std::uint64_t count) {
        const std::uint64_t laps = count / period, rest = count % period;
        std::uint64_t e = laps * lap_edges;
        if (from + rest <= period)
            e += prefix[from + rest] - prefix[from];
        else
            e += (prefix[period] - prefix[from]) + prefix[from + rest - period];
        return e;
    };
    // 1.4142135623730951 = kSqrt2Units * 2^-52 exactly
    constexpr std::int64_t kSqrt2Units = 6369051672525773;
    constexpr std::int64_t kTop = std::int64_t{1} << 53;

    std::uint64_t done = 0;
    while (done < steps) {
        const int k = length >= 64.0 ? std::ilogb(length) : 0;
        if (k >= 6 && k <= 50) {
            const std::int64_t units = static_cast<std::int64_t>(std::ldexp(length, 52 - k));
            const std::int64_t edge = std::int64_t{1} << (52 - k);
            const std::int64_t diagonal = (kSqrt2Units + (std::int64_t{1} << (k - 1))) >> k;
            // Stay two edge steps below the binade's top so that every jumped step lands inside it.
            const std::int64_t limit = kTop - 2 * edge;
            if (units < limit) {
                const std::uint64_t room = static_cast<std::uint64_t>(limit - units);
                const std::uint64_t left = steps - done;
                std::uint64_t lo = std::min<std::uint64_t>(left, room / static_cast<std::uint64_t>(diagonal));
                std::uint64_t hi = std::min<std::uint64_t>(left, room / static_cast<std::uint64_t>(edge));
                const auto cost = [&](std::uint64_t t) {
                    const std::uint64_t e = edges_in(pos, t);
                    return e * static_cast<std::uint64_t>(edge) + (t - e) * static_cast<std::uint64_t>(diagonal);
                };
                while (lo < hi) {  // the largest t with cost(t) <= room
                    const std::uint64_t mid = lo + (hi - lo + 1) / 2;
                    if (cost(mid) <= room)
                        lo = mid;
                    else
                        hi = mid - 1;
                }
                if (lo > 0) {
                    length = std::ldexp(static_cast<double>(units + static_cast<std::int64_t>(cost(lo))), k - 52);
                    done += lo;
                    pos = (pos + lo % period) % period;
                    continue;
                }
            }
        }
        const bool is_edge = prefix[pos + 1] - prefix[pos] == 1;
        length += is_edge ? 1.0 : kDiagonal;
        ++done;
        pos = pos + 1 == period ? 0 : pos + 1;
    }
    return length;
}

}  // namespace

core::Result<core::Raster<double>> flow_path_length(const core::Raster<std::uint8_t>& fdir) {
    const std::size_t rows = fdir.rows(), cols = fdir.cols();
    const std::uint64_t guard = static_cast<std::uint64_t>(rows) * cols;
    const std::uint8_t* code = fdir.data();
    Loops loops;
    const bool has_loops = find_loops(fdir, loops);

    // One walk of one cell: its position, its own running sum and step count.
    struct Walk {
        std::size_t r, c, col;
        std::uint64_t steps;
        double length;
    };
    // Advances a walk by one step; false when it has ended (its length is then final).
    const auto step = [&](Walk& w) {
        const std::size_t i = w.r * cols + w.c;
        if (has_loops && loops.slot_of[i] != 0) {
            // From a loop cell the walk goes round until the guard: rows * cols + 1 steps in all.
            w.length = add_loop_steps(w.length, guard + 1 - w.steps, loops.slot_of[i] - 1, loops);
            return false;
        }
        const NeighbourStep* s = d8_step(code[i]);
        if (s == nullptr) return false;
        const std::size_t nr = w.r + static_cast<std::size_t>(s->dr), nc = w.c + static_cast<std::size_t>(s->dc);
        if (nr >= rows || nc >= cols) return false;
        ++w.steps;
        w.length += s->factor;
        if (w.steps > guard) return false;
        w.r = nr;
        w.c = nc;
        return true;
    };

    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    return core::map_rows<double>(fdir, kNaN, [&](std::size_t row, double* out) {
        // Each walk is a chain of dependent loads; several walks advanced in turn keep that many loads in
        // flight at once. Every walk still sums its own steps in its own order.
        constexpr std::size_t kLanes = 16;
        Walk lanes[kLanes];
        std::size_t active = 0, next_col = 0;
        for (; active < kLanes && next_col < cols; ++next_col) lanes[active++] = {row, next_col, next_col, 0, 0.0};
        while (active > 0) {
            for (std::size_t k = 0; k < active;) {
                Walk& w = lanes[k];
                if (step(w)) {
                    ++k;
                    continue;
                }
                out[w.col] = w.length;
                if (next_col < cols) {
                    w = {row, next_col, next_col, 0, 0.0};
                    ++next_col;
                    ++k;
                } else {
                    w = lanes[--active];  // the last lane takes this slot; look at it next
                }
            }
        }
    });
}

}  // namespace velmora::hydrology
