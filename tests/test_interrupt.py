"""Ctrl-C stops a long call: the call raises KeyboardInterrupt soon after SIGINT, leaks nothing that a second call
would trip over, and the process exits normally. Each case runs in a child process that the parent signals."""

import subprocess
import time

import pytest
from conftest import finish, python_child, signal_after

# The child builds its input, says "ready", and runs the long call; after the interruption it reads the time the
# parent sent the signal from its standard input, prints the delay, and runs a short call of the same function.
CHILD = r"""
import sys, time
import numpy as np
import velmora

def basin(n):
    dem = np.full((n, n), 10.0)
    dem[0, :] = dem[-1, :] = dem[:, 0] = dem[:, -1] = 20.0
    return dem

long_input, short_input = {inputs}
call = lambda a: {call}
print("ready", flush=True)
try:
    call(long_input)
    print("finished", flush=True)
except KeyboardInterrupt:
    caught = time.monotonic()
    sent = float(sys.stdin.readline())
    print(f"interrupted after {{caught - sent:.3f}} s", flush=True)
out = call(short_input)
print("second call", out.shape, flush=True)
"""

CASES = {
    # name: (threads, seconds before SIGINT, arrays built in the child, the call). Breaching the closed basin
    # runs for minutes; the others for a few seconds here, so they are signalled sooner.
    "breach_fill": (None, 1.0, "basin(300), basin(30)", "velmora.breach_fill(a)"),
    # Two threads: the tiles' workers and the caller, some of them waiting for a neighbouring tile.
    "priority_flood_fill": (
        "2",
        0.3,
        "np.random.default_rng(0).random((5000, 5000)), basin(30)",
        "velmora.priority_flood_fill(a)",
    ),
    "tpi_compute at 1 thread": (
        "1",
        0.3,
        "np.random.default_rng(0).random((1500, 1500)), basin(30)",
        "velmora.tpi_compute(a, 1.0, 300)",
    ),
    "tpi_compute at 4 threads": (
        "4",
        0.3,
        "np.random.default_rng(0).random((1500, 1500)), basin(30)",
        "velmora.tpi_compute(a, 1.0, 300)",
    ),
    # One long call of each later family, signalled while it runs.
    "sky_view_factor_compute": (
        None,
        0.3,
        "np.random.default_rng(0).random((1500, 1500)), basin(30)",
        "velmora.sky_view_factor_compute(a, 1.0, 64, 1000)",
    ),
    "convergence_index_compute, a radius beyond the raster": (
        None,
        0.3,
        "np.random.default_rng(0).random((3000, 3000)), basin(30)",
        "velmora.convergence_index_compute(a, 1.0, 10**9)",
    ),
    "focal_median at 1 thread": (
        "1",
        0.3,
        "np.random.default_rng(0).random((1500, 1500)), basin(30)",
        "velmora.focal_median(a, 300)",
    ),
    # Rows whose windows (or kernel) hold millions of cells: checked within the row, by the work done.
    "focal_median at 4 threads": (
        "4",
        0.3,
        "np.random.default_rng(0).random((1500, 1500)), basin(30)",
        "velmora.focal_median(a, 400, True)",
    ),
    "focal_std at 4 threads": (
        "4",
        0.3,
        "np.random.default_rng(0).random((2000, 2000)), basin(30)",
        "velmora.focal_std(a, 800)",
    ),
    "focal_std of a disc at 1 thread": (
        "1",
        0.3,
        "np.random.default_rng(0).random((2000, 2000)), basin(30)",
        "velmora.focal_std(a, 1000, True)",
    ),
    "focal_range of one long row": (
        None,
        0.3,
        "np.random.default_rng(0).random((1, 1000000)), basin(30)",
        "velmora.focal_range(a, 400000)",
    ),
    "gaussian_smoothing_compute of one long row": (
        None,
        0.3,
        "np.random.default_rng(0).random((1, 1000000)), basin(30)",
        "velmora.gaussian_smoothing_compute(a, 1.0, 1e6)",
    ),
    "cost_distance_compute": (
        None,
        0.3,
        "np.random.default_rng(0).random((4000, 4000)), basin(30)",
        "velmora.cost_distance_compute(a, 1.0, 2000, 2000)",
    ),
    # Each cell meets every cluster, and each point every raster: the checks count that work.
    "kmeans_compute, 200 clusters at 1 thread": (
        "1",
        0.3,
        "np.random.default_rng(0).random((2000, 2000)) * 1e6, basin(30)",
        "velmora.kmeans_compute(a, 200 if a.size > 900 else 2, 10**6)",
    ),
    "isodata_compute, 200 clusters": (
        None,
        0.3,
        "np.random.default_rng(0).random((2000, 2000)) * 1e6, basin(30)",
        "velmora.isodata_compute(a, 200 if a.size > 900 else 2, 10**6)",
    ),
    "extract_at_points, 10^7 points": (
        None,
        0.3,
        "(list(np.random.default_rng(0).random((3, 2000, 2000))), *(np.random.default_rng(1).random((2, 10**7)) * 2000)), "
        "([np.ones((30, 30))] * 30, np.arange(30.0), np.arange(30.0))",
        "velmora.extract_at_points(*a)",
    ),
    "idw_interpolation": (
        None,
        0.3,
        "np.random.default_rng(0).random((20000, 2)) * 2000, basin(30)",
        "velmora.idw_interpolation(a[:, :2].copy(), a[:, 0].copy(), *((2000, 2000) if len(a) > 30 else (30, 30)))",
    ),
    # Signalled while the point tree is built (3 million points), and while two threads query it.
    "nearest_neighbor_interpolation": (
        None,
        0.3,
        "np.random.default_rng(0).random((3000000, 2)) * 2000, np.random.default_rng(0).random((30, 2))",
        "velmora.nearest_neighbor_interpolation(a, a[:, 0].copy(), *((2000, 2000) if len(a) > 30 else (30, 30)))",
    ),
    "natural_neighbor_interpolation": (
        "2",
        0.3,
        "np.random.default_rng(0).random((20000, 2)) * 2000, np.random.default_rng(0).random((30, 2))",
        "velmora.natural_neighbor_interpolation(a, a[:, 0].copy(), *((2000, 2000) if len(a) > 30 else (30, 30)))",
    ),
    # Signalled early, while the call still sets up: tables filled, counted, selected or copied before the first
    # loop that checks (on 10^8 cells such a stretch held a stop for up to two seconds; these inputs keep the
    # suite quick, so the bound above cannot tell such a stretch from a check, but the unwinding from each new
    # check is exercised).
    "mrvbf_compute at 1 thread, in its set-up": (
        "1",
        0.05,
        "np.random.default_rng(0).random((5000, 5000)), basin(30)",
        "velmora.mrvbf_compute(a)[0]",
    ),
    "valley_depth_compute, in its inversion": (
        "2",
        0.05,
        "np.random.default_rng(0).random((3000, 3000)), basin(30)",
        "velmora.valley_depth_compute(a)",
    ),
    "vrm_compute at 1 thread, in its normals": (
        "1",
        0.05,
        "np.random.default_rng(0).random((3000, 3000)), basin(30)",
        "velmora.vrm_compute(a)",
    ),
    "strahler_order_compute at 1 thread, in its tables": (
        "1",
        0.05,
        "np.ones((4000, 4000), np.uint8), np.ones((30, 30), np.uint8)",
        "velmora.strahler_order_compute(a, a)",
    ),
    "kmeans_compute, in its starting centroids' selection": (
        "2",
        0.15,
        "np.random.default_rng(0).random((5000, 5000)), basin(30)",
        "velmora.kmeans_compute(a, 5 if a.size > 900 else 2)",
    ),
    "viewshed_xdraw_compute from a corner, in its horizon fill": (
        "1",
        0.03,
        "np.random.default_rng(0).random((8000, 8000)), basin(30)",
        "velmora.viewshed_xdraw_compute(a)",
    ),
}


@pytest.mark.parametrize("name", list(CASES))
def test_sigint_stops_a_long_call(name):
    threads, wait, inputs, call = CASES[name]
    child = python_child(CHILD.format(inputs=inputs, call=call), {"RAYON_NUM_THREADS": threads} if threads else None,
                         stdin=subprocess.PIPE)
    sent = signal_after(child, "ready", wait)
    try:
        child.stdin.write(f"{sent}\n")
        child.stdin.flush()
    except BrokenPipeError:
        pass  # the child ended already: its output tells why
    out, err = finish(child, 30)
    exited = time.monotonic() - sent
    assert child.returncode == 0, err
    lines = out.splitlines()
    assert lines[0].startswith("interrupted after "), out
    delay = float(lines[0].split()[2])
    print(f"{name}: KeyboardInterrupt {delay:.3f} s after SIGINT")
    # The aim is half a second; the bound leaves room for a loaded machine while still failing a call that
    # only notices the signal when it returns (these calls run for many seconds).
    assert delay < 3.0, out
    assert lines[1] == "second call (30, 30)", out
    assert exited < 10.0, f"the child took {exited:.1f} s to finish after SIGINT"


# The handler of SIGINT runs once the call has let go of its arguments. One that returns without raising has the
# call run again from its start with the arguments as it left them; what a handler raises comes out of the call.
# A handler that resizes an array without the reference check frees its cells: the restarted call reads the
# array anew, but a view into it still points at the freed cells, and the restart refuses it.
HANDLER_CHILD = r"""
import operator, signal
import numpy as np
import velmora

data = np.random.default_rng(0).random((3000, 3000))
view = data[:, :]
small = np.random.default_rng(1).random((40, 50))
sky_view = lambda a: velmora.sky_view_factor_compute(a, 1.0, 64, 1000)
# A prediction that runs no Python code, so that SIGINT is taken by the call between batches.
predict = lambda a: velmora.predict_raster([a] * 8, operator.itemgetter((slice(None), 0)), 1000)

def handler(signum, frame):
    print("handler ran during the call", flush=True)
    {action}

signal.signal(signal.SIGINT, handler)
print("ready", flush=True)
try:
    out = {call}
    print("returned", out.shape, np.array_equal(out, sky_view(small), equal_nan=True), flush=True)
except Exception as e:
    print("raised", type(e).__name__, e, flush=True)
"""

FREED = "the memory of an array was resized or freed while the call was interrupted"
HANDLER_ACTIONS = {
    # name: (the handler's action, the call, what the child prints)
    "returns after resizing the input": (
        "data.resize(small.shape, refcheck=False); data[...] = small",
        "sky_view(data)",
        "returned (40, 50) True",
    ),
    "returns after freeing what a view reads": (
        "data.resize(small.shape, refcheck=False)",
        "sky_view(view)",
        f"raised ValueError argument 'dem': {FREED}",
    ),
    "returns after freeing what a raster of a stack reads": (
        "data.resize(small.shape, refcheck=False)",
        "predict(view)",
        f"raised ValueError argument 'rasters': {FREED}",
    ),
    "raises": ("raise ValueError('stopped by the handler')", "sky_view(data)", "raised ValueError stopped by the handler"),
}


@pytest.mark.parametrize("action", HANDLER_ACTIONS)
def test_a_sigint_handler_runs_after_the_call_unwinds(action):
    code, call, expected = HANDLER_ACTIONS[action]
    child = python_child(HANDLER_CHILD.format(action=code, call=call))
    signal_after(child, "ready", 0.3)
    out, err = finish(child, 60)
    assert child.returncode == 0, err
    assert out.splitlines() == ["handler ran during the call", expected], err
