// Argument matching and conversion texts, the guarded call, PanicException and the function registry.
#include "frame.hpp"

#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "arrays.hpp"
#include "core/cancel.hpp"

namespace velmora::py {

namespace {
// Set when the cancellation check took SIGINT's flag during the current call (only the main thread takes it).
bool g_interrupt_taken = false;
}  // namespace

// The message is made from its length, not as a C string: a text quoted from the caller may hold a NUL, and
// must not end the message there.
void raise(PyObject* type, const std::string& message) {
    Ref text(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
    if (text) PyErr_SetObject(type, text.get());
    throw PyErrorSet{};
}

std::string type_name(PyObject* obj) {
    Ref q(PyType_GetQualName(Py_TYPE(obj)));
    if (!q) {
        PyErr_Clear();
        return Py_TYPE(obj)->tp_name;
    }
    const char* s = PyUnicode_AsUTF8(q.get());
    if (s == nullptr) {
        PyErr_Clear();
        return Py_TYPE(obj)->tp_name;
    }
    return s;
}

std::string downcast_reason(PyObject* obj, const char* target) {
    return "'" + type_name(obj) + "' object cannot be converted to '" + target + "'";
}

namespace {

std::string str_of(PyObject* obj) {
    Ref s(PyObject_Str(obj));
    if (!s) {
        PyErr_Clear();
        return "<unprintable>";
    }
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(s.get(), &n);
    if (p == nullptr) {
        PyErr_Clear();
        return "<unprintable>";
    }
    return std::string(p, static_cast<std::size_t>(n));
}

}  // namespace

void wrap_argument_error(const char* name) {
    Ref exc(PyErr_GetRaisedException());
    if (exc && Py_IS_TYPE(exc.get(), reinterpret_cast<PyTypeObject*>(PyExc_TypeError))) {
        std::string text = std::string("argument '") + name + "': " + str_of(exc.get());
        Ref wrapped(PyObject_CallOneArg(PyExc_TypeError, Ref(PyUnicode_FromString(text.c_str())).get()));
        if (!wrapped) throw_set();
        PyException_SetCause(wrapped.get(), PyException_GetCause(exc.get()));  // steals the new reference
        PyErr_SetRaisedException(wrapped.release());
    } else {
        PyErr_SetRaisedException(exc.release());
    }
    throw PyErrorSet{};
}

// ---- signatures and matching ----

Signature::Signature(const char* function_name, const char* text_signature)
    : name(function_name), display(std::string(function_name) + "()") {
    std::string_view s(text_signature);
    auto open = s.find('(');
    auto close = s.rfind(')');
    VELMORA_ASSERT(open != std::string_view::npos && close != std::string_view::npos, "malformed text signature");
    std::string_view inner = s.substr(open + 1, close - open - 1);
    bool seen_default = false;
    std::string current;
    bool in_default = false, in_quote = false;
    auto finish = [&] {
        std::size_t a = current.find_first_not_of(' ');
        std::size_t b = current.find_last_not_of(' ');
        if (a == std::string::npos) return;
        params.push_back(current.substr(a, b - a + 1));
        if (!in_default) {
            VELMORA_ASSERT(!seen_default, "required parameter after a default");
            ++required;
        } else {
            seen_default = true;
        }
        current.clear();
        in_default = false;
    };
    for (char ch : inner) {
        if (in_quote) {
            if (ch == '"') in_quote = false;
            continue;
        }
        if (ch == '"') {
            in_quote = true;
        } else if (ch == ',') {
            finish();
        } else if (ch == '=') {
            in_default = true;
        } else if (!in_default) {
            current.push_back(ch);
        }
    }
    finish();
}

namespace {

constexpr std::size_t kMaxParams = 32;

std::string quoted_list(const std::vector<const std::string*>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            if (names.size() == 2)
                out += " and ";
            else if (i + 1 == names.size())
                out += ", and ";
            else
                out += ", ";
        }
        out += "'" + *names[i] + "'";
    }
    return out;
}

void match(const Signature& sig, PyObject* const* args, Py_ssize_t nargs_raw, PyObject* kwnames,
           PyObject** slots) {
    const std::size_t np = sig.params.size();
    const auto nargs = static_cast<std::size_t>(PyVectorcall_NARGS(nargs_raw));
    if (nargs > np) {
        const char* verb = nargs == 1 ? "was" : "were";
        std::string msg =
            sig.required == np
                ? sig.display + " takes " + std::to_string(np) + " positional arguments but " +
                      std::to_string(nargs) + " " + verb + " given"
                : sig.display + " takes from " + std::to_string(sig.required) + " to " + std::to_string(np) +
                      " positional arguments but " + std::to_string(nargs) + " " + verb + " given";
        raise(PyExc_TypeError, msg);
    }
    for (std::size_t i = 0; i < np; ++i) slots[i] = i < nargs ? args[i] : nullptr;
    if (kwnames != nullptr) {
        const Py_ssize_t nk = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nk; ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            Py_ssize_t len = 0;
            const char* kname = PyUnicode_AsUTF8AndSize(key, &len);
            if (kname == nullptr) throw_set();
            const std::string_view kv(kname, static_cast<std::size_t>(len));
            std::size_t found = np;
            for (std::size_t i = 0; i < np; ++i)
                if (sig.params[i] == kv) {
                    found = i;
                    break;
                }
            if (found == np)
                raise(PyExc_TypeError, sig.display + " got an unexpected keyword argument '" + std::string(kv) + "'");
            if (found < nargs || slots[found] != nullptr)
                raise(PyExc_TypeError, sig.display + " got multiple values for argument '" + std::string(kv) + "'");
            slots[found] = args[nargs + static_cast<std::size_t>(k)];
        }
    }
    std::vector<const std::string*> missing;
    for (std::size_t i = 0; i < sig.required; ++i)
        if (slots[i] == nullptr) missing.push_back(&sig.params[i]);
    if (!missing.empty()) {
        raise(PyExc_TypeError, sig.display + " missing " + std::to_string(missing.size()) + " required positional " +
                                   (missing.size() == 1 ? "argument" : "arguments") + ": " + quoted_list(missing));
    }
}

// ---- PanicException and the report ----

PyObject* panic_type() {
    static PyObject* type = nullptr;
    if (type == nullptr) {
        type = PyErr_NewExceptionWithDoc("velmora.PanicException",
                                         "An internal failure of velmora (a violated invariant); not a user error.",
                                         PyExc_BaseException, nullptr);
    }
    return type;
}

void report_and_raise_panic(const std::string& message, const char* file, unsigned line) {
    char thread[64] = "<unnamed>";
    pthread_getname_np(pthread_self(), thread, sizeof thread);
    std::fprintf(stderr, "\nthread '%s' failed at %s:%u:\n%s\n", thread, file, line, message.c_str());
    std::fflush(stderr);
    PyObject* type = panic_type();
    if (type == nullptr) return;  // the exception of creating the type stays set
    PyErr_SetString(type, message.c_str());
}

}  // namespace

void translate_current_exception() {
    try {
        throw;
    } catch (const PyErrorSet&) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
    } catch (const core::Cancelled&) {
        // guarded_call gives a taken interrupt back to its handler; a stop without one has no other cause.
        if (!g_interrupt_taken && !PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::length_error&) {
        PyErr_NoMemory();
    } catch (const core::InternalError& e) {
        report_and_raise_panic(e.what(), e.where().file_name(), e.where().line());
    } catch (const std::exception& e) {
        report_and_raise_panic(e.what(), __FILE__, __LINE__);
    } catch (...) {
        report_and_raise_panic("unknown internal failure", __FILE__, __LINE__);
    }
}

bool take_interrupt() {
    if (PyOS_InterruptOccurred() == 0) return false;
    g_interrupt_taken = true;
    return true;
}

// A call stopped by Ctrl-C has taken SIGINT's flag without running its handler (no Python code may run while
// the call reads its arguments). Once the call has unwound and holds nothing of them, the signal is raised
// again and the signal check runs its handler: the default one raises KeyboardInterrupt, a handler of the
// caller's may raise what it likes, and one that returns has the call run again from its start, as an
// interrupted system call is retried (with the arguments as the handler left them). A call that failed
// otherwise after taking the flag keeps its own exception, and the handler runs at the interpreter's next check.
// The restarted call tests its arrays against the interrupted attempt's record of them (see Args).
PyObject* guarded_call(const Signature& sig, Body body, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::vector<Converted> earlier;
    for (;;) {
        std::vector<Converted> converted;
        PyObject* out = guard([&]() -> PyObject* {
            PyObject* slots[kMaxParams];
            VELMORA_ASSERT(sig.params.size() <= kMaxParams, "too many parameters");
            match(sig, args, nargs, kwnames, slots);
            Args a(sig, std::span<PyObject* const>(slots, sig.params.size()), earlier.empty() ? nullptr : &earlier);
            try {
                return body(a);
            } catch (...) {
                if (g_interrupt_taken) a.keep_converted(converted);
                throw;
            }
        });
        if (!std::exchange(g_interrupt_taken, false)) return out;
        PyErr_SetInterruptEx(SIGINT);
        if (out != nullptr || PyErr_Occurred() || PyErr_CheckSignals() != 0) return out;
        // An array that this attempt did not reach keeps the record of the attempt before.
        for (Converted& c : earlier) {
            const bool again = std::any_of(converted.begin(), converted.end(),
                                           [&](const Converted& n) { return n.array.obj == c.array.obj; });
            if (!again) converted.push_back(std::move(c));
        }
        earlier = std::move(converted);
    }
}

// ---- conversions ----

PyObject* Args::object(std::size_t i) const {
    VELMORA_ASSERT(slots_[i] != nullptr, "required argument missing after matching");
    return slots_[i];
}

void Args::track(const Array& a, std::size_t i) const {
    // The arrays before it: taking this one ran no Python code, but a sequence's iteration that made it may have.
    recheck();
    if (earlier_ != nullptr) check_against_earlier(a, i);
    Py_INCREF(a.obj);
    if (n_tracked_ < kInlineTracked)
        tracked_[n_tracked_++] = {a, i, Ref(a.obj)};
    else
        more_tracked_.push_back({a, i, Ref(a.obj)});
}

void Args::check_against_earlier(const Array& a, std::size_t i) const {
    for (const Converted& c : *earlier_) {
        const Array& e = c.array;
        // A handler may resize an array that owns its cells (the restart reads its new cells), or its owner
        // within what the array views; only an owner whose memory changed under the array is refused.
        const bool owner_changed = e.owner_data != a.owner_data || e.owner_bytes != a.owner_bytes;
        if (e.obj == a.obj && owner_changed && !cells_inside_owner(a))
            raise(PyExc_ValueError,
                  std::string("argument '") + name(i) +
                      "': the memory of an array was resized or freed while the call was interrupted");
    }
}

void Args::keep_converted(std::vector<Converted>& out) {
    auto keep = [&](Tracked& t) { out.push_back({std::move(t.ref), t.array}); };
    for (std::size_t k = 0; k < n_tracked_; ++k) keep(tracked_[k]);
    for (Tracked& t : more_tracked_) keep(t);
}

void Args::recheck() const {
    auto test = [&](const Tracked& t) {
        if (!same_layout(t.array))
            raise(PyExc_ValueError, std::string("argument '") + name(t.param) +
                                        "': an array was resized, reshaped or retyped while the arguments were read");
    };
    for (std::size_t k = 0; k < n_tracked_; ++k) test(tracked_[k]);
    for (const Tracked& t : more_tracked_) test(t);
}

double Args::f64(std::size_t i) const {
    PyObject* o = object(i);
    if (PyFloat_CheckExact(o)) return PyFloat_AS_DOUBLE(o);
    double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) wrap_argument_error(name(i));
    if (!PyLong_CheckExact(o)) recheck();  // only another type's conversion runs Python code
    return v;
}

std::uint64_t Args::count(std::size_t i) const {
    PyObject* o = object(i);
    Ref idx(PyNumber_Index(o));
    if (!idx) wrap_argument_error(name(i));
    unsigned long long v = PyLong_AsUnsignedLongLong(idx.get());
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) wrap_argument_error(name(i));
    if (!PyLong_CheckExact(o)) recheck();
    return v;
}

std::uint32_t Args::u32(std::size_t i) const {
    PyObject* o = object(i);
    Ref idx(PyNumber_Index(o));
    if (!idx) wrap_argument_error(name(i));
    long long v = PyLong_AsLongLong(idx.get());
    if (v == -1 && PyErr_Occurred()) wrap_argument_error(name(i));
    if (v < 0 || v > 4294967295LL) raise(PyExc_OverflowError, "out of range integral type conversion attempted");
    if (!PyLong_CheckExact(o)) recheck();
    return static_cast<std::uint32_t>(v);
}

bool Args::boolean(std::size_t i) const {
    PyObject* o = object(i);
    if (PyBool_Check(o)) return o == Py_True;
    PyTypeObject* t = Py_TYPE(o);
    const char* tn = t->tp_name;  // "numpy.bool" or "numpy.bool_" for NumPy's scalar
    if (std::strcmp(tn, "numpy.bool") == 0 || std::strcmp(tn, "numpy.bool_") == 0) {
        int truth = PyObject_IsTrue(o);
        if (truth < 0) throw_set();
        recheck();
        return truth != 0;
    }
    PyErr_SetString(PyExc_TypeError, downcast_reason(o, "PyBool").c_str());
    wrap_argument_error(name(i));
}

std::string Args::str(std::size_t i) const {
    PyObject* o = object(i);
    if (!PyUnicode_Check(o)) {
        PyErr_SetString(PyExc_TypeError, downcast_reason(o, "PyString").c_str());
        wrap_argument_error(name(i));
    }
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(o, &n);
    if (p == nullptr) throw_set();
    return std::string(p, static_cast<std::size_t>(n));
}

namespace {
Array array_arg(PyObject* o, DType dtype, const char* name, bool one_dim = false) {
    Array a = as_array(o, dtype, one_dim);
    if (a.obj == nullptr) {
        PyErr_SetString(PyExc_TypeError, downcast_reason(o, "PyArray<T, D>").c_str());
        wrap_argument_error(name);
    }
    return a;
}
}  // namespace

Array Args::array_f64(std::size_t i) const {
    const Array a = array_arg(object(i), DType::F64, name(i));
    track(a, i);
    return a;
}
Array Args::array_u8(std::size_t i) const {
    const Array a = array_arg(object(i), DType::U8, name(i));
    track(a, i);
    return a;
}
Array Args::vector_f64(std::size_t i) const {
    const Array a = array_arg(object(i), DType::F64, name(i), true);
    track(a, i);
    return a;
}

ArrayList Args::array_list(std::size_t i) const {
    PyObject* o = object(i);
    if (PyUnicode_Check(o)) {
        PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
        wrap_argument_error(name(i));
    }
    if (!PySequence_Check(o)) {
        PyErr_SetString(PyExc_TypeError, downcast_reason(o, "Sequence").c_str());
        wrap_argument_error(name(i));
    }
    ArrayList out;
    Ref it(PyObject_GetIter(o));
    if (!it) wrap_argument_error(name(i));
    while (PyObject* item = PyIter_Next(it.get())) {
        // Items made by iteration (the slices of a 3-D array) have no other owner: keep them for the call.
        out.owners.emplace_back(item);
        Array a = as_array(item, DType::F64);
        if (a.obj == nullptr) {
            PyErr_SetString(PyExc_TypeError, downcast_reason(item, "PyArray<T, D>").c_str());
            wrap_argument_error(name(i));
        }
        out.arrays.push_back(a);
        track(a, i);
    }
    if (PyErr_Occurred()) wrap_argument_error(name(i));
    // Releasing the iterator may run its finalizer (or a weakref callback), which may free an array's memory:
    // the last test of the arrays comes after it.
    it = Ref();
    recheck();
    return out;
}

// ---- registry ----

namespace {
std::vector<Registered>& registry() {
    static std::vector<Registered> r;
    return r;
}
}  // namespace

Registration::Registration(const char* name, const char* doc, PyCFunction entry) {
    registry().push_back({name, doc, entry});
}

const std::vector<Registered>& registered_functions() { return registry(); }

}  // namespace velmora::py
