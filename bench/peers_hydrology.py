"""Peers of the hydrology cases: filling, breaching, D8 and D-infinity directions, D8 accumulation and
Strahler order. Where velmora's case starts from directions (accumulation, Strahler order), each peer makes
its own from its own filled DEM, untimed, and is timed on what it needs to start from."""

import numpy as np

from peers import CELL, NUMBA, OPENMP, as_dataarray, peer, topotoolbox_grid

RICHDEM = OPENMP + "; run by the --peers-python311 interpreter"
STREAM_CELLS = 1000  # as velmora's Strahler case: cells draining at least this many cells are streams


def _xrs(case, label, run, prepare=None, note=""):
    def prep(dem, workdir):
        agg = as_dataarray(dem)
        return prepare(agg) if prepare else agg

    return peer(case, f"xarray-spatial {label}", run, prepare=prep, modules=("xrspatial",), threads=NUMBA, note=note)


def _xrs_directions(agg):
    import xrspatial

    return xrspatial.flow_direction(xrspatial.fill(agg))


def _xrs_streams(agg):
    import xrspatial

    fdir = _xrs_directions(agg)
    return fdir, xrspatial.flow_accumulation(fdir)


def _richdem(dem, workdir):
    import richdem

    r = richdem.rdarray(dem.copy(), no_data=-9999.0)
    r.geotransform = [0.0, CELL, 0.0, dem.shape[0] * CELL, 0.0, -CELL]
    return r


def _rd(case, label, run, prepare=_richdem, note=""):
    return peer(case, f"richdem {label}", run, prepare=prepare, modules=("richdem",), python="py311", threads=RICHDEM,
                note=note)


def _richdem_props(dem, workdir):
    import richdem

    filled = richdem.FillDepressions(_richdem(dem, workdir), epsilon=True)
    return richdem.FlowProportions(filled, method="D8")


def _pysheds(dem, workdir):
    from affine import Affine
    from pysheds.grid import Grid
    from pysheds.view import Raster, ViewFinder

    view = ViewFinder(affine=Affine(CELL, 0.0, 0.0, 0.0, -CELL, dem.shape[0] * CELL), shape=dem.shape,
                      nodata=np.nan)
    return Grid(viewfinder=view), Raster(dem.copy(), viewfinder=view)


def _pysheds_directions(dem, workdir):
    grid, raster = _pysheds(dem, workdir)
    return grid, grid.flowdir(grid.resolve_flats(grid.fill_depressions(raster)))


def _pysheds_streams(dem, workdir):
    grid, fdir = _pysheds_directions(dem, workdir)
    return grid, fdir, grid.accumulation(fdir) >= STREAM_CELLS


def _ps(case, label, run, prepare=_pysheds, note=""):
    return peer(case, f"pysheds {label}", run, prepare=prepare, modules=("pysheds",), threads=NUMBA, note=note)


def _pyflwdir_d8(dem, workdir):
    import pyflwdir.dem

    return pyflwdir.dem.fill_depressions(dem)[1]


def _pyflwdir_network(d8):
    import pyflwdir

    return pyflwdir.from_array(d8, ftype="d8", check_ftype=False)


def _pyflwdir_streams(dem, workdir):
    d8 = _pyflwdir_d8(dem, workdir)
    return d8, _pyflwdir_network(d8).upstream_area("cell") >= STREAM_CELLS


def _pf(case, label, run, prepare=_pyflwdir_d8, note=""):
    return peer(case, f"pyflwdir {label}", run, prepare=prepare, modules=("pyflwdir",), threads=NUMBA, note=note)


FILL_FLAT = "priority_flood_flat_compute"
FROM_CODES = "timed from D8 codes: includes building its network order from them"

PEER_CASES = [
    # Filling without an increment: every method floods to the same spill levels.
    peer(FILL_FLAT, "topotoolbox fillsinks", lambda grid: grid.fillsinks(), prepare=topotoolbox_grid,
         modules=("topotoolbox",), threads=OPENMP, note="computed in float32; hybrid queue method (its default)"),
    _rd(FILL_FLAT, "FillDepressions", lambda r: __import__("richdem").FillDepressions(r, epsilon=False)),
    _pf(FILL_FLAT, "fill_depressions", lambda dem: __import__("pyflwdir.dem").dem.fill_depressions(dem),
        prepare=lambda dem, wd: dem, note="also returns the D8 directions of the filled DEM"),
    _ps(FILL_FLAT, "fill_depressions", lambda s: s[0].fill_depressions(s[1]),
        note="grey-scale reconstruction (scikit-image), not a priority flood"),
    # The increment fills: velmora's iterative fill raises flats by 0.01 per step, the priority flood by 1e-5.
    _xrs("fill_depressions", "fill", lambda agg: __import__("xrspatial").fill(agg).data,
         note="the same iterative flooding, without the increment"),
    _rd("fill_depressions", "FillDepressions epsilon",
        lambda r: __import__("richdem").FillDepressions(r, epsilon=True),
        note="priority flood raising each step by one float spacing, not by 0.01"),
    _rd("priority_flood_fill", "FillDepressions epsilon",
        lambda r: __import__("richdem").FillDepressions(r, epsilon=True),
        note="raises each step by one float spacing, not by 1e-5"),
    _rd("breach_fill", "BreachDepressions", lambda r: __import__("richdem").BreachDepressions(r),
        note="its own complete breaching; no final fill"),
    # D8 directions on the raw DEM, as velmora's case.
    _xrs("flow_direction_d8", "flow_direction d8", lambda agg: __import__("xrspatial").flow_direction(agg).data,
         note="powers-of-two codes, float64 output"),
    _ps("flow_direction_d8", "flowdir d8", lambda s: s[0].flowdir(s[1]), note="powers-of-two codes"),
    _rd("flow_direction_d8", "FlowProportions D8",
        lambda r: __import__("richdem").FlowProportions(r, method="D8"),
        note="writes 9 proportions per cell, not one code"),
    # D8 accumulation from directions of the filled DEM.
    _xrs("flow_accumulation_d8", "flow_accumulation d8",
         lambda fdir: __import__("xrspatial").flow_accumulation(fdir).data,
         prepare=_xrs_directions, note="counts the cell itself"),
    _ps("flow_accumulation_d8", "accumulation d8", lambda s: s[0].accumulation(s[1]),
        prepare=_pysheds_directions, note="counts the cell itself"),
    _pf("flow_accumulation_d8", "upstream_area", lambda d8: _pyflwdir_network(d8).upstream_area("cell"),
        note=FROM_CODES + "; counts the cell itself"),
    _rd("flow_accumulation_d8", "FlowAccumFromProps D8",
        lambda props: __import__("richdem").FlowAccumFromProps(props), prepare=_richdem_props,
        note="timed from its D8 proportions; counts the cell itself"),
    # D-infinity on the raw DEM.
    _xrs("flow_direction_dinf", "flow_direction dinf",
         lambda agg: __import__("xrspatial").flow_direction(agg, routing="dinf").data),
    _ps("flow_direction_dinf", "flowdir dinf", lambda s: s[0].flowdir(s[1], routing="dinf")),
    _rd("flow_direction_dinf", "FlowProportions Dinf",
        lambda r: __import__("richdem").FlowProportions(r, method="Dinf"),
        note="writes 9 proportions per cell, not an angle"),
    # Strahler order of the cells draining 1000 cells or more.
    _xrs("strahler_order_compute", "stream_order strahler",
         lambda s: __import__("xrspatial").stream_order(s[0], s[1], threshold=STREAM_CELLS).data,
         prepare=_xrs_streams, note="timed from codes and accumulation (it thresholds them itself)"),
    _ps("strahler_order_compute", "stream_order", lambda s: s[0].stream_order(s[1], s[2]),
        prepare=_pysheds_streams),
    _pf("strahler_order_compute", "stream_order strahler",
        lambda s: _pyflwdir_network(s[0]).stream_order(type="strahler", mask=s[1]),
        prepare=_pyflwdir_streams, note=FROM_CODES),
]
