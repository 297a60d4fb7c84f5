// Visibility measures where Python cannot reach: the wind sector around a prevailing direction, the no-data
// values and metadata of the results, and the rounding of fractional positions to cells.
#include <cmath>
#include <limits>
#include <vector>

#include "algorithms/visibility/horizon.hpp"
#include "algorithms/visibility/viewshed.hpp"
#include "algorithms/window/ray.hpp"
#include "harness.hpp"

using namespace velmora;

namespace {

// Flat ground with one raised cell in each compass direction from the centre (10, 10), at distance 5, of
// heights 1 .. 8 clockwise from north: each direction's angle tells which directions were walked.
core::Raster<double> compass_dem() {
    std::vector<double> v(21 * 21, 0.0);
    const int dr[8] = {-1, -1, 0, 1, 1, 1, 0, -1}, dc[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    for (int k = 0; k < 8; ++k) v[(10 + 5 * dr[k]) * 21 + (10 + 5 * dc[k])] = k + 1.0;
    auto r = *core::Raster<double>::from_vec(v, 21, 21);
    r.transform = core::GeoTransform{100.0, 200.0, 1.0, -1.0, 0.0, 0.0};
    r.crs = core::Crs{"wkt", std::nullopt, 32633};
    return r;
}

double wind_at_centre(const visibility::WindExposureParams& p) {
    const auto out = visibility::wind_exposure(compass_dem(), p);
    return out ? out->at(10, 10) : std::numeric_limits<double>::quiet_NaN();
}

// The sum of the angles of the listed compass directions (0 = north, 1 = north-east, ...) at the centre: a
// diagonal walk reaches its raised cell at step 7 (distance 7), a straight one at step 5.
double expected(std::initializer_list<int> directions) {
    double sum = 0.0;
    for (int k : directions) sum += std::atan((k + 1.0) / (k % 2 ? 7.0 : 5.0)) * 57.29577951308232;
    return sum;
}

}  // namespace

TEST(wind_sector_around_a_prevailing_direction) {
    visibility::WindExposureParams p{.prevailing_direction = 90.0, .radius = 10, .directions = 8,
                                     .sector_half_width = 45.0};
    CHECK(std::fabs(wind_at_centre(p) - expected({1, 2, 3})) < 1e-9);  // 45, 90 and 135 degrees
    p.prevailing_direction = 350.0;
    p.sector_half_width = 20.0;
    CHECK(std::fabs(wind_at_centre(p) - expected({0})) < 1e-9);  // 0 is 10 away, 315 is 35 away
    p.prevailing_direction = -10.0;  // not reduced to one turn: 315 is 325 away, folded to 35
    CHECK(std::fabs(wind_at_centre(p) - expected({0})) < 1e-9);
    p.prevailing_direction = std::nullopt;  // every direction
    CHECK(std::fabs(wind_at_centre(p) - expected({0, 1, 2, 3, 4, 5, 6, 7})) < 1e-9);
    p.prevailing_direction = std::numeric_limits<double>::quiet_NaN();  // comparisons with NaN keep a direction
    CHECK(std::fabs(wind_at_centre(p) - expected({0, 1, 2, 3, 4, 5, 6, 7})) < 1e-9);
    p.prevailing_direction = 22.5;
    p.sector_half_width = 10.0;  // between two directions
    const auto none = visibility::wind_exposure(compass_dem(), p);
    CHECK(!none && none.error().text() == "Algorithm error: No directions selected for wind exposure");
    p.radius = 0;  // the radius is checked first
    const auto zero = visibility::wind_exposure(compass_dem(), p);
    CHECK(!zero && zero.error().text() == "Algorithm error: Radius must be > 0");
}

TEST(visibility_results_keep_the_metadata) {
    const auto dem = compass_dem();
    const auto h = visibility::horizon_angle_map(dem, 3, 0.0);
    CHECK(h && h->crs && h->transform.origin_x == 100.0 && std::isnan(*h->nodata));
    const auto v = visibility::viewshed(dem, {.observer_row = 10, .observer_col = 10});
    CHECK(v && v->crs && v->transform.origin_y == 200.0 && v->nodata == std::uint8_t{0});
    const auto x = visibility::viewshed_xdraw(dem, {.observer_row = 10, .observer_col = 10});
    CHECK(x && x->crs && x->nodata == std::uint8_t{0});
    // The no-data value of the DEM marks nothing: only NaN is missing.
    auto with_nodata = dem;
    with_nodata.nodata = 0.0;
    const auto s = visibility::sky_view_factor(with_nodata, 3, 8);
    CHECK(s && !std::isnan(s->at(0, 0)));
}

TEST(fractional_positions_round_halves_away_from_zero) {
    struct Case {
        double v;
        std::size_t n;
        bool inside;
        std::size_t cell;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {0.5, 3, true, 1},   {1.5, 3, true, 2},   {2.5, 3, false, 0}, {-0.5, 3, false, 0},
        {-0.49, 3, true, 0}, {2.49, 3, true, 2},  {0.49999999999999994, 3, true, 0},
        {nan, 3, false, 0},  {inf, 3, false, 0},  {-inf, 3, false, 0}, {1e300, 3, false, 0},
        {0.0, 0, false, 0},
    };
    for (const Case& c : cases) {
        std::size_t cell = 0;
        CHECK_EQ(window::round_to_cell(c.v, c.n, cell), c.inside);
        if (c.inside) CHECK_EQ(cell, c.cell);
    }
}
