"""Cells per second of every benchmarked velmora function, at 1 thread and at all threads.

Usage: python bench/bench.py [--size N] [--only NAME[,NAME...]]
                             [--peers [--peers-python PY] [--peers-python311 PY]]

Each function runs on a smooth synthetic DEM (N x N, default 4096; a case may ask for a smaller size
when its cost is far above linear, and the table says which size was used). The pool size is fixed per
process, so each thread setting runs in a child process. Peak memory is the growth of the process's
resident high-water mark during the call, as a multiple of the input array's size.

With --peers, the other libraries and tools that users would pick instead (peers_*.py) are then timed on
the same DEM, each at one thread and at its default, and a second table gives their figures beside
velmora's with the ratios; see peers.py. --peers-python names the interpreter that has them (default: this
one) and --peers-python311 the one for the peers published for Python 3.11 only (default: none, so they
are skipped). bench/requirements-peers.txt lists them.
"""

import argparse
import importlib
import json
import os
import pathlib
import subprocess
import sys
import time

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent


def synthetic_dem(n, seed=0):
    """Rolling terrain with valleys: a few long waves plus fine noise, in metres."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:n, 0:n] / n
    dem = (
        400 * np.sin(2.1 * np.pi * x) * np.cos(1.7 * np.pi * y)
        + 150 * np.sin(7.3 * np.pi * (x + 0.3 * y))
        + 60 * np.cos(13.1 * np.pi * (y - 0.2 * x))
        + 800 * (1 - y)
    )
    dem += rng.normal(0.0, 0.5, size=dem.shape)
    return np.ascontiguousarray(dem)


def load_cases():
    cases = []
    sys.path.insert(0, str(HERE))
    for path in sorted(HERE.glob("cases_*.py")):
        cases.extend(importlib.import_module(path.stem).CASES)
    return cases


def reset_peak():
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        pass


def status_bytes(key):
    """A memory figure of /proc/self/status (VmHWM: peak resident size, VmRSS: current), in bytes."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    return 0


def time_call(fn, budget=2.0, repeats=3):
    best = float("inf")
    spent = 0.0
    for _ in range(repeats):
        t0 = time.perf_counter()
        fn()
        dt = time.perf_counter() - t0
        best = min(best, dt)
        spent += dt
        if spent > budget:
            break
    return best


def child(size, only):
    import velmora

    dems = {}
    results = {}

    def dem_of(n):
        if n not in dems:
            dems[n] = synthetic_dem(n)
        return dems[n]

    base = dem_of(size)
    dst = np.empty_like(base)
    results["(memcpy baseline)"] = {
        "size": size,
        "cps": base.size / time_call(lambda: np.copyto(dst, base)),
        "mem": 2.0,
    }
    del dst
    for case in load_cases():
        name = case["name"]
        if only and f",{name}," not in f",{only},":  # names may hold commas themselves
            continue
        n = min(size, case.get("size", size))
        dem = dem_of(n)
        prepare = case.get("prepare")
        args = prepare(velmora, dem) if prepare else (dem,)
        run = case["run"]
        run(velmora, *args)  # warm-up: the pool and the NumPy interface are created once per process
        reset_peak()
        before = status_bytes("VmRSS")
        seconds = time_call(lambda: run(velmora, *args))
        grown = max(status_bytes("VmHWM") - before, 0)
        results[name] = {"size": n, "cps": dem.size / seconds, "mem": grown / dem.nbytes}
    print(json.dumps(results))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size", type=int, default=4096)
    ap.add_argument("--only", default="")
    ap.add_argument("--child", action="store_true")
    ap.add_argument("--peers", action="store_true")
    ap.add_argument("--peers-python", default=sys.executable)
    ap.add_argument("--peers-python311", default=None)
    opts = ap.parse_args()
    only = opts.only.strip(",")
    if opts.child:
        child(opts.size, only)
        return
    runs = {}
    all_threads = os.cpu_count() or 1
    for label, threads in (("1 thread", 1), (f"{all_threads} threads", 0)):
        env = dict(os.environ)
        env["RAYON_NUM_THREADS"] = str(threads)
        cmd = [sys.executable, __file__, "--child", "--size", str(opts.size), "--only", opts.only]
        out = subprocess.run(cmd, env=env, check=True, capture_output=True, text=True).stdout
        runs[label] = json.loads(out.strip().splitlines()[-1])
    labels = list(runs)
    names = list(runs[labels[0]])
    print(f"{'function':36} {'size':>11} " + " ".join(f"{l + ' cells/s':>22}" for l in labels) + f" {'peak mem':>9}")
    for name in names:
        first = runs[labels[0]][name]
        cells = " ".join(f"{runs[l][name]['cps']:>22,.0f}" for l in labels)
        mem = max(runs[l][name]["mem"] for l in labels)
        print(f"{name:36} {first['size']:>5}x{first['size']:<5} {cells} {mem:>8.1f}x")
    if opts.peers:
        sys.stdout.flush()
        import peers

        sizes = {name: runs[labels[0]][name]["size"] for name in names}
        pythons = {"main": opts.peers_python, "py311": opts.peers_python311}
        rows = peers.measure(sizes, pythons)
        peers.print_table(rows, runs, labels)


if __name__ == "__main__":
    main()
