// NumPy in and out: the lazily imported C interface, the array test, arrays to rasters (read in place where
// their layout allows, else one block copy) and rasters to arrays (the array takes the raster's buffer over).
#pragma once

#include <cstring>

#include "frame.hpp"
#include "core/raster.hpp"

namespace velmora::py {

// Imports NumPy's C interface on first use; failure ends the call with PanicException.
void ensure_numpy();

// Tests obj as a two-dimensional array of the dtype (or one-dimensional, taken as (N, 1), when one_dim);
// a.obj == nullptr when it is not one.
Array as_array(PyObject* obj, DType dtype, bool one_dim = false);

// Whether a.obj still has the buffer, shape, layout and dtype it had when a was taken, and the object that owns
// its memory (past arrays and memoryviews) still holds the same memory: false when Python code resized,
// reshaped, retyped or freed it in between. Runs no Python code.
bool same_layout(const Array& a);

// Whether the cells of a contiguous array lie inside the memory its owner holds now (an array that owns its cells
// is its own owner); false for an owner whose memory cannot be asked for, or a strided array.
bool cells_inside_owner(const Array& a);

// The documented refusal of arrays that are not contiguous in row-major order.
void require_c_contiguous(const Array& a);

// An input array as a raster for the length of one call. The raster reads the array's cells in place when they
// are aligned (the dtype and C order are already checked; a misaligned array is copied), and this handle gives
// it out only as a const reference: nothing in the call can write into the caller's array or move the borrowed
// raster out, and a copy of it is an owned deep copy. The array stays alive and unchanged meanwhile: the caller's
// arguments hold it, the calling thread keeps the interpreter lock for the whole call, the arguments were
// checked to be unchanged after every conversion, and no Python code runs while the call computes (the
// cancellation check only reads SIGINT's flag; see guarded_call). Code outside Python (another process sharing the
// memory, a thread of a C library) may still write into it: the algorithms stay memory-safe when two reads of a
// cell disagree, and the result of such a race is the caller's.
template <class T>
class InputRaster {
public:
    InputRaster() = default;
    explicit InputRaster(core::Raster<T>&& r) : r_(std::move(r)) {}
    InputRaster(const InputRaster&) = delete;
    InputRaster& operator=(const InputRaster&) = delete;
    InputRaster(InputRaster&&) noexcept = default;
    InputRaster& operator=(InputRaster&&) noexcept = default;

    const core::Raster<T>& get() const { return r_; }
    operator const core::Raster<T>&() const { return r_; }
    const core::Raster<T>* operator->() const { return &r_; }
    const core::Raster<T>& operator*() const { return r_; }

private:
    core::Raster<T> r_;
};

InputRaster<double> numpy_to_raster(const Array& a, double cell_size);
InputRaster<std::uint8_t> numpy_u8_to_raster(const Array& a, double cell_size);
inline InputRaster<double> numpy_to_raster(const Grid& g) { return numpy_to_raster(g.array, g.cell_size); }
inline InputRaster<std::uint8_t> numpy_u8_to_raster(const Grid& g) { return numpy_u8_to_raster(g.array, g.cell_size); }

// New arrays that own the given buffers (float64 or uint8), shape (rows, cols).
PyObject* buffer_to_numpy(core::Buffer<double>&& buf, std::int64_t rows, std::int64_t cols);
PyObject* buffer_to_numpy(core::Buffer<std::uint8_t>&& buf, std::int64_t rows, std::int64_t cols);

PyObject* raster_to_numpy(core::Raster<double>&& r);
PyObject* raster_u8_to_numpy(core::Raster<std::uint8_t>&& r);
PyObject* raster_i32_to_numpy_f64(const core::Raster<std::int32_t>& r);

// Cell i of a contiguous float64 array read in place, which NumPy may hand over at any byte address (a view
// at an odd offset): the bytes are copied, which compiles to a plain load.
inline double f64_at(const Array& a, std::size_t i) {
    double v;
    std::memcpy(&v, static_cast<const char*>(a.data) + i * sizeof(double), sizeof v);
    return v;
}

// Reads a 1-D float64 contiguous array straight into values; false when obj is not such an array.
bool read_f64_vector(PyObject* obj, std::vector<double>& values);

}  // namespace velmora::py

namespace velmora::py {
// A new float64 array of shape (rows, cols) holding a copy of src.
PyObject* new_f64_array(const double* src, std::int64_t rows, std::int64_t cols);
}  // namespace velmora::py
