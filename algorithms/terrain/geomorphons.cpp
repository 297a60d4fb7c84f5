// Geomorphons: for each cell the steepest rise and the steepest fall seen along each compass direction,
// turned into a ternary pattern and a landform code.
#include "geomorphons.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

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

constexpr std::size_t kLanes = 8;

// The steps a direction can take from column c of row r before it leaves the raster, capped at radius.
std::uint64_t steps_inside(const Direction& d, std::size_t r, std::size_t c, std::size_t rows, std::size_t cols,
                           std::uint64_t radius) {
    std::uint64_t k = radius;
    if (d.dr < 0) k = std::min<std::uint64_t>(k, r);
    if (d.dr > 0) k = std::min<std::uint64_t>(k, rows - 1 - r);
    if (d.dc < 0) k = std::min<std::uint64_t>(k, c);
    if (d.dc > 0) k = std::min<std::uint64_t>(k, cols - 1 - c);
    return k;
}

// The largest rising and falling tangents (z - z0) / distance seen along one direction, 0 when there is
// none. The elevation angle is the arctangent of the tangent and arctangent is monotone, so the steepest
// angle is the angle of the steepest tangent: one arctangent per direction, not one per step.
struct Horizon {
    double rise = 0.0;
    double fall = 0.0;
};

// Walks one direction for L adjacent cells side by side while all of them stay inside the raster, then each
// cell alone for the steps it has left. A NaN ends a cell's walk; so does the edge.
template <std::size_t L>
void walk_direction(const double* centre, const double (&z0)[L], std::ptrdiff_t step, const Direction& d, double cs,
                    std::uint64_t k_common, const std::uint64_t (&k_end)[L], Horizon (&h)[L]) {
    double rise[L], fall[L], alive[L];
    for (std::size_t l = 0; l < L; ++l) rise[l] = fall[l] = 0.0, alive[l] = 1.0;
    const double* p = centre;
    for (std::uint64_t k = 1; k <= k_common; ++k) {
        p += step;
        const double distance = d.factor * (cs * static_cast<double>(k));
        for (std::size_t l = 0; l < L; ++l) {
            const double z = p[l];
            alive[l] = z == z ? alive[l] : 0.0;
            const double t = (z - z0[l]) / distance;
            rise[l] = alive[l] != 0.0 && t > rise[l] ? t : rise[l];
            fall[l] = alive[l] != 0.0 && -t > fall[l] ? -t : fall[l];
        }
    }
    for (std::size_t l = 0; l < L; ++l) {
        const double* q = p + l;
        for (std::uint64_t k = k_common + 1; alive[l] != 0.0 && k <= k_end[l]; ++k) {
            q += step;
            const double z = *q;
            if (std::isnan(z)) break;
            const double t = (z - z0[l]) / (d.factor * (cs * static_cast<double>(k)));
            if (t > rise[l]) rise[l] = t;
            if (-t > fall[l]) fall[l] = -t;
        }
        h[l] = {rise[l], fall[l]};
    }
}

std::int8_t ternary(const Horizon& h, double thr) {
    constexpr double kNone = -std::numeric_limits<double>::infinity();
    const double up = h.rise > 0.0 ? std::atan(h.rise) : kNone;
    const double down = h.fall > 0.0 ? std::atan(h.fall) : kNone;
    if (up > thr && up >= down) return 1;
    if (down > up && down > thr) return -1;
    return 0;
}

// Classifies cells c .. c + L - 1 of row r into out.
template <std::size_t L>
void classify_block(const core::Raster<double>& dem, std::size_t r, std::size_t c, std::uint64_t radius, double cs,
                    double thr, std::uint8_t* out) {
    const std::size_t rows = dem.rows(), cols = dem.cols();
    const double* centre = dem.row(r) + c;
    double z0[L];
    for (std::size_t l = 0; l < L; ++l) z0[l] = centre[l];
    TernaryPattern pattern[L];
    for (std::size_t i = 0; i < 8; ++i) {
        const Direction& d = kDirections[i];
        std::uint64_t k_end[L];
        std::uint64_t k_common = radius;
        for (std::size_t l = 0; l < L; ++l) {
            k_end[l] = steps_inside(d, r, c + l, rows, cols, radius);
            k_common = std::min(k_common, k_end[l]);
        }
        Horizon h[L];
        const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(d.dr) * static_cast<std::ptrdiff_t>(cols) + d.dc;
        walk_direction<L>(centre, z0, step, d, cs, k_common, k_end, h);
        for (std::size_t l = 0; l < L; ++l) pattern[l][i] = ternary(h[l], thr);
    }
    for (std::size_t l = 0; l < L; ++l)
        out[l] = std::isnan(z0[l]) ? 0 : static_cast<std::uint8_t>(classify_pattern(pattern[l]));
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
    const double thr = flatness * 0.017453292519943295;
    const double cs = dem.cell_size();
    const std::size_t cols = dem.cols();
    return core::map_rows<std::uint8_t>(dem, std::uint8_t{0}, [&](std::size_t r, std::uint8_t* out) {
        std::size_t c = 0;
        for (; c + kLanes <= cols; c += kLanes) classify_block<kLanes>(dem, r, c, radius, cs, thr, out + c);
        for (; c < cols; ++c) classify_block<1>(dem, r, c, radius, cs, thr, out + c);
    });
}

}  // namespace velmora::terrain
