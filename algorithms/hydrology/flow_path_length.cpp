// Flow path length: each cell's own sum, in parallel, computed stretch by stretch along a chain decomposition of
// the flow paths with the same bits as step by step.
#include "flow_path_length.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/cancel.hpp"
#include "core/parallel.hpp"
#include "graph_names.hpp"

namespace velmora::hydrology {

namespace {

// The closed loops of codes, each stored as the prefix counts of its edge steps, so that the number of edge
// and diagonal steps in any stretch of laps is found in constant time.
struct Loops {
    core::Buffer<std::uint64_t> slot_of;  // per cell: 1 + its slot in `edges_before`, 0 off every loop
    std::vector<std::uint64_t> edges_before;  // per loop: L + 1 prefix counts, from the loop's first cell
    std::vector<std::uint64_t> loop_base;     // per slot: where its loop's prefix counts start
    std::vector<std::uint64_t> loop_length;   // per slot: its loop's number of cells
};

// Adds `count` steps of a sequence of edge (1) and diagonal (sqrt(2)) steps to `length`, with exactly the bits
// of adding them one by one. Within the binade [2^k, 2^(k+1)) the doubles are the multiples of u = 2^(k-52),
// so while a sum stays inside it every edge step adds 2^(52-k) units and every diagonal step
// round(sqrt(2) / u) units (no ties for k >= 2): only the counts of the two kinds matter, not their order.
// Stretches inside a binade are jumped with the counts; the few steps that cross into the next binade, and
// all steps while the sum is small, are added one by one.
// edges_in(i, t) counts the edge steps among steps i .. i + t - 1; edge_at(i) tells whether step i is one.
template <class EdgesIn, class EdgeAt>
double add_steps(double length, std::uint64_t count, EdgesIn&& edges_in, EdgeAt&& edge_at) {
    // 1.4142135623730951 = kSqrt2Units * 2^-52 exactly
    constexpr std::int64_t kSqrt2Units = 6369051672525773;
    constexpr std::int64_t kTop = std::int64_t{1} << 53;
    std::uint64_t done = 0;
    while (done < count) {
        const int k = length >= 64.0 ? std::ilogb(length) : 0;
        if (k >= 6 && k <= 50) {
            const std::int64_t units = static_cast<std::int64_t>(std::ldexp(length, 52 - k));
            const std::int64_t edge = std::int64_t{1} << (52 - k);
            const std::int64_t diagonal = (kSqrt2Units + (std::int64_t{1} << (k - 1))) >> k;
            // Stay two edge steps below the binade's top so that every jumped step lands inside it.
            const std::int64_t limit = kTop - 2 * edge;
            if (units < limit) {
                const std::uint64_t room = static_cast<std::uint64_t>(limit - units);
                const std::uint64_t left = count - done;
                std::uint64_t lo = std::min<std::uint64_t>(left, room / static_cast<std::uint64_t>(diagonal));
                std::uint64_t hi = std::min<std::uint64_t>(left, room / static_cast<std::uint64_t>(edge));
                const auto cost = [&](std::uint64_t t) {
                    const std::uint64_t e = edges_in(done, t);
                    return e * static_cast<std::uint64_t>(edge) + (t - e) * static_cast<std::uint64_t>(diagonal);
                };
                // The largest t with cost(t) <= room. The cost grows almost linearly in t, so interpolating
                // between the bounds finds it in a few probes (each probe is two scattered loads).
                std::uint64_t cost_lo = cost(lo), cost_hi = cost(hi);
                while (lo < hi) {
                    if (cost_hi <= room) {
                        lo = hi;
                        break;
                    }
                    const double share = static_cast<double>(room - cost_lo) / static_cast<double>(cost_hi - cost_lo);
                    std::uint64_t mid = lo + static_cast<std::uint64_t>(share * static_cast<double>(hi - lo));
                    mid = std::clamp(mid, lo + 1, hi);
                    const std::uint64_t cost_mid = cost(mid);
                    if (cost_mid <= room) {
                        lo = mid;
                        cost_lo = cost_mid;
                    } else {
                        hi = mid - 1;
                        cost_hi = cost(hi);
                    }
                }
                if (lo > 0) {
                    length = std::ldexp(static_cast<double>(units + static_cast<std::int64_t>(cost(lo))), k - 52);
                    done += lo;
                    continue;
                }
            }
        }
        length += edge_at(done) ? 1.0 : kDiagonal;
        ++done;
    }
    return length;
}

// Goes round a loop from slot `slot` for `count` steps.
double add_loop_steps(double length, std::uint64_t count, std::uint64_t slot, const Loops& loops) {
    const std::uint64_t base = loops.loop_base[slot], period = loops.loop_length[slot];
    const std::uint64_t* prefix = loops.edges_before.data() + base;
    const std::uint64_t lap_edges = prefix[period];
    const std::uint64_t start = slot - base;  // position in the loop, 0 .. period - 1
    const auto edges_in = [&](std::uint64_t i, std::uint64_t t) {
        const std::uint64_t from = (start + i % period) % period;
        const std::uint64_t laps = t / period, rest = t % period;
        std::uint64_t e = laps * lap_edges;
        if (from + rest <= period)
            e += prefix[from + rest] - prefix[from];
        else
            e += (prefix[period] - prefix[from]) + prefix[from + rest - period];
        return e;
    };
    const auto edge_at = [&](std::uint64_t i) {
        const std::uint64_t at = (start + i % period) % period;
        return prefix[at + 1] - prefix[at] == 1;
    };
    return add_steps(length, count, edges_in, edge_at);
}

// The flow paths as a forest (roots: cells without flow, cells whose code points off the grid, and loop
// cells) cut into chains: each cell continues the chain of the child with the largest upstream area, so any
// path downstream crosses at most log2(cells) chains. A chain is stored from its downstream end, with the
// running count of edge steps, so that the steps of any stretch of a path are counted in constant time.
template <class Index>
struct Chains {
    static constexpr Index kNone = std::numeric_limits<Index>::max();
    core::Buffer<Index> position;  // per cell: its place in the chain arrays
    core::Buffer<Index> cell;      // per place: the cell
    core::Buffer<Index> start;     // per place: where its chain starts (the chain's most downstream cell)
    core::Buffer<Index> edges;     // per place: edge steps from the chain's start up to this place
    core::Buffer<Index> next;      // per chain start: the place of the cell it drains into, or kNone at a root
    core::Buffer<std::uint8_t> edge_step;  // per cell: 1 when its step is an edge step, 0 a diagonal or none
};

template <class Index>
Chains<Index> build_chains(const core::Raster<std::uint8_t>& fdir, Loops& loops) {
    constexpr Index kNone = Chains<Index>::kNone;
    const std::size_t rows = fdir.rows(), cols = fdir.cols(), n = rows * cols;
    const std::uint8_t* code = fdir.data();
    // Every code is read once, and the link and the kind of step both come from that read: the codes may lie in
    // memory that code outside Python writes meanwhile, and a second read that names no neighbour must not
    // meet a link made from the first.
    core::Buffer<Index> parent(n);  // every cell is written below
    Chains<Index> ch;
    ch.edge_step.resize(n);
    core::parallel_for(n == 0 ? 0 : rows, [&](std::size_t r) {
        for (std::size_t c = 0, i = r * cols; c < cols; ++c, ++i) {
            const std::uint8_t k = code[i];
            const std::size_t t = downstream_index(k, r, c, rows, cols);
            parent[i] = t == kNoLink ? kNone : static_cast<Index>(t);
            const NeighbourStep* s = d8_step(k);
            ch.edge_step[i] = s != nullptr && s->factor == 1.0 ? 1 : 0;
        }
    });
    // Upstream areas; the cells never visited are exactly those on closed loops of codes.
    core::Buffer<Index> area = core::filled_buffer<Index>(n, 0);
    core::Buffer<std::uint8_t> visited = core::filled_buffer<std::uint8_t>(n, 0);
    visit_upstream_first(
        n, [&](std::size_t i) { return parent[i] == kNone ? kNoLink : std::size_t{parent[i]}; },
        [&](std::size_t i, std::size_t t) {
            visited[i] = 1;
            if (t != kNoLink) area[t] += area[i] + 1;
        });
    core::CancelPoll poll;
    for (std::size_t i = 0; i < n; ++i) {
        poll();
        if (visited[i] || (!loops.slot_of.empty() && loops.slot_of[i] != 0)) continue;
        // a loop not met before: number its cells from here, with the running count of its edge steps
        if (loops.slot_of.empty()) loops.slot_of = core::filled_buffer<std::uint64_t>(n, 0);
        const std::uint64_t base = loops.edges_before.size();
        std::uint64_t length = 0, edges = 0;
        std::size_t x = i;
        do {
            poll();
            ++length;
            x = parent[x];
        } while (x != i);
        loops.edges_before.push_back(0);
        for (std::uint64_t k = 0; k < length; ++k, x = parent[x]) {
            poll();
            loops.slot_of[x] = loops.edges_before.size();  // 1 + the slot of x
            loops.loop_base.push_back(base);
            loops.loop_length.push_back(length);
            edges += ch.edge_step[x];
            loops.edges_before.push_back(edges);
        }
        loops.loop_base.push_back(base);  // the closing prefix entry belongs to the loop too
        loops.loop_length.push_back(length);
    }
    // Loop cells are roots: from them the walk is counted lap by lap.
    core::parallel_for(n == 0 ? 0 : rows, [&](std::size_t r) {
        for (std::size_t i = r * cols; i < (r + 1) * cols; ++i)
            if (!visited[i]) parent[i] = kNone;
    });

    core::Buffer<Index> heavy = core::filled_buffer<Index>(n, kNone);
    for (std::size_t i = 0; i < n; ++i) {
        poll();
        const Index p = parent[i];
        if (p != kNone && (heavy[p] == kNone || area[i] > area[heavy[p]])) heavy[p] = static_cast<Index>(i);
    }
    ch.position = core::filled_buffer<Index>(n, 0);
    ch.cell = core::filled_buffer<Index>(n, 0);
    ch.start = core::filled_buffer<Index>(n, 0);
    ch.edges = core::filled_buffer<Index>(n, 0);
    ch.next = core::filled_buffer<Index>(n, 0);
    Index place = 0;
    for (std::size_t head = 0; head < n; ++head) {
        const Index p = parent[head];
        if (p != kNone && heavy[p] == head) continue;  // inside a chain that starts further downstream
        const Index first = place;
        for (Index x = static_cast<Index>(head); x != kNone; x = heavy[x], ++place) {
            poll();
            ch.position[x] = place;
            ch.cell[place] = x;
            ch.start[place] = first;
            ch.edges[place] = place == first ? 0 : ch.edges[place - 1] + ch.edge_step[x];
        }
    }
    for (Index at = 0; at < static_cast<Index>(n); ++at) {
        poll();
        if (ch.start[at] == at) {
            const Index p = parent[ch.cell[at]];
            ch.next[at] = p == kNone ? kNone : ch.position[p];
        }
    }
    return ch;
}

template <class Index>
core::Raster<double> path_lengths(const core::Raster<std::uint8_t>& fdir) {
    constexpr Index kNone = Chains<Index>::kNone;
    const std::size_t cols = fdir.cols();
    const std::uint64_t guard = static_cast<std::uint64_t>(fdir.rows()) * cols;
    Loops loops;
    const Chains<Index> ch = build_chains<Index>(fdir, loops);
    const bool has_loops = !loops.slot_of.empty();

    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    return core::map_rows<double>(fdir, kNaN, [&](std::size_t row, double* out) {
        for (std::size_t col = 0; col < cols; ++col) {
            double length = 0.0;
            std::uint64_t steps = 0;
            Index at = ch.position[row * cols + col];
            while (true) {
                // down the chain: the step of the cell at place j leads to place j - 1
                const Index first = ch.start[at];
                if (at != first) {
                    const Index* e = ch.edges.data();
                    const auto edges_in = [&](std::uint64_t i, std::uint64_t t) { return e[at - i] - e[at - i - t]; };
                    const auto edge_at = [&](std::uint64_t i) { return e[at - i] - e[at - i - 1] == 1; };
                    length = add_steps(length, at - first, edges_in, edge_at);
                    steps += at - first;
                }
                const Index head = ch.cell[first];
                if (has_loops && loops.slot_of[head] != 0) {
                    // From a loop cell the walk goes round until the guard: rows * cols + 1 steps in all.
                    length = add_loop_steps(length, guard + 1 - steps, loops.slot_of[head] - 1, loops);
                    break;
                }
                if (ch.next[first] == kNone) break;
                ++steps;
                length += ch.edge_step[head] ? 1.0 : kDiagonal;
                at = ch.next[first];
            }
            out[col] = length;
        }
    });
}

}  // namespace

core::Result<core::Raster<double>> flow_path_length(const core::Raster<std::uint8_t>& fdir) {
    if (fdir.size() < std::numeric_limits<std::uint32_t>::max()) return path_lengths<std::uint32_t>(fdir);
    return path_lengths<std::uint64_t>(fdir);
}

}  // namespace velmora::hydrology
