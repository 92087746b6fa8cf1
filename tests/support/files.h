#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace testsupport {

// The whole file; empty when it cannot be read.
std::vector<std::uint8_t> readBytes(const std::filesystem::path& path);
// Writes `data` as the whole file, replacing what was there.
void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& data);

} // namespace testsupport
