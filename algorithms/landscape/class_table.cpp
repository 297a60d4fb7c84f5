// The class-index raster: the distinct classes gathered per chunk of rows, ranked, then looked up per cell.
#include "class_table.hpp"

#include <cmath>
#include <mutex>

#include "class_code.hpp"
#include "core/parallel.hpp"

namespace velmora::landscape {

core::Result<ClassIndex> index_classes(const core::Raster<double>& src) {
    const std::size_t rows = src.walk_rows(), cols = src.cols();
    ClassMap<std::uint32_t> all;
    std::mutex merge;
    core::parallel_chunks(rows, core::default_chunk(rows), [&](std::size_t b, std::size_t e) {
        ClassMap<std::uint8_t> seen;
        for (std::size_t r = b; r < e; ++r) {
            const double* v = src.row(r);
            for (std::size_t c = 0; c < cols; ++c)
                if (!std::isnan(v[c])) seen[class_code(v[c])] = 1;
        }
        const std::lock_guard lock(merge);
        for (const auto& [code, unused] : seen.sorted()) all[code] = 0;
    });
    auto ranked = all.sorted();
    if (ranked.size() >= ClassIndex::kNone)
        return core::fail(core::Error::algorithm("Too many classes in classification"));
    ClassMap<std::uint32_t> rank;
    for (std::size_t i = 0; i < ranked.size(); ++i) rank[ranked[i].first] = static_cast<std::uint32_t>(i);

    ClassIndex out;
    out.classes = ranked.size();
    out.index.resize(rows * cols);
    core::parallel_for(rows, [&](std::size_t r) {
        const double* v = src.row(r);
        std::uint32_t* idx = out.index.data() + r * cols;
        double last_value = std::nan("");
        std::uint32_t last_index = ClassIndex::kNone;
        for (std::size_t c = 0; c < cols; ++c) {
            if (v[c] != last_value) {  // runs of one value are common in class rasters; NaN never matches
                last_value = v[c];
                const std::uint32_t* found = std::isnan(v[c]) ? &ClassIndex::kNone : rank.find(class_code(v[c]));
                // Only a value written into the caller's array during the call can be missing from the table.
                VELMORA_ASSERT(found != nullptr, "classification changed while it was read");
                last_index = *found;
            }
            idx[c] = last_index;
        }
    });
    return out;
}

}  // namespace velmora::landscape
