// Position measures where Python cannot reach: no-data values, carried metadata, and the decision tables at
// their exact boundaries.
#include <cmath>
#include <limits>
#include <vector>

#include "algorithms/terrain/geomorphons.hpp"
#include "algorithms/terrain/landform.hpp"
#include "algorithms/terrain/tpi.hpp"
#include "algorithms/terrain/vrm.hpp"
#include "harness.hpp"

using namespace velmora;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// 12 x 21 cells of varied elevations with a no-data value of -9999 at two of them and a NaN, all in the upper
// rows: windows over the lower rows need no validity tests.
core::Raster<double> dem_with_nodata() {
    std::vector<double> v(12 * 21);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::sin(0.37 * static_cast<double>(i)) * 50.0 + 0.1 * i;
    v[2 * 21 + 9] = -9999.0;
    v[4 * 21 + 3] = -9999.0;
    v[3 * 21 + 15] = kNaN;
    auto r = *core::Raster<double>::from_vec(v, 12, 21);
    r.nodata = -9999.0;
    r.transform = core::GeoTransform{10.0, 20.0, 5.0, -5.0, 0.0, 0.0};
    r.crs = core::Crs{"wkt", std::nullopt, 32633};
    return r;
}

// TPI of one cell by the rule, skipping invalid window cells.
double tpi_at(const core::Raster<double>& dem, std::size_t r, std::size_t c, std::size_t radius) {
    if (!dem.valid(r, c)) return kNaN;
    std::uint32_t n = 0;
    double s = 0.0;
    for (std::size_t wr = r - radius; wr <= r + radius; ++wr)
        for (std::size_t wc = c - radius; wc <= c + radius; ++wc) {
            if ((wr == r && wc == c) || !dem.valid(wr, wc)) continue;
            ++n;
            s += dem.at(wr, wc);
        }
    return n >= 1 ? dem.at(r, c) - s / n : kNaN;
}

}  // namespace

TEST(tpi_skips_nodata_cells_and_keeps_metadata) {
    const auto dem = dem_with_nodata();
    for (std::size_t radius : {1u, 2u, 3u}) {
        const auto out = terrain::tpi(dem, radius);
        CHECK(out.has_value());
        CHECK(std::isnan(*out->nodata));
        CHECK(out->transform.origin_x == 10.0 && out->crs && out->crs->epsg == 32633u);
        for (std::size_t r = 0; r < dem.rows(); ++r)
            for (std::size_t c = 0; c < dem.cols(); ++c) {
                const bool inside = r >= radius && r + radius < dem.rows() && c >= radius && c + radius < dem.cols();
                CHECK(testing::same_double(out->at(r, c), inside ? tpi_at(dem, r, c, radius) : kNaN));
            }
        CHECK(std::isnan(out->at(2, 9)) && std::isnan(out->at(4, 3)));
    }
}

TEST(vrm_drops_the_crs_and_geomorphons_use_nodata_zero) {
    auto dem = dem_with_nodata();
    const auto v = terrain::vrm(dem, 1);
    CHECK(v.has_value() && !v->crs && v->transform.origin_y == 20.0 && std::isnan(*v->nodata));
    const auto g = terrain::geomorphons(dem, 3, 1.0);
    CHECK(g.has_value() && g->nodata == std::uint8_t{0} && g->crs && g->at(3, 15) == 0);
    // No-data is an elevation here: only NaN marks a cell without a code.
    CHECK(g->at(2, 9) == static_cast<std::uint8_t>(terrain::GeomorphonClass::Pit));
}

TEST(landform_table_boundaries) {
    struct Case {
        double za, zb, slope, expected;
    };
    const double t = 1.0, k = 6.0;
    const Case cases[] = {
        {1.5, 1.5, 0.0, 1},   {1.5, 1.0, 0.0, 2},   {1.5, -1.5, 0.0, 3},  {1.0, 1.5, 6.0, 4},
        {-1.0, 1.5, 5.9, 5},  {1.0, 1.0, 5.9, 6},   {-1.0, -1.0, 6.0, 7}, {0.0, -1.5, 50.0, 8},
        {-1.5, 1.5, 50.0, 9}, {-1.5, -1.0, 0.0, 10}, {-1.5, -1.5, 0.0, 11},
        {1.0, 0.0, 0.0, 6},  // a value equal to T is in the middle band
    };
    for (const Case& c : cases) CHECK_EQ(terrain::landform_class(c.za, c.zb, c.slope, t, k), c.expected);
}

TEST(geomorphon_segments_and_codes) {
    using P = terrain::TernaryPattern;
    CHECK_EQ(terrain::count_segments(P{1, 0, 1, 0, 1, 0, 1, 0}, 1), 4u);
    CHECK_EQ(terrain::count_segments(P{1, 0, 0, 0, 0, 0, 0, 1}, 1), 1u);  // NW runs on into N
    CHECK_EQ(terrain::count_segments(P{1, 1, 1, 1, 1, 1, 1, 1}, 1), 1u);
    CHECK_EQ(terrain::count_segments(P{1, 1, 1, 1, 1, 1, 1, 1}, -1), 0u);
    CHECK_EQ(terrain::count_segments(P{-1, -1, 0, -1, 1, 1, -1, -1}, -1), 2u);
    using G = terrain::GeomorphonClass;
    struct Case {
        P pattern;
        G expected;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, G::Flat},
        {{-1, -1, -1, -1, -1, -1, -1, -1}, G::Peak},
        {{-1, -1, -1, -1, -1, -1, 0, 0}, G::Ridge},
        {{-1, -1, -1, -1, 0, 0, 0, 0}, G::Shoulder},
        {{-1, -1, -1, 0, 0, 0, 0, 0}, G::Spur},       // fallback, M = 3
        {{-1, -1, 0, 0, 0, 0, 0, 0}, G::Slope},       // fallback
        {{1, 1, 1, 1, 1, 1, 1, 1}, G::Pit},
        {{1, 1, 1, 1, 1, 1, 0, 0}, G::Valley},
        {{1, 1, 1, 1, 0, 0, 0, 0}, G::Footslope},
        {{1, 1, 1, 0, 0, 0, 0, 0}, G::Hollow},        // fallback, P = 3
        {{-1, -1, -1, -1, -1, 1, 0, 0}, G::Spur},     // rule 10
        {{1, 1, 1, 1, 1, -1, 0, 0}, G::Hollow},       // rule 11
        {{-1, -1, -1, -1, -1, 1, 0, 1}, G::Ridge},    // rule 12: one fall run, two rise runs
        {{1, 1, 1, 1, 1, -1, 0, -1}, G::Valley},      // rule 13
        {{1, -1, 1, -1, 1, -1, 0, 0}, G::Slope},      // rule 14, P = M = 3
        {{-1, 1, -1, 1, -1, 1, -1, 0}, G::Spur},      // rule 14, fallback M = 4 > P = 3
    };
    for (const Case& c : cases) CHECK(terrain::classify_pattern(c.pattern) == c.expected);
}
