"""The worker pool when threads cannot start: under a tight address-space limit a call must neither abort nor
hang. It gives the result it gives without the limit (results never depend on the number of threads) or raises
MemoryError, and a later call with room again works."""

import hashlib

import numpy as np
import pytest

from conftest import SANITIZED, run_python

CHILD = r"""
import hashlib, resource
import numpy as np
import velmora

dem = np.cumsum(np.random.default_rng(1).normal(size=(64, 64)), axis=0)

def vm_size():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024

soft, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (vm_size() + {margin} * 2**20, hard))
try:
    print("limited", hashlib.sha256(velmora.slope(dem).tobytes()).hexdigest(), flush=True)
except MemoryError:
    print("limited MemoryError", flush=True)
resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
print("later", hashlib.sha256(velmora.slope(dem).tobytes()).hexdigest(), flush=True)
"""


# Margins from none to several eight-megabyte thread stacks: the pool starts none, some or all of its workers.
@pytest.mark.skipif(SANITIZED, reason="the sanitizers reserve far more address space than the limit leaves")
@pytest.mark.parametrize("margin_mb", [0, 4, 12, 20, 28, 44, 60])
def test_pool_survives_threads_that_cannot_start(margin_mb):
    import velmora

    dem = np.cumsum(np.random.default_rng(1).normal(size=(64, 64)), axis=0)
    expected = hashlib.sha256(velmora.slope(dem).tobytes()).hexdigest()
    out = run_python(CHILD.format(margin=margin_mb), {"RAYON_NUM_THREADS": "8"}, timeout=60)
    assert out.returncode == 0, out.stderr
    limited, later = out.stdout.splitlines()
    assert limited in (f"limited {expected}", "limited MemoryError"), out.stdout
    assert later == f"later {expected}", out.stdout
