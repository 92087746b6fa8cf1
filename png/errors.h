#pragma once

// Failures that the decoder raises to its caller instead of recording them
// in ErrorNumber.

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

} // namespace png
