#pragma once

// Failures that the decoder raises to its caller instead of recording them
// in ErrorNumber.

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace png {

class DecoderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An index or a size outside an array: the data is shorter than its header
// says, or a size is negative.
class RangeError : public DecoderError {
public:
    using DecoderError::DecoderError;
};

// A 32-bit computation (row size, image size, capacity) that does not fit.
class OverflowError : public DecoderError {
public:
    using DecoderError::DecoderError;
};

// More memory than a load may hold: the image is too large for the memory
// limit, or an allocation failed.
class OutOfMemoryError : public DecoderError {
public:
    using DecoderError::DecoderError;
};

// `value` as the 32-bit integer the decoder computes in, or an OverflowError
// naming `what` when it does not fit.
inline int32_t checked32(int64_t value, const char* what)
{
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        throw OverflowError(what);
    return static_cast<int32_t>(value);
}

} // namespace png
