// Class histograms and the class-index raster: a small open-addressing map keyed by class code, and the
// raster of dense class indices (ascending class order) that the moving-window measures count in.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "core/raster.hpp"

namespace velmora::landscape {

// Class code -> V with linear probing in a power-of-two table; it grows at half load.
template <class V>
class ClassMap {
public:
    ClassMap() : keys_(16), values_(16), used_(16, 0) {}

    V& operator[](std::int64_t key) {
        std::size_t i = slot(key);
        if (!used_[i]) {
            if (2 * (size_ + 1) > keys_.size()) {
                grow();
                i = slot(key);
            }
            used_[i] = 1;
            keys_[i] = key;
            values_[i] = V{};
            ++size_;
        }
        return values_[i];
    }
    const V* find(std::int64_t key) const {
        const std::size_t i = slot(key);
        return used_[i] ? &values_[i] : nullptr;
    }
    std::size_t size() const { return size_; }

    // The (class, value) entries, classes ascending.
    std::vector<std::pair<std::int64_t, V>> sorted() const {
        std::vector<std::pair<std::int64_t, V>> out;
        out.reserve(size_);
        for (std::size_t i = 0; i < keys_.size(); ++i)
            if (used_[i]) out.emplace_back(keys_[i], values_[i]);
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return out;
    }

private:
    // The slot holding key, or the empty slot where it belongs.
    std::size_t slot(std::int64_t key) const {
        const std::size_t mask = keys_.size() - 1;
        std::size_t i = (static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> 32 & mask;
        while (used_[i] && keys_[i] != key) i = (i + 1) & mask;
        return i;
    }
    void grow() {
        ClassMap bigger;
        bigger.keys_.assign(keys_.size() * 2, 0);
        bigger.values_.assign(keys_.size() * 2, V{});
        bigger.used_.assign(keys_.size() * 2, 0);
        for (std::size_t i = 0; i < keys_.size(); ++i)
            if (used_[i]) {
                const std::size_t j = bigger.slot(keys_[i]);
                bigger.used_[j] = 1;
                bigger.keys_[j] = keys_[i];
                bigger.values_[j] = std::move(values_[i]);
            }
        bigger.size_ = size_;
        *this = std::move(bigger);
    }

    std::vector<std::int64_t> keys_;
    std::vector<V> values_;
    std::vector<std::uint8_t> used_;
    std::size_t size_ = 0;
};

// Every cell of a raster as the rank of its class among the raster's classes (so ascending index is
// ascending class), or kNone for a NaN cell. Windows then count classes in a flat array.
struct ClassIndex {
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    core::Buffer<std::uint32_t> index;  // row-major, one per cell, every one written by its chunk of rows
    std::size_t classes = 0;
};

// What makes two values one class: their class codes (which saturate at the ends of the 64-bit range), or
// their values rounded half away from zero (which keep values beyond that range, and the two infinities,
// apart).
enum class ClassKey { Code, Rounded };

// Reads every cell once, so a caller's array changed during the call still gives a consistent index. Fails
// only when a raster holds more classes than 32-bit indices can number.
core::Result<ClassIndex> index_classes(const core::Raster<double>& src, ClassKey key);

}  // namespace velmora::landscape
