// TPI, TRI and DEV: one pass over each window, counting the valid cells and summing what each measure needs,
// in the window's walk order.
#include "tpi.hpp"

#include <cmath>
#include <limits>

namespace velmora::terrain {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct DemCells {
    const double* cells;
    std::size_t cols;
    // The raster's no-data value, or NaN without one: an unordered comparison marks nothing, exactly as the
    // validity rule reads an absent value, and keeps the test branch-free.
    double nodata;

    explicit DemCells(const core::Raster<double>& dem)
        : cells(dem.data()), cols(dem.cols()), nodata(dem.nodata ? *dem.nodata : kNaN) {}

    bool valid(double w) const { return w == w && !(std::fabs(w - nodata) < core::kMachineEpsilon); }
};

// Invalid window cells add 0.0 and a count of 0. The sums start at +0.0 and a round-to-nearest sum is -0.0
// only when both terms are, so adding +0.0 leaves them bit for bit as skipping the cell would.
template <std::size_t L>
struct TpiSums {
    const DemCells& d;
    const double* p;  // centre of lane 0
    double n[L] = {}, s[L] = {};

    TpiSums(const DemCells& dem, std::size_t r, std::size_t c) : d(dem), p(dem.cells + r * dem.cols + c) {}
    void add(std::ptrdiff_t off) {
        for (std::size_t l = 0; l < L; ++l) {
            const double w = p[off + static_cast<std::ptrdiff_t>(l)];
            const bool ok = d.valid(w);
            n[l] += ok ? 1.0 : 0.0;
            s[l] += ok ? w : 0.0;
        }
    }
    void finish(double* out) const {
        for (std::size_t l = 0; l < L; ++l)
            out[l] = d.valid(p[l]) && n[l] >= 1.0 ? p[l] - s[l] / n[l] : kNaN;
    }
};

template <std::size_t L>
struct TriSums {
    const DemCells& d;
    const double* p;
    double n[L] = {}, s[L] = {};

    TriSums(const DemCells& dem, std::size_t r, std::size_t c) : d(dem), p(dem.cells + r * dem.cols + c) {}
    void add(std::ptrdiff_t off) {
        for (std::size_t l = 0; l < L; ++l) {
            const double w = p[off + static_cast<std::ptrdiff_t>(l)];
            const bool ok = d.valid(w);
            const double diff = w - p[l];
            n[l] += ok ? 1.0 : 0.0;
            s[l] += ok ? diff * diff : 0.0;
        }
    }
    void finish(double* out) const {
        for (std::size_t l = 0; l < L; ++l) out[l] = d.valid(p[l]) && n[l] >= 1.0 ? std::sqrt(s[l] / n[l]) : kNaN;
    }
};

template <std::size_t L>
struct DevSums {
    const DemCells& d;
    const double* p;
    double n[L] = {}, s[L] = {}, q[L] = {};

    DevSums(const DemCells& dem, std::size_t r, std::size_t c) : d(dem), p(dem.cells + r * dem.cols + c) {}
    void add(std::ptrdiff_t off) {
        for (std::size_t l = 0; l < L; ++l) {
            const double w = p[off + static_cast<std::ptrdiff_t>(l)];
            const bool ok = d.valid(w);
            n[l] += ok ? 1.0 : 0.0;
            s[l] += ok ? w : 0.0;
            q[l] += ok ? w * w : 0.0;
        }
    }
    void finish(double* out) const {
        for (std::size_t l = 0; l < L; ++l) {
            if (!d.valid(p[l]) || n[l] < 2.0) {
                out[l] = kNaN;
                continue;
            }
            // The one-pass variance; a value made slightly negative by rounding falls under the floor.
            const double m = s[l] / n[l];
            const double v = q[l] / n[l] - m * m;
            out[l] = v < 1e-20 ? 0.0 : (p[l] - m) / std::sqrt(v);
        }
    }
};

template <template <std::size_t> class Sums>
core::Result<core::Raster<double>> centre_against_window(const core::Raster<double>& dem, std::uint64_t radius) {
    // Radius 0 leaves an empty window: no cell reaches the least count, so the result is all NaN.
    return square_window::map<Sums>(dem, radius, 0, false, DemCells(dem));
}

}  // namespace

core::Result<core::Raster<double>> tpi(const core::Raster<double>& dem, std::uint64_t radius) {
    return centre_against_window<TpiSums>(dem, radius);
}

core::Result<core::Raster<double>> tri(const core::Raster<double>& dem, std::uint64_t radius) {
    return centre_against_window<TriSums>(dem, radius);
}

core::Result<core::Raster<double>> dev(const core::Raster<double>& dem, std::uint64_t radius) {
    return centre_against_window<DevSums>(dem, radius);
}

}  // namespace velmora::terrain
