// Raster core, error texts, neighbourhoods and the worker pool.
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "core/neighborhood.hpp"
#include "core/parallel.hpp"
#include "core/raster.hpp"
#include "harness.hpp"

using namespace velmora::core;

// Zero rows with five columns make a valid empty raster.
TEST(from_vec_shapes) {
    auto empty = Raster<double>::from_vec(std::vector<double>{}, 0, 5);
    CHECK(empty.has_value());
    CHECK_EQ(empty->rows(), 0u);
    CHECK_EQ(empty->cols(), 5u);
    auto short_list = Raster<double>::from_vec(std::vector<double>(5, 1.0), 2, 3);
    CHECK(!short_list.has_value());
    // The text gives columns before rows, so a 2-row, 3-column request reads "3x2".
    CHECK_EQ(short_list.error().text(), "Invalid raster dimensions: 3x2");
    // The row count is zero, so rows * cols is 0, yet a column count of 2^63 is still refused as
    // an overflow.
    auto huge = Raster<double>::from_vec(std::vector<double>{}, 0, std::uint64_t{1} << 63);
    CHECK(!huge.has_value() && huge.error().text() == "ShapeError/Overflow: arithmetic overflow");
    auto ok = Raster<std::int32_t>::from_vec(std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}, 2, 3);
    CHECK(ok.has_value());
    // Row-major order puts (1, 2) at index 1 * 3 + 2 = 5, which holds the value 6.
    CHECK_EQ(ok->at(1, 2), 6);
    const GeoTransform& t = ok->transform;
    // A raster built by from_vec gets origin (0, 0), pixel width 1.0, pixel height -1.0, no CRS
    // and no nodata.
    CHECK(t.origin_x == 0 && t.origin_y == 0 && t.pixel_width == 1.0 && t.pixel_height == -1.0);
    CHECK(!ok->crs.has_value() && !ok->nodata.has_value());
}

TEST(with_same_meta_drops_nodata_keeps_transform_and_crs) {
    auto src = *Raster<double>::from_vec(std::vector<double>{7, 7, 7, 7}, 2, 2);
    src.transform = GeoTransform{10, 20, 30, -30, 0, 0};
    src.nodata = -9999.0;
    src.crs = Crs{"wkt", std::nullopt, 4326};
    // with_same_meta takes new dimensions (3x1), copies the transform and CRS but not nodata, and
    // fills the cells with zero.
    auto out = Raster<std::uint8_t>::with_same_meta(src, 3, 1);
    CHECK(out.rows() == 3 && out.cols() == 1);
    CHECK(!out.nodata.has_value());
    CHECK(out.transform.origin_x == 10 && out.transform.pixel_width == 30);
    CHECK(out.crs && out.crs->wkt == "wkt" && out.crs->epsg == 4326u);
    for (std::size_t i = 0; i < out.size(); ++i) CHECK_EQ(out.data()[i], 0);
}

TEST(output_construction_shape_texts) {
    auto src = *Raster<double>::from_vec(std::vector<double>(6, 0.0), 2, 3);
    // build_output checks the buffer length against 2 * 3 = 6: a length of 5 gives OutOfBounds, a
    // length of 7 gives IncompatibleShape, and only 6 succeeds, keeping the nodata it was given.
    auto shorter = Raster<double>::build_output(src, 2, 3, std::nullopt, Buffer<double>(5, 1.0));
    CHECK(!shorter && shorter.error().text() == "ShapeError/OutOfBounds: out of bounds indexing");
    auto longer = Raster<double>::build_output(src, 2, 3, std::nullopt, Buffer<double>(7, 1.0));
    CHECK(!longer && longer.error().text() == "ShapeError/IncompatibleShape: incompatible shapes");
    auto exact = Raster<double>::build_output(src, 2, 3, 0.0, Buffer<double>(6, 1.0));
    CHECK(exact && exact->nodata == 0.0);
}

TEST(error_texts) {
    struct Row {
        Error e;
        const char* text;
    };
    // One row per error kind; other() is the only text that carries no prefix.
    const Row rows[] = {
        {Error::io("disk gone"), "I/O error: disk gone"},
        {Error::invalid_dimensions(3, 2), "Invalid raster dimensions: 3x2"},
        {Error::index_out_of_bounds(5, 6, 3, 4), "Index out of bounds: (5, 6) in raster of size (3, 4)"},
        {Error::size_mismatch(3, 4, 3, 5), "Raster size mismatch: expected (3, 4), got (3, 5)"},
        {Error::crs_mismatch("A", "B"), "CRS mismatch: A vs B"},
        {Error::unsupported_data_type("i16"), "Unsupported data type: i16"},
        {Error::no_data_not_set(), "No data value not set"},
        {Error::invalid_parameter("radius", "0", "structuring element radius must be at least 1"),
         "Invalid parameter: radius = 0 (structuring element radius must be at least 1)"},
        {Error::algorithm("Radius must be > 0"), "Algorithm error: Radius must be > 0"},
        {Error::other("plain words"), "plain words"},
    };
    for (const auto& r : rows) CHECK_EQ(r.e.text(), std::string(r.text));
    CHECK(Error::size_mismatch(1, 2, 3, 4).kind() == ErrorKind::SizeMismatch);
}

TEST(cell_validity) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // With nodata 0.0, both 0.0 and 1e-17 count as nodata but 1e-15 does not, so the match has a
    // tolerance between those two sizes. A NaN nodata matches nothing, and with no nodata set only
    // NaN is invalid.
    CHECK(!is_valid(0.0, 0.0));
    CHECK(!is_valid(1e-17, 0.0));
    CHECK(is_valid(1e-15, 0.0));
    CHECK(is_valid(5.0, nan));
    CHECK(is_valid(inf, std::nullopt));
    CHECK(!is_valid(nan, std::nullopt));
    CHECK(is_valid(inf, inf));  // inf - inf is NaN: unordered, so valid
}

TEST(neighbourhood_offsets) {
    using P = std::vector<std::pair<std::int64_t, std::int64_t>>;
    // Offsets are (row, col) pairs in row-major order starting from the top-left.
    CHECK((Neighborhood::von_neumann().offsets() == P{{-1, 0}, {0, -1}, {0, 0}, {0, 1}, {1, 0}}));
    CHECK((Neighborhood::square(0).offsets() == P{{0, 0}}));
    CHECK((Neighborhood::circle(0).offsets() == P{{0, 0}}));
    CHECK(Neighborhood::circle(1).offsets() == Neighborhood::von_neumann().offsets());
    // Radius 2 keeps every offset with r² + c² ≤ 4: the centre, 4 at distance 1, 4 diagonals and 4
    // at distance 2, which makes 13.
    CHECK_EQ(Neighborhood::circle(2).offsets().size(), 13u);
    CHECK(Neighborhood::square(2).offsets() == Neighborhood::square5x5().offsets());
    CHECK_EQ(Neighborhood::moore().offsets().size(), 9u);
    // A radius of 2^64 - 1 cannot be allocated, and the test expects std::bad_alloc from
    // offsets().
    bool refused = false;
    try {
        (void)Neighborhood::circle(~std::uint64_t{0}).offsets();
    } catch (const std::bad_alloc&) {
        refused = true;
    }
    CHECK(refused);
}

TEST(thread_count_from_environment) {
    struct Row {
        const char* num_threads;
        const char* rs_cpus;
        std::size_t expected;
    };
    // A positive first text wins, a leading '+' is accepted, and 99999 is capped at 65535. A first
    // text of "0", "" or "-2" gives the fallback of 8 directly. A first text that is not a number
    // ("x") falls through to the second text, and a second text of "0" also gives 8.
    const Row rows[] = {
        {"3", nullptr, 3},  {"0", "5", 8},     {nullptr, "5", 5},     {"x", "5", 5},   {"x", "0", 8},
        {"", nullptr, 8},   {"+2", nullptr, 2}, {"-2", nullptr, 8},    {"99999", nullptr, 65535},
        {nullptr, nullptr, 8},
    };
    for (const auto& r : rows) CHECK_EQ(thread_count_from(r.num_threads, r.rs_cpus, 8), r.expected);
}

TEST(parallel_loop_covers_every_index_once_and_rethrows) {
    // 10007 is not a multiple of 13 (769 * 13 = 9997), so the split leaves a remainder range that
    // must still be covered exactly once.
    std::vector<std::atomic<int>> hits(10007);
    parallel_chunks(hits.size(), 13, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) hits[i].fetch_add(1);
    });
    bool all_once = true;
    for (auto& h : hits) all_once = all_once && h.load() == 1;
    CHECK(all_once);
    bool caught = false;
    try {
        // The exception thrown at index 777 must reach the caller with its own type and text.
        parallel_for(1000, [](std::size_t i) {
            if (i == 777) throw std::runtime_error("row 777");
        });
    } catch (const std::runtime_error& e) {
        caught = std::string(e.what()) == "row 777";
    }
    CHECK(caught);
    // The pool still works after a failed loop, and nested loops run inline.
    std::atomic<int> sum{0};
    // 100 outer iterations times 10 inner iterations must give exactly 1000 increments.
    parallel_for(100, [&](std::size_t) { parallel_for(10, [&](std::size_t) { sum.fetch_add(1); }); });
    CHECK_EQ(sum.load(), 1000);
}

namespace {
// The hook reads this flag while pool threads and the test write it, which is why it is atomic.
std::atomic<bool> g_stop{false};
bool stop_requested() { return g_stop.load(); }
}  // namespace

TEST(cancellation_stops_loops_and_leaves_the_pool_ready) {
    // The hook is a process-wide setting, so the test resets it to nullptr at the end to leave
    // later cases unaffected.
    set_cancel_hook(&stop_requested);
    // A stop asked for during a loop: the caller learns of it at its next chunk or while it waits, every
    // thread stops taking chunks, and Cancelled reaches the caller.
    std::atomic<std::size_t> ran{0};
    bool cancelled = false;
    try {
        // Each of the 4000 chunks holds one item. The call that sees a count of 10 raises the
        // flag, and the 200 µs sleep keeps the loop running long enough for the stop to be
        // noticed.
        parallel_chunks(4000, 1, [&](std::size_t, std::size_t) {
            if (ran.fetch_add(1) == 10) g_stop = true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        });
    } catch (const Cancelled&) {
        cancelled = true;
    }
    CHECK(cancelled);
    // Fewer than 4000 calls show that the pool stopped handing out chunks.
    CHECK(ran.load() < 4000);
    // A tight sequential loop learns of it at its next poll: one check every 4096 calls.
    std::size_t polls = 0;
    bool stopped = false;
    try {
        CancelPoll poll;
        for (;;) {
            poll();
            ++polls;
        }
    } catch (const Cancelled&) {
        stopped = true;
    }
    CHECK(stopped);
    // The flag is still set, so the 4096th call throws before the increment, leaving 4095 counted
    // polls.
    CHECK_EQ(polls, 4095u);
    // Once the request is gone the same pool runs the next loop whole.
    g_stop = false;
    std::vector<std::atomic<int>> hits(5000);
    parallel_for(hits.size(), [&](std::size_t i) { hits[i].fetch_add(1); });
    bool all_once = true;
    for (auto& h : hits) all_once = all_once && h.load() == 1;
    CHECK(all_once);
    set_cancel_hook(nullptr);
}

TEST(borrowed_raster_reads_in_place_and_never_writes_there) {
    const std::vector<double> caller{1, 2, 3, 4, 5, 6};
    const auto before = caller;
    // borrow wraps the caller's vector without copying it.
    auto b = Raster<double>::borrow(caller.data(), 2, 3);
    CHECK(b.has_value() && b->borrowed());
    const Raster<double>& view = *b;
    // Row 1 of a 3-column raster starts 3 cells into the caller's memory.
    CHECK(view.data() == caller.data() && view.row(1) == caller.data() + 3);
    CHECK_EQ(view.size(), 6u);
    CHECK_EQ(view.at(1, 2), 6.0);
    CHECK_EQ(view.buffer().size(), 6u);

    // A copy owns its cells, so editing it leaves the caller's memory alone.
    Raster<double> copy = view;
    CHECK(!copy.borrowed() && copy.data() != caller.data());
    copy.at(0, 0) = -1.0;
    Raster<double> assigned;
    assigned = view;
    CHECK(!assigned.borrowed() && assigned.at(1, 1) == 5.0);
    const Buffer<double> explicit_copy(view.buffer());
    CHECK(explicit_copy.data() != caller.data() && explicit_copy[5] == 6.0);

    // The mutable accessors and take_buffer give a borrowed raster its own cells first.
    Raster<double> moved = std::move(*b);
    // Moving transfers the borrow itself; the source is left empty with a null data pointer.
    CHECK(moved.borrowed() && !b->borrowed() && b->empty() && b->data() == nullptr);
    // The mutable buffer() copies first, so the write lands in owned cells, and at(1, 2) still
    // reads 6.0 from the copy.
    moved.buffer()[0] = -2.0;
    CHECK(!moved.borrowed() && moved.at(0, 0) == -2.0 && moved.at(1, 2) == 6.0);
    auto again = *Raster<double>::borrow(caller.data(), 2, 3);
    // take_buffer on an rvalue returns owned cells, never the caller's pointer.
    const Buffer<double> taken = std::move(again).take_buffer();
    CHECK(taken.data() != caller.data() && taken[3] == 4.0);
    // After every edit above, the caller's vector still equals its saved copy.
    CHECK(caller == before);

    // No cells: nothing is borrowed, and an overflowing shape is refused as from_vec refuses it.
    auto none = Raster<double>::borrow(nullptr, 0, 7);
    // Zero rows give an empty raster that is not borrowed, so even a null pointer is accepted.
    CHECK(none.has_value() && !none->borrowed() && none->empty() && none->walk_rows() == 0);
    // 2^40 * 2^40 is 2^80 cells, which does not fit in 64 bits.
    CHECK(!Raster<double>::borrow(caller.data(), std::uint64_t{1} << 40, std::uint64_t{1} << 40).has_value());
}
