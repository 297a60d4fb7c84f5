// Depression filling computed as a shortest-path relaxation from the outlets, which reaches the same fixed
// point as the alternating sweeps without their unbounded number of passes.
#include "fill.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/cancel.hpp"
#include "core/parallel.hpp"
#include "d8.hpp"
#include "tiled_relax.hpp"

namespace velmora::hydrology {
namespace {

using core::Raster;

// The literal forward/backward sweeps. Only used when the rise per step is negative: the relaxation from the
// outlets needs a rise that never lowers a value (no caller in the system passes such an epsilon).
void sweep_until_stable(const Raster<double>& dem, Raster<double>& w, double e) {
    const std::size_t rows = dem.rows(), cols = dem.cols();
    const auto visit = [&](std::size_t r, std::size_t c) {
        const double z = dem.at(r, c);
        if (!core::is_valid(z, dem.nodata)) return false;
        double& wp = w.at(r, c);
        if (!(wp > z)) return false;
        bool changed = false;
        for (const NeighbourStep& s : kRowOrder) {
            const double wn = w.at(r + s.dr, c + s.dc);
            if (std::isnan(wn) || wn >= kUnreached) continue;
            const double k = wn + e * s.factor;
            if (z >= k) {
                wp = z;
                return true;
            }
            if (wp > k) {
                wp = k;
                changed = true;
            }
        }
        return changed;
    };
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t r = 1; r + 1 < rows; ++r) {
            core::check_cancel();
            for (std::size_t c = 1; c + 1 < cols; ++c) changed |= visit(r, c);
        }
        for (std::size_t r = rows - 2; r >= 1; --r) {
            core::check_cancel();
            for (std::size_t c = cols - 2; c >= 1; --c) changed |= visit(r, c);
        }
    }
}

// With a non-negative rise, W(n) + rise never lies below W(n), so the value the outward relaxation finds is the
// greatest fixed point. Every fixed point of the sweeps lies at or below it, and the sweeps start above it and
// only ever lower cells, so both end on the same greatest fixed point, bit for bit (each candidate is formed by
// the same two roundings as in a sweep).
void relax_from_outlets(const Raster<double>& dem, Raster<double>& w, core::Buffer<std::uint8_t>& cls, double e) {
    double rise[8];
    for (int k = 0; k < 8; ++k) rise[k] = e * kRowOrder[k].factor;
    relax_grid(dem.data(), w.data(), cls.data(), dem.rows(), dem.cols(), rise);
}

}  // namespace

core::Result<core::Raster<double>> fill_sinks(const core::Raster<double>& dem, double epsilon) {
    const std::size_t rows = dem.rows(), cols = dem.cols();
    Raster<double> w = Raster<double>::uninit_like(dem, rows, cols);
    w.nodata = dem.nodata;
    if (w.empty()) return w;
    const bool too_small = rows < 3 || cols < 3;
    // Fixed cells are final; every other cell starts as the marker, an upper bound that only reaching replaces.
    core::Buffer<std::uint8_t> cls(too_small ? 0 : rows * cols);
    core::parallel_for(rows, [&](std::size_t r) {
        core::check_cancel();
        const double* in = dem.row(r);
        double* out = w.row(r);
        const bool edge_row = r == 0 || r + 1 == rows;
        for (std::size_t c = 0; c < cols; ++c) {
            const double z = in[c];
            // The outer ring and invalid cells keep their input. So does a valid cell at or above the marker
            // (+inf, say): lowering it to the marker would invent an elevation it never had.
            const bool keep = too_small || edge_row || c == 0 || c + 1 == cols || !core::is_valid(z, dem.nodata) ||
                              z >= kUnreached;
            out[c] = keep ? z : kUnreached;
            if (too_small) continue;
            // a fixed cell that a neighbour could drain through is a source; the marker and NaN never propagate
            cls[r * cols + c] = !keep ? kBoundedCell : z < kUnreached ? kSourceCell : kWallCell;
        }
    });
    if (too_small) return w;

    const double e = epsilon * dem.cell_size();
    if (e < 0.0)
        sweep_until_stable(dem, w, e);
    else
        relax_from_outlets(dem, w, cls, e);  // a NaN rise changes nothing, as in the sweeps
    return w;
}

}  // namespace velmora::hydrology
