#pragma once

// Small helpers shared by the fuzz targets.

#include <cstdio>
#include <cstdlib>

namespace fuzz {

// Where a target writes what it makes: the bytes are not looked at, only
// the writing is exercised.
inline FILE* sink()
{
    static FILE* f = std::fopen("/dev/null", "wb");
    if (!f)
        std::abort();
    return f;
}

// A finding that is no crash: a broken promise. Reported like a crash.
[[noreturn]] inline void fail(const char* what)
{
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
}

} // namespace fuzz
