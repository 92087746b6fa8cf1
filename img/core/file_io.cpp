#include "img/core/file_io.h"

#include "img/core/error.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace img {

namespace fs = std::filesystem;

namespace {

std::string reason(int err) { return std::strerror(err); }

// Permissions a plainly created file would get.
mode_t defaultFileMode()
{
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

std::vector<uint8_t> readFile(const fs::path& path, const std::string& label)
{
    std::error_code ec;
    if (fs::is_directory(path, ec))
        throw ImgError(label + ": is a folder, not a picture");
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw ImgError(label + ": cannot open: " + reason(errno));
    // Read straight into a buffer of the file's size; grow if it was larger.
    std::vector<uint8_t> data;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        data.resize(static_cast<size_t>(st.st_size));
    size_t filled = 0;
    for (;;) {
        if (filled == data.size())
            data.resize(data.size() + (1 << 16));
        ssize_t n = ::read(fd, data.data() + filled, data.size() - filled);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            ::close(fd);
            throw ImgError(label + ": cannot read: " + reason(err));
        }
        if (n == 0)
            break;
        filled += static_cast<size_t>(n);
    }
    data.resize(filled);
    ::close(fd);
    return data;
}

AtomicOutput::AtomicOutput(fs::path target, std::string label)
    : m_target(std::move(target))
    , m_label(std::move(label))
{
    fs::path folder = m_target.parent_path();
    if (folder.empty())
        folder = ".";
    std::string pattern = (folder / ("." + m_target.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        throw ImgError(m_label + ": cannot create the file: " + reason(errno));
    m_temp = pattern;
    ::fchmod(fd, defaultFileMode());
    m_file = ::fdopen(fd, "wb");
    if (!m_file) {
        int err = errno;
        ::close(fd);
        ::unlink(m_temp.c_str());
        throw ImgError(m_label + ": cannot create the file: " + reason(err));
    }
    // Pages are a megabyte or more; fewer, larger writes.
    std::setvbuf(m_file, nullptr, _IOFBF, 1 << 16);
}

AtomicOutput::~AtomicOutput() { discard(); }

void AtomicOutput::discard()
{
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    if (!m_temp.empty())
        ::unlink(m_temp.c_str());
    m_closed = false;
    m_temp.clear();
}

void AtomicOutput::fail(int err)
{
    ::unlink(m_temp.c_str());
    m_temp.clear();
    m_closed = false;
    throw ImgError(m_label + ": cannot write the file: " + reason(err));
}

void AtomicOutput::close()
{
    if (!m_file)
        throw ImgError(m_label + ": output already finished");
    bool failed = std::fflush(m_file) != 0 || std::ferror(m_file);
    int err = errno;
    FILE* f = m_file;
    m_file = nullptr;
    if (std::fclose(f) != 0 && !failed) {
        failed = true;
        err = errno;
    }
    if (failed)
        fail(err);
    m_closed = true;
}

void AtomicOutput::commit()
{
    if (m_file)
        close();
    if (!m_closed)
        throw ImgError(m_label + ": output already finished");
    if (std::rename(m_temp.c_str(), m_target.c_str()) != 0)
        fail(errno);
    m_closed = false;
    m_temp.clear();
}

} // namespace img
