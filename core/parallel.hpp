// The process-wide worker pool and the loops built on it. Results never depend on the number of threads:
// every loop writes each index's output to its own slot.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

#include "cancel.hpp"
#include "raster.hpp"

namespace velmora::core {

// A non-owning reference to a callable, cheap to pass into the pool (called once per chunk, not per cell).
template <class Sig>
class FunctionRef;
template <class R, class... A>
class FunctionRef<R(A...)> {
public:
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef>)
    FunctionRef(F&& f) noexcept  // NOLINT: implicit by design
        : obj_(const_cast<void*>(static_cast<const void*>(&f))),
          call_([](void* o, A... a) -> R { return (*static_cast<std::remove_reference_t<F>*>(o))(a...); }) {}
    R operator()(A... a) const { return call_(obj_, a...); }

private:
    void* obj_;
    R (*call_)(void*, A...);
};

// The number of threads that parallel loops use (created lazily from the environment, see parallel.cpp).
std::size_t thread_count();

// The size the pool would get from the given environment values (nullptr = unset) and default.
std::size_t thread_count_from(const char* num_threads, const char* rs_num_cpus, std::size_t default_count);

// Runs body(begin, end) over disjoint chunks of [0, n) of at most `chunk` indices, picked dynamically by the
// pool's threads and the caller. Blocks until every chunk is done; the first exception thrown by a chunk is
// re-thrown here (later chunks are skipped). Nested calls from inside a loop run inline.
void parallel_chunks(std::size_t n, std::size_t chunk, FunctionRef<void(std::size_t, std::size_t)> body);

// A chunk size that balances uneven rows without much scheduling overhead.
std::size_t default_chunk(std::size_t n);

template <class F>
void parallel_for(std::size_t n, F&& f) {
    parallel_chunks(n, default_chunk(n), [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) f(i);
    });
}

// Row-parallel map: an output raster of src's shape, transform and CRS with the given no-data value, whose row r
// is written completely by row_fn(r, U* out_row). The buffer is not zero-filled first. Every row starts with a
// cancellation check: a chunk of long rows (wide windows, one thread) would otherwise hold a stop for seconds.
template <class U, class T, class RowFn>
Raster<U> map_rows(const Raster<T>& src, std::optional<U> nodata, RowFn&& row_fn) {
    Raster<U> out = Raster<U>::uninit_like(src, src.rows(), src.cols());
    out.nodata = nodata;
    if (out.size() != 0)
        parallel_for(src.rows(), [&](std::size_t r) {
            check_cancel();
            row_fn(r, out.row(r));
        });
    return out;
}

// Copies src to dst on the pool (spreading the first touch of dst's pages over the workers).
void parallel_copy(void* dst, const void* src, std::size_t bytes);

// Fills n cells with value on the pool: a large table's pages are first touched by all threads, and a stop is
// seen between blocks, since filling 10^8 cells takes a thread about half a second.
template <class T>
void parallel_fill(T* cells, std::size_t n, T value) {
    constexpr std::size_t kBlock = std::size_t{1} << 17;
    parallel_chunks((n + kBlock - 1) / kBlock, 1, [&](std::size_t b, std::size_t e) {
        std::fill(cells + b * kBlock, cells + std::min(n, e * kBlock), value);
    });
}

// A buffer of n cells set to value, filled on the pool.
template <class T>
Buffer<T> filled_buffer(std::size_t n, T value) {
    Buffer<T> cells(n);
    parallel_fill(cells.data(), n, value);
    return cells;
}

// As Raster<T>::with_same_meta, with every cell set to value on the pool.
template <class T, class U>
Raster<T> filled_like(const Raster<U>& src, std::uint64_t rows, std::uint64_t cols, T value) {
    Raster<T> out = Raster<T>::uninit_like(src, rows, cols);
    parallel_fill(out.data(), out.size(), value);
    return out;
}

}  // namespace velmora::core
