// Reading a float raster as classes: the class code of a value and the validity rule of the whole-raster
// landscape functions.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace velmora::landscape {

// The value rounded to the nearest integer, halves away from zero, as a signed 64-bit integer; values beyond
// that range (infinities included) saturate to its ends. NaN is not a class: callers test it first (it
// gives 0). Written without a call to round(), which the labelling's inner loop cannot afford.
inline std::int64_t class_code(double v) {
    if (std::fabs(v) < 0x1p52) {
        const auto t = static_cast<std::int64_t>(v);
        const double frac = v - static_cast<double>(t);  // exact: v and t share their integral part
        return t + (frac >= 0.5) - (frac <= -0.5);
    }
    if (std::isnan(v)) return 0;
    if (v >= 0x1p63) return std::numeric_limits<std::int64_t>::max();
    if (v <= -0x1p63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);  // already integral
}

// A cell of a classification is valid when it is not NaN and, when the raster has a finite no-data value,
// at least 1e-10 away from it.
class ClassValidity {
public:
    explicit ClassValidity(const std::optional<double>& nodata)
        : nodata_(nodata && std::isfinite(*nodata) ? *nodata : 0.0),
          has_nodata_(nodata && std::isfinite(*nodata)) {}

    bool has_nodata() const { return has_nodata_; }
    bool operator()(double v) const {
        if (std::isnan(v)) return false;
        return !has_nodata_ || !(std::fabs(v - nodata_) < 1e-10);
    }

private:
    double nodata_;
    bool has_nodata_;
};

}  // namespace velmora::landscape
