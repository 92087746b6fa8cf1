#pragma once

// Why the splice left a page to the slower routes. Each value names the one
// check that failed, so that `img -v` and the tests can say which it was.

#include <cstdint>
#include <string_view>

namespace img {

enum class SpliceRefusal : uint8_t {
    None,        // the page was spliced
    Unspecified, // a check not yet given a name of its own
};

// A few words for the user: "progressive coding".
std::string_view describe(SpliceRefusal reason);

} // namespace img
