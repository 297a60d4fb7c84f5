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


# Every child that is sent SIGINT starts with the default handler, whatever this process was given: a process
# started in the background by a non-interactive shell (`cmd &`, as some CI runners and nohup recipes do) ignores
# SIGINT, and so would its children, which then run on past the signal.
_DEFAULT_SIGINT = "import signal as _signal; _signal.signal(_signal.SIGINT, _signal.default_int_handler)\n"


def python_child(code, env_extra=None, stdin=None):
    """Starts code in a fresh interpreter with SIGINT's default handler, its output read as text."""
    env = dict(os.environ)
    env.update(env_extra or {})
    return subprocess.Popen([sys.executable, "-c", _DEFAULT_SIGINT + code], env=env, stdin=stdin,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def finish(child, timeout):
    """The child's remaining standard output and error once it exits; one still running after `timeout` seconds
    is killed and the case fails (waiting on would hang the whole run)."""
    try:
        return child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        child.kill()
        out, err = child.communicate()
        pytest.fail(f"the child still ran {timeout} s after it was signalled and was killed\n{out}\n{err}")


def signal_after(child, line, wait):
    """Sends SIGINT to the child `wait` seconds after it prints `line`, and returns when it was sent; a child
    that does not get there is ended and the case fails."""
    try:
        assert child.stdout.readline().strip() == line, child.stderr.read()
        time.sleep(wait)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        return sent
    except BaseException:
        child.kill()
        child.communicate()
        raise


def interrupt_child(code, env_extra=None, wait=0.3, timeout=30):
    """Runs code in a fresh interpreter, sends SIGINT `wait` seconds after it prints "start", and returns its
    standard output and error."""
    child = python_child(code, env_extra)
    signal_after(child, "start", wait)
    return finish(child, timeout)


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
