#pragma once

// How much memory one run may give a decoded picture: its RGBA pixels or
// its DCT coefficients. A file announces its size in a few header bytes;
// the size is checked against this before anything that large is allocated.

#include <cstdint>
#include <string>

namespace img {

// 1 GiB unless NORVEL_IMG_MEMORY_LIMIT says otherwise: a number of bytes,
// optionally followed by K, M or G (KiB, MiB, GiB). Throws ImgError when
// the variable is set to something else.
uint64_t memoryBudget();

// Throws ImgError naming `label` when `bytes` are more than the budget;
// `what` says what they would hold ("30000x30000 pixels").
void checkBudget(uint64_t bytes, const std::string& label, const std::string& what);

} // namespace img
