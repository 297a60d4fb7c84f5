"""Shared fixtures and helpers of the test suite."""

import contextlib
import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

SANITIZED = os.environ.get("VELMORA_SANITIZED") == "1"


def run_python(code, env_extra=None, timeout=120):
    """Runs code in a fresh interpreter (the pool size is fixed per process) and returns the result."""
    env = dict(os.environ)
    env.update(env_extra or {})
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=timeout)


def interrupt_child(code, env_extra=None, wait=0.3, timeout=30):
    """Runs code in a fresh interpreter, sends SIGINT `wait` seconds after it prints "start", and returns its
    standard output and error."""
    env = dict(os.environ)
    env.update(env_extra or {})
    with subprocess.Popen([sys.executable, "-c", code], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True) as p:
        assert p.stdout.readline().strip() == "start", p.stderr.read()
        time.sleep(wait)
        p.send_signal(signal.SIGINT)
        return p.communicate(timeout=timeout)


# A process writing into memory that a call reads in place: it copies the blocks in turn into the file's cells
# (an .npy file mapped by both processes, as shared memory is) until the time is up, and leaves the last in place.
_WRITER = r"""
import sys, time
import numpy as np
target = np.load(sys.argv[1], mmap_mode="r+")
blocks = np.load(sys.argv[2])
end = time.monotonic() + float(sys.argv[3])
target[...] = blocks[0]
print("writing", flush=True)
n = 1
while time.monotonic() < end:
    target[...] = blocks[n % len(blocks)]
    n += 1
target[...] = blocks[-1]
"""


@contextlib.contextmanager
def rewritten(path, blocks, seconds):
    """Saves blocks[0] as the .npy file `path` and has another process copy the blocks into it in turn for
    `seconds`, ending on the last; enters once that process writes, and stops it on leaving."""
    np.save(path, blocks[0])
    stack = f"{path}.blocks.npy"
    np.save(stack, np.stack(blocks))
    with subprocess.Popen([sys.executable, "-c", _WRITER, str(path), stack, str(seconds)], stdout=subprocess.PIPE,
                          text=True) as p:
        assert p.stdout.readline().strip() == "writing"
        try:
            yield
        finally:
            p.kill()


def plane(rows, cols, east=0.0, south=0.0):
    """A plane rising `east` per column and `south` per row."""
    r, c = np.mgrid[0:rows, 0:cols].astype(np.float64)
    return np.ascontiguousarray(east * c + south * r)


def interior(a):
    return a[1:-1, 1:-1]


def ring(a):
    """The outer ring of cells, where no 3 x 3 window fits."""
    return np.concatenate([a[0], a[-1], a[:, 0], a[:, -1]])


@pytest.fixture
def rough_dem():
    rng = np.random.default_rng(42)
    return np.cumsum(np.cumsum(rng.normal(size=(64, 80)), axis=0), axis=1)
