#pragma once

#include <stdexcept>
#include <string>

namespace img {

// Every failure of the tool: one line for the user, naming the file and the
// reason ("D:\scan\p1.jpg: not a JPEG or PNG picture").
class ImgError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace img
