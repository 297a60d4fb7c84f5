// D8 hydrology paths that Python cannot reach: no-data values, other epsilons, several pour points, the
// 32-bit label limit and the shape checks of HAND.
#include <cmath>
#include <limits>

#include "algorithms/hydrology/chained.hpp"
#include "algorithms/hydrology/fill.hpp"
#include "algorithms/hydrology/flow_direction.hpp"
#include "algorithms/hydrology/watershed.hpp"
#include "harness.hpp"

using namespace velmora;

namespace {
core::Raster<double> grid(std::size_t rows, std::size_t cols, std::vector<double> v) {
    return *core::Raster<double>::from_vec(std::move(v), rows, cols);
}
}  // namespace

TEST(fill_no_data_cells_are_outlets_at_their_value) {
    auto dem = grid(4, 4, {9, 9, 9, 9,  //
                           9, 5, 5, 9,  //
                           9, 5, -99, 9, //
                           9, 9, 9, 9});
    dem.nodata = -99.0;
    auto out = hydrology::fill_sinks(dem, 0.01);
    CHECK(out.has_value());
    CHECK(out->nodata == std::optional<double>(-99.0));
    CHECK(out->at(2, 2) == -99.0);
    // every valid interior cell touches the no-data cell, which sits far below it
    CHECK(out->at(1, 1) == 5.0 && out->at(1, 2) == 5.0 && out->at(2, 1) == 5.0);
}

TEST(fill_negative_rise_follows_the_sweeps) {
    auto dem = grid(3, 3, {10, 10, 10, 10, 5, 10, 10, 10, 10});
    auto out = hydrology::fill_sinks(dem, -0.01);
    // the lowest candidate wins: the corner neighbour, 10 - 0.01 * sqrt(2)
    CHECK(out->at(1, 1) == 10.0 + -0.01 * 1.4142135623730951);
    auto nan_rise = hydrology::fill_sinks(dem, std::numeric_limits<double>::quiet_NaN());
    CHECK(nan_rise->at(1, 1) == hydrology::kUnreached);
}

TEST(direction_skips_no_data_neighbours) {
    auto dem = grid(3, 3, {9, 9, 9, 9, 5, 0, 9, 4, 9});
    CHECK(hydrology::flow_direction(dem)->at(1, 1) == 1);
    dem.nodata = 0.0;
    auto out = hydrology::flow_direction(dem);
    CHECK(out->at(1, 1) == 7);  // the east neighbour is no-data, south is next steepest
    CHECK(out->at(1, 2) == 0);
    CHECK(out->nodata == std::optional<std::uint8_t>(0));
}

TEST(watershed_pour_point_list) {
    auto fdir = *core::Raster<std::uint8_t>::from_vec(std::vector<std::uint8_t>(12, 1), 3, 4);
    // the first point is off the grid but uses up label 1; the third takes the second's cell over
    auto out = hydrology::watershed(fdir, {{0, 9}, {1, 2}, {1, 2}, {2, 0}});
    CHECK(out.has_value());
    const std::int32_t expected[12] = {0, 0, 0, 0, 3, 3, 3, 0, 4, 0, 0, 0};
    for (std::size_t i = 0; i < 12; ++i) CHECK(out->data()[i] == expected[i]);
}

TEST(watershed_label_limit) {
    const std::uint64_t max = std::numeric_limits<std::int32_t>::max();
    CHECK(*hydrology::next_basin_label(0) == 1);
    CHECK(*hydrology::next_basin_label(max - 1) == std::numeric_limits<std::int32_t>::max());
    for (std::uint64_t count : {max, max + 1, std::uint64_t{1} << 32, std::numeric_limits<std::uint64_t>::max()}) {
        auto next = hydrology::next_basin_label(count);
        CHECK(!next && next.error().kind() == core::ErrorKind::Algorithm);
    }
}

TEST(hand_shape_checks) {
    auto dem = grid(2, 3, std::vector<double>(6, 1.0));
    auto fdir = *core::Raster<std::uint8_t>::from_vec(std::vector<std::uint8_t>(6, 0), 2, 3);
    auto wide = *core::Raster<std::uint8_t>::from_vec(std::vector<std::uint8_t>(8, 0), 2, 4);
    auto acc_tall = grid(3, 3, std::vector<double>(9, 0.0));
    auto a = hydrology::hand(dem, wide, acc_tall, 1.0);
    CHECK(!a && a.error().text() == "Raster size mismatch: expected (2, 3), got (2, 4)");
    auto b = hydrology::hand(dem, fdir, acc_tall, 1.0);
    CHECK(!b && b.error().text() == "Raster size mismatch: expected (2, 3), got (3, 3)");
}
