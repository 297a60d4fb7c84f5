// NumPy in and out: the lazily imported C interface, the array test, arrays to rasters (one block copy) and
// rasters to arrays (the array takes the raster's buffer over, no copy).
#pragma once

#include "frame.hpp"
#include "core/raster.hpp"

namespace velmora::py {

// Imports NumPy's C interface on first use; failure ends the call with PanicException.
void ensure_numpy();

// Tests obj as a two-dimensional array of the dtype (or one-dimensional, taken as (N, 1), when one_dim);
// a.obj == nullptr when it is not one.
Array as_array(PyObject* obj, DType dtype, bool one_dim = false);

// The documented refusal of arrays that are not contiguous in row-major order.
void require_c_contiguous(const Array& a);

core::Raster<double> numpy_to_raster(const Array& a, double cell_size);
core::Raster<std::uint8_t> numpy_u8_to_raster(const Array& a, double cell_size);
inline core::Raster<double> numpy_to_raster(const Grid& g) { return numpy_to_raster(g.array, g.cell_size); }
inline core::Raster<std::uint8_t> numpy_u8_to_raster(const Grid& g) { return numpy_u8_to_raster(g.array, g.cell_size); }

// New arrays that own the given buffers (float64 or uint8), shape (rows, cols).
PyObject* buffer_to_numpy(core::Buffer<double>&& buf, std::int64_t rows, std::int64_t cols);
PyObject* buffer_to_numpy(core::Buffer<std::uint8_t>&& buf, std::int64_t rows, std::int64_t cols);

PyObject* raster_to_numpy(core::Raster<double>&& r);
PyObject* raster_u8_to_numpy(core::Raster<std::uint8_t>&& r);
PyObject* raster_i32_to_numpy_f64(const core::Raster<std::int32_t>& r);

// Reads a 1-D float64 contiguous array straight into values; false when obj is not such an array.
bool read_f64_vector(PyObject* obj, std::vector<double>& values);

}  // namespace velmora::py

namespace velmora::py {
// A new float64 array of shape (rows, cols) holding a copy of src.
PyObject* new_f64_array(const double* src, std::int64_t rows, std::int64_t cols);
}  // namespace velmora::py
