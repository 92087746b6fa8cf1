#pragma once

// How much memory one load may hold at once: the file, its image data, the
// inflated rows, the converted pixels and the picture drawn into the box.
// A header announces the image's size in a few bytes; what the load would
// need is checked against the limit before any of it is allocated.

#include <cstdint>
#include <string>

namespace png {

// The name of the environment variable that sets the limit, shared with the
// other programs of the project.
inline constexpr const char* kMemoryLimitVariable = "NORVEL_IMG_MEMORY_LIMIT";

// 1 GiB unless NORVEL_IMG_MEMORY_LIMIT says otherwise: a number of bytes,
// optionally followed by B, K, M or G (KiB, MiB, GiB; also spelled KiB, MiB,
// GiB). Throws DecoderError when the variable holds anything else.
[[nodiscard]] uint64_t MemoryLimit();

// The same reading of a text, for tests: false when it is not a size.
[[nodiscard]] bool ParseMemorySize(const std::string& text, uint64_t& bytes);

// Throws OutOfMemoryError when `bytes` are more than the limit; `what` says
// what needs them ("decoding and drawing 46000 x 46000 pixels").
void CheckMemory(uint64_t bytes, const std::string& what);

} // namespace png
