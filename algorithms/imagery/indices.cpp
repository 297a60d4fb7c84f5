// Spectral indices: one per-cell map over the bands, with each index a small formula on its operands.
#include "indices.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "core/parallel.hpp"

namespace velmora::imagery {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kLeastDenominator = 1e-10;

// value(d) when |d| reaches the least denominator, NaN otherwise. A NaN denominator passes (the comparison
// is false) and the division then gives NaN.
template <class Value>
double guarded(double d, Value value) {
    return std::fabs(d) < kLeastDenominator ? kNaN : value(d);
}

struct Band {
    const double* cells;
    // The band's no-data value, or NaN without one: no comparison with NaN holds, as the validity rule reads
    // an absent value.
    double nodata;
    bool valid(double v) const { return v == v && !(std::fabs(v - nodata) < core::kMachineEpsilon); }
};

// The shape check in operand order, then one pass over the cells: a cell gets formula(operands) when every
// operand is valid and NaN otherwise. The formulas keep the evaluation order of their definitions.
template <std::size_t N, class Formula>
core::Result<core::Raster<double>> per_cell(const std::array<const core::Raster<double>*, N>& rasters,
                                            Formula formula) {
    const core::Raster<double>& first = *rasters[0];
    const std::size_t cols = first.cols();
    std::array<Band, N> bands;
    for (std::size_t i = 0; i < N; ++i) {
        const core::Raster<double>& b = *rasters[i];
        if (b.rows() != first.rows() || b.cols() != cols)
            return core::fail(core::Error::size_mismatch(first.rows(), cols, b.rows(), b.cols()));
        bands[i] = {b.data(), b.nodata ? *b.nodata : kNaN};
    }
    return core::map_rows<double>(first, kNaN, [&](std::size_t r, double* out) {
        const std::size_t at = r * cols;
        for (std::size_t c = 0; c < cols; ++c) {
            std::array<double, N> v;
            bool ok = true;
            for (std::size_t i = 0; i < N; ++i) {
                v[i] = bands[i].cells[at + c];
                ok = ok && bands[i].valid(v[i]);
            }
            out[c] = ok ? formula(v) : kNaN;
        }
    });
}

using R = core::Raster<double>;
using Out = core::Result<core::Raster<double>>;

}  // namespace

Out normalized_difference(const R& a, const R& b) {
    return per_cell<2>({&a, &b}, [](const std::array<double, 2>& v) {
        return guarded(v[0] + v[1], [&](double d) { return (v[0] - v[1]) / d; });
    });
}

Out bsi(const R& swir, const R& red, const R& nir, const R& blue) {
    return per_cell<4>({&swir, &red, &nir, &blue}, [](const std::array<double, 4>& v) {
        const double s1 = v[0] + v[1], s2 = v[2] + v[3];
        return guarded(s1 + s2, [&](double d) { return (s1 - s2) / d; });
    });
}

Out evi(const R& nir, const R& red, const R& blue, const EviParams& p) {
    return per_cell<3>({&nir, &red, &blue}, [p](const std::array<double, 3>& v) {
        return guarded(p.l + ((v[0] + p.c1 * v[1]) - p.c2 * v[2]), [&](double d) { return ((v[0] - v[1]) * p.g) / d; });
    });
}

Out evi2(const R& nir, const R& red) {
    return per_cell<2>({&nir, &red}, [](const std::array<double, 2>& v) {
        return guarded((v[0] + 2.4 * v[1]) + 1.0, [&](double d) { return ((v[0] - v[1]) * 2.5) / d; });
    });
}

Out reci(const R& nir, const R& red_edge) {
    return per_cell<2>({&nir, &red_edge}, [](const std::array<double, 2>& v) {
        return guarded(v[1], [&](double d) { return (v[0] / d) - 1.0; });
    });
}

Out savi(const R& nir, const R& red, double l) {
    return per_cell<2>({&nir, &red}, [l](const std::array<double, 2>& v) {
        return guarded((v[0] + v[1]) + l, [&](double d) { return (l + 1.0) * ((v[0] - v[1]) / d); });
    });
}

Out msavi(const R& nir, const R& red) {
    return per_cell<2>({&nir, &red}, [](const std::array<double, 2>& v) {
        const double t = (v[0] + v[0]) + 1.0;
        const double disc = t * t - 8.0 * (v[0] - v[1]);
        return disc < 0.0 ? kNaN : (t - std::sqrt(disc)) * 0.5;
    });
}

}  // namespace velmora::imagery
