// The binary min-heap of the flooding and least-cost searches, keyed on a double alone.
// Equal keys leave in the order that these exact sift rules give; searches whose result depends on that order
// (breaching) must not swap in another heap.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace velmora::hydrology {

template <class Item>
class MinHeap {
public:
    struct Entry {
        double key;
        Item item;
    };

    bool empty() const { return data_.empty(); }
    std::size_t size() const { return data_.size(); }
    void clear() { data_.clear(); }
    void reserve(std::size_t n) { data_.reserve(n); }

    // Append, then move up while strictly smaller than the parent.
    void push(double key, Item item) {
        data_.push_back(Entry{key, item});
        sift_up(data_.size() - 1);
    }

    // Take the root; the last entry goes down to the bottom along the smaller child (the right one on equal
    // keys), then up again while strictly smaller than its parent.
    Entry pop() {
        VELMORA_ASSERT(!data_.empty(), "pop from an empty heap");
        Entry top = data_.front();
        Entry last = data_.back();
        data_.pop_back();
        if (!data_.empty()) {
            data_.front() = last;
            sift_down_to_bottom();
        }
        return top;
    }

private:
    void sift_up(std::size_t pos) {
        const Entry e = data_[pos];
        while (pos > 0) {
            const std::size_t parent = (pos - 1) / 2;
            if (!(e.key < data_[parent].key)) break;
            data_[pos] = data_[parent];
            pos = parent;
        }
        data_[pos] = e;
    }

    void sift_down_to_bottom() {
        const std::size_t end = data_.size();
        const Entry e = data_[0];
        std::size_t pos = 0;
        std::size_t child = 1;
        while (child + 1 < end) {
            if (data_[child + 1].key <= data_[child].key) ++child;
            data_[pos] = data_[child];
            pos = child;
            child = 2 * pos + 1;
        }
        if (child + 1 == end) {
            data_[pos] = data_[child];
            pos = child;
        }
        data_[pos] = e;
        sift_up(pos);
    }

    std::vector<Entry> data_;
};

}  // namespace velmora::hydrology
