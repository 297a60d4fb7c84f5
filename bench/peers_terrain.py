"""Peers of the 3 x 3 terrain measures: slope, aspect, hillshade, curvature, TPI and TRI."""

from peers import GDAL_CLI, NUMBA, OPENMP, as_dataarray, geotiff, peer, run_command, topotoolbox_grid


def _xrs(case, label, fn_name, note="", **kwargs):
    def run(agg):
        import xrspatial

        return getattr(xrspatial, fn_name)(agg, **kwargs).data

    return peer(case, f"xarray-spatial {label}", run, prepare=lambda dem, wd: as_dataarray(dem),
                modules=("xrspatial",), threads=NUMBA, note=note)


def _gdaldem(case, mode, *extra, note=""):
    def prepare(dem, workdir):
        return geotiff(dem, workdir)

    def run(tif):
        run_command("gdaldem", mode, "-q", *extra, tif, tif[:-4] + f"_{mode}.tif")

    return peer(case, f"gdaldem {mode}", run, prepare=prepare, programs=("gdaldem", "gdal_translate"),
                threads=GDAL_CLI, note=note)


CASES_AT_1 = "tpi_compute (radius 1)"

PEER_CASES = [
    _xrs("curvature_compute (general)", "curvature", "curvature",
         note="the simple form -(r + t) of the Zevenbergen-Thorne second derivatives, x 100; velmora's general"
              " curvature is the full Evans-Young formula with its square root"),
    _xrs(CASES_AT_1, "tpi", "tpi"),
    _gdaldem(CASES_AT_1, "TPI", note="Float32 output"),
    _xrs("tri_compute", "tri", "tri",
         note="square root of the sum of squared differences; velmora's TRI takes the root of their mean"),
    _gdaldem("tri_compute", "TRI", note="Riley: square root of the sum of squared differences (velmora: of their"
             " mean); Float32 output"),
    _xrs("slope", "slope", "slope"),
    _gdaldem("slope", "slope", note="Horn, degrees, Float32 output"),
    _xrs("aspect_degrees", "aspect", "aspect"),
    _gdaldem("aspect_degrees", "aspect", note="Horn, degrees, Float32 output"),
    _xrs("hillshade_compute", "hillshade", "hillshade", azimuth=315, angle_altitude=45,
         note="illumination 0 to 1 from its own derivatives, not rounded to 0-255"),
    _gdaldem("hillshade_compute", "hillshade", "-az", "315", "-alt", "45", note="Horn, Byte output"),
    peer("hillshade_compute", "topotoolbox hillshade", lambda grid: grid.hillshade(azimuth=315.0, altitude=45.0),
         prepare=topotoolbox_grid, modules=("topotoolbox",), threads=OPENMP,
         note="computed in float32; fused kernel (its default)"),
]
