#pragma once

#include "platform/temporary_file.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

namespace img {

// The whole file; `label` names it in errors. Throws ImgError.
std::vector<uint8_t> readFile(const std::filesystem::path& path, const std::string& label);

// The hidden temporary that an output named `target` is written to before
// it is renamed into place, as a pattern for mkstemp(): ".NAME.XXXXXX"
// beside it, or ".norvel-XXXXXX" when that would be a longer name than the
// folder takes (a name of 255 bytes is legal, the temporary 8 longer).
std::string temporaryPattern(const std::filesystem::path& target);

// Writes all of `bytes` to `fd`, going on after a short write or a signal.
// Returns 0, or an errno value (ENOSPC when the device takes no more).
int writeAll(int fd, std::span<const uint8_t> bytes);

// A file that appears under its name only when complete: it is written to a
// hidden temporary in the same folder, synced to the disk and renamed into
// place by commit(), replacing what had the name. Until then the target is
// untouched; a destroyed, uncommitted output removes its temporary, and so
// does a program ended by a signal (platform::removeTemporariesOnTermination).
class AtomicOutput {
public:
    AtomicOutput(std::filesystem::path target, std::string label);
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    FILE* stream() { return m_file; }
    const std::string& label() const { return m_label; }
    const std::filesystem::path& target() const { return m_target; }

    // Writes through stream(). Throws ImgError when the write fails.
    void write(std::span<const uint8_t> bytes);

    // Flushes, syncs and closes the temporary, which stays hidden until
    // commit(); for many outputs that must not all be held open. Any write
    // that failed on the way fails here. Throws ImgError.
    void close();

    // Closes if still open and renames over the target. Throws ImgError.
    void commit();

private:
    [[noreturn]] void fail(int err);

    std::filesystem::path m_target;
    std::string m_label;
    platform::TemporaryFile m_temp;
    FILE* m_file = nullptr;
    bool m_closed = false; // written whole, waiting for commit()
};

// Where a path leads, to tell whether two names reach one file: the place
// with every symbolic link followed (also one to a file that does not exist
// yet), and the file's device and inode when it exists (a hard link is
// another name of the same inode).
struct FileIdentity {
    std::filesystem::path place;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
};
FileIdentity identify(const std::filesystem::path& path);
bool sameFile(const FileIdentity& a, const FileIdentity& b);

// An output that would reach the same file as an input or as another
// output: outputs[output] against inputs[other] (withInput) or against
// outputs[other], an earlier one.
struct Overlap {
    size_t output = 0;
    bool withInput = false;
    size_t other = 0;
};
// The first overlap, or nothing when every output is a file of its own.
std::optional<Overlap> findOverlap(std::span<const std::filesystem::path> inputs,
                                   std::span<const std::filesystem::path> outputs);

} // namespace img
