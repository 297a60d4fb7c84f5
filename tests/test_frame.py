"""The module object and the calling convention every function shares."""

import array
import ctypes
import gc
import mmap
import os
import re
import sys
import tempfile

import numpy as np
import pytest

import velmora
from conftest import SANITIZED, run_python

DOC = (
    "Velmora: High-performance geospatial analysis from Python.\n\nUsage:\n    import numpy as np\n    import velmora\n\n"
    "    dem = np.random.rand(100, 100) * 1000  # elevation in meters\n    slp = velmora.slope(dem, cell_size=30.0)\n"
    "    asp = velmora.aspect_degrees(dem, cell_size=30.0)\n    hs  = velmora.hillshade_compute(dem, cell_size=30.0)"
)

ORDER = """slope aspect_degrees hillshade_compute multidirectional_hillshade curvature_compute tpi_compute tri_compute
geomorphons_compute northness_compute eastness_compute dev_compute shape_index_compute curvedness_compute
sky_view_factor_compute uncertainty_slope viewshed_compute openness_positive openness_negative mrvbf_compute vrm_compute
advanced_curvature fill_depressions priority_flood_fill flow_direction_d8 flow_direction_dinf flow_accumulation_d8
twi_compute hand_compute breach_fill flow_accumulation_mfd_compute stream_network_compute ndvi_compute ndwi_compute
savi_compute normalized_diff mndwi_compute nbr_compute evi_compute bsi_compute ndre_compute gndvi_compute ngrdi_compute
reci_compute ndsi_compute ndbi_compute ndmi_compute msavi_compute evi2_compute morph_erode morph_dilate morph_opening
morph_closing morph_gradient morph_top_hat morph_black_hat focal_mean focal_std focal_range focal_min focal_max focal_sum
focal_median solar_radiation_compute surface_area_ratio_compute valley_depth_compute convergence_index_compute
landform_classification_compute wind_exposure_compute contour_lines_compute cost_distance_compute
feature_preserving_smoothing_compute gaussian_smoothing_compute log_transform_compute accumulation_zones_compute
viewshed_xdraw_compute horizon_angle_map_compute watershed_compute flow_accumulation_tfga_compute
flow_accumulation_adaptive_mfd priority_flood_flat_compute strahler_order_compute flow_path_length_compute kmeans_compute
isodata_compute idw_interpolation nearest_neighbor_interpolation natural_neighbor_interpolation label_patches_compute
shannon_diversity_compute simpson_diversity_compute patch_density_compute landscape_metrics_compute sobel_edge_compute
laplacian_compute haralick_glcm_compute extract_at_points predict_raster""".split()


def test_module_object():
    assert len(ORDER) == 97
    assert velmora.__doc__ == DOC and len(DOC) == 330
    # __all__ follows the documented order and lists exactly the module's functions.
    assert velmora.__all__ == [n for n in ORDER if n in velmora.__all__]
    assert {"slope", "extract_at_points", "predict_raster"} <= set(velmora.__all__)
    public = {n for n in dir(velmora) if not n.startswith("__")}
    assert public == set(velmora.__all__)
    for name in velmora.__all__:
        fn = getattr(velmora, name)
        assert fn.__self__ is velmora and fn.__module__ == "velmora"


def test_second_initialisation_returns_same_module():
    first = sys.modules.pop("velmora")
    try:
        import velmora as again

        assert again is first
    finally:
        sys.modules["velmora"] = first


def test_import_does_not_import_numpy():
    out = run_python("import sys, velmora; print('numpy' in sys.modules)")
    assert out.returncode == 0 and out.stdout.strip() == "False"


def test_sub_interpreter_is_refused():
    interpreters = pytest.importorskip("_interpreters")
    code = (
        "import _interpreters\n"
        "import velmora\n"
        "i = _interpreters.create('legacy')\n"
        "err = _interpreters.run_string(i, 'import velmora')\n"
        "print(err.type.__name__ if err else None, err.msg if err else '')\n"
    )
    out = run_python(code)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "ImportError velmora does not support sub-interpreters"


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda d: velmora.slope(), "slope() missing 1 required positional argument: 'dem'"),
        (lambda d: velmora.slope(d, 1.0, "degrees", 4), "slope() takes from 1 to 3 positional arguments but 4 were given"),
        (lambda d: velmora.slope(d, cellsize=2.0), "slope() got an unexpected keyword argument 'cellsize'"),
        (lambda d: velmora.slope(d, 2.0, cell_size=2.0), "slope() got multiple values for argument 'cell_size'"),
        (lambda d: velmora.slope(dem=d, dem2=d), "slope() got an unexpected keyword argument 'dem2'"),
        (
            lambda d: velmora.extract_at_points(),
            "extract_at_points() missing 3 required positional arguments: 'rasters', 'points_col', and 'points_row'",
        ),
        (
            lambda d: velmora.extract_at_points([d]),
            "extract_at_points() missing 2 required positional arguments: 'points_col' and 'points_row'",
        ),
        (
            lambda d: velmora.extract_at_points([d], d, d, d),
            "extract_at_points() takes 3 positional arguments but 4 were given",
        ),
        (
            lambda d: velmora.predict_raster([d], print, 1, 2),
            "predict_raster() takes from 2 to 3 positional arguments but 4 were given",
        ),
    ],
)
def test_argument_matching(call, message):
    with pytest.raises(TypeError) as e:
        call(np.zeros((3, 3)))
    assert str(e.value) == message


def test_keywords_and_positions_mix():
    d = np.random.default_rng(0).random((6, 7))
    expected = velmora.slope(d, 2.0, "percent")
    np.testing.assert_array_equal(velmora.slope(dem=d, units="percent", cell_size=2.0), expected)
    np.testing.assert_array_equal(velmora.slope(d, units="percent", cell_size=2), expected)


@pytest.mark.parametrize(
    "value, reason",
    [
        ([[1.0, 2.0], [3.0, 4.0]], "'list' object cannot be converted to 'PyArray<T, D>'"),
        (np.zeros((3, 3), np.float32), "'ndarray' object cannot be converted to 'PyArray<T, D>'"),
        (np.zeros((3, 3), np.int64), "'ndarray' object cannot be converted to 'PyArray<T, D>'"),
        (np.zeros((3, 3, 3)), "'ndarray' object cannot be converted to 'PyArray<T, D>'"),
        (np.zeros((3, 3), ">f8"), "'ndarray' object cannot be converted to 'PyArray<T, D>'"),
        (None, "'NoneType' object cannot be converted to 'PyArray<T, D>'"),
    ],
)
def test_array_conversion_refusals(value, reason):
    with pytest.raises(TypeError) as e:
        velmora.slope(value)
    assert str(e.value) == f"argument 'dem': {reason}"


def test_number_and_text_conversions():
    d = np.zeros((3, 3))
    with pytest.raises(TypeError, match=r"^argument 'cell_size': must be real number, not NoneType$"):
        velmora.slope(d, cell_size=None)
    with pytest.raises(TypeError, match=r"^argument 'cell_size': must be real number, not str$"):
        velmora.slope(d, cell_size="1")
    with pytest.raises(TypeError) as e:
        velmora.slope(d, units=None)
    assert str(e.value) == "argument 'units': 'NoneType' object cannot be converted to 'PyString'"
    with pytest.raises(TypeError) as e:
        velmora.predict_raster([d], print, batch_size=2.0)
    assert str(e.value) == "argument 'batch_size': 'float' object cannot be interpreted as an integer"
    with pytest.raises(OverflowError) as e:
        velmora.predict_raster([d], print, batch_size=-1)
    assert "batch_size" not in str(e.value)
    with pytest.raises(OverflowError):
        velmora.predict_raster([d], print, batch_size=2**64)
    # Objects with __float__ / __index__ are numbers too.
    assert velmora.slope(d, cell_size=np.float32(2.0)).shape == (3, 3)
    assert velmora.predict_raster([d], lambda x: x[:, 0], batch_size=np.int64(4)).shape == (3, 3)


def test_contiguity():
    base = np.arange(12.0).reshape(3, 4)
    for bad in (base.T, base[:, ::2]):
        with pytest.raises(ValueError) as e:
            velmora.slope(bad)
        assert str(e.value) == "array must be contiguous C-order"
    assert velmora.slope(np.ones((1, 5))).shape == (1, 5)
    assert velmora.slope(np.ones((5, 1))).shape == (5, 1)
    assert velmora.slope(np.asfortranarray(np.ones((5, 1)))).shape == (5, 1)


def test_empty_arrays():
    for shape in ((0, 5), (5, 0), (0, 0)):
        out = velmora.slope(np.zeros(shape))
        assert out.shape == shape and out.dtype == np.float64


def test_results_are_new_owned_arrays():
    d = np.random.default_rng(1).random((5, 6))
    keep = d.copy()
    out = velmora.slope(d)
    assert out.dtype == np.float64 and out.flags.c_contiguous and out.flags.writeable
    assert out.base is not None and not np.shares_memory(out, d)
    before = out.copy()
    out[:] = 7.0
    np.testing.assert_array_equal(d, keep)
    d[:] = 0.0
    out[:] = before
    np.testing.assert_array_equal(out, before)
    # The array keeps its buffer alive after the owner reference is dropped.
    view = velmora.slope(keep)[1:3]
    import gc

    gc.collect()
    assert np.isfinite(view[:, 1:-1]).all()


def test_missing_numpy_gives_panic_exception(tmp_path):
    fake = tmp_path / "numpy"
    fake.mkdir()
    (fake / "__init__.py").write_text("raise ImportError('no numpy here')\n")
    code = (
        "import velmora\n"
        "try:\n"
        "    velmora.slope([[1.0]])\n"
        "except BaseException as e:\n"
        "    print(type(e).__name__, isinstance(e, Exception), str(e))\n"
    )
    # The fake numpy comes first; the rest of the path still finds the module.
    path = os.pathsep.join(p for p in (str(tmp_path), os.environ.get("PYTHONPATH")) if p)
    out = run_python(code, {"PYTHONPATH": path})
    assert out.returncode == 0, out.stderr
    assert out.stdout.startswith("PanicException False Failed to access NumPy array API capsule")
    # The report on standard error names the thread and the source location.
    assert "thread '" in out.stderr and ".cpp:" in out.stderr


@pytest.mark.skipif(SANITIZED, reason="the address sanitizer reserves more address space than the limit allows")
def test_exhausted_memory_raises_memory_error():
    code = (
        "import resource, numpy as np, velmora\n"
        "dem = np.ones((4000, 4000))\n"
        "used = int(open('/proc/self/statm').read().split()[0]) * resource.getpagesize()\n"
        # The input is read in place; the 122 MiB result cannot fit in what is left.
        "resource.setrlimit(resource.RLIMIT_AS, (used + 64 * 2**20, resource.RLIM_INFINITY))\n"
        "try:\n"
        "    velmora.slope(dem)\n"
        "except MemoryError:\n"
        "    print('MemoryError')\n"
    )
    out = run_python(code, {"RAYON_NUM_THREADS": "1"})
    assert out.stdout.strip() == "MemoryError", out.stderr


def test_every_argument_is_converted_before_the_array_layout_is_checked():
    # A non-contiguous array and a bad later argument: the conversion error of the later argument wins.
    strided = np.zeros((6, 8))[:, ::2]
    with pytest.raises(TypeError, match=r"^argument 'units': "):
        velmora.slope(strided, 1.0, 5)
    with pytest.raises(TypeError, match=r"^argument 'exponent': must be real number, not str$"):
        velmora.flow_accumulation_mfd_compute(strided, 1.0, "steep")
    with pytest.raises(TypeError, match=r"^argument 'radius': "):
        velmora.tpi_compute(strided, radius=1.5)


class _Mutating:
    """A number whose conversion runs a change once."""

    def __init__(self, value, change):
        self.value, self.change = value, change

    def _run(self):
        change, self.change = self.change, (lambda: None)
        change()
        return self.value

    def __index__(self):
        return self._run()

    def __float__(self):
        return float(self._run())


def _resizing(target, value, shape=(3, 3)):
    """A number whose conversion resizes an array (without the reference check, which frees its cells)."""
    return _Mutating(value, lambda: target.resize(shape, refcheck=False))


class _ChangesWhenItsIteratorGoes:
    """A stack whose iterator runs a change in its finalizer, once the conversion lets go of it."""

    def __init__(self, rasters, change):
        self.rasters, self.change = rasters, change

    def __len__(self):
        return len(self.rasters)

    def __getitem__(self, i):
        return self.rasters[i]

    def __iter__(self):
        stack = self

        class Iterator:
            def __init__(self):
                self.items = iter(stack.rasters)

            def __next__(self):
                return next(self.items)

            def __del__(self):
                stack.change()

        return Iterator()


class _YieldsThenChanges(list):
    """A list of rasters whose iteration runs a change after handing over the first one."""

    def __init__(self, rasters, change):
        super().__init__(rasters)
        self.change = change

    def __iter__(self):
        yield self[0]
        self.change()
        yield from self[1:]


CHANGED_WHILE_CONVERTED = {
    # name: (the call on a fresh (40, 50) array, the argument named in the refusal)
    "a count (__index__)": (lambda a: velmora.kmeans_compute(a, _resizing(a, 3)), "data"),
    "a cell size (__float__)": (lambda a: velmora.slope(a, _resizing(a, 2.0)), "dem"),
    "a radius after the cell size": (lambda a: velmora.tpi_compute(a, 1.0, _resizing(a, 2)), "dem"),
    "the same size in another shape": (lambda a: velmora.focal_mean(a, _resizing(a, 2, (50, 40))), "data"),
    "a later raster of a stack": (
        lambda a: velmora.extract_at_points(
            _YieldsThenChanges([a, a.copy()], lambda: a.resize((3, 3), refcheck=False)), np.arange(3.0),
            np.arange(3.0)),
        "rasters",
    ),
    "the base of a view": (
        lambda a: (lambda base: velmora.slope(base[0], _resizing(base, 1.0)))(np.stack([a, a])),
        "dem",
    ),
    "the base of a view, unpickled": (
        lambda a: (lambda base: velmora.slope(
            base[0], _Mutating(1.0, lambda: base.__setstate__(np.arange(7.0).__reduce__()[2]))))(np.stack([a, a])),
        "dem",
    ),
    "the array itself, unpickled": (
        lambda a: velmora.slope(a, _Mutating(1.0, lambda: a.__setstate__(np.arange(7.0).__reduce__()[2]))), "dem"),
}


@pytest.mark.parametrize("case", CHANGED_WHILE_CONVERTED)
def test_an_array_changed_while_later_arguments_convert_is_refused(case):
    """Converting an argument can run Python code that frees or reshapes an array converted before it: the
    call refuses, naming the array's argument, and never reads the freed cells."""
    call, name = CHANGED_WHILE_CONVERTED[case]
    a = np.random.default_rng(0).random((40, 50))
    with pytest.raises(ValueError, match=rf"^argument '{name}': an array was resized, reshaped or retyped while "
                                         r"the arguments were read$"):
        call(a)


def _memoryviews(a):
    """The memoryviews between an array and the object that owns its memory."""
    views, x = [], a
    while isinstance(x, (np.ndarray, memoryview)):
        if isinstance(x, memoryview):
            views.append(x)
            x = x.obj
        else:
            x = x.base
    return views


def _release_views(a):
    for view in _memoryviews(a):
        view.release()


def _cells(owner):
    """A (40, 50) float64 array over the first 16,000 bytes of the owner's memory."""
    a = np.frombuffer(owner, dtype=np.float64, count=2000).reshape(40, 50)
    a[...] = np.random.default_rng(0).random((40, 50))
    return a


def _array_owner():
    owner = np.zeros(2000)
    return _cells(owner.data), owner


def _view_owner():
    owner = np.zeros((2, 2000))
    return _cells(owner[1].data), owner  # a memoryview of a view of the owner


def _plain_owner(make):
    def build():
        owner = make()
        return _cells(owner), owner
    return build


def _memmap():
    with tempfile.TemporaryFile() as f:
        a = np.memmap(f, dtype=np.float64, mode="w+", shape=(40, 50))
    a[...] = np.random.default_rng(0).random((40, 50))
    return a, a.base  # the mmap itself, which NumPy holds no export of


def _ctypes_behind_a_memoryview():
    owner = (ctypes.c_double * 2000)()
    return np.ctypeslib.as_array(owner).reshape(40, 50), owner


MEMORY_OWNERS = {
    # name: (a fresh (array, owner), the owner's way of freeing its memory, what the owner is): "array" (it may
    # also be unpickled), "exporter" (buffer exports keep it from freeing), "ctypes" (they do not)
    "an array, behind its memoryview": (_array_owner, lambda o: o.resize(1 << 20, refcheck=False), "array"),
    "an array, behind a view's memoryview": (_view_owner, lambda o: o.resize(1 << 20, refcheck=False), "array"),
    "a bytearray": (_plain_owner(lambda: bytearray(16000)), lambda o: o.clear(), "exporter"),
    "an array.array": (_plain_owner(lambda: array.array("d", bytes(16000))), lambda o: o.extend(o * 64), "exporter"),
    "an mmap": (_plain_owner(lambda: mmap.mmap(-1, 16384)), lambda o: o.close(), "exporter"),
    "an np.memmap's mmap": (_memmap, lambda o: o.close(), "exporter"),
    "a ctypes array": (_plain_owner(lambda: (ctypes.c_double * 2000)()), lambda o: ctypes.resize(o, 1 << 22),
                       "ctypes"),
    "a ctypes array, behind a memoryview": (_ctypes_behind_a_memoryview, lambda o: ctypes.resize(o, 1 << 22),
                                            "ctypes"),
}


def _owner_mutation(owner_name, mutation, a, holder):
    frees = MEMORY_OWNERS[owner_name][1]
    return {
        "left alone": lambda: None,
        "frees": lambda: frees(holder[0]),
        "unpickles": lambda: holder[0].__setstate__(np.arange(7.0).__reduce__()[2]),
        "released, then frees": lambda: (_release_views(a), frees(holder[0])),
        "released, then dropped": lambda: (_release_views(a), holder.clear(), gc.collect()),
    }[mutation]


def _mutations(owner_name):
    kind = MEMORY_OWNERS[owner_name][2]
    for mutation in ("left alone", "frees", "unpickles", "released, then frees", "released, then dropped"):
        if mutation == "unpickles" and kind != "array":
            continue  # only an array's __setstate__ replaces its memory
        if mutation.startswith("released") and owner_name in ("an np.memmap's mmap", "a ctypes array"):
            continue  # the array's base is the owner itself: no memoryview between them
        yield mutation, (None if mutation == "left alone" else
                         BufferError if mutation == "frees" and kind == "exporter" else ValueError)


def _predicting(change):
    calls = []

    def fn(x):
        if not calls:
            change()
        calls.append(len(x))
        return x[:, 0]
    return fn


CONVERTED = "an array was resized, reshaped or retyped while the arguments were read"
MOMENTS = {
    # name: (the call on the array, running change during it; the refusal's text)
    "__index__": (lambda a, change: velmora.kmeans_compute(a, _Mutating(3, change)),
                  f"argument 'data': {CONVERTED}"),
    "__float__": (lambda a, change: velmora.slope(a, _Mutating(2.0, change)), f"argument 'dem': {CONVERTED}"),
    "a sequence's iterator": (
        lambda a, change: velmora.extract_at_points(_YieldsThenChanges([a, a + 1.0], change), np.arange(40.0),
                                                    np.arange(40.0)),
        f"argument 'rasters': {CONVERTED}",
    ),
    "a sequence iterator's finalizer": (
        lambda a, change: velmora.predict_raster(_ChangesWhenItsIteratorGoes([a, a + 1.0], change), lambda x: x[:, 0]),
        f"argument 'rasters': {CONVERTED}",
    ),
    "predict_fn": (lambda a, change: velmora.predict_raster([a, a + 1.0], _predicting(change), batch_size=300),
                   "predict_fn resized, reshaped or retyped raster 0 of the stack; the rasters must stay as they "
                   "are during the call"),
}

# An owner that buffer exports keep from resizing refuses the change in the caller's code; in a finalizer, which
# can raise nothing, that refusal is only reported, so those cases say nothing of the call.
OWNER_CASES = [(o, m, e, moment) for o in MEMORY_OWNERS for m, e in _mutations(o) for moment in MOMENTS
               if not (e is BufferError and moment == "a sequence iterator's finalizer")]


@pytest.mark.parametrize("owner, mutation, refusal, moment", OWNER_CASES,
                         ids=[f"{o}-{m}-{moment}" for o, m, _, moment in OWNER_CASES])
def test_memory_freed_by_its_owner_during_a_call_is_never_read(owner, mutation, refusal, moment):
    """An array whose memory belongs to another object (an array behind a memoryview, a bytearray, array.array,
    mmap or ctypes array): Python code the call runs frees that memory through its owner and leaves the array
    looking the same. The call refuses with the moment's ValueError; an owner that buffer exports keep from
    resizing refuses the change itself with BufferError, in the caller's code. Left alone, the array reads as
    its copy does."""
    a, owner_object = MEMORY_OWNERS[owner][0]()
    holder = [owner_object]  # the mutation may drop the last reference
    del owner_object
    if not _memoryviews(a):
        # NumPy kept the owner itself as the base (as some versions do for any exporter): no export holds it.
        if mutation.startswith("released"):
            pytest.skip("no memoryview holds the owner")
        if refusal is BufferError:
            refusal = ValueError
    call, text = MOMENTS[moment]
    change = _owner_mutation(owner, mutation, a, holder)
    if refusal is None:
        np.testing.assert_array_equal(call(a, change), call(a.copy(), lambda: None))
    elif refusal is BufferError:
        with pytest.raises(BufferError):
            call(a, change)
    else:
        with pytest.raises(ValueError, match="^" + re.escape(text) + "$"):
            call(a, change)


def test_an_exporter_written_in_python_is_not_asked_for_its_memory():
    """The re-test after each conversion runs no Python code of its own: an array over the memory of a class
    with a __buffer__ method is compared by its owner's identity, and that method is not called again."""

    class Exporter:
        asked = 0

        def __init__(self):
            self.cells = bytearray(np.random.default_rng(0).random(2000).tobytes())

        def __buffer__(self, flags):
            Exporter.asked += 1
            return memoryview(self.cells)

    a = np.frombuffer(Exporter()).reshape(40, 50)
    asked = Exporter.asked
    np.testing.assert_array_equal(velmora.slope(a, _Mutating(2.0, lambda: None)), velmora.slope(a.copy(), 2.0))
    assert Exporter.asked == asked
