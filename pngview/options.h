#pragma once

// The command line of pngview:
//   pngview [FILE]
//   pngview --save OUT.png [--alpha] [--trans] [--color RRGGBB] [--bgpic FILE] [--at X,Y] FILE

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pngview {

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Options {
    std::optional<std::string> save; // headless: write the picture here
    bool alpha = false;
    bool trans = false;
    std::optional<uint32_t> color; // red + 256 * green + 65536 * blue
    std::optional<std::string> bgpic;
    int32_t x = 0;
    int32_t y = 0;
    std::optional<std::string> file;
    bool help = false;
    bool version = false;
};

// Throws UsageError naming what is wrong.
Options parseOptions(const std::vector<std::string>& args);

extern const char* const kUsage;

} // namespace pngview
