// GLCM texture on windows slid along each row: the co-occurrence counts follow the window column by column
// (the counts are whole numbers, so adding and removing columns gives exactly the counts of a rebuilt
// matrix), and the feature sums visit only the non-empty entries, in row-major order (an empty entry adds
// exactly zero to every sum).
#include "glcm.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "algorithms/window/clipped_window.hpp"
#include "core/cancel.hpp"
#include "core/parallel.hpp"

namespace velmora::texture {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint16_t kNoLevel = std::numeric_limits<std::uint16_t>::max();

// The grey level of every cell, kNoLevel for a non-finite one.
std::vector<std::uint16_t> quantise(const core::Raster<double>& src, double lo, double range, std::uint64_t n) {
    std::vector<std::uint16_t> level(src.size());
    const double top = static_cast<double>(n - 1);
    core::parallel_for(src.rows(), [&](std::size_t r) {
        const double* v = src.row(r);
        std::uint16_t* out = level.data() + r * src.cols();
        for (std::size_t c = 0; c < src.cols(); ++c) {
            if (!std::isfinite(v[c])) {
                out[c] = kNoLevel;
                continue;
            }
            const double q = std::round((v[c] - lo) / range * top);
            // A NaN quotient (an infinite range) is level 0, like a negative one.
            out[c] = !(q > 0.0) ? 0 : q >= top ? static_cast<std::uint16_t>(n - 1) : static_cast<std::uint16_t>(q);
        }
    });
    return level;
}

// Per matrix entry (i, j), in row-major order: i, j, (i - j)^2 and |i - j| as the sums use them, and the
// entry (j, i).
struct EntryTables {
    explicit EntryTables(std::size_t n) : i(n * n), j(n * n), square(n * n), absolute(n * n), transpose(n * n) {
        for (std::size_t a = 0; a < n; ++a)
            for (std::size_t b = 0; b < n; ++b) {
                const double d = static_cast<double>(a) - static_cast<double>(b);
                i[a * n + b] = static_cast<double>(a);
                j[a * n + b] = static_cast<double>(b);
                square[a * n + b] = d * d;
                absolute[a * n + b] = std::fabs(d);
                transpose[a * n + b] = static_cast<std::uint32_t>(b * n + a);
            }
    }
    std::vector<double> i, j, square, absolute;
    std::vector<std::uint32_t> transpose;
};

// The symmetric co-occurrence matrix M = C + C^T kept as the one-sided counts C, one update per pair instead
// of two. Its non-empty entries are those of C or of C^T: a bit per entry for each, set and cleared only when
// an entry of C starts or stops being counted, and their union visited in row-major order.
class PairCounts {
public:
    PairCounts(std::size_t n, const std::uint32_t* transpose)
        : n_(n), transpose_(transpose), count_(n * n, 0), words_((n * n + 63) / 64), bits_(words_, 0),
          bits_t_(words_, 0) {}

    void add(std::size_t a, std::size_t b) {
        total_ += 2;
        if (count_[a * n_ + b]++ == 0) mark(a, b, true);
    }
    void remove(std::size_t a, std::size_t b) {
        total_ -= 2;
        if (--count_[a * n_ + b] == 0) mark(a, b, false);
    }
    std::uint64_t total() const { return total_; }

    // f(entry, M entry) for every non-empty entry of M, row-major.
    template <class F>
    void for_each(F&& f) const {
        for (std::size_t w = 0; w < words_; ++w)
            for (std::uint64_t bits = bits_[w] | bits_t_[w]; bits != 0; bits &= bits - 1) {
                const std::size_t e = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
                f(e, count_[e] + count_[transpose_[e]]);
            }
    }

    // Empties the matrix at the cost of its non-empty entries.
    void clear() {
        for (std::size_t w = 0; w < words_; ++w) {
            for (std::uint64_t bits = bits_[w]; bits != 0; bits &= bits - 1)
                count_[w * 64 + static_cast<std::size_t>(std::countr_zero(bits))] = 0;
            bits_[w] = 0;
            bits_t_[w] = 0;
        }
        total_ = 0;
    }

private:
    void mark(std::size_t a, std::size_t b, bool on) {
        const std::size_t e = a * n_ + b, t = b * n_ + a;
        const std::uint64_t be = std::uint64_t{1} << (e & 63), bt = std::uint64_t{1} << (t & 63);
        if (on) {
            bits_[e >> 6] |= be;
            bits_t_[t >> 6] |= bt;
        } else {
            bits_[e >> 6] &= ~be;
            bits_t_[t >> 6] &= ~bt;
        }
    }

    std::size_t n_;
    const std::uint32_t* transpose_;  // entry (i, j) -> entry (j, i)
    std::vector<std::uint64_t> count_;
    std::size_t words_;
    std::vector<std::uint64_t> bits_, bits_t_;
    std::uint64_t total_ = 0;
};

double p_ln_p(std::uint64_t count, std::uint64_t total) {
    const double p = static_cast<double>(count) / static_cast<double>(total);
    return p * std::log(p);
}

class GlcmWindow {
public:
    GlcmWindow(const std::vector<std::uint16_t>& level, std::size_t cols, const GlcmParams& params,
               const EntryTables& tables)
        : level_(level.data()), cols_(cols), n_(params.n_levels), d_(params.distance),
          texture_(params.texture), tables_(tables),
          counts_(params.n_levels, tables.transpose.data()) {}

    void start_row(std::size_t r0, std::size_t r1) {
        r0_ = r0;
        r1_ = r1;
        counts_.clear();
    }
    void add_column(std::size_t x) { pairs<true>(x); }
    void remove_column(std::size_t x) { pairs<false>(x); }

    double value() {
        const std::uint64_t total = counts_.total();
        if (total == 0) return kNaN;
        const auto t = static_cast<double>(total);
        double s = 0.0;
        switch (texture_) {
            case GlcmTexture::Energy:
                counts_.for_each([&](std::size_t, std::uint64_t c) {
                    const double p = static_cast<double>(c) / t;
                    s += p * p;
                });
                return s;
            case GlcmTexture::Contrast:
                counts_.for_each([&](std::size_t e, std::uint64_t c) { s += tables_.square[e] * (static_cast<double>(c) / t); });
                return s;
            case GlcmTexture::Homogeneity:
                counts_.for_each([&](std::size_t e, std::uint64_t c) {
                    s += (static_cast<double>(c) / t) / (1.0 + tables_.absolute[e]);
                });
                return s;
            case GlcmTexture::Correlation:
                return correlation(t);
            case GlcmTexture::Entropy:
                counts_.for_each([&](std::size_t, std::uint64_t c) { s -= entropy_(c, total, p_ln_p); });
                return s;
            case GlcmTexture::Dissimilarity:
            default:
                counts_.for_each([&](std::size_t e, std::uint64_t c) { s += tables_.absolute[e] * (static_cast<double>(c) / t); });
                return s;
        }
    }

private:
    double correlation(double t) const {
        double mu_i = 0.0, mu_j = 0.0;
        counts_.for_each([&](std::size_t e, std::uint64_t c) {
            const double p = static_cast<double>(c) / t;
            mu_i += tables_.i[e] * p;
            mu_j += tables_.j[e] * p;
        });
        double var_i = 0.0, var_j = 0.0;
        counts_.for_each([&](std::size_t e, std::uint64_t c) {
            const double p = static_cast<double>(c) / t;
            const double di = tables_.i[e] - mu_i, dj = tables_.j[e] - mu_j;
            var_i += di * di * p;
            var_j += dj * dj * p;
        });
        const double sigma_i = std::sqrt(var_i), sigma_j = std::sqrt(var_j);
        if (sigma_i < 1e-15 || sigma_j < 1e-15) return 0.0;
        double cov = 0.0;
        counts_.for_each([&](std::size_t e, std::uint64_t c) {
            cov += (tables_.i[e] - mu_i) * (tables_.j[e] - mu_j) * (static_cast<double>(c) / t);
        });
        return cov / (sigma_i * sigma_j);
    }

    // Counts (or uncounts) the pairs of the window pixels in column x with their partners east, north-east,
    // north and north-west. Every offset test is unsigned, so any distance is safe: a partner beyond the raster
    // simply takes no part.
    template <bool add>
    void pairs(std::size_t x) {
        const bool east = d_ <= cols_ - 1 - x, west = d_ <= x;
        const std::uint16_t* col = level_ + x;
        if (east)
            for (std::size_t y = r0_; y <= r1_; ++y) pair<add>(col[y * cols_], col[y * cols_ + d_]);
        if (d_ > r1_) return;
        for (std::size_t y = std::max<std::uint64_t>(r0_, d_); y <= r1_; ++y) {
            const std::uint16_t a = col[y * cols_];
            const std::uint16_t* north = col + (y - d_) * cols_;
            if (east) pair<add>(a, north[d_]);
            pair<add>(a, north[0]);
            if (west) pair<add>(a, *(north - d_));
        }
    }
    template <bool add>
    void pair(std::uint16_t a, std::uint16_t b) {
        if (a == kNoLevel || b == kNoLevel) return;
        if constexpr (add)
            counts_.add(a, b);
        else
            counts_.remove(a, b);
    }

    const std::uint16_t* level_;
    std::size_t cols_;
    std::size_t n_;
    std::uint64_t d_;
    GlcmTexture texture_;
    const EntryTables& tables_;
    PairCounts counts_;
    window::clipped::CountTerms entropy_;
    std::size_t r0_ = 0, r1_ = 0;
};

}  // namespace

core::Result<core::Raster<double>> haralick_glcm(const core::Raster<double>& src, const GlcmParams& params) {
    if (params.radius == 0) return core::fail(core::Error::algorithm("GLCM radius must be > 0"));
    if (params.n_levels < 2) return core::fail(core::Error::algorithm("GLCM n_levels must be >= 2"));
    if (params.n_levels > kMaxGlcmLevels)
        return core::fail(core::Error::algorithm("GLCM n_levels must be <= " + std::to_string(kMaxGlcmLevels)));

    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (std::size_t r = 0; r < src.rows(); ++r) {
        core::check_cancel();
        for (const double* v = src.row(r); v != src.row(r) + src.cols(); ++v)
            if (std::isfinite(*v)) {
                lo = std::min(lo, *v);
                hi = std::max(hi, *v);
            }
    }
    if (!(lo < hi)) return core::fail(core::Error::algorithm("Raster has no value range for GLCM"));

    const std::vector<std::uint16_t> level = quantise(src, lo, hi - lo, params.n_levels);
    const EntryTables tables(params.n_levels);
    const std::size_t rows = src.rows(), cols = src.cols();
    auto cells = window::clipped::slide(rows, cols, params.radius, [&] { return GlcmWindow(level, cols, params, tables); });
    return core::Raster<double>::build_output(src, rows, cols, kNaN, std::move(cells));
}

}  // namespace velmora::texture
