// Texts of the error variants.
#include "error.hpp"


namespace velmora::core {

Error Error::io(std::string description) {
    Error e;
    e.kind_ = ErrorKind::Io;
    e.a_ = std::move(description);
    return e;
}

Error Error::invalid_dimensions(std::uint64_t cols, std::uint64_t rows) {
    Error e;
    e.kind_ = ErrorKind::InvalidDimensions;
    e.n_[0] = cols;
    e.n_[1] = rows;
    return e;
}

Error Error::index_out_of_bounds(std::uint64_t row, std::uint64_t col, std::uint64_t rows, std::uint64_t cols) {
    Error e;
    e.kind_ = ErrorKind::IndexOutOfBounds;
    e.n_[0] = row;
    e.n_[1] = col;
    e.n_[2] = rows;
    e.n_[3] = cols;
    return e;
}

Error Error::size_mismatch(std::uint64_t expected_rows, std::uint64_t expected_cols, std::uint64_t rows,
                           std::uint64_t cols) {
    Error e = index_out_of_bounds(expected_rows, expected_cols, rows, cols);
    e.kind_ = ErrorKind::SizeMismatch;
    return e;
}

Error Error::crs_mismatch(std::string a, std::string b) {
    Error e;
    e.kind_ = ErrorKind::CrsMismatch;
    e.a_ = std::move(a);
    e.b_ = std::move(b);
    return e;
}

Error Error::unsupported_data_type(std::string what) {
    Error e = io(std::move(what));
    e.kind_ = ErrorKind::UnsupportedDataType;
    return e;
}

Error Error::no_data_not_set() {
    Error e;
    e.kind_ = ErrorKind::NoDataNotSet;
    return e;
}

Error Error::invalid_parameter(const char* name, std::string value, std::string reason) {
    Error e = crs_mismatch(std::move(value), std::move(reason));
    e.kind_ = ErrorKind::InvalidParameter;
    e.name_ = name;
    return e;
}

Error Error::algorithm(std::string message) {
    Error e = io(std::move(message));
    e.kind_ = ErrorKind::Algorithm;
    return e;
}

Error Error::other(std::string message) {
    Error e = io(std::move(message));
    e.kind_ = ErrorKind::Other;
    return e;
}

namespace {
std::string u(std::uint64_t v) { return std::to_string(v); }
}  // namespace

std::string Error::text() const {
    switch (kind_) {
        case ErrorKind::Io: return "I/O error: " + a_;
        case ErrorKind::InvalidDimensions: return "Invalid raster dimensions: " + u(n_[0]) + "x" + u(n_[1]);
        case ErrorKind::IndexOutOfBounds:
            return "Index out of bounds: (" + u(n_[0]) + ", " + u(n_[1]) + ") in raster of size (" + u(n_[2]) +
                   ", " + u(n_[3]) + ")";
        case ErrorKind::SizeMismatch:
            return "Raster size mismatch: expected (" + u(n_[0]) + ", " + u(n_[1]) + "), got (" + u(n_[2]) + ", " +
                   u(n_[3]) + ")";
        case ErrorKind::CrsMismatch: return "CRS mismatch: " + a_ + " vs " + b_;
        case ErrorKind::UnsupportedDataType: return "Unsupported data type: " + a_;
        case ErrorKind::NoDataNotSet: return "No data value not set";
        case ErrorKind::InvalidParameter: return std::string("Invalid parameter: ") + name_ + " = " + a_ + " (" + b_ + ")";
        case ErrorKind::Algorithm: return "Algorithm error: " + a_;
        case ErrorKind::Other: return a_;
    }
    return a_;
}

void internal_failure(const std::string& message, std::source_location where) {
    throw InternalError(message, where);
}

}  // namespace velmora::core
