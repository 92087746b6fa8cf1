#pragma once

// Texts stored in the host's narrow character set. PNG text chunks hold
// ISO 8859-1 (https://www.w3.org/TR/png/#11tEXt), and that is the narrow set
// this host uses for them; the program keeps its texts in UTF-8.

#include <cstdint>
#include <span>
#include <string>

namespace platform {

// Every byte becomes the character of the same code; NUL bytes stay.
std::string NarrowToUnicode(std::span<const uint8_t> bytes);

} // namespace platform
