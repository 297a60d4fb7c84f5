// Geomorphons: for each cell the steepest rise and the steepest fall seen along each compass direction,
// turned into a ternary pattern and a landform code.
#include "geomorphons.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "algorithms/window/ray.hpp"
#include "core/angles.hpp"
#include "core/cancel.hpp"
#include "core/parallel.hpp"

namespace velmora::terrain {

namespace {

struct Direction {
    int dr, dc;
    double factor;
};

// Pattern order: N, NE, E, SE, S, SW, W, NW (rows grow southwards).
constexpr double kDiagonal = 1.4142135623730951;
constexpr std::array<Direction, 8> kDirections = {{
    {-1, 0, 1.0},
    {-1, 1, kDiagonal},
    {0, 1, 1.0},
    {1, 1, kDiagonal},
    {1, 0, 1.0},
    {1, -1, kDiagonal},
    {0, -1, 1.0},
    {-1, -1, kDiagonal},
}};

using Vec = double __attribute__((vector_size(16)));  // two lanes: adjacent cells walk side by side
constexpr std::size_t kVecs = 4;
constexpr std::size_t kLanes = 2 * kVecs;

// The steepest rising and falling tangents (z - z0) / distance seen along one direction, 0 when there is
// none. The elevation angle is the arctangent of the tangent, and the arctangent is monotone, so the steepest
// angle is the angle of the steepest tangent: no arctangent per step.
struct Horizon {
    double rise = 0.0;
    double fall = 0.0;
};

// The level band of the tangents: atan(t) > thr exactly when t >= min_rising, for positive t. Found once per
// call by bisection over the positive doubles (ordered as their bit patterns), so that a direction needs an
// arctangent only to tell a tie between its rise and its fall.
struct LevelBand {
    double thr;
    double min_rising;  // NaN when no tangent clears the threshold

    explicit LevelBand(double threshold) : thr(threshold) {
        auto clears = [&](std::uint64_t bits) { return std::atan(std::bit_cast<double>(bits)) > thr; };
        const std::uint64_t inf = std::bit_cast<std::uint64_t>(std::numeric_limits<double>::infinity());
        if (!clears(inf)) {
            min_rising = std::numeric_limits<double>::quiet_NaN();
            return;
        }
        std::uint64_t lo = 1, hi = inf;  // clears(hi) holds; find the least such bit pattern
        if (clears(lo)) hi = lo;
        while (hi - lo > 1) {
            const std::uint64_t mid = lo + (hi - lo) / 2;
            (clears(mid) ? hi : lo) = mid;
        }
        min_rising = std::bit_cast<double>(hi);
    }

    // +1 if the steepest rise clears the threshold and is at least the steepest fall, -1 if the fall is
    // steeper and clears it, 0 otherwise; the angles compared as arctangents of the tangents.
    std::int8_t ternary(const Horizon& h) const {
        const bool rise_clears = h.rise > 0.0 && h.rise >= min_rising;
        const bool fall_clears = h.fall > 0.0 && h.fall >= min_rising;
        if (h.rise >= h.fall) return rise_clears ? 1 : 0;  // angle of the rise >= angle of the fall
        // The fall is steeper in tangent; its angle may still round to the rise's.
        if (!rise_clears) return fall_clears ? -1 : 0;
        return std::atan(h.rise) >= std::atan(h.fall) ? 1 : -1;
    }
};

// Walks one direction for the cells of a block side by side while all of them stay inside the raster, then
// each cell alone for the steps it has left. A NaN ends a cell's walk; so does the edge.
template <std::size_t V>
void walk_direction(const double* centre, std::ptrdiff_t step, const Direction& d, double cs, std::uint64_t k_common,
                    const std::uint64_t* k_end, Horizon* h) {
    constexpr std::size_t L = 2 * V;
    Vec z0[V], rise[V], fall[V];
    Vec alive[V];
    for (std::size_t j = 0; j < V; ++j) {
        std::memcpy(&z0[j], centre + 2 * j, sizeof(Vec));
        rise[j] = fall[j] = Vec{};
        alive[j] = Vec{} + 1.0;
    }
    const double* p = centre;
    for (std::uint64_t k = 1; k <= k_common; ++k) {
        p += step;
        const double distance = d.factor * (cs * static_cast<double>(k));
        for (std::size_t j = 0; j < V; ++j) {
            Vec z;
            std::memcpy(&z, p + 2 * j, sizeof z);
            alive[j] = z == z ? alive[j] : Vec{};
            const Vec t = (z - z0[j]) / distance;
            const auto live = alive[j] != 0.0;
            rise[j] = live & (t > rise[j]) ? t : rise[j];
            fall[j] = live & (-t > fall[j]) ? -t : fall[j];
        }
    }
    for (std::size_t l = 0; l < L; ++l) {
        const std::size_t j = l / 2, i = l % 2;
        double up = rise[j][i], down = fall[j][i];
        const double* q = p + l;
        for (std::uint64_t k = k_common + 1; alive[j][i] != 0.0 && k <= k_end[l]; ++k) {
            q += step;
            const double z = *q;
            if (std::isnan(z)) break;
            const double t = (z - centre[l]) / (d.factor * (cs * static_cast<double>(k)));
            if (t > up) up = t;
            if (-t > down) down = -t;
        }
        h[l] = {up, down};
    }
}

// The walk of one cell alone, for the columns left over after the blocks.
void walk_direction_one(const double* centre, std::ptrdiff_t step, const Direction& d, double cs, std::uint64_t k_end,
                        Horizon& h) {
    const double* q = centre;
    for (std::uint64_t k = 1; k <= k_end; ++k) {
        q += step;
        const double z = *q;
        if (std::isnan(z)) break;
        const double t = (z - *centre) / (d.factor * (cs * static_cast<double>(k)));
        if (t > h.rise) h.rise = t;
        if (-t > h.fall) h.fall = -t;
    }
}

// Classifies cells c .. c + L - 1 of row r into out (L = kLanes, or 1 for the columns left over).
template <std::size_t L>
void classify_block(const core::Raster<double>& dem, std::size_t r, std::size_t c, std::uint64_t radius, double cs,
                    const LevelBand& band, std::uint8_t* out) {
    const std::size_t rows = dem.rows(), cols = dem.cols();
    const double* centre = dem.row(r) + c;
    TernaryPattern pattern[L];
    for (std::size_t i = 0; i < 8; ++i) {
        const Direction& d = kDirections[i];
        const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(d.dr) * static_cast<std::ptrdiff_t>(cols) + d.dc;
        Horizon h[L];
        if constexpr (L == 1) {
            walk_direction_one(centre, step, d, cs, window::steps_inside(d.dr, d.dc, r, c, rows, cols, radius), h[0]);
        } else {
            std::uint64_t k_end[L];
            std::uint64_t k_common = radius;
            for (std::size_t l = 0; l < L; ++l) {
                k_end[l] = window::steps_inside(d.dr, d.dc, r, c + l, rows, cols, radius);
                k_common = std::min(k_common, k_end[l]);
            }
            walk_direction<L / 2>(centre, step, d, cs, k_common, k_end, h);
        }
        for (std::size_t l = 0; l < L; ++l) pattern[l][i] = band.ternary(h[l]);
    }
    for (std::size_t l = 0; l < L; ++l)
        out[l] = std::isnan(centre[l]) ? 0 : static_cast<std::uint8_t>(classify_pattern(pattern[l]));
}

GeomorphonClass fallback(int p, int m) {
    if (m >= 3 && m > p) return GeomorphonClass::Spur;
    if (p > 2 && p > m) return GeomorphonClass::Hollow;
    return GeomorphonClass::Slope;
}

}  // namespace

std::uint64_t count_segments(const TernaryPattern& pattern, std::int8_t value) {
    std::uint64_t starts = 0, equal = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        if (pattern[i] != value) continue;
        ++equal;
        if (pattern[(i + 7) % 8] != value) ++starts;  // a run begins where its predecessor differs
    }
    return equal == 8 ? 1 : starts;
}

GeomorphonClass classify_pattern(const TernaryPattern& pattern) {
    int p = 0, m = 0;
    for (const std::int8_t e : pattern) {
        p += e == 1;
        m += e == -1;
    }
    if (p == 0) {
        if (m == 0) return GeomorphonClass::Flat;
        if (m == 8) return GeomorphonClass::Peak;
        if (m >= 6) return GeomorphonClass::Ridge;
        if (m >= 4) return GeomorphonClass::Shoulder;
        return fallback(p, m);
    }
    if (p == 8) return GeomorphonClass::Pit;
    if (m == 0) {
        if (p >= 6) return GeomorphonClass::Valley;
        if (p >= 4) return GeomorphonClass::Footslope;
        return fallback(p, m);
    }
    const std::uint64_t s_plus = count_segments(pattern, 1), s_minus = count_segments(pattern, -1);
    if (m > p && s_plus <= 1 && m > 4) return GeomorphonClass::Spur;
    if (p > m && s_minus <= 1 && p > 4) return GeomorphonClass::Hollow;
    if (s_minus == 1 && m > 4) return GeomorphonClass::Ridge;
    if (s_plus == 1 && p > 4) return GeomorphonClass::Valley;
    return fallback(p, m);
}

core::Result<core::Raster<std::uint8_t>> geomorphons(const core::Raster<double>& dem, std::uint64_t radius,
                                                     double flatness) {
    if (radius == 0) return core::fail(core::Error::algorithm("Radius must be > 0"));
    const LevelBand band(flatness * core::kDegToRad);
    const double cs = dem.cell_size();
    const std::size_t cols = dem.cols();
    // The most steps a cell's eight rays can take; a row of long rays is asked to stop as it goes.
    const std::uint64_t ray_work = 8 * std::min<std::uint64_t>(radius, std::max(dem.rows(), cols));
    return core::map_rows<std::uint8_t>(dem, std::uint8_t{0}, [&](std::size_t r, std::uint8_t* out) {
        core::CancelMeter meter;
        std::size_t c = 0;
        for (; c + kLanes <= cols; c += kLanes) {
            meter(kLanes * ray_work);
            classify_block<kLanes>(dem, r, c, radius, cs, band, out + c);
        }
        for (; c < cols; ++c) {
            meter(ray_work);
            classify_block<1>(dem, r, c, radius, cs, band, out + c);
        }
    });
}

}  // namespace velmora::terrain
