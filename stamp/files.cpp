/*
 * Reads inputs whole and writes outputs through a hidden temporary in the target's folder, which
 * commit() renames onto the target. Callers write with write() or through tempPath() and then call
 * commit(). An OutputFile destroyed before commit() closes and deletes its temporary, so a failed
 * run leaves nothing half-written under the target's name.
 */
#include "stamp/files.h"

#include "img/core/error.h"
#include "img/core/file_io.h"
#include "stamp/error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stamp {

namespace fs = std::filesystem;

std::vector<uint8_t> readWholeFile(const fs::path& path, const std::string& label)
{
    try {
        return img::readFile(path, label);
    } catch (const img::ImgError& e) {
        throw StampError(e.what());
    }
}

OutputFile::OutputFile(fs::path target, bool replace)
    : m_target(std::move(target))
    , m_replace(replace)
{
    fs::path folder = m_target.parent_path();
    if (folder.empty())
        folder = ".";
    // mkstemp fills in the XXXXXX and creates the file exclusively; keeping the temporary in the
    // target's own folder keeps the final rename on one filesystem.
    std::string pattern = (folder / ("." + m_target.filename().string() + ".XXXXXX")).string();
    m_fd = ::mkstemp(pattern.data());
    if (m_fd < 0)
        throw StampError(m_target.string() + ": cannot create the file: " + std::strerror(errno));
    m_temp = pattern;
    // umask can only be read by setting it, so it is set and restored. fchmod then gives the
    // temporary the mode of an ordinary new file: a mask of 022 gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(m_fd, 0666 & ~mask);
}

OutputFile::~OutputFile()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        ::unlink(m_temp.c_str());
    }
}

void OutputFile::write(std::span<const uint8_t> bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 is reported as a full disk.
        if (n <= 0)
            throw StampError(m_target.string() + ": cannot write the file: " + std::strerror(n < 0 ? errno : ENOSPC));
        done += static_cast<size_t>(n);
    }
}

void OutputFile::commit()
{
    // m_fd is cleared first so the destructor does not close or unlink a second time; each failure
    // path below unlinks the temporary itself.
    const int fd = m_fd;
    m_fd = -1;
    auto fail = [&](int err, const char* what) {
        ::unlink(m_temp.c_str());
        throw StampError(m_target.string() + ": " + what + ": " + std::strerror(err));
    };
    if (::close(fd) != 0)
        fail(errno, "cannot write the file");
    if (m_replace) {
        // rename replaces an existing target in one step.
        if (std::rename(m_temp.c_str(), m_target.c_str()) != 0)
            fail(errno, "cannot write the file");
        return;
    }
    // Never replace what appeared since the run began.
    if (::renameat2(AT_FDCWD, m_temp.c_str(), AT_FDCWD, m_target.c_str(), RENAME_NOREPLACE) != 0) {
        const int err = errno;
        if (err == EEXIST) {
            ::unlink(m_temp.c_str());
            throw StampError(m_target.string() + ": exists; use --force to replace it");
        }
        fail(err, "cannot write the file");
    }
}

void writeOutput(const fs::path& target, std::span<const uint8_t> bytes, bool replace)
{
    OutputFile out(target, replace);
    out.write(bytes);
    out.commit();
}

bool sameFile(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

} // namespace stamp
