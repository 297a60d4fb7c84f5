// HAND, the stream threshold, and the chains that derive them (and the wetness index) from a raw DEM.
#include "chained.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "algorithms/terrain/slope.hpp"
#include "core/cancel.hpp"
#include "core/parallel.hpp"
#include "algorithms/terrain/twi.hpp"
#include "fill.hpp"
#include "flow_accumulation.hpp"
#include "flow_direction.hpp"
#include "graph_names.hpp"

namespace velmora::hydrology {

core::Result<core::Raster<std::uint8_t>> stream_network(const core::Raster<double>& accumulation, double threshold) {
    auto out = core::Raster<std::uint8_t>::uninit_like(accumulation, accumulation.rows(), accumulation.cols());
    out.nodata = std::uint8_t{0};
    const double* a = accumulation.data();
    std::uint8_t* m = out.data();
    for (std::size_t i = 0; i < out.size(); ++i) m[i] = a[i] >= threshold ? 1 : 0;  // NaN compares false
    return out;
}

core::Result<core::Raster<double>> hand(const core::Raster<double>& dem, const core::Raster<std::uint8_t>& fdir,
                                        const core::Raster<double>& accumulation, double stream_threshold) {
    const std::size_t rows = dem.rows(), cols = dem.cols(), n = rows * cols;
    if (fdir.rows() != rows || fdir.cols() != cols)
        return core::fail(core::Error::size_mismatch(rows, cols, fdir.rows(), fdir.cols()));
    if (accumulation.rows() != rows || accumulation.cols() != cols)
        return core::fail(core::Error::size_mismatch(rows, cols, accumulation.rows(), accumulation.cols()));

    // A walk downstream ends on a resolved cell (a stream cell, or a cell whose walk reached one), or ends
    // unresolved off the grid, at a cell without flow or on a loop. Every cell of an unresolved walk is marked
    // dead, so no later walk repeats it: a later start that meets a dead cell would end the same way.
    enum : std::uint8_t { kOpen = 0, kResolved = 1, kDead = 2, kOnPath = 3 };
    // The tables start on the pool, row by row: on 10^8 cells one thread would hold a stop for most of a second.
    core::Buffer<std::uint8_t> state(n);
    core::Buffer<double> reference(n);
    const double* z = dem.data();
    const double* a = accumulation.data();
    const std::uint8_t* code = fdir.data();
    core::parallel_for(n == 0 ? 0 : rows, [&](std::size_t r) {
        for (std::size_t i = r * cols; i < (r + 1) * cols; ++i) {
            const bool stream = a[i] >= stream_threshold;
            state[i] = stream ? kResolved : kOpen;
            reference[i] = stream ? z[i] : 0.0;
        }
    });

    std::vector<std::size_t> path;
    core::CancelPoll poll;
    for (std::size_t start = 0; start < n; ++start) {
        poll();
        if (state[start] != kOpen || !core::is_valid(z[start], dem.nodata)) continue;
        path.clear();
        std::size_t cell = start;
        std::uint8_t end = kDead;
        double ref = 0.0;
        while (true) {
            poll();
            if (state[cell] == kResolved) {
                end = kResolved;
                ref = reference[cell];
                break;
            }
            if (state[cell] != kOpen) break;  // dead, or a loop back into this walk
            state[cell] = kOnPath;
            path.push_back(cell);
            cell = downstream_index(code[cell], cell / cols, cell % cols, rows, cols);
            if (cell == kNoLink) break;
        }
        for (std::size_t p : path) {
            state[p] = end;
            reference[p] = ref;
        }
    }

    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    auto out = core::Raster<double>::uninit_like(dem, rows, cols);
    out.nodata = kNaN;
    double* h = out.data();
    core::parallel_for(n == 0 ? 0 : rows, [&](std::size_t r) {
        for (std::size_t i = r * cols; i < (r + 1) * cols; ++i) {
            if (state[i] != kResolved || std::isnan(z[i])) {
                h[i] = kNaN;
                continue;
            }
            const double d = z[i] - reference[i];
            h[i] = d < 0.0 ? 0.0 : d;  // a NaN difference stays NaN
        }
    });
    return out;
}

core::Result<D8Routing> route_filled(const core::Raster<double>& dem) {
    core::Result<core::Raster<std::uint8_t>> directions = [&]() -> core::Result<core::Raster<std::uint8_t>> {
        auto filled = fill_sinks(dem, 0.01);  // dropped as soon as the directions exist
        if (!filled) return core::fail(filled.error());
        return flow_direction(*filled);
    }();
    if (!directions) return core::fail(directions.error());
    auto accumulation = flow_accumulation(*directions);
    if (!accumulation) return core::fail(accumulation.error());
    return D8Routing{std::move(*directions), std::move(*accumulation)};
}

core::Result<core::Raster<double>> twi_from_dem(const core::Raster<double>& dem) {
    auto routing = route_filled(dem);
    if (!routing) return core::fail(routing.error());
    auto slope = terrain::slope(dem, terrain::SlopeUnits::Radians, 1.0);
    if (!slope) return core::fail(slope.error());
    return terrain::twi(routing->accumulation, *slope);
}

core::Result<core::Raster<double>> hand_from_dem(const core::Raster<double>& dem, double stream_threshold) {
    auto routing = route_filled(dem);
    if (!routing) return core::fail(routing.error());
    return hand(dem, routing->directions, routing->accumulation, stream_threshold);
}

core::Result<core::Raster<std::uint8_t>> stream_network_from_dem(const core::Raster<double>& dem, double threshold) {
    auto routing = route_filled(dem);
    if (!routing) return core::fail(routing.error());
    return stream_network(routing->accumulation, threshold);
}

}  // namespace velmora::hydrology
