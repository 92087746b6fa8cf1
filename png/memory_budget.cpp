/*
 * Reads the memory limit for one load from an environment variable and checks needed byte counts
 * against it. The limit is a decimal count with an optional binary unit, and both figures in the
 * error are reported in rounded-up mebibytes.
 */
#include "png/memory_budget.h"

#include "png/errors.h"

#include <cstdlib>

namespace png {

namespace {

constexpr uint64_t kDefaultLimit = uint64_t{1} << 30;

std::string mebibytes(uint64_t bytes)
{
    if (bytes < (uint64_t{1} << 20))
        return std::to_string(bytes) + " bytes";
    // Part mebibytes round up: 1572864 bytes (1.5 MiB) shows as 2 MiB.
    return std::to_string((bytes >> 20) + ((bytes & ((uint64_t{1} << 20) - 1)) != 0 ? 1 : 0)) + " MiB";
}

} // namespace

bool ParseMemorySize(const std::string& text, uint64_t& bytes)
{
    uint64_t value = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Any further digit is refused once value * 10 + 9 might not fit in 64 bits.
        if (value > (UINT64_MAX - 9) / 10)
            return false;
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    // Text with no leading digit, such as "" or "K", is not a size.
    if (i == 0)
        return false;
    const std::string unit = text.substr(i);
    int shift = 0;
    // Units must match exactly, so "10k", "10KB" and "10 M" are all refused.
    if (unit.empty() || unit == "B")
        shift = 0;
    else if (unit == "K" || unit == "KiB")
        shift = 10;
    else if (unit == "M" || unit == "MiB")
        shift = 20;
    else if (unit == "G" || unit == "GiB")
        shift = 30;
    else
        return false;
    // The unit's shift must not push bits out: 2^34 with G would need 2^64 bytes.
    if (value > (UINT64_MAX >> shift))
        return false;
    bytes = value << shift;
    return true;
}

uint64_t MemoryLimit()
{
    const char* text = std::getenv(kMemoryLimitVariable);
    // An unset or empty variable gives the 1 GiB default.
    if (!text || !*text)
        return kDefaultLimit;
    uint64_t bytes = 0;
    if (!ParseMemorySize(text, bytes))
        throw DecoderError(std::string(kMemoryLimitVariable) + ": '" + text +
                           "' is not a size (bytes, or a number with K, M or G)");
    return bytes;
}

void CheckMemory(uint64_t bytes, const std::string& what)
{
    // The variable is read again on every check, so a changed setting takes effect at the next
    // check.
    const uint64_t limit = MemoryLimit();
    if (bytes > limit)
        throw OutOfMemoryError(what + " needs " + mebibytes(bytes) + " at once, more than the limit of " +
                               mebibytes(limit) + " (" + kMemoryLimitVariable + ")");
}

} // namespace png
