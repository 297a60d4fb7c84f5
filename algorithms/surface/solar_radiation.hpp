// Daily solar radiation on tilted cells: the sun's path over one day, sampled at fixed time steps, combined
// with each cell's own slope and aspect (no shading by the surrounding terrain).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/raster.hpp"

namespace velmora::surface {

// Codes other than Isotropic and Klucher are computed as Perez.
enum class DiffuseModel : std::uint8_t { Isotropic = 0, Klucher = 1, Perez = 2 };

struct SolarParams {
    std::optional<double> linke_turbidity;  // when present, the clear-sky beam model replaces `transmittance`
    double latitude = 45.0;                 // degrees, north positive
    double transmittance = 0.7;             // per unit air mass
    double diffuse_proportion = 0.3;        // diffuse horizontal as a share of extraterrestrial horizontal
    double solar_constant = 1367.0;         // W/m2
    double time_step = 0.5;                 // hours
    double albedo = 0.2;
    std::uint32_t day = 172;  // day of the year, 1 to 365
    DiffuseModel diffuse_model = DiffuseModel::Isotropic;
};

// The sun at one sampled time of the day, with everything the per-cell loop needs that depends on the time
// alone. A record for a sun below the horizon keeps its place in the list with the values below.
struct SunPosition {
    double sin_altitude = 0.0;
    double cos_altitude = 1.0;
    double azimuth = 0.0;  // radians, clockwise from north
    double beam_normal = 0.0;
    double diffuse_horizontal = 0.0;
    double extraterrestrial_horizontal = 0.0;
    double zenith = 1.5707963267948966;
    double sin3_zenith = 0.0;
    double klucher_f = 0.0;
    double derived_beam_normal = 0.0;
    double air_mass = 0.0;
    bool sun_up = false;
};

// The day's sampling: sunrise and sunset in solar hours, the records of the kept steps in time order, and the
// horizontal daily total that the reflected part reads.
struct SunPath {
    double sunrise = 12.0;
    double sunset = 12.0;
    std::vector<SunPosition> steps;
    double horizontal_total = 0.0;  // beam plus diffuse on a horizontal surface over the day, Wh/m2
};

// Daily totals in Wh/m2; a cell is NaN in all four exactly where its slope or aspect is NaN.
struct SolarRadiationResult {
    core::Raster<double> beam;
    core::Raster<double> diffuse;
    core::Raster<double> reflected;
    core::Raster<double> total;  // (beam + diffuse) + reflected
};

// At most this many time steps a day (one a second): a tiny step must not sample without end.
inline constexpr std::uint64_t kMaxSolarSteps = 86400;

// The sun path of params' day and latitude; the checks of params are solar_radiation's.
core::Result<SunPath> sun_path(const SolarParams& params);

// slope and aspect in radians (aspect clockwise from north); only NaN marks a missing cell.
core::Result<SolarRadiationResult> solar_radiation(const core::Raster<double>& slope,
                                                   const core::Raster<double>& aspect, const SolarParams& params);

// The `total` raster of solar_radiation alone, the same bits, without building the other three.
core::Result<core::Raster<double>> solar_radiation_total(const core::Raster<double>& slope,
                                                         const core::Raster<double>& aspect,
                                                         const SolarParams& params);

// Multiplies every cell by pi/180 in place (NaN and infinite cells stay as they are).
void degrees_to_radians(core::Raster<double>& raster);

}  // namespace velmora::surface
