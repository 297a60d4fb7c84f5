// The vector ruggedness measure: a unit normal per cell (its tilt the slope angle, its orientation from the raw
// Horn sums), then the length of their resultant over each window.
#include "vrm.hpp"

#include <cmath>
#include <limits>

#include "algorithms/window/full_window.hpp"
#include "algorithms/window/window3.hpp"
#include "core/angles.hpp"
#include "slope.hpp"
#include "core/parallel.hpp"

namespace velmora::terrain {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Normals {
    core::Buffer<double> x, y, z;
    std::size_t cols;
};

// The unit normals of the interior cells [c, end) of one row whose eight neighbours are not NaN (the centre is
// not read) and whose slope is a number, NaN elsewhere: the arithmetic on vectors of adjacent cells, the C
// library's functions lane by lane, so each lane gets its cell's bits.
struct NormalRow {
    const double *up, *mid, *dn;
    double *x, *y, *z;
    std::size_t end;
    double d;  // 8 |cell size|, the slope's denominator

    template <class V>
    VELMORA_LANE void cells(std::size_t c) const {
        namespace simd = window::simd;
        const auto w = window::Window3T<V>::at(up, mid, dn, c);
        const V gx = w.gx(), gy = w.gy();
        // The tilt is the slope angle in the DEM's units, the same bits as slope in radians, so the measure's
        // scale holds at any cell size. A zero cell size makes it NaN on flat ground (0 / 0): such a cell has
        // no normal and counts in no window.
        const V s = slope_radians(gx, gy, d);
        const auto ok = (w.z1 == w.z1) & (w.z2 == w.z2) & (w.z3 == w.z3) & (w.z4 == w.z4) & (w.z6 == w.z6) &
                        (w.z7 == w.z7) & (w.z8 == w.z8) & (w.z9 == w.z9) & (s == s);
        // The orientation and its flat test read the raw sums: the direction is the same either way, and the
        // flat threshold stays where it is at every cell size.
        const auto flat = (simd::abs(gx) < 1e-15) & (simd::abs(gy) < 1e-15);
        const V a = simd::select(flat, simd::splat<V>(0.0), simd::per_lane(-gy, -gx, [](double v, double u) {
                                     return core::wrap_two_pi(std::atan2(v, u));
                                 }));
        V sin_s = s, cos_s = s, sin_a = a, cos_a = a;
        for (std::size_t i = 0; i < simd::kLanes<V>; ++i) {
            ::sincos(s[i], &sin_s[i], &cos_s[i]);
            sin_a[i] = std::sin(a[i]);
            cos_a[i] = std::cos(a[i]);
        }
        const V nan = simd::splat<V>(kNaN);
        simd::store(x + c, simd::select(ok, sin_s * sin_a, nan));
        simd::store(y + c, simd::select(ok, sin_s * cos_a, nan));
        simd::store(z + c, simd::select(ok, cos_s, nan));
    }

    template <class V>
    static void run(const NormalRow* row) {
        constexpr std::size_t W = window::simd::kLanes<V>;
        std::size_t c = 1;
        for (; c + W <= row->end; c += W) row->template cells<V>(c);
        for (; c < row->end; ++c) row->template cells<window::simd::V1>(c);
    }
};

// The unit normal of every interior cell whose eight neighbours are not NaN and whose slope is a number; NaN
// elsewhere. Cells are
// independent, so the rows run on the pool.
Normals unit_normals(const core::Raster<double>& dem) {
    const double d = 8.0 * dem.cell_size();
    const std::size_t rows = dem.rows(), cols = dem.cols();
    Normals n{core::Buffer<double>(rows * cols), core::Buffer<double>(rows * cols), core::Buffer<double>(rows * cols),
              cols};
    core::parallel_for(rows, [&](std::size_t r) {
        core::check_cancel();  // a row's trigonometry is slow enough that one thread's chunk of rows takes seconds
        double* x = n.x.data() + r * cols;
        double* y = n.y.data() + r * cols;
        double* z = n.z.data() + r * cols;
        if (r == 0 || r + 1 == rows) {
            for (std::size_t c = 0; c < cols; ++c) x[c] = y[c] = z[c] = kNaN;
            return;
        }
        x[0] = y[0] = z[0] = kNaN;
        x[cols - 1] = y[cols - 1] = z[cols - 1] = kNaN;
        const NormalRow row{dem.row(r - 1), dem.row(r), dem.row(r + 1), x, y, z, cols - 1, d};
        window::simd::run_upto_four<NormalRow>(&row);
    });
    return n;
}

// What the window sums read: the normal grids, a cell counting when it has a normal.
struct NormalCells {
    const double *cells, *y, *z;  // cells: the x components
    std::size_t cols;

    explicit NormalCells(const Normals& g) : cells(g.x.data()), y(g.y.data()), z(g.z.data()), cols(g.cols) {}
    static bool valid(double x) { return x == x; }
    template <class V>
    static auto valid_lanes(V x) { return x == x; }
};

// As in the TPI sums, cells without a normal add +0.0, which leaves the sums bit for bit as skipping them.
template <class V, std::size_t N, bool Checked>
struct NormalSums {
    static constexpr std::size_t W = window::full_window::kWidth<V>;
    std::size_t at;  // the centre of lane 0
    const NormalCells& g;
    V n[N] = {}, sx[N] = {}, sy[N] = {}, sz[N] = {};

    NormalSums(const NormalCells& cells, std::size_t r, std::size_t c) : at(r * cells.cols + c), g(cells) {}
    void add(std::ptrdiff_t off) {
        using window::full_window::load;
        for (std::size_t j = 0; j < N; ++j) {
            const std::size_t i = at + static_cast<std::size_t>(off + static_cast<std::ptrdiff_t>(j * W));
            const V x = load<V>(g.cells + i), y = load<V>(g.y + i), z = load<V>(g.z + i);
            if constexpr (Checked) {
                const auto ok = x == x;
                n[j] += ok ? V{} + 1.0 : V{};
                sx[j] += ok ? x : V{};
                sy[j] += ok ? y : V{};
                sz[j] += ok ? z : V{};
            } else {
                sx[j] += x;
                sy[j] += y;
                sz[j] += z;
            }
        }
    }
    void finish(double* out, double cells) const {
        for (std::size_t j = 0; j < N; ++j)
            for (std::size_t i = 0; i < W; ++i) {
                const double count = Checked ? n[j][i] : cells;
                const double len = std::sqrt((sy[j][i] * sy[j][i] + sx[j][i] * sx[j][i]) + sz[j][i] * sz[j][i]);
                out[j * W + i] = count > 0.0 ? 1.0 - len / count : kNaN;
            }
    }
};

}  // namespace

core::Result<core::Raster<double>> vrm(const core::Raster<double>& dem, std::uint64_t radius) {
    if (dem.rows() < 3 || dem.cols() < 3) return core::fail(core::Error::algorithm("DEM must be at least 3×3 for VRM"));
    const Normals normals = unit_normals(dem);
    // The window must lie inside the cells that can carry a normal: a border of one cell beyond the radius.
    core::Raster<double> out = window::full_window::map<NormalSums, 2>(dem, radius, 1, true, NormalCells(normals));
    out.crs.reset();
    return out;
}

}  // namespace velmora::terrain
