#pragma once

// Reading inputs and writing outputs so that nothing of the user's is lost:
// an output appears under its name only when complete, never replaces an
// input, and replaces an existing file only when asked to.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace stamp {

// The whole file. Throws StampError naming `label`.
std::vector<uint8_t> readWholeFile(const std::filesystem::path& path, const std::string& label);

// A hidden temporary beside `target` that becomes `target` on commit().
// Without `replace`, commit() refuses when `target` exists by then. An
// output destroyed uncommitted removes its temporary.
class OutputFile {
public:
    OutputFile(std::filesystem::path target, bool replace);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Where to write until commit().
    const std::filesystem::path& tempPath() const { return m_temp; }
    void write(std::span<const uint8_t> bytes);
    void commit();

private:
    std::filesystem::path m_target;
    std::filesystem::path m_temp;
    bool m_replace = false;
    int m_fd = -1;
};

// Writes `bytes` to `target` through an OutputFile.
void writeOutput(const std::filesystem::path& target, std::span<const uint8_t> bytes, bool replace);

// True when both name the same existing file.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);

} // namespace stamp
