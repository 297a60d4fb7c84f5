// The only translation unit that includes NumPy's headers. The C interface is imported at the first array
// argument, so importing velmora does not import NumPy.
#include "arrays.hpp"

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#define NPY_TARGET_VERSION NPY_1_22_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL velmora_ARRAY_API
#include <numpy/arrayobject.h>

#include <cstring>

#include "core/parallel.hpp"

namespace velmora::py {

namespace {
bool g_numpy_ready = false;
PyArray_Descr* g_f64 = nullptr;
PyArray_Descr* g_u8 = nullptr;
}  // namespace

void ensure_numpy() {
    if (g_numpy_ready) return;
    if (_import_array() < 0) {
        Ref exc(PyErr_GetRaisedException());
        std::string why = exc ? type_name(exc.get()) : std::string("unknown");
        if (exc) {
            Ref s(PyObject_Str(exc.get()));
            const char* p = s ? PyUnicode_AsUTF8(s.get()) : nullptr;
            if (p) why += std::string(": ") + p;
            PyErr_Clear();
        }
        core::internal_failure("Failed to access NumPy array API capsule: " + why);
    }
    g_f64 = PyArray_DescrFromType(NPY_DOUBLE);
    g_u8 = PyArray_DescrFromType(NPY_UINT8);
    g_numpy_ready = true;
}

namespace {

// The memory an object exports now, or false when it exports none (a released memoryview).
bool exported_span(PyObject* obj, const void*& buf, std::int64_t& len) {
    Py_buffer view;
    if (PyObject_GetBuffer(obj, &view, PyBUF_FULL_RO) < 0) {
        PyErr_Clear();
        return false;
    }
    buf = view.buf;
    len = static_cast<std::int64_t>(view.len);
    PyBuffer_Release(&view);
    return true;
}

// Whether asking obj for its buffer runs only C code: its type takes the buffer slot of a built-in or extension
// type (bytearray, array.array, mmap, ctypes, ...), not a class's __buffer__ method, which is Python code and
// must not run while the arguments are tested.
bool native_buffer(PyObject* obj) {
    PyTypeObject* type = Py_TYPE(obj);
    if (type->tp_as_buffer == nullptr || type->tp_as_buffer->bf_getbuffer == nullptr || type->tp_mro == nullptr)
        return false;
    static PyObject* const name = PyUnicode_InternFromString("__buffer__");
    if (name == nullptr) {
        PyErr_Clear();
        return false;
    }
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(type->tp_mro); ++i) {
        Ref dict(PyType_GetDict(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(type->tp_mro, i))));
        PyObject* slot = dict ? PyDict_GetItemWithError(dict.get(), name) : nullptr;
        if (slot != nullptr) return Py_IS_TYPE(slot, &PyWrapperDescr_Type);
        if (PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
    }
    return false;
}

constexpr std::int64_t kReleased = -2;  // owner_bytes of memory no longer exported (a released memoryview)
constexpr std::int64_t kUntested = -1;  // owner_bytes of an owner that exports no buffer, or only by Python code

// The object that owns an array's memory, past the arrays and memoryviews that pass it on (np.frombuffer of an
// array's memoryview, of a bytearray, array.array, mmap or ctypes object), and the memory it holds now. Python
// code may free that memory without touching the array: resizing or unpickling (__setstate__) the owning
// array, ctypes.resize, or releasing the memoryview that keeps a bytearray, array.array or mmap from resizing or
// closing, then doing so. Each link holds the next, so the chain is alive as long as the array; only a released
// memoryview's exporter may be gone, and the walk stops there.
void find_owner(PyObject* obj, Array& a) {
    for (;;) {
        if (PyArray_Check(obj)) {
            auto* arr = reinterpret_cast<PyArrayObject*>(obj);
            PyObject* base = PyArray_BASE(arr);
            if (base == nullptr) {
                a.owner_data = PyArray_DATA(arr);
                a.owner_bytes = static_cast<std::int64_t>(PyArray_NBYTES(arr));
                return;
            }
            obj = base;
        } else if (PyMemoryView_Check(obj)) {
            if (!exported_span(obj, a.owner_data, a.owner_bytes)) {
                a.owner_data = nullptr;
                a.owner_bytes = kReleased;
                return;
            }
            PyObject* exporter = PyMemoryView_GET_BUFFER(obj)->obj;
            if (exporter == nullptr) return;  // raw memory lent by C code: its span is the view's
            obj = exporter;
        } else {
            if (!native_buffer(obj)) {
                // A class's own __buffer__ is not asked: only the exporter's identity is compared.
                a.owner_data = obj;
                a.owner_bytes = kUntested;
            } else if (!exported_span(obj, a.owner_data, a.owner_bytes)) {
                a.owner_data = nullptr;
                a.owner_bytes = kReleased;
            }
            return;
        }
    }
}

}  // namespace

Array as_array(PyObject* obj, DType dtype, bool one_dim) {
    ensure_numpy();
    Array a;
    if (!PyArray_Check(obj)) return a;
    auto* arr = reinterpret_cast<PyArrayObject*>(obj);
    const int ndim = PyArray_NDIM(arr);
    if (ndim != 2 && !(one_dim && ndim == 1)) return a;
    PyArray_Descr* want = dtype == DType::F64 ? g_f64 : g_u8;
    PyArray_Descr* have = PyArray_DESCR(arr);
    if (have != want && !PyArray_EquivTypes(have, want)) return a;
    a.obj = obj;
    a.rows = PyArray_DIM(arr, 0);
    a.cols = ndim == 2 ? PyArray_DIM(arr, 1) : 1;
    a.c_contiguous = PyArray_IS_C_CONTIGUOUS(arr);
    a.f_contiguous = PyArray_IS_F_CONTIGUOUS(arr);
    a.aligned = PyArray_ISALIGNED(arr);
    a.data = PyArray_DATA(arr);
    a.dtype = dtype;
    a.one_dim = ndim == 1;
    find_owner(obj, a);
    return a;
}

bool same_layout(const Array& a) {
    const Array now = as_array(a.obj, a.dtype, a.one_dim);
    return now.obj != nullptr && now.one_dim == a.one_dim && now.rows == a.rows && now.cols == a.cols &&
           now.data == a.data && now.c_contiguous == a.c_contiguous && now.f_contiguous == a.f_contiguous &&
           now.aligned == a.aligned && now.owner_data == a.owner_data && now.owner_bytes == a.owner_bytes;
}

bool cells_inside_owner(const Array& a) {
    if (a.owner_bytes < 0 || !(a.c_contiguous || a.f_contiguous)) return false;  // kReleased, kUntested
    const auto size = static_cast<std::uintptr_t>(a.rows) * static_cast<std::uintptr_t>(a.cols) *
                      (a.dtype == DType::F64 ? sizeof(double) : 1u);
    const auto begin = reinterpret_cast<std::uintptr_t>(a.data), owner = reinterpret_cast<std::uintptr_t>(a.owner_data);
    return begin >= owner && begin - owner <= static_cast<std::uintptr_t>(a.owner_bytes) &&
           size <= static_cast<std::uintptr_t>(a.owner_bytes) - (begin - owner);
}

void require_c_contiguous(const Array& a) {
    if (!a.c_contiguous) raise(PyExc_ValueError, "array must be contiguous C-order");
}

namespace {

// Read in place when the cells are aligned (the dtype test has already refused other byte orders); a
// misaligned array is copied, since the algorithms read whole T values. The copy runs on the pool so that the
// pages of the new buffer are first touched by many threads.
template <class T>
InputRaster<T> to_raster(const Array& a, double cell_size) {
    require_c_contiguous(a);
    const auto rows = static_cast<std::uint64_t>(a.rows), cols = static_cast<std::uint64_t>(a.cols);
    core::Raster<T> r;
    if (a.aligned) {
        r = unwrap(core::Raster<T>::borrow(static_cast<const T*>(a.data), rows, cols));
    } else {
        core::Buffer<T> cells;
        cells.resize(rows * cols);
        core::parallel_copy(cells.data(), a.data, cells.size() * sizeof(T));
        r = unwrap(core::Raster<T>::from_vec(std::move(cells), rows, cols));
    }
    r.transform = core::GeoTransform::from_cell_size(cell_size);
    return InputRaster<T>(std::move(r));
}

template <class T>
void free_buffer(PyObject* capsule) {
    delete static_cast<core::Buffer<T>*>(PyCapsule_GetPointer(capsule, "velmora.buffer"));
}

template <class T>
PyObject* adopt(core::Buffer<T>&& buf, std::int64_t rows, std::int64_t cols, int typenum) {
    ensure_numpy();
    npy_intp dims[2] = {static_cast<npy_intp>(rows), static_cast<npy_intp>(cols)};
    VELMORA_ASSERT(static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols) == buf.size(),
                   "result buffer does not match its shape");
    if (buf.empty()) {
        // NumPy refuses an empty shape whose other side times the item size overflows, (2^62, 0) as float64,
        // with a ValueError (or a MemoryError): that is the caller's answer, not an internal fault.
        return check(PyArray_SimpleNew(2, dims, typenum));
    }
    auto* holder = new core::Buffer<T>(std::move(buf));
    PyObject* owner = PyCapsule_New(holder, "velmora.buffer", &free_buffer<T>);
    if (owner == nullptr) {
        delete holder;
        PyErr_Clear();
        core::internal_failure("Failed to create slice container");
    }
    npy_intp strides[2] = {static_cast<npy_intp>(cols * static_cast<std::int64_t>(sizeof(T))),
                           static_cast<npy_intp>(sizeof(T))};
    PyObject* arr = PyArray_New(&PyArray_Type, 2, dims, typenum, strides, holder->data(), 0, NPY_ARRAY_CARRAY,
                                nullptr);
    if (arr == nullptr) {
        Py_DECREF(owner);
        if (PyErr_ExceptionMatches(PyExc_MemoryError)) throw_set();
        PyErr_Clear();
        core::internal_failure("Failed to create a result array");
    }
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(arr), owner) < 0) {  // steals owner
        Py_DECREF(arr);
        PyErr_Clear();
        core::internal_failure("Failed to create slice container");
    }
    return arr;
}

}  // namespace

InputRaster<double> numpy_to_raster(const Array& a, double cell_size) { return to_raster<double>(a, cell_size); }
InputRaster<std::uint8_t> numpy_u8_to_raster(const Array& a, double cell_size) {
    return to_raster<std::uint8_t>(a, cell_size);
}

PyObject* buffer_to_numpy(core::Buffer<double>&& buf, std::int64_t rows, std::int64_t cols) {
    return adopt(std::move(buf), rows, cols, NPY_DOUBLE);
}
PyObject* buffer_to_numpy(core::Buffer<std::uint8_t>&& buf, std::int64_t rows, std::int64_t cols) {
    return adopt(std::move(buf), rows, cols, NPY_UINT8);
}

PyObject* raster_to_numpy(core::Raster<double>&& r) {
    const auto rows = static_cast<std::int64_t>(r.rows()), cols = static_cast<std::int64_t>(r.cols());
    return buffer_to_numpy(std::move(r).take_buffer(), rows, cols);
}

PyObject* raster_u8_to_numpy(core::Raster<std::uint8_t>&& r) {
    const auto rows = static_cast<std::int64_t>(r.rows()), cols = static_cast<std::int64_t>(r.cols());
    return buffer_to_numpy(std::move(r).take_buffer(), rows, cols);
}

PyObject* raster_i32_to_numpy_f64(const core::Raster<std::int32_t>& r) {
    core::Buffer<double> out;
    out.resize(r.size());
    const std::int32_t* src = r.data();
    core::parallel_for(r.size() == 0 ? 0 : r.rows(), [&](std::size_t row) {
        const std::size_t b = row * r.cols(), e = b + r.cols();
        for (std::size_t i = b; i < e; ++i) out[i] = static_cast<double>(src[i]);
    });
    return buffer_to_numpy(std::move(out), static_cast<std::int64_t>(r.rows()), static_cast<std::int64_t>(r.cols()));
}

bool read_f64_vector(PyObject* obj, std::vector<double>& values) {
    ensure_numpy();
    if (!PyArray_CheckExact(obj)) return false;
    auto* arr = reinterpret_cast<PyArrayObject*>(obj);
    if (PyArray_NDIM(arr) != 1 || !PyArray_IS_C_CONTIGUOUS(arr)) return false;
    if (PyArray_DESCR(arr) != g_f64 && !PyArray_EquivTypes(PyArray_DESCR(arr), g_f64)) return false;
    const auto n = static_cast<std::size_t>(PyArray_DIM(arr, 0));
    values.resize(n);
    if (n) std::memcpy(values.data(), PyArray_DATA(arr), n * sizeof(double));
    return true;
}

PyObject* new_f64_array(const double* src, std::int64_t rows, std::int64_t cols) {
    core::Buffer<double> buf(src, src + rows * cols);
    return buffer_to_numpy(std::move(buf), rows, cols);
}

}  // namespace velmora::py
