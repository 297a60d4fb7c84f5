// Expansion of window shapes into offset lists.
#include "neighborhood.hpp"

#include <cmath>
#include <cstdlib>
#include <new>

namespace velmora::core {

std::vector<std::pair<std::int64_t, std::int64_t>> Neighborhood::offsets() const {
    std::uint64_t e = 1;
    switch (kind) {
        case Kind::Moore:
        case Kind::VonNeumann: e = 1; break;
        case Kind::Square5x5: e = 2; break;
        case Kind::Square:
        case Kind::Circle: e = radius; break;
    }
    // (2e+1)^2 pairs of 16 bytes must be addressable; beyond that no list can exist.
    if (e > (std::uint64_t{1} << 28)) throw std::bad_alloc();
    const auto ext = static_cast<std::int64_t>(e);
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    if (kind != Kind::Circle) out.reserve(static_cast<std::size_t>((2 * ext + 1) * (2 * ext + 1)));
    const double rf = static_cast<double>(radius);
    for (std::int64_t dr = -ext; dr <= ext; ++dr) {
        for (std::int64_t dc = -ext; dc <= ext; ++dc) {
            bool take = false;
            switch (kind) {
                case Kind::Moore: take = true; break;
                case Kind::VonNeumann: take = (std::llabs(dr) <= 1 && dc == 0) || (dr == 0 && std::llabs(dc) <= 1); break;
                case Kind::Square5x5:
                case Kind::Square: take = true; break;
                case Kind::Circle: take = std::sqrt(static_cast<double>(dr * dr + dc * dc)) <= rf; break;
            }
            if (take) out.emplace_back(dr, dc);
        }
    }
    return out;
}

}  // namespace velmora::core
