// Surface measures through their C++ entries: what Python never passes (other diffuse models, the
// clear-sky beam model, other time steps, the four radiation parts, the five uncertainty rasters, a contour
// base, rasters with no-data values).
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "algorithms/surface/contour.hpp"
#include "algorithms/surface/solar_radiation.hpp"
#include "algorithms/surface/uncertainty.hpp"
#include "algorithms/terrain/curvature.hpp"
#include "harness.hpp"

using namespace velmora;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

core::Raster<double> filled(std::size_t rows, std::size_t cols, double v) {
    return *core::Raster<double>::from_vec(std::vector<double>(rows * cols, v), rows, cols);
}

bool close(double a, double b, double rel) { return std::fabs(a - b) <= rel * std::fabs(b); }

std::string error_text(const auto& result) { return result ? std::string("ok") : result.error().text(); }

}  // namespace

TEST(solar_refusals) {
    const auto a = filled(3, 4, 0.0), b = filled(3, 5, 0.0);
    CHECK_EQ(error_text(surface::solar_radiation(a, b, {})), "Raster size mismatch: expected (3, 4), got (3, 5)");
    struct Row {
        double latitude, time_step;
        std::uint32_t day;
        const char* text;
    } rows[] = {
        {45.0, 0.5, 0, "Algorithm error: Day must be 1-365"},
        {45.0, 0.5, 366, "Algorithm error: Day must be 1-365"},
        {kNaN, 0.5, 172, "Algorithm error: Latitude must be finite"},
        {45.0, 0.0, 172, "Algorithm error: Time step must be > 0"},
        {45.0, -0.5, 172, "Algorithm error: Time step must be > 0"},
        {45.0, kNaN, 172, "Algorithm error: Time step must be > 0"},
        {45.0, std::numeric_limits<double>::infinity(), 172, "Algorithm error: Time step must be finite"},
        {45.0, 1e-4, 172, "Algorithm error: Time step must give at most 86400 steps a day"},
        {45.0, 5e-324, 172, "Algorithm error: Time step must give at most 86400 steps a day"},
        {45.0, 0.25, 172, "ok"},
        {45.0, 1e-3, 172, "ok"},
    };
    for (const Row& r : rows) {
        surface::SolarParams p;
        p.latitude = r.latitude;
        p.time_step = r.time_step;
        p.day = r.day;
        CHECK_EQ(error_text(surface::solar_radiation(a, a, p)), r.text);
    }
}

TEST(solar_parts_on_flat_and_tilted_cells) {
    // Column 0 flat, column 1 tilted 30 degrees to the south, column 2 NaN slope, column 3 NaN aspect.
    const double tilt = 30.0 * 0.017453292519943295;
    auto slope = *core::Raster<double>::from_vec(std::vector<double>{0.0, tilt, kNaN, tilt}, 1, 4);
    auto aspect = *core::Raster<double>::from_vec(std::vector<double>{-0.0174, 3.141592653589793, 0.0, kNaN}, 1, 4);
    const surface::SolarParams params;  // the values Python passes, latitude 45, day 172
    auto path = surface::sun_path(params);
    auto out = surface::solar_radiation(slope, aspect, params);
    CHECK(path && out);
    const double h = path->horizontal_total;
    CHECK(close(out->beam.at(0, 0) + out->diffuse.at(0, 0), h, 1e-12) && out->reflected.at(0, 0) == 0.0);
    CHECK(close(out->reflected.at(0, 1), 0.2 * h * (1.0 - std::cos(tilt)) / 2.0, 1e-12));
    for (std::size_t c = 0; c < 2; ++c)
        CHECK_EQ(out->total.at(0, c), (out->beam.at(0, c) + out->diffuse.at(0, c)) + out->reflected.at(0, c));
    for (const auto* r : {&out->beam, &out->diffuse, &out->reflected, &out->total})
        CHECK(std::isnan(r->at(0, 2)) && std::isnan(r->at(0, 3)) && r->nodata && std::isnan(*r->nodata));
    auto total = surface::solar_radiation_total(slope, aspect, params);
    CHECK(total && std::equal(total->buffer().begin(), total->buffer().end(), out->total.buffer().begin(),
                              testing::same_double));
}

TEST(solar_diffuse_models) {
    const double tilt = 30.0 * 0.017453292519943295;
    auto slope = *core::Raster<double>::from_vec(std::vector<double>{0.0, tilt}, 1, 2);
    auto aspect = *core::Raster<double>::from_vec(std::vector<double>{0.0, 3.141592653589793}, 1, 2);
    surface::SolarParams params;
    auto iso = surface::solar_radiation(slope, aspect, params);
    for (auto model : {surface::DiffuseModel::Isotropic, surface::DiffuseModel::Klucher, surface::DiffuseModel::Perez,
                       surface::DiffuseModel{7}}) {
        params.diffuse_model = model;
        params.diffuse_proportion = 0.0;
        auto none = surface::solar_radiation(slope, aspect, params);
        CHECK(none && none->diffuse.at(0, 0) == 0.0 && none->diffuse.at(0, 1) == 0.0);
        params.diffuse_proportion = 0.3;
        auto out = surface::solar_radiation(slope, aspect, params);
        CHECK(out && out->beam.at(0, 1) == iso->beam.at(0, 1));
        // On a horizontal cell the Perez sky gives back about the diffuse horizontal irradiance and the Klucher
        // sky adds its circumsolar term; both brighten a slope that faces the sun.
        if (model == surface::DiffuseModel::Klucher)
            CHECK(out->diffuse.at(0, 0) > iso->diffuse.at(0, 0));
        else
            CHECK(close(out->diffuse.at(0, 0), iso->diffuse.at(0, 0), 0.01));
        if (model != surface::DiffuseModel::Isotropic) CHECK(out->diffuse.at(0, 1) > iso->diffuse.at(0, 1));
    }
    params.diffuse_model = surface::DiffuseModel::Klucher;
    auto path = surface::sun_path(params);
    for (const auto& s : path->steps)
        if (s.extraterrestrial_horizontal > 1e-6) CHECK(close(s.klucher_f, 1.0 - 0.3 * 0.3, 1e-15));
}

TEST(solar_sun_path_records) {
    surface::SolarParams params;
    params.latitude = 0.0;
    params.day = 80;
    auto path = surface::sun_path(params);
    CHECK(path && path->sunrise == 6.0 && path->sunset == 18.0 && path->steps.size() == 25u);
    for (const auto& s : path->steps) {
        if (!s.sun_up) {
            CHECK(s.sin_altitude == 0.0 && s.cos_altitude == 1.0 && s.zenith == 1.5707963267948966);
            continue;
        }
        CHECK(close(s.sin_altitude * s.sin_altitude + s.cos_altitude * s.cos_altitude, 1.0, 1e-15));
        CHECK(s.azimuth >= 0.0 && s.azimuth <= 6.283185307179586 && s.air_mass > 0.99);
    }
    params.latitude = 80.0;
    params.day = 172;
    auto polar = surface::sun_path(params);
    CHECK(polar && polar->sunrise == 0.0 && polar->sunset == 24.0 && polar->steps.size() == 49u);
}

TEST(solar_clear_sky_transmittance_stays_physical_at_low_sun) {
    // Latitudes just inside the polar day put the midnight sun a fraction of a degree above the horizon, at
    // air masses where the short polynomial for the Rayleigh thickness is no longer valid.
    std::vector<surface::SunPosition> records;
    for (double latitude = 66.40; latitude < 66.80; latitude += 0.01) {
        for (double tl : {1.0, 3.0, 7.0}) {
            surface::SolarParams p;
            p.linke_turbidity = tl;
            p.latitude = latitude;
            p.time_step = 0.25;
            auto path = surface::sun_path(p);
            CHECK(path.has_value());
            for (const auto& s : path->steps)
                if (s.sun_up) {
                    CHECK(s.beam_normal >= 0.0 && s.beam_normal <= p.solar_constant);
                    if (tl == 3.0) records.push_back(s);
                }
        }
    }
    // More air means less beam for one turbidity, across the change of formula at air mass 20 too.
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.air_mass < b.air_mass; });
    CHECK(records.back().air_mass > 36.0);
    for (std::size_t i = 1; i < records.size(); ++i) CHECK(records[i].beam_normal <= records[i - 1].beam_normal);
}

TEST(uncertainty_planes) {
    auto flat = filled(4, 4, 3.0);
    auto out = surface::uncertainty(flat, 1.0);
    CHECK(out.has_value());
    CHECK(close(out->slope_rmse.at(1, 1), std::atan(std::sqrt(2.0 / 9.0)), 1e-15));
    CHECK(std::isnan(out->aspect_rmse.at(1, 1)) && close(out->mean_curvature_rmse.at(1, 2), 1.0, 1e-15));
    CHECK(out->profile_curvature_rmse.at(2, 2) == 0.0 && out->tangential_curvature_rmse.at(2, 1) == 0.0);
    for (const auto* r : {&out->slope_rmse, &out->aspect_rmse, &out->mean_curvature_rmse,
                          &out->profile_curvature_rmse, &out->tangential_curvature_rmse})
        CHECK(std::isnan(r->at(0, 0)) && std::isnan(r->at(3, 2)) && std::isnan(*r->nodata));

    // Rising 2 per column and 1 per row (southwards) with h = 5: p = 2/5, q = -1/5; sigma = 2.
    std::vector<double> v;
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) v.push_back(2.0 * c + 1.0 * r);
    auto tilted = *core::Raster<double>::from_vec(v, 5, 5);
    tilted.transform = core::GeoTransform::from_cell_size(-5.0);
    auto t = surface::uncertainty(tilted, 2.0);
    const double p = 2.0 / 5.0, q = -1.0 / 5.0, k = p * p + q * q;
    CHECK(close(t->slope_rmse.at(2, 2), 2.0 / (std::sqrt(6.0) * 5.0 * (1.0 + k)), 1e-12));
    CHECK(close(t->aspect_rmse.at(2, 2), 2.0 / (std::sqrt(6.0) * 5.0 * std::sqrt(k)), 1e-12));
    CHECK(close(t->mean_curvature_rmse.at(2, 2), surface::curvature_uncertainty_generic(
                                                     surface::CurvatureKind::Mean, p, q, 0, 0, 0, 5.0, 4.0), 1e-15));

    CHECK_EQ(error_text(surface::uncertainty(flat, 0.0)), "Algorithm error: DEM RMSE must be > 0");
    CHECK_EQ(error_text(surface::uncertainty(flat, -1.0)), "Algorithm error: DEM RMSE must be > 0");
    auto nan_rmse = surface::uncertainty(tilted, kNaN);
    CHECK(std::isnan(nan_rmse->slope_rmse.at(2, 2)) && std::isnan(nan_rmse->mean_curvature_rmse.at(2, 2)));
    CHECK(surface::curvature_uncertainty_generic(surface::CurvatureKind::Profile, 1e-11, 0, 1, 1, 1, 1, 1) == 0.0);
}

TEST(uncertainty_curvature_errors_match_numerical_propagation) {
    // Each error is sigma times the root of the summed squared partials of the curvature measure itself with
    // respect to the nine elevations, taken here by central differences on a quadric window.
    const double h = 4.0, sigma = 0.7;
    auto z = [h](int r, int c) {
        const double x = (c - 1) * h + 3.0, y = -(r - 1) * h - 2.0;
        return 0.03 * x * x - 0.05 * y * y + 0.02 * x * y + 0.7 * x - 0.4 * y;
    };
    std::vector<double> v;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) v.push_back(z(r, c));
    auto dem = *core::Raster<double>::from_vec(v, 3, 3);
    dem.transform = core::GeoTransform::from_cell_size(h);
    dem.nodata = v[4];  // not consulted: only NaN marks a missing elevation
    auto out = surface::uncertainty(dem, sigma);
    CHECK(out.has_value());

    const terrain::CurvatureType types[] = {terrain::CurvatureType::General, terrain::CurvatureType::Profile,
                                            terrain::CurvatureType::Plan};
    const core::Raster<double>* got[] = {&out->mean_curvature_rmse, &out->profile_curvature_rmse,
                                         &out->tangential_curvature_rmse};
    for (int k = 0; k < 3; ++k) {
        terrain::CurvatureParams params;
        params.curvature_type = types[k];
        double sum = 0.0;
        for (int i = 0; i < 9; ++i) {
            auto up = dem, dn = dem;
            up.nodata.reset();
            dn.nodata.reset();
            up.buffer()[i] += 1e-4;
            dn.buffer()[i] -= 1e-4;
            const double d =
                (terrain::curvature(up, params)->at(1, 1) - terrain::curvature(dn, params)->at(1, 1)) / 2e-4;
            sum += d * d;
        }
        CHECK(close(got[k]->at(1, 1), sigma * std::sqrt(sum), 1e-5));
    }
    CHECK(std::isfinite(out->slope_rmse.at(1, 1)) && std::isfinite(out->aspect_rmse.at(1, 1)));
}

TEST(contour_base_and_nodata) {
    auto dem = *core::Raster<double>::from_vec(std::vector<double>{3.0, 8.0, 16.0, 14.0}, 1, 4);
    dem.nodata = 3.0;  // not consulted
    auto out = surface::contour_lines(dem, 10.0, 5.0);
    CHECK(out && out->at(0, 0) == 5.0 && out->at(0, 1) == 15.0 && out->at(0, 2) == 15.0 && std::isnan(out->at(0, 3)));
    CHECK(out->nodata && std::isnan(*out->nodata));
    CHECK_EQ(error_text(surface::contour_lines(dem, 0.0, 0.0)), "Algorithm error: Contour interval must be > 0");
}
