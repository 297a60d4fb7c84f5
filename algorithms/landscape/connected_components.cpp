// Two-pass patch labelling with a union-find forest whose roots are the smallest label of their set.
#include "connected_components.hpp"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "class_code.hpp"
#include "core/cancel.hpp"

namespace velmora::landscape {

namespace {

// Provisional labels grow in row-major order of the cell that opened them, and every union links the larger
// root under the smaller, so a root is the smallest label of its set: the label opened by the patch's first
// cell. Numbering the roots in label order is therefore numbering patches by their first cell.
class Forest {
public:
    Forest() { parent_.push_back(0); }

    std::uint64_t size() const { return parent_.size(); }
    std::uint32_t open() {
        const auto label = static_cast<std::uint32_t>(parent_.size());
        parent_.push_back(label);
        return label;
    }
    std::uint32_t find(std::uint32_t x) {
        while (parent_[x] != x) {
            parent_[x] = parent_[parent_[x]];  // path halving
            x = parent_[x];
        }
        return x;
    }
    void unite(std::uint32_t a, std::uint32_t b) {
        a = find(a);
        b = find(b);
        if (a < b)
            parent_[b] = a;
        else if (b < a)
            parent_[a] = b;
    }
    // Replaces every label's parent by its patch number (0 stays 0) and returns the number of patches.
    // A parent is always smaller than its child, so it is numbered first.
    std::uint64_t number() {
        std::uint32_t count = 0;
        for (std::size_t l = 1; l < parent_.size(); ++l)
            parent_[l] = parent_[l] == l ? ++count : parent_[parent_[l]];
        return count;
    }
    std::uint32_t operator[](std::uint32_t l) const { return parent_[l]; }

private:
    std::vector<std::uint32_t> parent_;
};

// The first pass over rows, on two padded rows of labels and classes (a label 0 column on each side and a
// label 0 row above the first) so that no neighbour needs a bounds test. Returns false when a new label would
// pass max_label.
template <bool Conn8, class Valid>
bool first_pass(const core::Raster<double>& src, const Valid& valid, std::uint32_t* label, Forest& forest,
                std::uint32_t max_label) {
    const std::size_t rows = src.rows(), cols = src.cols();
    std::vector<std::uint32_t> lab_cur(cols + 2, 0), lab_prev(cols + 2, 0);
    std::vector<std::int64_t> cls_cur(cols + 2, 0), cls_prev(cols + 2, 0);
    for (std::size_t r = 0; r < rows; ++r) {
        core::check_cancel();
        const double* v = src.row(r) - 1;  // v[c] for c in 1 .. cols
        for (std::size_t c = 1; c <= cols; ++c) cls_cur[c] = class_code(v[c]);
        std::uint32_t* out = label + r * cols - 1;
        const std::uint32_t* lp = lab_prev.data();
        std::uint32_t* lc = lab_cur.data();
        const std::int64_t* kp = cls_prev.data();
        const std::int64_t* kc = cls_cur.data();
        for (std::size_t c = 1; c <= cols; ++c) {
            std::uint32_t lab = 0;
            if (valid(v[c])) {
                const std::int64_t k = kc[c];
                const bool north = lp[c] && kp[c] == k;
                const bool west = lc[c - 1] && kc[c - 1] == k;
                if constexpr (Conn8) {
                    // A matching north neighbour touches the other three, so they already share its set.
                    if (north) {
                        lab = lp[c];
                    } else {
                        const bool nw = lp[c - 1] && kp[c - 1] == k;
                        const bool ne = lp[c + 1] && kp[c + 1] == k;
                        if (nw) {  // the west neighbour, if it matches, touches north-west
                            lab = lp[c - 1];
                            if (ne) forest.unite(lab, lp[c + 1]);
                        } else if (ne) {
                            lab = lp[c + 1];
                            if (west) forest.unite(lab, lc[c - 1]);
                        } else if (west) {
                            lab = lc[c - 1];
                        }
                    }
                } else if (north) {
                    lab = lp[c];
                    // A matching north-west neighbour touches both, so they already share its set.
                    if (west && lc[c - 1] != lab && !(lp[c - 1] && kp[c - 1] == k)) forest.unite(lab, lc[c - 1]);
                } else if (west) {
                    lab = lc[c - 1];
                }
                if (lab == 0) {
                    if (forest.size() > max_label) return false;
                    lab = forest.open();
                }
            }
            lc[c] = lab;
            out[c] = lab;
        }
        std::swap(lab_cur, lab_prev);
        std::swap(cls_cur, cls_prev);
    }
    return true;
}

template <class Valid>
bool first_pass(const core::Raster<double>& src, bool connectivity8, const Valid& valid, std::uint32_t* label,
                Forest& forest, std::uint32_t max_label) {
    return connectivity8 ? first_pass<true>(src, valid, label, forest, max_label)
                         : first_pass<false>(src, valid, label, forest, max_label);
}

}  // namespace

core::Result<PatchLabels> label_patches(const core::Raster<double>& src, bool connectivity8,
                                        std::uint32_t max_label) {
    const std::size_t rows = src.rows(), cols = src.cols();
    if (rows == 0 || cols == 0) return core::fail(core::Error::other("Empty raster"));

    auto out = core::Raster<std::int32_t>::uninit_like(src, rows, cols);
    out.nodata = 0;
    // Provisional labels live in the output cells (the same bits read unsigned) until the second pass.
    auto* label = reinterpret_cast<std::uint32_t*>(out.data());
    Forest forest;
    const ClassValidity validity(src.nodata);
    const bool fits = validity.has_nodata()
                          ? first_pass(src, connectivity8, validity, label, forest, max_label)
                          : first_pass(src, connectivity8, [](double v) { return !std::isnan(v); }, label, forest,
                                       max_label);
    if (!fits) return core::fail(core::Error::algorithm("Patch labels exceed the 32-bit range"));

    const std::uint64_t count = forest.number();
    for (std::size_t r = 0; r < rows; ++r) {
        core::check_cancel();
        std::int32_t* cells = out.row(r);
        const std::uint32_t* lr = label + r * cols;
        for (std::size_t c = 0; c < cols; ++c) cells[c] = static_cast<std::int32_t>(forest[lr[c]]);
    }
    return PatchLabels{std::move(out), count};
}

core::Result<PatchLabels> label_patches(const core::Raster<double>& src, bool connectivity8) {
    return label_patches(src, connectivity8, static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()));
}

}  // namespace velmora::landscape
