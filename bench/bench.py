"""Cells per second of every benchmarked velmora function, at 1 thread and at all threads.

Usage: python bench/bench.py [--size N] [--only NAME[,NAME...]]
                             [--peers [--peers-python PY] [--peers-python311 PY]]

Each function runs on a smooth synthetic DEM (N x N, default 4096; a case may ask for a smaller size
when its cost is far above linear, and the table says which size was used). The pool size is fixed per
process, so each thread setting runs in a child process; the header gives the size the pool takes by default
(the affinity mask and CPU quota, as the pool reads them). The two children take turns on each function, and
its row is printed as soon as both have measured it. Peak memory is the growth of the process's resident
size during one call, with the memory that earlier calls freed given back to the system first (see
common.call_peak), as a multiple of the input array's size.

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

import numpy as np

from common import call_peak, pool_threads, synthetic_dem, time_call

HERE = pathlib.Path(__file__).resolve().parent


def load_cases():
    cases = []
    sys.path.insert(0, str(HERE))
    for path in sorted(HERE.glob("cases_*.py")):
        cases.extend(importlib.import_module(path.stem).CASES)
    return cases


def child(size):
    """Serves one thread setting: reads a case's index per line ("-1": the memory-copy baseline) and answers each
    with one line of JSON, so the parent prints a row as soon as both settings have measured it."""
    import velmora

    cases = load_cases()
    dems = {}

    def dem_of(n):
        if n not in dems:
            dems[n] = synthetic_dem(n)
        return dems[n]

    def measure(index):
        if index < 0:
            base = dem_of(size)
            dst = np.empty_like(base)
            return {"size": size, "cps": base.size / time_call(lambda: np.copyto(dst, base)), "mem": 2.0}
        case = cases[index]
        n = min(size, case.get("size", size))
        dem = dem_of(n)
        prepare = case.get("prepare")
        args = prepare(velmora, dem) if prepare else (dem,)
        run = case["run"]
        grown = call_peak(lambda: run(velmora, *args))  # the warm-up call, measured on its own
        seconds = time_call(lambda: run(velmora, *args))
        return {"size": n, "cps": dem.size / seconds, "mem": None if grown is None else grown / dem.nbytes}

    # The pool and the NumPy interface are created once per process, before any call is measured.
    velmora.slope(dem_of(8))
    out = sys.stdout
    sys.stdout = sys.stderr  # whatever a case prints stays out of the answers
    for line in sys.stdin:
        out.write(json.dumps(measure(int(line))) + "\n")
        out.flush()


class Child:
    """A child process at one thread setting (the pool's size is fixed per process), asked for one case at a time."""

    def __init__(self, env, size):
        cmd = [sys.executable, __file__, "--child", "--size", str(size)]
        self.proc = subprocess.Popen(cmd, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def measure(self, index):
        self.proc.stdin.write(f"{index}\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            code = self.proc.wait()
            raise RuntimeError(f"the benchmark child ended with status {code} (its error is printed above)")
        return json.loads(line)

    def close(self):
        try:
            self.proc.stdin.close()
        except OSError:  # it has ended already
            pass
        self.proc.wait()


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
        child(opts.size)
        return
    children = {}
    for threads in (1, 0):
        env = dict(os.environ)
        env["RAYON_NUM_THREADS"] = str(threads)
        # The size of the child's pool (0: its default, from the affinity mask and CPU quota), not the CPU count.
        n = pool_threads(env)
        label = "1 thread" if threads == 1 else (f"{n} threads" if n != 1 else "default, 1 thread")
        children[label] = Child(env, opts.size)
    labels = list(children)
    runs = {label: {} for label in labels}
    print(f"{'function':36} {'size':>11} " + " ".join(f"{l + ' cells/s':>22}" for l in labels) + f" {'peak mem':>9}",
          flush=True)
    todo = [(-1, "(memcpy baseline)")]
    todo += [(i, case["name"]) for i, case in enumerate(load_cases())
             if not only or f",{case['name']}," in f",{only},"]  # names may hold commas themselves
    try:
        # The settings take turns on each case, never running at once, so neither slows the other.
        for index, name in todo:
            for label in labels:
                runs[label][name] = children[label].measure(index)
            first = runs[labels[0]][name]
            cells = " ".join(f"{runs[l][name]['cps']:>22,.0f}" for l in labels)
            mems = [runs[l][name]["mem"] for l in labels]
            mem = f"{max(mems):>8.1f}x" if None not in mems else f"{'-':>9}"
            print(f"{name:36} {first['size']:>5}x{first['size']:<5} {cells} {mem}", flush=True)
    finally:
        for c in children.values():
            c.close()
    names = [name for _, name in todo]
    if opts.peers:
        sys.stdout.flush()
        import peers

        sizes = {name: runs[labels[0]][name]["size"] for name in names}
        pythons = {"main": opts.peers_python, "py311": opts.peers_python311}
        rows = peers.measure(sizes, pythons)
        peers.print_table(rows, runs, labels)


if __name__ == "__main__":
    main()
