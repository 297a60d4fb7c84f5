// The vector ruggedness measure: unit normals from the raw Horn sums, then their resultant over each window.
#include "vrm.hpp"

#include <cmath>
#include <limits>

#include "algorithms/window/square_window.hpp"
#include "algorithms/window/window3.hpp"
#include "core/angles.hpp"
#include "core/parallel.hpp"

namespace velmora::terrain {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Normals {
    core::Buffer<double> x, y, z;
    std::size_t cols;
};

// The unit normal of every interior cell whose eight neighbours are not NaN (the centre is not read);
// NaN elsewhere. Cells are independent, so the rows run on the pool.
Normals unit_normals(const core::Raster<double>& dem) {
    const std::size_t rows = dem.rows(), cols = dem.cols();
    Normals n{core::Buffer<double>(rows * cols), core::Buffer<double>(rows * cols), core::Buffer<double>(rows * cols),
              cols};
    core::parallel_for(rows, [&](std::size_t r) {
        double* x = n.x.data() + r * cols;
        double* y = n.y.data() + r * cols;
        double* z = n.z.data() + r * cols;
        for (std::size_t c = 0; c < cols; ++c) x[c] = y[c] = z[c] = kNaN;
        if (r == 0 || r + 1 == rows) return;
        window::window3_row(dem, r, [&](std::size_t c, const window::Window3& w) {
            if (w.neighbour_nan()) return;
            // The raw sums, not divided by the cell spacing: the measure ignores the cell size.
            const double gx = w.gx(), gy = w.gy();
            const double s = std::atan(std::sqrt(gx * gx + gy * gy));
            double a = 0.0;
            if (!(std::fabs(gx) < 1e-15 && std::fabs(gy) < 1e-15)) a = core::wrap_two_pi(std::atan2(-gy, -gx));
            double sin_s, cos_s;
            ::sincos(s, &sin_s, &cos_s);
            x[c] = sin_s * std::sin(a);
            y[c] = sin_s * std::cos(a);
            z[c] = cos_s;
        });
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
    static constexpr std::size_t W = window::square_window::kWidth<V>;
    std::size_t at;  // the centre of lane 0
    const NormalCells& g;
    V n[N] = {}, sx[N] = {}, sy[N] = {}, sz[N] = {};

    NormalSums(const NormalCells& cells, std::size_t r, std::size_t c) : at(r * cells.cols + c), g(cells) {}
    void add(std::ptrdiff_t off) {
        using window::square_window::load;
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
    core::Raster<double> out = window::square_window::map<NormalSums, 2>(dem, radius, 1, true, NormalCells(normals));
    out.crs.reset();
    return out;
}

}  // namespace velmora::terrain
