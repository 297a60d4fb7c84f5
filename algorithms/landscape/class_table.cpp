// The class-index raster. Each chunk of rows reads its cells once, numbering its classes in the order it
// meets them; the chunks' classes are then ranked together and every chunk's numbers translated to ranks.
// Reading the input once matters: a second read might find a class the first did not (the caller's array
// written by another thread, or by code run during the call), and the index must stay consistent anyway.
#include "class_table.hpp"

#include <atomic>
#include <bit>
#include <cmath>

#include "class_code.hpp"
#include "core/parallel.hpp"

namespace velmora::landscape {

namespace {

// The value rounded half away from zero, as a 64-bit key in the order of the rounded values (the bits of a
// negative double, all but the sign flipped, sort below those of a positive one). Below 2^52 the class code
// is that rounded value exactly; above, every double is integral already. 0 and -0 round to +0: one key.
std::int64_t rounded_key(double v) {
    const double r = std::fabs(v) < 0x1p52 ? static_cast<double>(class_code(v)) : v;
    const auto bits = std::bit_cast<std::int64_t>(r);
    return bits ^ ((bits >> 63) & std::numeric_limits<std::int64_t>::max());
}

template <class Key>
core::Result<ClassIndex> index_by(const core::Raster<double>& src, const Key& key) {
    constexpr std::uint32_t kNone = ClassIndex::kNone;
    const std::size_t rows = src.walk_rows(), cols = src.cols();
    ClassIndex out;
    out.index.resize(rows * cols);
    const std::size_t chunk = core::default_chunk(rows);
    // Per chunk, the key of each class in the order the chunk met it (its local number).
    std::vector<std::vector<std::int64_t>> met(rows == 0 ? 0 : (rows + chunk - 1) / chunk);
    std::atomic<bool> overflow{false};
    core::parallel_chunks(rows, chunk, [&](std::size_t b, std::size_t e) {
        std::vector<std::int64_t>& keys = met[b / chunk];
        ClassMap<std::uint32_t> local;
        for (std::size_t r = b; r < e; ++r) {
            core::check_cancel();  // a hash lookup per class change: one thread's chunk of rows takes a while
            const double* v = src.row(r);
            std::uint32_t* idx = out.index.data() + r * cols;
            double last_value = std::nan("");
            std::uint32_t last_index = kNone;
            for (std::size_t c = 0; c < cols; ++c) {
                const double x = v[c];  // the only read of this cell
                if (x != last_value) {  // runs of one value are common in class rasters; NaN never matches
                    last_value = x;
                    last_index = kNone;
                    if (!std::isnan(x)) {
                        const std::int64_t k = key(x);
                        const std::size_t known = local.size();
                        std::uint32_t& number = local[k];
                        if (local.size() != known) {
                            if (keys.size() >= kNone) {
                                overflow.store(true, std::memory_order_relaxed);
                                return;
                            }
                            number = static_cast<std::uint32_t>(keys.size());
                            keys.push_back(k);
                        }
                        last_index = number;
                    }
                }
                idx[c] = last_index;
            }
        }
    });
    ClassMap<std::uint32_t> all;
    for (const auto& keys : met)
        for (const std::int64_t k : keys) all[k] = 0;
    auto ranked = all.sorted();
    if (overflow.load(std::memory_order_relaxed) || ranked.size() >= kNone)
        return core::fail(core::Error::algorithm("Too many classes in classification"));
    for (std::size_t i = 0; i < ranked.size(); ++i) all[ranked[i].first] = static_cast<std::uint32_t>(i);

    // Local numbers to ranks, chunk by chunk as the numbers were given.
    core::parallel_chunks(rows, chunk, [&](std::size_t b, std::size_t e) {
        const std::vector<std::int64_t>& keys = met[b / chunk];
        std::vector<std::uint32_t> rank(keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i) rank[i] = *all.find(keys[i]);
        for (std::uint32_t *i = out.index.data() + b * cols, *end = out.index.data() + e * cols; i < end; ++i)
            if (*i != kNone) *i = rank[*i];
    });
    out.classes = ranked.size();
    return out;
}

}  // namespace

core::Result<ClassIndex> index_classes(const core::Raster<double>& src, ClassKey key) {
    if (key == ClassKey::Code) return index_by(src, class_code);
    return index_by(src, rounded_key);
}

}  // namespace velmora::landscape
