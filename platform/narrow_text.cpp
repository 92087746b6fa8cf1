/*
 * Widens single-byte text to UTF-8, one code point per byte.
 */
#include "platform/narrow_text.h"

namespace platform {

std::string NarrowToUnicode(std::span<const uint8_t> bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (const uint8_t b : bytes) {
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            // A byte of 0x80 or more becomes two UTF-8 bytes: 0xE9 gives 0xC3 0xA9.
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

} // namespace platform
