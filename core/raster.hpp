// Raster<T>: a dense row-major grid with its geotransform, optional CRS record and optional no-data value;
// its shared constructors, output construction and the cell-validity rule.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "error.hpp"

namespace velmora::core {

// An allocator whose resize() leaves new elements uninitialised: buffers that a parallel loop writes
// completely are first touched by the workers, not by a zero-fill on the calling thread. Large buffers are
// aligned to 2 MiB and advised as huge pages where the kernel offers them (as NumPy does for its arrays): a
// 128 MiB raster then costs 64 page faults instead of 32768, which on large rasters was a quarter of a fast
// kernel's time.
namespace detail {
inline constexpr std::size_t kHugePage = std::size_t{1} << 21;
inline constexpr std::size_t kHugeFrom = std::size_t{1} << 22;  // below 4 MiB the ordinary heap serves better
void* allocate_large(std::size_t bytes);                         // throws std::bad_alloc
void free_large(void* p) noexcept;
}  // namespace detail

template <class T>
struct DefaultInitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    using std::allocator<T>::allocator;
    DefaultInitAllocator() = default;
    template <class U>
    DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        if constexpr (sizeof...(Args) == 0)
            ::new (static_cast<void*>(p)) U;
        else
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    T* allocate(std::size_t n) {
        if (n > std::allocator_traits<std::allocator<T>>::max_size(*this)) throw std::bad_alloc();
        if (n * sizeof(T) < detail::kHugeFrom) return std::allocator<T>::allocate(n);
        return static_cast<T*>(detail::allocate_large(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n * sizeof(T) < detail::kHugeFrom)
            std::allocator<T>::deallocate(p, n);
        else
            detail::free_large(p);
    }
};

template <class T>
using Buffer = std::vector<T, DefaultInitAllocator<T>>;

// Placement of the grid in map units.
struct GeoTransform {
    double origin_x = 0.0;
    double origin_y = 0.0;
    double pixel_width = 1.0;
    double pixel_height = -1.0;
    double rotation_x = 0.0;
    double rotation_y = 0.0;

    double cell_size() const { return std::fabs(pixel_width); }
    static GeoTransform from_cell_size(double cell_size) { return {0.0, 0.0, cell_size, -cell_size, 0.0, 0.0}; }
};

// Carried from input to output, never interpreted.
struct Crs {
    std::optional<std::string> wkt;
    std::optional<std::string> proj4;
    std::optional<std::uint32_t> epsg;
};

inline constexpr double kMachineEpsilon = 2.220446049250313e-16;
inline constexpr std::uint64_t kMaxCells = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// True when max(rows,1) * max(cols,1) fits the signed 64-bit range.
inline bool shape_fits(std::uint64_t rows, std::uint64_t cols) {
    const std::uint64_t r = rows ? rows : 1, c = cols ? cols : 1;
    std::uint64_t p;
    if (__builtin_mul_overflow(r, c, &p)) return false;
    return p <= kMaxCells;
}

// The shared validity rule: NaN is invalid, and so is a value within machine epsilon of a set no-data value
// (an unordered comparison, as with a NaN no-data value, marks nothing).
inline bool is_valid(double z, const std::optional<double>& nodata) {
    if (std::isnan(z)) return false;
    if (nodata && std::fabs(z - *nodata) < kMachineEpsilon) return false;
    return true;
}

// The cells of a raster as a read-only range. It converts to an owned Buffer only by an explicit copy (as in
// `Buffer<T> work(r.buffer())`), so a raster that reads a caller's memory never lends that memory out for writing.
template <class T>
class ConstCells : public std::span<const T> {
public:
    using std::span<const T>::span;
    explicit operator Buffer<T>() const { return Buffer<T>(this->begin(), this->end()); }
};

template <class T>
class Raster {
public:
    using value_type = T;

    Raster() = default;

    // A copy is always an owned deep copy, also of a borrowed raster: whoever copies an input to edit it
    // edits its own cells.
    Raster(const Raster& o)
        : transform(o.transform), crs(o.crs), nodata(o.nodata), rows_(o.rows_), cols_(o.cols_),
          data_(o.cells(), o.cells() + o.size()) {}
    Raster& operator=(const Raster& o) {
        if (this != &o) *this = Raster(o);
        return *this;
    }
    Raster(Raster&& o) noexcept
        : transform(std::move(o.transform)), crs(std::move(o.crs)), nodata(std::move(o.nodata)),
          rows_(o.rows_), cols_(o.cols_), data_(std::move(o.data_)), view_(std::exchange(o.view_, nullptr)) {}
    Raster& operator=(Raster&& o) noexcept {
        if (this != &o) {
            transform = std::move(o.transform);
            crs = std::move(o.crs);
            nodata = std::move(o.nodata);
            rows_ = o.rows_;
            cols_ = o.cols_;
            data_ = std::move(o.data_);
            view_ = std::exchange(o.view_, nullptr);
        }
        return *this;
    }
    ~Raster() = default;

    // Takes the list over without copying.
    static Result<Raster> from_vec(Buffer<T> values, std::uint64_t rows, std::uint64_t cols) {
        if (values.size() != rows * cols) return fail(Error::invalid_dimensions(cols, rows));
        if (!shape_fits(rows, cols)) return fail(Error::other(kShapeOverflow));
        Raster r;
        r.rows_ = rows;
        r.cols_ = cols;
        r.data_ = std::move(values);
        return r;
    }
    static Result<Raster> from_vec(const std::vector<T>& values, std::uint64_t rows, std::uint64_t cols) {
        return from_vec(Buffer<T>(values.begin(), values.end()), rows, cols);
    }

    // A raster that reads rows * cols cells at `cells` in place, which must outlive it and stay unchanged
    // while it is read. The pointer is kept as const and no accessor returns it as writable: the mutable
    // accessors reach only the raster's own storage, which a borrowed raster does not have until buffer() or
    // data() copies the cells into it. Callers hand such a raster on only as a const reference
    // (py::InputRaster), so the algorithms read it exactly as an owned one.
    static Result<Raster> borrow(const T* cells, std::uint64_t rows, std::uint64_t cols) {
        if (!shape_fits(rows, cols)) return fail(Error::other(kShapeOverflow));
        Raster r;
        r.rows_ = rows;
        r.cols_ = cols;
        if (rows * cols != 0) r.view_ = cells;
        return r;
    }
    bool borrowed() const { return view_ != nullptr; }

    // A zero-filled raster of the given shape with src's transform and CRS, without a no-data value.
    template <class U>
    static Raster with_same_meta(const Raster<U>& src, std::uint64_t rows, std::uint64_t cols) {
        Raster r = uninit_like(src, rows, cols);
        std::fill(r.data_.begin(), r.data_.end(), T{});
        return r;
    }

    // As with_same_meta, but the cells are left for the caller to write (every one of them).
    template <class U>
    static Raster uninit_like(const Raster<U>& src, std::uint64_t rows, std::uint64_t cols) {
        VELMORA_ASSERT(shape_fits(rows, cols), "raster shape exceeds the signed 64-bit cell count");
        Raster r;
        r.rows_ = rows;
        r.cols_ = cols;
        r.data_.resize(rows * cols);
        r.transform = src.transform;
        r.crs = src.crs;
        return r;
    }

    // Output construction from a row-major list: the shape checks in their documented order.
    template <class U>
    static Result<Raster> build_output(const Raster<U>& src, std::uint64_t rows, std::uint64_t cols,
                                       std::optional<T> nodata, Buffer<T> cells) {
        if (!shape_fits(rows, cols)) return fail(Error::other(kShapeOverflow));
        if (cells.size() < rows * cols) return fail(Error::other(kShapeOutOfBounds));
        if (cells.size() > rows * cols) return fail(Error::other(kShapeIncompatible));
        Raster r;
        r.rows_ = rows;
        r.cols_ = cols;
        r.data_ = std::move(cells);
        r.transform = src.transform;
        r.crs = src.crs;
        r.nodata = nodata;
        return r;
    }

    std::uint64_t rows() const { return rows_; }
    // The rows a walk over the cells visits: none when the raster has no cells, since a (2^40, 0) raster has
    // rows with nothing in them and visiting each would take minutes.
    std::uint64_t walk_rows() const { return empty() ? 0 : rows_; }
    std::uint64_t cols() const { return cols_; }
    std::size_t size() const { return view_ ? rows_ * cols_ : data_.size(); }
    bool empty() const { return size() == 0; }

    // Reads go through cells(): the borrowed cells or the own storage.
    const T* data() const { return cells(); }
    const T* row(std::size_t r) const { return cells() + r * cols_; }
    const T& at(std::size_t r, std::size_t c) const { return cells()[r * cols_ + c]; }
    ConstCells<T> buffer() const { return ConstCells<T>(cells(), size()); }

    // Writes reach the own storage only. data() and buffer() first give a borrowed raster its own copy; row()
    // and at(), which hot loops call, do not test, and are only ever called on rasters the caller built.
    T* data() {
        own();
        return data_.data();
    }
    T* row(std::size_t r) { return data_.data() + r * cols_; }
    T& at(std::size_t r, std::size_t c) { return data_[r * cols_ + c]; }
    Buffer<T>& buffer() {
        own();
        return data_;
    }
    // The cells as an owned buffer: moved out of an owned raster, copied out of a borrowed one.
    Buffer<T> take_buffer() && {
        own();
        return std::move(data_);
    }

    double cell_size() const { return transform.cell_size(); }
    bool valid(std::size_t r, std::size_t c) const
        requires std::is_same_v<T, double>
    {
        return is_valid(at(r, c), nodata);
    }

    GeoTransform transform;
    std::optional<Crs> crs;
    std::optional<T> nodata;

private:
    const T* cells() const { return view_ ? view_ : data_.data(); }
    void own() {
        if (view_ == nullptr) return;
        data_.assign(view_, view_ + rows_ * cols_);
        view_ = nullptr;
    }

    std::uint64_t rows_ = 0;
    std::uint64_t cols_ = 0;
    Buffer<T> data_;
    const T* view_ = nullptr;  // the borrowed cells; null when the raster owns its cells
};

}  // namespace velmora::core
