// MFD and adaptive MFD: the shared elevation-order frame with power-weighted shares.
#include "mfd.hpp"

#include <cmath>
#include <limits>

#include "d8.hpp"
#include "elevation_order.hpp"

namespace velmora::hydrology {

namespace {

// Contour length per neighbour in the D8 order, in cells (0.354 exactly for the diagonals).
constexpr double kContour[8] = {0.5, 0.354, 0.5, 0.354, 0.5, 0.354, 0.5, 0.354};

// The lower neighbours of one cell that get a weight: their index and the base that is raised to the exponent.
struct Weighted {
    int count = 0;
    std::size_t cell[8];
    double base[8];
};

// Hands a × w / s to each neighbour with a positive weight w = base^p, s the sum of the weights in D8 order.
// With a large exponent the powers overflow (s infinite, so shares become NaN or 0) or all underflow (s = 0,
// so the flow vanishes); such a cell takes its shares from the bases divided by the one of largest weight
// before the power, which gives the same shares without leaving the double range.
void pass_on(const Weighted& nb, double p, double a, double* acc) {
    double w[8];
    double s = 0.0;
    for (int k = 0; k < nb.count; ++k) {
        w[k] = std::pow(nb.base[k], p);
        s += w[k];
    }
    if ((s == 0.0 || s == std::numeric_limits<double>::infinity()) && nb.count > 0 && p != 0.0) {
        bool finite = true;
        double ref = nb.base[0];
        for (int k = 0; k < nb.count; ++k) {
            const double b = nb.base[k];
            finite = finite && b > 0.0 && b < std::numeric_limits<double>::infinity();
            if (p > 0.0 ? b > ref : b < ref) ref = b;
        }
        if (finite) {
            s = 0.0;
            for (int k = 0; k < nb.count; ++k) {
                w[k] = std::pow(nb.base[k] / ref, p);
                s += w[k];
            }
        }
    }
    if (!(s > 0.0)) return;
    for (int k = 0; k < nb.count; ++k)
        if (w[k] > 0.0) acc[nb.cell[k]] = a * (w[k] / s) + acc[nb.cell[k]];
}

// Calls f(k, neighbour index, drop) for each present, strictly lower neighbour, in the D8 order.
template <class F>
void lower_neighbours(const core::Raster<double>& dem, std::size_t i, std::size_t r, std::size_t c, F&& f) {
    const D8Neighbours nb = d8_neighbours(dem, r, c);
    for (int k = 0; k < 8; ++k) {
        if (!nb.present[k]) continue;
        const double drop = dem.data()[i] - nb.z[k];
        if (drop > 0.0) f(k, nb.index[k], drop);
    }
}

}  // namespace

core::Result<core::Raster<double>> flow_accumulation_mfd(const core::Raster<double>& dem, double exponent) {
    const double c = dem.cell_size();
    return accumulate_downslope(dem, [&](std::size_t i, std::size_t r, std::size_t col, double a, double* acc) {
        Weighted nb;
        lower_neighbours(dem, i, r, col, [&](int k, std::size_t j, double drop) {
            nb.cell[nb.count] = j;
            nb.base[nb.count] = (drop / (c * kD8[k].factor)) * (c * kContour[k]);
            ++nb.count;
        });
        pass_on(nb, exponent, a, acc);
    });
}

core::Result<core::Raster<double>> flow_accumulation_mfd_adaptive(const core::Raster<double>& dem,
                                                                  const AdaptiveMfdParams& params) {
    const double c = dem.cell_size();
    return accumulate_downslope(dem, [&](std::size_t i, std::size_t r, std::size_t col, double a, double* acc) {
        Weighted nb;
        double t_max = 0.0;
        lower_neighbours(dem, i, r, col, [&](int k, std::size_t j, double drop) {
            const double tan = drop / (c * kD8[k].factor);
            if (tan > t_max) t_max = tan;
            if (tan > 0.0) {
                nb.cell[nb.count] = j;
                nb.base[nb.count] = tan * (c * kContour[k]);
                ++nb.count;
            }
        });
        // fmax/fmin ignore a NaN product, so such a cell still gets an exponent within the bounds.
        const double p = std::fmin(std::fmax(params.convergence * t_max, params.min_exponent), params.max_exponent);
        pass_on(nb, p, a, acc);
    });
}

}  // namespace velmora::hydrology
