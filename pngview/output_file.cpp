/*
 * Guards the output path against naming an input, and writes the output through a temporary file
 * that is renamed into place. sameFile compares the device and inode from stat, so a path that
 * does not exist yet, or cannot be stat-ed, never matches. writeWhole creates the temporary with
 * mkstemp in the target's folder, sets its permissions from the umask, lets the caller fill it,
 * then syncs, closes and renames it. Each failing step closes and unlinks the temporary before
 * throwing.
 */
#include "pngview/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pngview {

namespace fs = std::filesystem;

namespace {

// Same device and inode: the same file, through any link.
bool sameFile(const std::string& a, const std::string& b)
{
    struct stat sa {};
    struct stat sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

mode_t fileMode()
{
    // The umask can only be read by setting it, so it is set to 0 and put straight back; mkstemp
    // creates owner-only files, and with a mask of 022 this gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

std::string reason(int err)
{
    return std::strerror(err);
}

} // namespace

void refuseInputAsOutput(const std::string& output, const std::vector<std::string>& inputs)
{
    for (const std::string& input : inputs) {
        if (sameFile(output, input))
            throw OutputError(output + " is the input " + input + "; choose another output");
    }
}

void writeWhole(const std::string& target, const std::function<bool(int fd)>& write)
{
    const fs::path path(target);
    if (path.filename().empty())
        throw OutputError("cannot write " + target + ": not a file name");
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    // The temporary sits in the target's own folder so the rename stays on one filesystem; for
    // "out/a.png" it is "out/.a.png.XXXXXX", and mkstemp replaces the X's in place.
    std::string temp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        throw OutputError("cannot write " + target + ": " + reason(errno));
    auto fail = [&](const std::string& why) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw OutputError("cannot write " + target + ": " + why);
    };
    if (::fchmod(fd, fileMode()) != 0)
        fail(reason(errno));
    // Cleared so that a false return with errno still 0 is reported as an encoding failure, not as
    // a stale error.
    errno = 0;
    bool written = false;
    // An exception from the callback still closes and removes the temporary before it propagates
    // unchanged.
    try {
        written = write(fd);
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    if (!written)
        fail(errno != 0 ? reason(errno) : "the picture could not be encoded");
    if (::fsync(fd) != 0)
        fail(reason(errno));
    if (::close(fd) != 0) {
        // errno is saved before unlink can overwrite it.
        const int err = errno;
        ::unlink(temp.c_str());
        throw OutputError("cannot write " + target + ": " + reason(err));
    }
    if (std::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throw OutputError("cannot write " + target + ": " + reason(err));
    }
}

} // namespace pngview
