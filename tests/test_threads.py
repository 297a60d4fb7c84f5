"""Results do not depend on the number of threads: every row of CASES runs in a child process at several
pool sizes, and the bytes of its results must agree. A family adds rows here."""

import pytest

from conftest import run_python

# name -> an expression over the fixtures of PRELUDE (dem: rough terrain with NaN holes, 157 x 211;
# fdir: D8 codes of dem; bands: four positive image bands; classes: a class raster of 6 values with NaN).
CASES = {
    # imagery
    "evi_compute": "velmora.evi_compute(bands[0], bands[1], bands[2])",
    "bsi_compute": "velmora.bsi_compute(*bands)",
    "morph_gradient": "velmora.morph_gradient(dem, 2)",
    "morph_top_hat": "velmora.morph_top_hat(dem, 3)",
    "focal_std": "(velmora.focal_std(dem, 3), velmora.focal_std(dem, 2, True))",
    "focal_median": "(velmora.focal_median(dem, 2), velmora.focal_median(dem, 3, True))",
    "focal_range": "(velmora.focal_range(dem, 4), velmora.focal_range(dem, 2, True))",
}

PRELUDE = """
import hashlib, numpy as np, velmora
rng = np.random.default_rng(7)
dem = np.cumsum(np.cumsum(rng.normal(size=(157, 211)), axis=0), axis=1)
dem[rng.random(dem.shape) < 0.01] = np.nan
fdir = velmora.flow_direction_d8(dem)
bands = [np.ascontiguousarray(rng.uniform(0.01, 1.0, size=(157, 211))) for _ in range(4)]
classes = np.floor(rng.uniform(0, 6, size=(157, 211)))
classes[rng.random(classes.shape) < 0.02] = np.nan

def digest(out):
    h = hashlib.sha256()
    for a in out if isinstance(out, tuple) else (out,):
        h.update(np.ascontiguousarray(a).tobytes() if isinstance(a, np.ndarray) else repr(a).encode())
    return h.hexdigest()
"""


def _digests(threads):
    code = PRELUDE + "\nfor name, expr in %r.items():\n    print(name, digest(eval(expr)))\n" % CASES
    out = run_python(code, {"RAYON_NUM_THREADS": threads}, timeout=600)
    assert out.returncode == 0, out.stderr
    return dict(line.split() for line in out.stdout.splitlines())


@pytest.mark.skipif(not CASES, reason="no rows yet")
def test_same_bits_at_any_thread_count():
    one = _digests("1")
    for threads in ("3", "8"):
        assert _digests(threads) == one
