#pragma once

#include <stdexcept>
#include <string>

namespace stamp {

// A page or a document that cannot be stamped: one line naming the file and
// the reason ("scan/p1.jpg: not a JPEG or PNG picture").
class StampError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The command line itself is wrong: an unknown option, a value out of range,
// too few pages. The program answers these with exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Seals are to be sized in millimetres, but no page tells its resolution
// and none was given.
class NoResolutionError : public UsageError {
public:
    using UsageError::UsageError;
};

} // namespace stamp
