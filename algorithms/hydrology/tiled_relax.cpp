// The order-free fills on the pool: each tile relaxes from its own sources and from the edge values of the tiles
// around it, and runs again whenever one of those values goes down, until no tile edge changes.
#include "tiled_relax.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "core/cancel.hpp"
#include "core/parallel.hpp"
#include "outward_relax.hpp"

namespace velmora::hydrology {
namespace {

// A tile and its ring of neighbours' cells fit in a core's own cache, where the relaxation's scattered reads
// stay cheap.
constexpr std::size_t kTile = 256;
constexpr std::size_t kLocal = (kTile + 2) * (kTile + 2);
constexpr std::uint8_t kReachedCell = 4;  // an open or bounded cell that a tile run has given a value

// The whole grid in one relaxation: grids of a single tile, and the way out when tiles keep changing.
void relax_whole(const double* z, double* w, std::uint8_t* cls, std::size_t rows, std::size_t cols,
                 const double (&rise)[8]) {
    std::vector<std::size_t> sources;
    for (std::size_t r = 0; r < rows; ++r) {
        core::check_cancel();
        for (std::size_t i = r * cols; i < (r + 1) * cols; ++i) {
            switch (cls[i]) {
                case kBoundedCell: cls[i] = kTentative; break;
                case kWallCell: cls[i] = kFinal; break;
                case kSourceCell:
                    cls[i] = kFinal;
                    sources.push_back(i);
                    break;
                default: cls[i] = kUntouched;  // a value from a tile run is an upper bound the run replaces
            }
        }
    }
    OutwardRelax<std::size_t>().run(z, w, cls, rows, cols, rise, sources);
}

// One worker's copy of a tile with its ring, and its relaxation lists.
struct Workspace {
    std::vector<double> z = std::vector<double>(kLocal);
    std::vector<double> w = std::vector<double>(kLocal);
    std::vector<std::uint8_t> st = std::vector<std::uint8_t>(kLocal);
    std::vector<std::uint32_t> sources;
    OutwardRelax<std::uint32_t> relax;
};

class Tiling {
    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    static constexpr double kNoMark = std::numeric_limits<double>::quiet_NaN();
    struct Marks {
        double v[3][3] = {{kNoMark, kNoMark, kNoMark}, {kNoMark, kNoMark, kNoMark}, {kNoMark, kNoMark, kNoMark}};
        double* operator[](std::size_t i) { return v[i]; }
    };

public:
    Tiling(const double* z, double* w, std::uint8_t* cls, std::size_t rows, std::size_t cols, const double (&rise)[8])
        : z_(z), w_(w), cls_(cls), rows_(rows), cols_(cols), rise_(rise), tile_rows_((rows + kTile - 1) / kTile),
          tile_cols_((cols + kTile - 1) / kTile), key_(tile_rows_ * tile_cols_), is_dirty_(tile_rows_ * tile_cols_, 0),
          running_(tile_rows_ * tile_cols_, 0), first_(tile_rows_ * tile_cols_, 1),
          ring_start_(tile_rows_ * tile_cols_ + 1, 0) {
        for (std::size_t t = 0; t < tile_rows_ * tile_cols_; ++t) {
            ring_start_[t + 1] = ring_start_[t] + 2 * (width(t) + 2) + 2 * height(t);
            const std::size_t ti = t / tile_cols_, tj = t % tile_cols_;
            if (ti == 0 || tj == 0 || ti + 1 == tile_rows_ || tj + 1 == tile_cols_) {
                key_[t] = -std::numeric_limits<double>::infinity();  // holds sources of its own
                is_dirty_[t] = 1;
                dirty_.insert({key_[t], t});
            }
        }
        seen_.assign(ring_start_.back(), std::numeric_limits<double>::quiet_NaN());
    }

    // Every worker takes the dirty tile with the lowest new ring value whose neighbours are not running (a
    // tile reads its neighbours' edges and they read its own), so values mostly arrive in rising order, as in
    // the whole-grid relaxation, and few cells are lowered twice. Returns false when the tile runs pass a budget
    // of a few per tile: values that wind through many tile edges would take many runs, and the whole-grid
    // relaxation is then cheaper.
    bool solve() {
        budget_ = 4 * tile_rows_ * tile_cols_ + 64;
        const std::size_t workers = std::max<std::size_t>(1, core::thread_count());
        core::parallel_chunks(workers, 1, [&](std::size_t, std::size_t) { work(); });
        return !over_budget_;
    }

private:
    std::size_t height(std::size_t t) const { return std::min(kTile, rows_ - t / tile_cols_ * kTile); }
    std::size_t width(std::size_t t) const { return std::min(kTile, cols_ - t % tile_cols_ * kTile); }

    void work() {
        Workspace ws;
        std::unique_lock lock(mutex_);
        try {
            for (;;) {
                if (stop_) return;
                std::size_t t = kNone;
                for (const auto& [key, cand] : dirty_)
                    if (!blocked(cand)) {
                        t = cand;
                        break;
                    }
                if (t == kNone) {
                    if (running_count_ == 0) return;  // nothing left that another run could still mark
                    // a neighbour's run will mark or free a tile; the wake-up also lets the caller look for a stop
                    changed_.wait_for(lock, std::chrono::milliseconds(10));
                    lock.unlock();
                    core::check_cancel();
                    lock.lock();
                    continue;
                }
                dirty_.erase({key_[t], t});
                is_dirty_[t] = 0;
                if (++runs_ > budget_) {
                    over_budget_ = stop_ = true;
                    changed_.notify_all();
                    return;
                }
                running_[t] = 1;
                ++running_count_;
                lock.unlock();
                core::check_cancel();
                Marks marks;
                run_tile(t, ws, marks);
                lock.lock();
                running_[t] = 0;
                --running_count_;
                const std::size_t ti = t / tile_cols_, tj = t % tile_cols_;
                for (int dr = -1; dr <= 1; ++dr)
                    for (int dc = -1; dc <= 1; ++dc) {
                        const double v = marks[dr + 1][dc + 1];
                        const std::size_t ni = ti + static_cast<std::size_t>(dr);
                        const std::size_t nj = tj + static_cast<std::size_t>(dc);
                        if (std::isnan(v) || ni >= tile_rows_ || nj >= tile_cols_) continue;
                        const std::size_t n = ni * tile_cols_ + nj;
                        if (!is_dirty_[n] || v < key_[n]) {
                            if (is_dirty_[n]) dirty_.erase({key_[n], n});
                            is_dirty_[n] = 1;
                            key_[n] = v;
                            dirty_.insert({v, n});
                        }
                    }
                changed_.notify_all();
            }
        } catch (...) {
            if (!lock.owns_lock()) lock.lock();
            stop_ = true;
            changed_.notify_all();
            throw;
        }
    }

    bool blocked(std::size_t t) const {
        const std::size_t ti = t / tile_cols_, tj = t % tile_cols_;
        for (std::size_t i = ti == 0 ? 0 : ti - 1; i <= ti + 1 && i < tile_rows_; ++i)
            for (std::size_t j = tj == 0 ? 0 : tj - 1; j <= tj + 1 && j < tile_cols_; ++j)
                if (running_[i * tile_cols_ + j]) return true;
        return false;
    }

    // Relaxes tile t from its ring cells whose values changed since its last run (and, on its first run, from
    // its own sources); marks[1 + dr][1 + dc] gets the lowest changed value on the edge that the neighbour
    // (dr, dc) sees.
    void run_tile(std::size_t t, Workspace& ws, Marks& marks) {
        const std::size_t ti = t / tile_cols_, tj = t % tile_cols_;
        const std::size_t r0 = ti * kTile, c0 = tj * kTile, h = height(t), wd = width(t), stride = wd + 2;
        double* z = ws.z.data();
        double* w = ws.w.data();
        std::uint8_t* st = ws.st.data();
        ws.sources.clear();

        // The ring: final cells that offer their value when it is new to this tile. The grid's outside and cells
        // not yet reached carry NaN, which never offers.
        double* seen = seen_.data() + ring_start_[t];
        std::size_t k = 0;
        const auto ring_cell = [&](std::size_t lr, std::size_t lc) {
            const auto li = static_cast<std::uint32_t>(lr * stride + lc);
            const std::size_t gr = r0 + lr - 1, gc = c0 + lc - 1;  // -1 wraps to a huge value
            double v = std::numeric_limits<double>::quiet_NaN();
            if (gr < rows_ && gc < cols_) {
                const std::size_t g = gr * cols_ + gc;
                if (cls_[g] == kSourceCell || cls_[g] == kReachedCell) v = w_[g];
            }
            st[li] = kFinal;
            w[li] = v;
            if (std::bit_cast<std::uint64_t>(v) != std::bit_cast<std::uint64_t>(seen[k])) {
                seen[k] = v;
                ws.sources.push_back(li);
            }
            ++k;
        };
        for (std::size_t lc = 0; lc < stride; ++lc) {
            ring_cell(0, lc);
            ring_cell(h + 1, lc);
        }
        for (std::size_t lr = 1; lr <= h; ++lr) {
            ring_cell(lr, 0);
            ring_cell(lr, wd + 1);
        }
        const bool first = first_[t] != 0;
        first_[t] = 0;
        const bool own_sources = first && (ti == 0 || tj == 0 || ti + 1 == tile_rows_ || tj + 1 == tile_cols_);
        if (ws.sources.empty() && !own_sources) return;

        static constexpr std::uint8_t kLocalState[5] = {kUntouched, kTentative, kFinal, kFinal, kSettled};
        for (std::size_t lr = 1; lr <= h; ++lr) {
            const std::size_t g0 = (r0 + lr - 1) * cols_ + c0;
            for (std::size_t lc = 1; lc <= wd; ++lc) {
                const std::size_t g = g0 + lc - 1, li = lr * stride + lc;
                z[li] = z_[g];
                w[li] = w_[g];
                st[li] = kLocalState[cls_[g]];
                if (own_sources && cls_[g] == kSourceCell) ws.sources.push_back(static_cast<std::uint32_t>(li));
            }
        }
        ws.relax.run(z, w, st, h + 2, stride, rise_, ws.sources);

        // Cells finalised by this run are new or lower; those on the tile's edge are news for the neighbours.
        for (std::size_t lr = 1; lr <= h; ++lr) {
            const std::size_t g0 = (r0 + lr - 1) * cols_ + c0;
            const bool top = lr == 1, bottom = lr == h;
            for (std::size_t lc = 1; lc <= wd; ++lc) {
                const std::size_t g = g0 + lc - 1, li = lr * stride + lc;
                if (st[li] != kFinal || cls_[g] == kWallCell || cls_[g] == kSourceCell) continue;
                w_[g] = w[li];
                cls_[g] = kReachedCell;
                const bool left = lc == 1, right = lc == wd;
                if (!(top || bottom || left || right)) continue;
                for (int dr = -1; dr <= 1; ++dr)
                    for (int dc = -1; dc <= 1; ++dc)
                        if ((dr == 0 || (dr < 0 ? top : bottom)) && (dc == 0 || (dc < 0 ? left : right)))
                            if (double& m = marks[dr + 1][dc + 1]; std::isnan(m) || w[li] < m) m = w[li];
            }
        }
        marks[1][1] = kNoMark;
    }

    const double* z_;
    double* w_;
    std::uint8_t* cls_;
    std::size_t rows_, cols_;
    const double (&rise_)[8];
    std::size_t tile_rows_, tile_cols_;
    // Guarded by mutex_: the dirty tiles by their lowest new ring value, which tiles run, the run count.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::pair<double, std::size_t>> dirty_;
    std::vector<double> key_;
    std::vector<std::uint8_t> is_dirty_;
    std::vector<std::uint8_t> running_;
    std::size_t running_count_ = 0, runs_ = 0, budget_ = 0;
    bool stop_ = false, over_budget_ = false;
    std::vector<std::uint8_t> first_;        // 1 until the tile's first run
    std::vector<std::size_t> ring_start_;    // where each tile's ring starts in seen_
    std::vector<double> seen_;               // the ring values each tile last relaxed from (NaN: none)
};

}  // namespace

void relax_grid(const double* z, double* w, std::uint8_t* cls, std::size_t rows, std::size_t cols,
                const double (&rise)[8]) {
    if (rows <= kTile && cols <= kTile) {
        relax_whole(z, w, cls, rows, cols, rise);
        return;
    }
    Tiling tiling(z, w, cls, rows, cols, rise);
    if (!tiling.solve()) relax_whole(z, w, cls, rows, cols, rise);
}

}  // namespace velmora::hydrology
