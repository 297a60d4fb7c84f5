// The generic Python entry: argument matching, conversions, the guarded call and error translation.
// A Python function is declared with VELMORA_FUNCTION (see the bottom of this file); its body converts its
// arguments in parameter order, calls the algorithm and returns a new object.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace velmora::py {

// Thrown after a Python exception has been set; the guarded call returns NULL for it.
struct PyErrorSet {};

[[noreturn]] void raise(PyObject* type, const std::string& message);
[[noreturn]] inline void throw_set() { throw PyErrorSet{}; }

// An owned reference.
class Ref {
public:
    Ref() = default;
    explicit Ref(PyObject* p) : p_(p) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref&& o) noexcept {
        if (this != &o) {
            Py_XDECREF(p_);
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }
    PyObject* get() const { return p_; }
    PyObject* release() { return std::exchange(p_, nullptr); }
    explicit operator bool() const { return p_ != nullptr; }

private:
    PyObject* p_ = nullptr;
};

// Checks a new reference: NULL means a Python exception is set.
inline PyObject* check(PyObject* p) {
    if (p == nullptr) throw_set();
    return p;
}

// "'{type}' object cannot be converted to '{target}'"
std::string downcast_reason(PyObject* obj, const char* target);
// The qualified name of an object's type.
std::string type_name(PyObject* obj);
// Re-raises the pending exception: a TypeError becomes "argument '{name}': {text}", others pass unchanged.
[[noreturn]] void wrap_argument_error(const char* name);

// A parameter list parsed from a text signature such as "slope(dem, cell_size=1.0, units=\"degrees\")":
// names in order, and the leading parameters without a default are the required ones.
struct Signature {
    Signature(const char* function_name, const char* text_signature);
    std::string name;     // "slope"
    std::string display;  // "slope()"
    std::vector<std::string> params;
    std::size_t required = 0;
};

// The Unwrap of an algorithm's result: an Error becomes ValueError with its text.
template <class T>
T unwrap(core::Result<T>&& r) {
    if (!r) raise(PyExc_ValueError, r.error().text());
    return std::move(*r);
}

enum class DType { F64, U8 };

// A borrowed two-dimensional NumPy array that passed the type, dimension and dtype test.
struct Array {
    PyObject* obj = nullptr;
    std::int64_t rows = 0, cols = 0;
    bool c_contiguous = false;
    bool f_contiguous = false;
    bool aligned = false;  // every cell at an address that is a multiple of its size
    const void* data = nullptr;
    DType dtype = DType::F64;
    bool one_dim = false;  // a one-dimensional array taken as (N, 1)
    // The memory of the object at the end of the view chain, past arrays and memoryviews (the one that owns
    // the memory: an array, bytearray, array.array, mmap, ctypes object, ...): resizing or unpickling it frees
    // the cells of every view into it, which leaves the view itself looking unchanged.
    const void* owner_data = nullptr;
    std::int64_t owner_bytes = 0;
};

// The leading (array, cell_size=1.0) pair of most entries. It becomes a raster only through numpy_to_raster
// (arrays.hpp), which an entry calls after converting its remaining arguments: the layout of the array is
// checked after every conversion, as the calling convention orders it.
struct Grid {
    Array array;
    double cell_size = 1.0;
};

// Arrays taken from a sequence, with the references that keep them alive for the call.
struct ArrayList {
    std::vector<Ref> owners;
    std::vector<Array> arrays;
};

// An array that an attempt of a call converted, as it was then, with a reference that keeps the object (a
// sequence's item has no other owner) for the attempt that SIGINT's handler restarts.
struct Converted {
    Ref ref;
    Array array;
};

class Args {
public:
    // `earlier`: the arrays of the attempt that a returning SIGINT handler restarts, or null.
    Args(const Signature& sig, std::span<PyObject* const> slots, const std::vector<Converted>* earlier = nullptr)
        : sig_(sig), slots_(slots), earlier_(earlier) {}

    bool given(std::size_t i) const { return slots_[i] != nullptr; }
    PyObject* object(std::size_t i) const;  // required or given
    const char* name(std::size_t i) const { return sig_.params[i].c_str(); }

    double f64(std::size_t i) const;
    double f64(std::size_t i, double def) const { return given(i) ? f64(i) : def; }
    std::uint64_t count(std::size_t i) const;
    std::uint64_t count(std::size_t i, std::uint64_t def) const { return given(i) ? count(i) : def; }
    std::uint32_t u32(std::size_t i) const;
    std::uint32_t u32(std::size_t i, std::uint32_t def) const { return given(i) ? u32(i) : def; }
    bool boolean(std::size_t i) const;
    bool boolean(std::size_t i, bool def) const { return given(i) ? boolean(i) : def; }
    std::string str(std::size_t i) const;
    std::string str(std::size_t i, std::string_view def) const { return given(i) ? str(i) : std::string(def); }
    Array array_f64(std::size_t i) const;
    Array array_u8(std::size_t i) const;
    // A float64 array of one dimension, read as its (N, 1) form, or of two; the refusals are array_f64's.
    Array vector_f64(std::size_t i) const;
    // An array at i and the cell size at i + 1 (default 1.0), converted in that order.
    Grid grid_f64(std::size_t i = 0) const { return {array_f64(i), f64(i + 1, 1.0)}; }
    Grid grid_u8(std::size_t i = 0) const { return {array_u8(i), f64(i + 1, 1.0)}; }
    // A sequence of float64 arrays ("rasters" of the data-exchange functions).
    ArrayList array_list(std::size_t i) const;

    // Moves the arrays converted so far into out, for the restart of this call.
    void keep_converted(std::vector<Converted>& out);

private:
    // Converting an argument may run Python code (__index__, __float__, a sequence's iterator, a finalizer the
    // collector runs), which may resize or reshape an array converted before it and so free the cells that
    // the call is about to read. Every array converted is remembered, and after every conversion each must
    // still have its buffer, shape and layout, or the call is refused.
    void track(const Array& a, std::size_t i) const;
    void recheck() const;
    // A signal handler that returned may have freed the memory that an array of the interrupted attempt viewed
    // (resizing its base without the reference check): the array itself looks unchanged, and only the record
    // of its owner tells.
    void check_against_earlier(const Array& a, std::size_t i) const;

    const Signature& sig_;
    std::span<PyObject* const> slots_;
    const std::vector<Converted>* earlier_;
    struct Tracked {
        Array array;
        std::size_t param;
        Ref ref;
    };
    // Most calls take one to four arrays: those need no allocation.
    static constexpr std::size_t kInlineTracked = 4;
    mutable Tracked tracked_[kInlineTracked];
    mutable std::size_t n_tracked_ = 0;
    mutable std::vector<Tracked> more_tracked_;
};

using Body = PyObject* (*)(Args&);

// Matches the arguments of a fast call to the signature and runs the body inside the guard.
PyObject* guarded_call(const Signature& sig, Body body, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// Runs fn inside the guard that turns C++ exceptions into Python ones; returns NULL on failure.
template <class F>
PyObject* guard(F&& fn);

// Translation of a caught C++ exception into the pending Python exception (none for core::Cancelled).
void translate_current_exception();

// The cancellation hook: whether SIGINT arrived (its flag is taken). Runs no Python code; see guarded_call.
bool take_interrupt();

// Registration of one Python function; module.cpp adds the registered ones in the documented order.
struct Registration {
    Registration(const char* name, const char* doc, PyCFunction entry);
};
struct Registered {
    const char* name;
    const char* doc;
    PyCFunction entry;  // a fast call with keywords, stored under the generic pointer type
};
const std::vector<Registered>& registered_functions();

template <class F>
PyObject* guard(F&& fn) {
    try {
        return fn();
    } catch (...) {
        translate_current_exception();
        return nullptr;
    }
}

}  // namespace velmora::py

// Declares a Python function: its name, text signature and documentation; the braces that follow are its body,
// with `args` in scope.
#define VELMORA_FUNCTION(pyname, text_signature, doc)                                                          \
    static PyObject* pyname##_body(::velmora::py::Args& args);                                                \
    static PyObject* pyname##_entry(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {              \
        static const ::velmora::py::Signature sig(#pyname, text_signature);                                   \
        return ::velmora::py::guarded_call(sig, &pyname##_body, a, n, kw);                                     \
    }                                                                                                         \
    static const ::velmora::py::Registration pyname##_registration(                                           \
        #pyname, text_signature "\n--\n\n" doc, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&pyname##_entry)));          \
    static PyObject* pyname##_body([[maybe_unused]] ::velmora::py::Args& args)
