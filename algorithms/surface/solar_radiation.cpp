// Daily solar radiation: the sun path once per call, then a row-parallel loop in which each cell combines the
// sun-up records with its own slope and aspect. Everything that depends only on the time of day is in the
// records, so a cell costs one cosine per sun-up step.
#include "solar_radiation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/angles.hpp"
#include "core/cancel.hpp"
#include "core/parallel.hpp"

namespace velmora::surface {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kHoursToRadians = 0.2617993877991494;  // 15 degrees of hour angle per hour
constexpr double kCos85Degrees = 0.08715574274765814;   // floor of the Perez circumsolar divisor

// ceil(q) as a count: 0 for a negative or NaN quotient, saturated at the top of the 64-bit range.
std::uint64_t ceil_count(double q) {
    if (!(q > 0.0)) return 0;
    const double c = std::ceil(q);
    if (c >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(c);
}

// Spencer's series for the solar declination, in radians, added from left to right.
double declination(std::uint32_t day) {
    const double g = (static_cast<double>(day - 1) * core::kTwoPi) / 365.0;
    const double g2 = g + g;
    const double g3 = g * 3.0;
    return -0.399912 * std::cos(g) + 0.006918 + 0.070257 * std::sin(g) - 0.006758 * std::cos(g2) +
           0.000907 * std::sin(g2) - 0.002697 * std::cos(g3) + 0.00148 * std::sin(g3);
}

// Rayleigh optical thickness of the clear-sky beam model. The polynomial turns negative at the large air
// masses of a sun near the horizon (giving transmittances above 1), so beyond air mass 20 the large-air-mass
// branch takes over; the two meet within 1e-4 at 20.
double rayleigh_thickness(double m) {
    if (m > 20.0) return 1.0 / (10.4 + 0.718 * m);
    return 1.0 / (6.6296 + 1.7513 * m - 0.1202 * (m * m) + 0.0065 * (m * m * m) - 0.00013 * (m * m * m * m));
}

// Kasten and Young's relative optical air mass at altitude h (radians).
double air_mass(double sin_h, double h) {
    return 1.0 / (sin_h + 0.50572 * std::pow(h * core::kRadToDeg + 6.07995, -1.6364));
}

SunPosition sun_position(const SolarParams& p, double sin_phi, double cos_phi, double sin_delta, double cos_delta,
                         double t) {
    SunPosition s;
    const double w = (t - 12.0) * kHoursToRadians;
    const double sin_h = sin_phi * sin_delta + cos_phi * cos_delta * std::cos(w);
    if (!(sin_h > 0.0)) return s;
    const double h = std::asin(sin_h);
    const double cos_h = std::cos(h);
    const double q = std::clamp((sin_delta - sin_phi * sin_h) / (cos_phi * cos_h), -1.0, 1.0);
    const double a = std::acos(q);
    const double m = air_mass(sin_h, h);
    const double transmittance = p.linke_turbidity
                                     ? std::exp(-0.8662 * *p.linke_turbidity * m * rayleigh_thickness(m))
                                     : std::pow(p.transmittance, m);
    const double eh = sin_h * p.solar_constant;
    const double dh = eh * p.diffuse_proportion;
    const double z = core::kHalfPi - h;
    const double sin_z = std::sin(z);
    s.sin_altitude = sin_h;
    s.cos_altitude = cos_h;
    s.azimuth = w > 0.0 ? core::kTwoPi - a : a;
    s.beam_normal = p.solar_constant * transmittance;
    s.diffuse_horizontal = dh;
    s.extraterrestrial_horizontal = eh;
    s.zenith = z;
    s.sin3_zenith = sin_z * sin_z * sin_z;
    if (eh > 1e-6) {
        const double ratio = dh / eh;
        s.klucher_f = 1.0 - ratio * ratio;
    }
    if (sin_h > 0.01) s.derived_beam_normal = (eh - dh) / sin_h;
    s.air_mass = m;
    s.sun_up = true;
    return s;
}

// A sun-up record reduced to what the per-cell loop reads, with the cell-independent parts of the diffuse
// models already formed.
struct Step {
    double sin_h, cos_h, azimuth, beam_normal, dh;
    double klucher_f, sin3_zenith;        // Klucher
    double f1, f2, circumsolar_divisor;   // Perez
    bool perez_dark;                      // Perez: too little diffuse light to model
};

struct PerezRow {
    double f11, f12, f13, f21, f22, f23;
};
constexpr PerezRow kPerez[8] = {
    {-0.008, 0.588, -0.062, -0.06, 0.072, -0.022}, {0.13, 0.683, -0.151, -0.019, 0.066, -0.029},
    {0.33, 0.487, -0.221, 0.055, -0.064, -0.026},  {0.568, 0.187, -0.295, 0.109, -0.152, -0.014},
    {0.873, -0.392, -0.362, 0.226, -0.462, 0.001}, {1.133, -1.237, -0.412, 0.288, -0.823, 0.056},
    {1.06, -1.6, -0.359, 0.264, -1.127, 0.131},    {0.678, -0.327, -0.25, 0.156, -1.377, 0.251},
};

// Sky-clearness bin, tested from the top; a NaN clearness falls through to 0.
int clearness_bin(double e) {
    if (e >= 6.2) return 7;
    if (e >= 4.5) return 6;
    if (e >= 2.8) return 5;
    if (e >= 1.95) return 4;
    if (e >= 1.5) return 3;
    if (e >= 1.23) return 2;
    if (e >= 1.065) return 1;
    return 0;
}

Step make_step(const SunPosition& s, double solar_constant) {
    Step st{s.sin_altitude, s.cos_altitude, s.azimuth, s.beam_normal, s.diffuse_horizontal, s.klucher_f,
            s.sin3_zenith, 0.0, 0.0, 0.0, true};
    const double dh = s.diffuse_horizontal;
    if (dh < 1e-6) return st;
    const double zd = s.zenith * core::kRadToDeg;
    const double k_zd3 = 5.535e-6 * (zd * zd * zd);
    const double e = ((dh + s.derived_beam_normal) / dh + k_zd3) / (1.0 + k_zd3);
    const PerezRow& row = kPerez[clearness_bin(e)];
    const double brightness = dh * s.air_mass / solar_constant;
    const double f1 = row.f11 + row.f12 * brightness + row.f13 * s.zenith;
    st.f1 = f1 > 0.0 ? f1 : 0.0;
    st.f2 = row.f21 + row.f22 * brightness + row.f23 * s.zenith;
    st.circumsolar_divisor = std::max(std::cos(s.zenith), kCos85Degrees);
    st.perez_dark = false;
    return st;
}

struct Triple {
    double beam, diffuse, reflected;
};

template <DiffuseModel Model>
Triple cell_radiation(double b, double a, const std::vector<Step>& steps, double time_step, double reflected_factor) {
    if (std::isnan(b) || std::isnan(a)) return {kNaN, kNaN, kNaN};
    const double sin_b = std::sin(b);
    const double cos_b = std::cos(b);
    const double v = (1.0 + cos_b) * 0.5;
    const double half_sin = std::sin(b * 0.5);
    const double s3 = half_sin * half_sin * half_sin;
    // On a level cell the azimuth term is a signed zero, which leaves cos_b * sin_h unchanged: the cosine
    // can be skipped without changing a bit (a non-finite aspect would make the term NaN, so it is kept).
    const bool level = sin_b == 0.0 && std::isfinite(a);
    double beam = 0.0, diffuse = 0.0;
    for (const Step& st : steps) {
        const double cos_i =
            level ? cos_b * st.sin_h : cos_b * st.sin_h + sin_b * st.cos_h * std::cos(st.azimuth - a);
        if (cos_i > 0.0) beam = beam + (cos_i * st.beam_normal) * time_step;
        double d;
        if constexpr (Model == DiffuseModel::Isotropic) {
            d = st.dh * v;
        } else {
            const double c = std::max(cos_i, 0.0);
            if constexpr (Model == DiffuseModel::Klucher) {
                d = (1.0 + st.klucher_f * s3) * (v * st.dh * (1.0 + st.klucher_f * (c * c) * st.sin3_zenith));
            } else if (st.perez_dark) {
                d = 0.0;
            } else {
                d = st.dh * (c * st.f1 / st.circumsolar_divisor + (1.0 - st.f1) * (1.0 + cos_b) * 0.5 +
                             st.f2 * sin_b);
            }
        }
        diffuse = diffuse + d * time_step;
    }
    return {beam, diffuse, (1.0 - cos_b) * reflected_factor * 0.5};
}

// Fills `total` (and the three parts when given) row by row on the pool.
template <DiffuseModel Model>
void fill_rows(const core::Raster<double>& slope, const core::Raster<double>& aspect, const std::vector<Step>& steps,
               double time_step, double reflected_factor, core::Raster<double>& total, SolarRadiationResult* parts) {
    const std::size_t cols = slope.cols();
    core::parallel_for(slope.rows(), [&](std::size_t r) {
        // A row costs a cosine per cell and step, and a fine time step makes that many: check every row.
        core::check_cancel();
        const double* b = slope.row(r);
        const double* a = aspect.row(r);
        double* out = total.row(r);
        for (std::size_t c = 0; c < cols; ++c) {
            const Triple t = cell_radiation<Model>(b[c], a[c], steps, time_step, reflected_factor);
            out[c] = (t.beam + t.diffuse) + t.reflected;
            if (parts) {
                parts->beam.row(r)[c] = t.beam;
                parts->diffuse.row(r)[c] = t.diffuse;
                parts->reflected.row(r)[c] = t.reflected;
            }
        }
    });
}

core::Raster<double> nan_like(const core::Raster<double>& src) {
    core::Raster<double> r = core::Raster<double>::uninit_like(src, src.rows(), src.cols());
    r.nodata = kNaN;
    return r;
}

core::Result<core::Raster<double>> radiation(const core::Raster<double>& slope, const core::Raster<double>& aspect,
                                             const SolarParams& params, SolarRadiationResult* parts) {
    if (slope.rows() != aspect.rows() || slope.cols() != aspect.cols())
        return core::fail(core::Error::size_mismatch(slope.rows(), slope.cols(), aspect.rows(), aspect.cols()));
    auto path = sun_path(params);
    if (!path) return core::fail(path.error());
    std::vector<Step> steps;
    for (const SunPosition& s : path->steps)
        if (s.sun_up) steps.push_back(make_step(s, params.solar_constant));
    const double reflected_factor = params.albedo * path->horizontal_total;

    core::Raster<double> total = nan_like(slope);
    if (parts) {
        parts->beam = nan_like(slope);
        parts->diffuse = nan_like(slope);
        parts->reflected = nan_like(slope);
    }
    if (total.size() == 0) return total;
    const double ts = params.time_step;
    switch (params.diffuse_model) {
        case DiffuseModel::Isotropic:
            fill_rows<DiffuseModel::Isotropic>(slope, aspect, steps, ts, reflected_factor, total, parts);
            break;
        case DiffuseModel::Klucher:
            fill_rows<DiffuseModel::Klucher>(slope, aspect, steps, ts, reflected_factor, total, parts);
            break;
        default: fill_rows<DiffuseModel::Perez>(slope, aspect, steps, ts, reflected_factor, total, parts); break;
    }
    return total;
}

}  // namespace

core::Result<SunPath> sun_path(const SolarParams& p) {
    if (p.day < 1 || p.day > 365) return core::fail(core::Error::algorithm("Day must be 1-365"));
    // A NaN latitude would make every sun test false and report a dark day instead of an error.
    if (!std::isfinite(p.latitude)) return core::fail(core::Error::algorithm("Latitude must be finite"));
    if (!(p.time_step > 0.0)) return core::fail(core::Error::algorithm("Time step must be > 0"));
    if (!std::isfinite(p.time_step)) return core::fail(core::Error::algorithm("Time step must be finite"));

    const double delta = declination(p.day);
    const double phi = p.latitude * core::kDegToRad;
    const double x = -(std::tan(delta) * std::tan(phi));
    double ws;  // half-day angle, degrees
    if (x < -1.0)
        ws = 180.0;  // the sun does not set
    else if (x > 1.0)
        ws = 0.0;  // the sun does not rise
    else
        ws = std::acos(x) * core::kRadToDeg;

    SunPath path;
    path.sunrise = 12.0 - ws / 15.0;
    path.sunset = ws / 15.0 + 12.0;
    const std::uint64_t n = ceil_count((path.sunset - path.sunrise) / p.time_step);
    if (n > kMaxSolarSteps)
        return core::fail(core::Error::algorithm("Time step must give at most 86400 steps a day"));

    const double sin_phi = std::sin(phi), cos_phi = std::cos(phi);
    const double sin_delta = std::sin(delta), cos_delta = std::cos(delta);
    path.steps.reserve(n + 1);
    for (std::uint64_t i = 0; i <= n; ++i) {
        const double t = path.sunrise + p.time_step * static_cast<double>(i);
        if (t > path.sunset) continue;
        path.steps.push_back(sun_position(p, sin_phi, cos_phi, sin_delta, cos_delta, t));
    }
    for (const SunPosition& s : path.steps)
        if (s.sin_altitude > 0.0)
            path.horizontal_total =
                path.horizontal_total + p.time_step * (s.diffuse_horizontal + s.sin_altitude * s.beam_normal);
    return path;
}

core::Result<SolarRadiationResult> solar_radiation(const core::Raster<double>& slope,
                                                   const core::Raster<double>& aspect, const SolarParams& params) {
    SolarRadiationResult result;
    auto total = radiation(slope, aspect, params, &result);
    if (!total) return core::fail(total.error());
    result.total = std::move(*total);
    return result;
}

core::Result<core::Raster<double>> solar_radiation_total(const core::Raster<double>& slope,
                                                         const core::Raster<double>& aspect,
                                                         const SolarParams& params) {
    return radiation(slope, aspect, params, nullptr);
}

void degrees_to_radians(core::Raster<double>& raster) {
    const std::size_t cols = raster.cols();
    if (raster.size() == 0) return;
    core::parallel_for(raster.rows(), [&](std::size_t r) {
        double* row = raster.row(r);
        for (std::size_t c = 0; c < cols; ++c)
            if (std::isfinite(row[c])) row[c] = row[c] * core::kDegToRad;
    });
}

}  // namespace velmora::surface
