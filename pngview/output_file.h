#pragma once

// Writing pngview's output: whole or not at all, never through a link and
// never over one of its inputs.

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pngview {

class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws OutputError when `output` names the same file as one of `inputs`:
// the same path, a link to it (either way) or a hard link of it.
void refuseInputAsOutput(const std::string& output, const std::vector<std::string>& inputs);

// Has `write` fill a hidden temporary beside `target`, given its open file
// descriptor, and renames it over `target`; a link there is replaced, not
// written through. `write` returns false when it could not write. On
// failure the temporary is removed, `target` is as it was, and OutputError
// says why.
void writeWhole(const std::string& target, const std::function<bool(int fd)>& write);

} // namespace pngview
