// Terrain surface measures through their C++ entries: the selectors, parameters and no-data handling that the
// Python functions never pass (compass classes, radians, normalised shading, SAR radii, rasters with no-data).
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "algorithms/terrain/aspect.hpp"
#include "algorithms/terrain/hillshade.hpp"
#include "algorithms/terrain/log_transform.hpp"
#include "algorithms/terrain/surface_area_ratio.hpp"
#include "harness.hpp"

using namespace velmora;
using velmora::testing::same_double;

namespace {

// z = dr * row + dc * col on a rows x cols grid.
core::Raster<double> plane(double dr, double dc, std::size_t rows = 4, std::size_t cols = 4) {
    std::vector<double> v;
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c) v.push_back(dr * double(r) + dc * double(c));
    return *core::Raster<double>::from_vec(v, rows, cols);
}

}  // namespace

TEST(aspect_compass_classes_and_radians) {
    const struct {
        double degrees, cls;
    } edges[] = {{0.0, 1}, {22.4999, 1}, {22.5, 2}, {67.5, 3}, {112.5, 4}, {157.5, 5}, {202.5, 6},
                 {247.5, 7}, {292.5, 8}, {337.4999, 8}, {337.5, 1}, {360.0, 1}};
    for (const auto& e : edges) CHECK_EQ(terrain::aspect_compass_class(e.degrees), e.cls);
    CHECK_EQ(terrain::aspect_compass_class(std::numeric_limits<double>::quiet_NaN()), 1.0);

    const auto south_west = plane(-1.0, 1.0);  // higher to the north and east
    auto cls = terrain::aspect(south_west, terrain::AspectOutput::Compass8);
    CHECK(cls && cls->at(1, 1) == 6.0 && cls->at(0, 0) == -1.0 && cls->nodata == -1.0);
    auto rad = terrain::aspect(plane(0.0, -1.0), terrain::AspectOutput::Radians);
    CHECK(rad && std::fabs(rad->at(2, 2) - std::numbers::pi / 2) < 1e-15 && rad->at(3, 3) == -1.0);
}

TEST(aspect_no_data_centre_and_neighbour) {
    auto dem = plane(0.0, -1.0, 4, 5);  // column c holds -c
    dem.nodata = -2.0;                  // column 2: invalid centres, yet still elevations as neighbours
    dem.transform = core::GeoTransform{5, 6, 30, -30, 0, 0};
    auto out = terrain::aspect(dem, terrain::AspectOutput::Degrees);
    CHECK(out && out->at(1, 1) == 90.0 && out->at(1, 3) == 90.0 && out->at(1, 2) == -1.0 && out->at(2, 2) == -1.0);
    CHECK(out->transform.pixel_width == 30.0 && out->transform.origin_x == 5.0);
    auto north = terrain::northness(dem);
    CHECK(north && std::isnan(north->at(1, 2)) && std::fabs(north->at(1, 1)) < 1e-15 && std::isnan(*north->nodata));
    auto east = terrain::eastness(dem);
    CHECK(east && std::isnan(east->at(2, 2)) && east->at(2, 3) == 1.0);
}

TEST(hillshade_normalized_and_no_data) {
    const auto flat = plane(0.0, 0.0);
    const terrain::HillshadeParams p{.azimuth = 315.0, .altitude = 45.0, .cell_size_factor = 1.0, .normalized = true};
    auto hs = terrain::hillshade(flat, p);
    CHECK(hs && hs->at(1, 1) == std::cos((90.0 - 45.0) * 0.017453292519943295) && hs->at(0, 0) == 0.0);
    CHECK(hs->nodata == 0.0);
    auto md = terrain::multidirectional_hillshade(
        flat, terrain::MultidirectionalHillshadeParams{.altitude = 45.0, .cell_size_factor = 1.0, .normalized = true});
    CHECK(md && std::fabs(md->at(2, 2) - std::cos(std::numbers::pi / 4)) < 1e-15 && md->nodata == 0.0);
    // the cell size factor scales the denominator just as the cell size does
    auto a = terrain::hillshade(plane(1.0, 2.0), {.azimuth = 10.0, .altitude = 30.0, .cell_size_factor = 2.0,
                                                  .normalized = false});
    auto b = plane(1.0, 2.0);
    b.transform.pixel_width = 2.0;
    auto c = terrain::hillshade(b, {.azimuth = 10.0, .altitude = 30.0, .cell_size_factor = 1.0, .normalized = false});
    CHECK(a && c && a->at(1, 1) == c->at(1, 1));
}

TEST(sar_radius_spacing_and_no_data) {
    const auto ramp = plane(0.0, 1.0);
    auto r0 = terrain::surface_area_ratio(ramp, 0);
    CHECK(!r0 && r0.error().text() == "SAR radius must be >= 1");
    auto r2 = terrain::surface_area_ratio(ramp, 2);
    CHECK(!r2 && r2.error().text() == "Currently only radius=1 (3x3 window) is supported for SAR");
    auto huge = terrain::surface_area_ratio(ramp, std::numeric_limits<std::uint64_t>::max());
    CHECK(!huge && huge.error().text() == "Currently only radius=1 (3x3 window) is supported for SAR");

    // distinct column and row spacing: a plane's ratio is sqrt(1 + p^2 + q^2) with p = 1/w and q = 1/h
    auto tilted = plane(-1.0, 1.0);  // rises east and north by 1 per cell
    tilted.transform.pixel_width = 2.0;
    tilted.transform.pixel_height = -3.0;
    auto t = terrain::surface_area_ratio(tilted, 1);
    CHECK(t && std::fabs(t->at(1, 2) - std::sqrt(1.0 + 0.25 + 1.0 / 9.0)) < 1e-15 && std::isnan(t->at(0, 1)));

    // unlike the other window measures, a neighbour at the no-data value blanks the cell
    auto dem = plane(0.0, 1.0, 4, 5);
    dem.nodata = 4.0;  // column 4, the east edge: only the windows of column 3 reach it
    auto s = terrain::surface_area_ratio(dem, 1);
    CHECK(s && std::isnan(s->at(1, 3)) && std::fabs(s->at(1, 2) - std::sqrt(2.0)) < 1e-15);
    dem.nodata = 2.0;  // column 2: an invalid centre there and a no-data neighbour on both sides
    auto s2 = terrain::surface_area_ratio(dem, 1);
    CHECK(s2 && std::isnan(s2->at(1, 2)) && std::isnan(s2->at(2, 1)) && std::isnan(s2->at(2, 3)));
}

TEST(log_transform_no_data) {
    auto data = *core::Raster<double>::from_vec(std::vector<double>{0.0, 1e-17, 3.0, -1e-15}, 2, 2);
    data.nodata = 0.0;  // within machine epsilon of it is no-data too
    auto out = terrain::log_transform(data);
    CHECK(out && std::isnan(out->at(0, 0)) && std::isnan(out->at(0, 1)));
    CHECK(out->at(1, 0) == std::log(4.0) && out->at(1, 1) == -std::log(1e-15 + 1.0));
    CHECK(std::isnan(*out->nodata));
}
