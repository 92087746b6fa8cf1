#pragma once

// Reading inputs and writing outputs so that nothing of the user's is lost:
// an output appears under its name only when complete, never replaces an
// input, and replaces an existing file only when asked to.

#include "platform/temporary_file.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace stamp {

// The whole file. Throws StampError naming `label`.
std::vector<uint8_t> readWholeFile(const std::filesystem::path& path, const std::string& label);

// A hidden temporary beside `target` that becomes `target` on commit().
// Without `replace`, commit() refuses when `target` exists by then. An
// output destroyed uncommitted removes its temporary, and so does a program
// ended by a signal (platform::removeTemporariesOnTermination).
class OutputFile {
public:
    OutputFile(std::filesystem::path target, bool replace);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Where to write until commit().
    const std::filesystem::path& tempPath() const { return m_tempPath; }
    // Appends to the temporary. Throws StampError when the write fails.
    void write(std::span<const uint8_t> bytes);
    // Syncs the data to the disk, closes the temporary and renames it into
    // place; any failure on the way removes it. Throws StampError.
    void commit();

private:
    std::filesystem::path m_target;
    std::filesystem::path m_tempPath;
    platform::TemporaryFile m_temp;
    bool m_replace = false;
    int m_fd = -1;
};

// Writes `bytes` to `target` through an OutputFile.
void writeOutput(const std::filesystem::path& target, std::span<const uint8_t> bytes, bool replace);

// True when both name the same existing file.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// The words for a failure while working on the file `label`: its own, which
// name the file, except when memory ran out (std::bad_alloc names nothing):
// "LABEL: not enough memory".
std::string failureText(const std::string& label, const std::exception& e);

// A file a run reads or writes, with the words that name it in a refusal
// ("the page scan/p1.jpg", "the seal"); an output also says what to do
// instead of writing over another file ("choose another output folder").
struct RunFile {
    std::filesystem::path path;
    std::string role;
    std::string advice = {};
};

// Refuses with a UsageError, before anything is written, an output that is,
// links to or is a hard link of one of the inputs or of another output:
// "OUT: is ROLE itself; ADVICE".
void refuseOverlaps(const std::vector<RunFile>& inputs, const std::vector<RunFile>& outputs);

} // namespace stamp
