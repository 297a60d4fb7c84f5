// Angle constants and the wrap of an angle into [0, 2 pi): one definition for every family.
#pragma once

namespace velmora::core {

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr double kHalfPi = 1.5707963267948966;
inline constexpr double kQuarterPi = 0.7853981633974483;
// Degrees to radians and back, as the products x * (pi / 180) and x * (180 / pi).
inline constexpr double kDegToRad = 0.017453292519943295;
inline constexpr double kRadToDeg = 57.29577951308232;

// An angle in [-2 pi, 4 pi) (what atan2 and a sum of two such angles give) brought into [0, 2 pi) by at most
// one turn each way; NaN stays NaN.
inline double wrap_two_pi(double a) {
    if (a >= kTwoPi) a = a - kTwoPi;
    if (a < 0.0) a = a + kTwoPi;
    return a;
}

}  // namespace velmora::core
