#pragma once

// Which of the two picture formats a file holds, by its first bytes or by
// the name it is to be written under.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace img {

enum class Format { Jpeg, Png };

// What the first bytes say the file is. Throws ImgError for anything else.
Format sniffFormat(std::span<const uint8_t> file, const std::string& label);

// Output format chosen by the file name's extension (.jpg, .jpeg, .png, any
// case). Throws ImgError for other extensions.
Format formatFromName(const std::filesystem::path& path, const std::string& label);

} // namespace img
