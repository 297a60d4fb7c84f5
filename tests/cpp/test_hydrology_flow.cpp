// The min-heap's order of equal keys, which breach paths and later users of the heap depend on, against a
// swap-by-swap statement of its push and pop rules; the multiple-flow frame against a literal
// sequential visit; and the algorithms' handling of a set no-data value.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "algorithms/hydrology/breach.hpp"
#include "algorithms/hydrology/dinf.hpp"
#include "algorithms/hydrology/multiple_flow.hpp"
#include "algorithms/graph/min_heap.hpp"
#include "algorithms/hydrology/mfd.hpp"
#include "algorithms/hydrology/priority_flood.hpp"
#include "harness.hpp"

using namespace velmora;

namespace {

struct SwapHeap {
    std::vector<std::pair<double, int>> a;
    void push(double key, int item) {
        a.emplace_back(key, item);
        for (std::size_t i = a.size() - 1; i > 0 && a[i].first < a[(i - 1) / 2].first; i = (i - 1) / 2)
            std::swap(a[i], a[(i - 1) / 2]);
    }
    int pop() {
        const int top = a[0].second;
        a[0] = a.back();
        a.pop_back();
        std::size_t i = 0;
        while (2 * i + 1 < a.size()) {
            std::size_t child = 2 * i + 1;
            if (child + 1 < a.size() && a[child + 1].first <= a[child].first) ++child;
            std::swap(a[i], a[child]);
            i = child;
        }
        for (; i > 0 && a[i].first < a[(i - 1) / 2].first; i = (i - 1) / 2) std::swap(a[i], a[(i - 1) / 2]);
        return top;
    }
};

}  // namespace

TEST(min_heap_order_of_equal_keys) {
    std::mt19937 rng(3);
    for (int round = 0; round < 200; ++round) {
        graph::MinHeap<int> heap;
        SwapHeap literal;
        int next = 0;
        const int distinct = 1 + round % 4;  // few distinct keys: long runs of ties
        for (int step = 0; step < 300; ++step) {
            if (literal.a.empty() || rng() % 3 != 0) {
                const double key = static_cast<double>(rng() % distinct);
                heap.push(key, next);
                literal.push(key, next);
                ++next;
            } else {
                CHECK_EQ(heap.pop().item, literal.pop());
            }
        }
        while (!literal.a.empty()) CHECK_EQ(heap.pop().item, literal.pop());
        CHECK(heap.empty());
    }
}

TEST(hydrology_flow_nodata_cells) {
    // With a set no-data value, cells within machine epsilon of it are walls for the flood and the searches,
    // and invalid for the direction and accumulation; the flood and breaching carry the no-data value over.
    std::vector<double> z = {9, 9, 9, 9, 9,  //
                             9, 5, -1, 4, 9,  //
                             9, 4, 3, 4, 9,  //
                             9, 9, 2, 9, 9};
    auto dem = *core::Raster<double>::from_vec(z, 4, 5);
    dem.nodata = -1.0;
    auto flood = hydrology::priority_flood(dem, 0.0);
    CHECK(flood && flood->nodata == -1.0 && flood->at(1, 2) == -1.0 && flood->at(2, 2) == 3.0);
    auto breached = hydrology::breach_depressions(
        dem, {.max_depth = std::numeric_limits<double>::max(), .max_length = 1000, .fill_remaining = true});
    CHECK(breached && breached->nodata == -1.0 && breached->at(1, 2) == -1.0);
    auto dinf = hydrology::flow_direction_dinf(dem);
    CHECK(dinf && std::isnan(dinf->at(1, 2)) && std::isnan(*dinf->nodata));
    auto acc = hydrology::flow_accumulation_mfd(dem, 1.1);
    CHECK(acc && acc->at(1, 2) == 0.0 && std::isnan(*acc->nodata));
}

// A method whose shares come from a hash of the cell: any neighbour, higher, equal or lower, may receive, and
// the kept values span many magnitudes, so that an addition out of order changes the bits.
struct HashShares {
    const core::Raster<double>& dem;
    static std::uint64_t mix(std::uint64_t x) {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        return x;
    }
    std::uint8_t weigh(std::size_t i, std::size_t r, std::size_t c, double* kept) const {
        const graph::D8Neighbours nb = graph::d8_neighbours(dem, r, c);
        std::uint8_t sends = 0;
        for (int k = 0; k < 8; ++k) {
            const std::uint64_t h = mix(i * 8 + static_cast<std::uint64_t>(k) + 1);
            // Mostly downhill, as the real methods send, with some shares to higher or equal neighbours.
            const bool down = nb.present[k] && dem.data()[i] > nb.z[k];
            if (!nb.present[k] || (!down && h % 7 != 0) || h % 5 == 0) continue;
            sends = static_cast<std::uint8_t>(sends | 1u << k);
            *kept++ = std::ldexp(1.0 + static_cast<double>(h >> 40) / 3.0, static_cast<int>(h % 41) - 20);
        }
        return sends;
    }
    static double pass(std::size_t, double kept, double a) { return a * kept / 7.0; }
};

TEST(multiple_flow_frame_adds_in_the_visit_order) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double values[] = {0.0, -0.0, 1.0, -1.0, 1e-310, 2.5, inf, -inf, nan, 1e300, -7.25, 3.0};
    std::mt19937 rng(5);
    for (int round = 0; round < 60; ++round) {
        const std::size_t rows = 1 + rng() % 40, cols = 1 + rng() % 40;
        std::vector<double> z(rows * cols);
        // Few distinct heights make wide flats and ties; the finer ones, long slopes.
        for (double& v : z) v = round % 3 == 0 ? values[rng() % 12] : static_cast<double>(rng() % (round % 3 == 1 ? 4 : 1000));
        auto dem = *core::Raster<double>::from_vec(z, rows, cols);
        if (round % 5 == 0) dem.nodata = 2.5;
        // The sequential visit: highest first, ties in row order, each cell's shares added where they go.
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < z.size(); ++i)
            if (core::is_valid(z[i], dem.nodata)) order.push_back(i);
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return z[a] > z[b]; });
        HashShares method{dem};
        std::vector<double> acc(z.size(), 0.0);
        for (const std::size_t i : order) acc[i] = 1.0;
        for (const std::size_t i : order) {
            double kept[8];
            const std::uint8_t sends = method.weigh(i, i / cols, i % cols, kept);
            for (int k = 0, m = 0; k < 8; ++k) {
                if (!(sends >> k & 1)) continue;
                const std::size_t t = (i / cols + static_cast<std::size_t>(graph::kD8[k].dr)) * cols + i % cols +
                                      static_cast<std::size_t>(graph::kD8[k].dc);
                acc[t] = HashShares::pass(i, kept[m++], acc[i]) + acc[t];
            }
        }
        auto out = hydrology::accumulate_downslope(dem, method);
        CHECK(out.has_value());
        bool same = true;
        for (std::size_t i = 0; i < z.size(); ++i) {
            const double a = acc[i] - 1.0, expected = a < 0.0 ? 0.0 : a;
            same = same && std::memcmp(&expected, out->data() + i, sizeof(double)) == 0;
        }
        CHECK(same);
    }
}

TEST(breach_length_and_depth_limits) {
    // One pit, (2, 2), whose cheapest way out is north: (1, 2) then the ring cell (0, 2), a path of two cells.
    // The line from the pit's 1 to the target's 10 one step beyond it lowers (1, 2) by 5 to 4 and (0, 2) by 3
    // to 7. Every other interior cell has the pit as a lower neighbour.
    std::vector<double> z(5 * 5, 10.0);
    for (std::size_t r = 1; r < 4; ++r)
        for (std::size_t c = 1; c < 4; ++c) z[r * 5 + c] = 9.5;
    z[1 * 5 + 2] = 9.0;
    z[2 * 5 + 2] = 1.0;
    const auto dem = *core::Raster<double>::from_vec(z, 5, 5);
    const double no_depth_limit = std::numeric_limits<double>::max();
    const auto run = [&](double max_depth, std::uint64_t max_length) {
        return *hydrology::breach_depressions(
            dem, {.max_depth = max_depth, .max_length = max_length, .fill_remaining = false});
    };
    for (const std::uint64_t length : {std::uint64_t{2}, std::uint64_t{24}, std::numeric_limits<std::uint64_t>::max()}) {
        const auto out = run(no_depth_limit, length);
        std::vector<double> expected = z;
        expected[1 * 5 + 2] = 4.0;
        expected[0 * 5 + 2] = 7.0;
        CHECK(std::equal(expected.begin(), expected.end(), out.data()));
    }
    // Searches expand only from cells fewer than max_length steps from the pit: no path of one cell gets out.
    for (const std::uint64_t length : {std::uint64_t{0}, std::uint64_t{1}}) {
        const auto out = run(no_depth_limit, length);
        CHECK(std::equal(z.begin(), z.end(), out.data()));
    }
    // Pits that reach lower ground across their own level need no channel, whatever the length bound: the flat
    // (2, 1) .. (2, 3) at 5 beside the ring cell (2, 4) at 0 is left as it is (a cut would lower (2, 2) and (2, 3)).
    std::vector<double> flat(5 * 5, 10.0);
    flat[2 * 5 + 1] = flat[2 * 5 + 2] = flat[2 * 5 + 3] = 5.0;
    flat[2 * 5 + 4] = 0.0;
    const auto flat_dem = *core::Raster<double>::from_vec(flat, 5, 5);
    for (const std::uint64_t length : {std::uint64_t{3}, std::numeric_limits<std::uint64_t>::max()}) {
        const auto out = *hydrology::breach_depressions(
            flat_dem, {.max_depth = no_depth_limit, .max_length = length, .fill_remaining = false});
        CHECK(std::equal(flat.begin(), flat.end(), out.data()));
    }
    // A cell that would be lowered by more than max_depth keeps its value; the others on the path are still cut.
    const auto shallow = run(4.0, 2);
    CHECK(shallow.at(1, 2) == 9.0 && shallow.at(0, 2) == 7.0);
    CHECK(run(5.0, std::numeric_limits<std::uint64_t>::max()).at(1, 2) == 4.0);
}
