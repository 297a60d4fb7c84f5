// Cell-by-cell terrain formulas that have no Python function of their own.
#include <cmath>
#include <limits>
#include <numbers>

#include "algorithms/terrain/twi.hpp"
#include "harness.hpp"

using namespace velmora;

TEST(twi_formula) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto acc = *core::Raster<double>::from_vec(std::vector<double>{0, 1, -1, nan, 0}, 1, 5);
    auto slp = *core::Raster<double>::from_vec(std::vector<double>{0, std::numbers::pi / 4, 0.5, 0.5, 2.0}, 1, 5);
    auto out = terrain::twi(acc, slp);
    CHECK(out.has_value());
    CHECK(out->at(0, 0) == std::log(1.0 / std::tan(0.001)));
    CHECK(std::fabs(out->at(0, 1) - std::log(2.0)) < 1e-12);
    CHECK(std::isinf(out->at(0, 2)) && out->at(0, 2) < 0);
    CHECK(std::isnan(out->at(0, 3)));
    CHECK(std::isnan(out->at(0, 4)));  // tan of an obtuse slope is negative
    acc.transform.pixel_width = -10.0;
    CHECK(terrain::twi(acc, slp)->at(0, 0) == std::log(10.0 / std::tan(0.001)));
    auto wide = *core::Raster<double>::from_vec(std::vector<double>(24, 0.0), 4, 6);
    auto narrow = *core::Raster<double>::from_vec(std::vector<double>(20, 0.0), 4, 5);
    auto mismatch = terrain::twi(narrow, wide);
    CHECK(!mismatch && mismatch.error().text() == "Raster size mismatch: expected (4, 5), got (4, 6)");
}
