// Surface area ratio as a kernel on the 3x3 engine. The planar area of each triangle depends only on the
// cell spacing, so it and the planar sum are computed once per call, in the same order as per cell.
#include "surface_area_ratio.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "algorithms/window/window3.hpp"

namespace velmora::terrain {

core::Result<core::Raster<double>> surface_area_ratio(const core::Raster<double>& dem, std::uint64_t radius) {
    if (radius == 0) return core::fail(core::Error::other("SAR radius must be >= 1"));
    if (radius != 1) return core::fail(core::Error::other("Currently only radius=1 (3x3 window) is supported for SAR"));

    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const double w = std::fabs(dem.transform.pixel_width);
    const double h = std::fabs(dem.transform.pixel_height);

    // The fan E, SE, S, SW, W, NW, N, NE as (row, col) offsets; x runs east and y north, so y = -row * h.
    constexpr int kFan[8][2] = {{0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};
    std::array<double, 8> x{}, y{}, cz_squared{};
    for (int k = 0; k < 8; ++k) {
        x[k] = kFan[k][1] * w;
        y[k] = -kFan[k][0] * h;
    }
    double planar = 0.0;
    for (int a = 0; a < 8; ++a) {
        const int b = (a + 1) % 8;
        const double cz = x[a] * y[b] - y[a] * x[b];
        cz_squared[a] = cz * cz;
        planar = planar + 0.5 * std::sqrt(cz_squared[a]);
    }
    // A zero or minute spacing leaves no planar area to divide by.
    const bool has_area = planar > 1e-20;

    // Without a no-data value, NaN: no difference from it lies within epsilon.
    const double nodata = dem.nodata.value_or(kNaN);
    return window::window3_map<double>(dem, kNaN, kNaN, [&, planar, has_area, nodata](const auto& win) {
        using T = decltype(win.z5);
        if (!has_area) return window::simd::splat<T>(kNaN);
        // The engine rejects NaN neighbours; this measure also rejects neighbours at the no-data value.
        const T z[8] = {win.z6, win.z9, win.z8, win.z7, win.z4, win.z1, win.z2, win.z3};
        T dz[8];
        auto at_nodata = win.z5 != win.z5;  // all false: the engine has tested the centre
        for (int k = 0; k < 8; ++k) {
            const T off = z[k] - nodata;
            at_nodata = at_nodata | ((off < core::kMachineEpsilon) & (off > -core::kMachineEpsilon));
            dz[k] = z[k] - win.z5;
        }
        T area = window::simd::splat<T>(0.0);
        for (int a = 0; a < 8; ++a) {
            const int b = (a + 1) % 8;
            const T cx = y[a] * dz[b] - dz[a] * y[b];
            const T cy = dz[a] * x[b] - x[a] * dz[b];
            area = area + 0.5 * window::simd::sqrt((cy * cy + cx * cx) + cz_squared[a]);
        }
        return window::simd::select(at_nodata, window::simd::splat<T>(kNaN), T(area / planar));
    });
}

}  // namespace velmora::terrain
