// Window shapes around a cell, listed as (row offset, column offset) pairs in row-major order.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace velmora::core {

struct Neighborhood {
    enum class Kind : std::uint8_t { Moore, VonNeumann, Square5x5, Square, Circle };

    Kind kind = Kind::Moore;
    std::uint64_t radius = 0;  // used by Square and Circle

    static Neighborhood moore() { return {Kind::Moore, 0}; }
    static Neighborhood von_neumann() { return {Kind::VonNeumann, 0}; }
    static Neighborhood square5x5() { return {Kind::Square5x5, 0}; }
    static Neighborhood square(std::uint64_t r) { return {Kind::Square, r}; }
    static Neighborhood circle(std::uint64_t r) { return {Kind::Circle, r}; }

    // Offsets from north to south, west to east within a row; the centre is always included.
    // The list has up to (2e+1)^2 entries: an extent whose list cannot be held raises std::bad_alloc.
    std::vector<std::pair<std::int64_t, std::int64_t>> offsets() const;
};

}  // namespace velmora::core
