/*
 * Moves whole files to and from byte vectors in binary mode, so bytes pass through without newline
 * translation.
 */
#include "tests/support/files.h"

#include <fstream>
#include <iterator>

namespace testsupport {

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& data)
{
    // With trunc, writing fewer bytes than the old file held leaves none of its old tail behind.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

} // namespace testsupport
