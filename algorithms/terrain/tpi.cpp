// TPI, TRI and DEV: one pass over each window, counting the valid cells and summing what each measure needs,
// in the window's walk order.
#include "tpi.hpp"

#include <cmath>
#include <limits>

namespace velmora::terrain {

namespace {

using square_window::kWidth;
using square_window::load;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct DemCells {
    const double* cells;
    std::size_t cols;
    // The raster's no-data value, or NaN without one: every comparison with NaN is false, exactly as the
    // validity rule reads an absent value, and the lane test stays branch-free.
    double nodata;

    explicit DemCells(const core::Raster<double>& dem)
        : cells(dem.data()), cols(dem.cols()), nodata(dem.nodata ? *dem.nodata : kNaN) {}

    bool valid(double w) const { return w == w && !(std::fabs(w - nodata) < core::kMachineEpsilon); }

    // The same rule on every lane of a vector (|d| < eps written as -eps < d < eps).
    template <class V>
    auto valid_lanes(V w) const {
        const V d = w - nodata;
        return (w == w) & ~((d < core::kMachineEpsilon) & (d > -core::kMachineEpsilon));
    }
};

// Invalid window cells add 0.0 and a count of 0. The sums start at +0.0 and a round-to-nearest sum is -0.0
// only when both terms are, so adding +0.0 leaves them bit for bit as skipping the cell would.
template <class V, std::size_t N, bool Checked>
struct WindowSums {
    static constexpr std::size_t W = kWidth<V>;
    const DemCells& d;
    const double* p;  // the centre of lane 0
    V n[N] = {};
    V s[N] = {};

    WindowSums(const DemCells& dem, std::size_t r, std::size_t c) : d(dem), p(dem.cells + r * dem.cols + c) {}

    // Writes value(z, n, j, i) for lane j * W + i when its centre z is valid and its window counted n >= least
    // cells; NaN otherwise. Without validity tests every window counted all its `cells`.
    template <class Value>
    void finish_lanes(double* out, double cells, double least, Value value) const {
        for (std::size_t j = 0; j < N; ++j)
            for (std::size_t i = 0; i < W; ++i) {
                const double z = p[j * W + i];
                const double count = Checked ? n[j][i] : cells;
                out[j * W + i] = count >= least && d.valid(z) ? value(z, count, j, i) : kNaN;
            }
    }
};

template <class V, std::size_t N, bool Checked>
struct TpiSums : WindowSums<V, N, Checked> {
    using Base = WindowSums<V, N, Checked>;
    using Base::Base;

    void add(std::ptrdiff_t off) {
        for (std::size_t j = 0; j < N; ++j) {
            const V w = load<V>(this->p + off + static_cast<std::ptrdiff_t>(j * Base::W));
            if constexpr (Checked) {
                const auto ok = this->d.valid_lanes(w);
                this->n[j] += ok ? V{} + 1.0 : V{};
                this->s[j] += ok ? w : V{};
            } else {
                this->s[j] += w;
            }
        }
    }
    void finish(double* out, double cells) const {
        this->finish_lanes(out, cells, 1.0,
                           [&](double z, double count, std::size_t j, std::size_t i) { return z - this->s[j][i] / count; });
    }
};

template <class V, std::size_t N, bool Checked>
struct TriSums : WindowSums<V, N, Checked> {
    using Base = WindowSums<V, N, Checked>;
    using Base::Base;

    void add(std::ptrdiff_t off) {
        for (std::size_t j = 0; j < N; ++j) {
            const double* lane0 = this->p + static_cast<std::ptrdiff_t>(j * Base::W);
            const V w = load<V>(lane0 + off);
            const V diff = w - load<V>(lane0);
            if constexpr (Checked) {
                const auto ok = this->d.valid_lanes(w);
                this->n[j] += ok ? V{} + 1.0 : V{};
                this->s[j] += ok ? diff * diff : V{};
            } else {
                this->s[j] += diff * diff;
            }
        }
    }
    void finish(double* out, double cells) const {
        this->finish_lanes(out, cells, 1.0,
                           [&](double, double count, std::size_t j, std::size_t i) { return std::sqrt(this->s[j][i] / count); });
    }
};

template <class V, std::size_t N, bool Checked>
struct DevSums : WindowSums<V, N, Checked> {
    using Base = WindowSums<V, N, Checked>;
    using Base::Base;
    V q[N] = {};

    void add(std::ptrdiff_t off) {
        for (std::size_t j = 0; j < N; ++j) {
            const V w = load<V>(this->p + off + static_cast<std::ptrdiff_t>(j * Base::W));
            if constexpr (Checked) {
                const auto ok = this->d.valid_lanes(w);
                this->n[j] += ok ? V{} + 1.0 : V{};
                this->s[j] += ok ? w : V{};
                this->q[j] += ok ? w * w : V{};
            } else {
                this->s[j] += w;
                this->q[j] += w * w;
            }
        }
    }
    void finish(double* out, double cells) const {
        this->finish_lanes(out, cells, 2.0, [&](double z, double count, std::size_t j, std::size_t i) {
            // The one-pass variance; a value made slightly negative by rounding falls under the floor, and a
            // NaN one (from infinite elevations) gives NaN.
            const double m = this->s[j][i] / count;
            const double v = this->q[j][i] / count - m * m;
            return v < 1e-20 ? 0.0 : (z - m) / std::sqrt(v);
        });
    }
};

// Radius 0 leaves an empty window: no cell reaches the least count, so the result is all NaN.
template <template <class, std::size_t, bool> class Sums, std::size_t N>
core::Result<core::Raster<double>> centre_against_window(const core::Raster<double>& dem, std::uint64_t radius) {
    return square_window::map<Sums, N>(dem, radius, 0, false, DemCells(dem));
}

}  // namespace

core::Result<core::Raster<double>> tpi(const core::Raster<double>& dem, std::uint64_t radius) {
    return centre_against_window<TpiSums, 4>(dem, radius);
}

core::Result<core::Raster<double>> tri(const core::Raster<double>& dem, std::uint64_t radius) {
    return centre_against_window<TriSums, 4>(dem, radius);
}

core::Result<core::Raster<double>> dev(const core::Raster<double>& dem, std::uint64_t radius) {
    return centre_against_window<DevSums, 4>(dem, radius);
}

}  // namespace velmora::terrain
