#pragma once

// Temporary files that an interrupted program removes.
//
// Outputs are written to a hidden temporary beside their name and renamed
// into place when complete. A TemporaryFile is such a file: it is listed
// from the moment it exists until it is renamed or removed, and once
// removeTemporariesOnTermination() has run, SIGINT, SIGTERM or SIGHUP
// remove every listed file before ending the program the way the signal
// would have.
//
// Creating, renaming and removing a listed file never interleave with the
// removal on a signal, whichever thread takes the signal: a file is either
// listed and removed, or renamed into place and left alone.

#include <string>

namespace platform {

class TemporaryFile {
public:
    TemporaryFile() = default;
    // Removes the file if it is still listed.
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Creates a new file from `pattern`, a path ending in "XXXXXX" as for
    // mkostemp(), readable and writable by its owner only and closed on exec.
    // Returns its descriptor, or -1 with errno set and nothing listed.
    int create(std::string pattern);

    // Renames the file to `target` as renameat2() does with `flags` (0 to
    // replace whatever is there, RENAME_NOREPLACE to refuse an existing
    // name). Returns 0 and unlists it, or -1 with errno set, still listed.
    int renameTo(const std::string& target, unsigned flags);

    // Removes the file and unlists it; nothing when it is not listed.
    void remove();

    bool listed() const { return m_listed; }
    // The file's name once created.
    const std::string& path() const { return m_path; }

private:
    friend struct TemporaryList;
    std::string m_path;
    bool m_listed = false;
    TemporaryFile* m_previous = nullptr;
    TemporaryFile* m_next = nullptr;
};

// From now on SIGINT, SIGTERM and SIGHUP remove the listed temporaries and
// then end the program as the signal would have (its exit status says it
// was ended by that signal). A signal the program was started ignoring
// stays ignored. Call it early in main(), before any thread starts.
void removeTemporariesOnTermination();

} // namespace platform
