#include "img/core/budget.h"

#include "img/core/error.h"

#include <cctype>
#include <cstdlib>
#include <string_view>

namespace img {

namespace {

constexpr uint64_t kDefaultBudget = static_cast<uint64_t>(1) << 30;
constexpr const char* kVariable = "NORVEL_IMG_MEMORY_LIMIT";

bool parseSize(std::string_view text, uint64_t& bytes)
{
    uint64_t value = 0;
    size_t i = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        if (value > (UINT64_MAX - 9) / 10)
            return false;
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    if (i == 0)
        return false;
    std::string_view unit = text.substr(i);
    int shift = 0;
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
    if (value > (UINT64_MAX >> shift))
        return false;
    bytes = value << shift;
    return true;
}

std::string mebibytes(uint64_t bytes)
{
    if (bytes < (static_cast<uint64_t>(1) << 20))
        return std::to_string(bytes) + " bytes";
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB";
}

} // namespace

uint64_t memoryBudget()
{
    const char* text = std::getenv(kVariable);
    if (!text || !*text)
        return kDefaultBudget;
    uint64_t bytes = 0;
    if (!parseSize(text, bytes))
        throw ImgError(std::string(kVariable) + ": '" + text + "' is not a size (bytes, or a number with K, M or G)");
    return bytes;
}

void checkBudget(uint64_t bytes, const std::string& label, const std::string& what)
{
    const uint64_t budget = memoryBudget();
    if (bytes > budget)
        throw ImgError(label + ": picture too large: its " + what + " need " + mebibytes(bytes) + ", more than the limit of " +
                       mebibytes(budget) + " (" + kVariable + ")");
}

} // namespace img
