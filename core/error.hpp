// The one error type of the algorithms, its one-line texts, and the internal-invariant assertion.
#pragma once

#include <cstdint>
#include <expected>
#include <source_location>
#include <stdexcept>
#include <string>

namespace velmora::core {

// Declaration order is the tag order; every algorithm reports failures through this type.
enum class ErrorKind : std::uint8_t {
    Io,
    InvalidDimensions,
    IndexOutOfBounds,
    SizeMismatch,
    CrsMismatch,
    UnsupportedDataType,
    NoDataNotSet,
    InvalidParameter,
    Algorithm,
    Other,
};

class Error {
public:
    static Error io(std::string description);
    static Error invalid_dimensions(std::uint64_t cols, std::uint64_t rows);
    static Error index_out_of_bounds(std::uint64_t row, std::uint64_t col, std::uint64_t rows, std::uint64_t cols);
    static Error size_mismatch(std::uint64_t expected_rows, std::uint64_t expected_cols, std::uint64_t rows,
                               std::uint64_t cols);
    static Error crs_mismatch(std::string a, std::string b);
    static Error unsupported_data_type(std::string what);
    static Error no_data_not_set();
    static Error invalid_parameter(const char* name, std::string value, std::string reason);
    static Error algorithm(std::string message);
    static Error other(std::string message);

    ErrorKind kind() const { return kind_; }
    // The whole one-line message, as a Python caller sees it.
    std::string text() const;

private:
    ErrorKind kind_ = ErrorKind::Other;
    std::uint64_t n_[4] = {0, 0, 0, 0};
    const char* name_ = "";
    std::string a_, b_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// The shape texts shared by every place that builds a 2-D result from a flat list.
inline constexpr const char* kShapeOverflow = "ShapeError/Overflow: arithmetic overflow";
inline constexpr const char* kShapeOutOfBounds = "ShapeError/OutOfBounds: out of bounds indexing";
inline constexpr const char* kShapeIncompatible = "ShapeError/IncompatibleShape: incompatible shapes";

// A violated internal invariant. It is not part of any function's contract: the Python layer reports it
// on standard error and raises PanicException.
class InternalError : public std::logic_error {
public:
    InternalError(const std::string& message, std::source_location where)
        : std::logic_error(message), where_(where) {}
    const std::source_location& where() const { return where_; }

private:
    std::source_location where_;
};

[[noreturn]] void internal_failure(const std::string& message,
                                   std::source_location where = std::source_location::current());

}  // namespace velmora::core

#define VELMORA_ASSERT(cond, message)                                                 \
    do {                                                                              \
        if (!(cond)) [[unlikely]]                                                     \
            ::velmora::core::internal_failure(std::string("assertion failed: ") +     \
                                              #cond + ": " + (message));              \
    } while (0)
