// The D8 direction codes and the two neighbour orders shared by every hydrology algorithm.
#pragma once

#include <array>
#include <cstdint>

namespace velmora::hydrology {

inline constexpr double kDiagonal = 1.4142135623730951;

struct NeighbourStep {
    int dr;         // row offset, positive towards the south
    int dc;         // column offset, positive towards the east
    double factor;  // distance in cells: 1 for edge neighbours, sqrt(2) for corners
};

// D8 order: east, north-east, north, north-west, west, south-west, south, south-east.
// Direction code = D8 index + 1; code 0 (and any code above 8) means no flow.
inline constexpr std::array<NeighbourStep, 8> kD8 = {{
    {0, 1, 1.0},
    {-1, 1, kDiagonal},
    {-1, 0, 1.0},
    {-1, -1, kDiagonal},
    {0, -1, 1.0},
    {1, -1, kDiagonal},
    {1, 0, 1.0},
    {1, 1, kDiagonal},
}};

// Row order: north-west, north, north-east, west, east, south-west, south, south-east.
inline constexpr std::array<NeighbourStep, 8> kRowOrder = {{
    {-1, -1, kDiagonal},
    {-1, 0, 1.0},
    {-1, 1, kDiagonal},
    {0, -1, 1.0},
    {0, 1, 1.0},
    {1, -1, kDiagonal},
    {1, 0, 1.0},
    {1, 1, kDiagonal},
}};

// The step of a direction code, or nullptr for no flow (0 or above 8).
inline const NeighbourStep* d8_step(std::uint8_t code) { return code >= 1 && code <= 8 ? &kD8[code - 1] : nullptr; }

}  // namespace velmora::hydrology
