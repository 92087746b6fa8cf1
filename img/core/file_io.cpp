#include "img/core/file_io.h"

#include "img/core/error.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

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
    auto grow = [&](size_t size) {
        try {
            data.resize(size);
        } catch (const std::bad_alloc&) {
            ::close(fd);
            throw ImgError(label + ": not enough memory to read it");
        }
    };
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        grow(static_cast<size_t>(st.st_size));
    size_t filled = 0;
    // Once the buffer is full, a small read tells whether the file ends
    // there, so a file of the size it had does not move to a larger buffer.
    uint8_t probe[4096];
    for (;;) {
        const bool full = filled == data.size();
        ssize_t n = full ? ::read(fd, probe, sizeof probe) : ::read(fd, data.data() + filled, data.size() - filled);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            ::close(fd);
            throw ImgError(label + ": cannot read: " + reason(err));
        }
        if (n == 0)
            break;
        if (full) {
            // It grew since it was measured: room for what came and more.
            grow(data.size() + std::max<size_t>(static_cast<size_t>(n), 1 << 16));
            std::memcpy(data.data() + filled, probe, static_cast<size_t>(n));
        }
        filled += static_cast<size_t>(n);
    }
    data.resize(filled);
    ::close(fd);
    return data;
}

std::string temporaryPattern(const fs::path& target)
{
    fs::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (longest <= 0)
        longest = NAME_MAX;
    const std::string name = target.filename().native();
    // "." before the name and ".XXXXXX" after it.
    if (name.size() + 8 <= static_cast<size_t>(longest))
        return (folder / ("." + name + ".XXXXXX")).native();
    return (folder / ".norvel-XXXXXX").native();
}

int writeAll(int fd, std::span<const uint8_t> bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return ENOSPC;
        done += static_cast<size_t>(n);
    }
    return 0;
}

AtomicOutput::AtomicOutput(fs::path target, std::string label)
    : m_target(std::move(target))
    , m_label(std::move(label))
{
    const int fd = m_temp.create(temporaryPattern(m_target));
    if (fd < 0)
        throw ImgError(m_label + ": cannot create the file: " + reason(errno));
    ::fchmod(fd, defaultFileMode());
    m_file = ::fdopen(fd, "wb");
    if (!m_file) {
        const int err = errno;
        ::close(fd);
        m_temp.remove();
        throw ImgError(m_label + ": cannot create the file: " + reason(err));
    }
    // Pages are a megabyte or more; fewer, larger writes.
    std::setvbuf(m_file, nullptr, _IOFBF, 1 << 16);
}

AtomicOutput::~AtomicOutput()
{
    if (m_file)
        std::fclose(m_file);
    // m_temp removes the temporary unless it was renamed into place.
}

void AtomicOutput::fail(int err)
{
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    m_temp.remove();
    m_closed = false;
    throw ImgError(m_label + ": cannot write the file: " + reason(err != 0 ? err : EIO));
}

void AtomicOutput::write(std::span<const uint8_t> bytes)
{
    if (!m_file)
        throw ImgError(m_label + ": output already finished");
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size())
        fail(errno);
}

void AtomicOutput::close()
{
    if (!m_file)
        throw ImgError(m_label + ": output already finished");
    // A write that failed earlier left the stream's error flag; the data
    // reaches the disk before the name does.
    if (std::fflush(m_file) != 0 || std::ferror(m_file))
        fail(errno);
    if (::fsync(::fileno(m_file)) != 0)
        fail(errno);
    FILE* f = std::exchange(m_file, nullptr);
    if (std::fclose(f) != 0)
        fail(errno);
    m_closed = true;
}

void AtomicOutput::commit()
{
    if (m_file)
        close();
    if (!m_closed)
        throw ImgError(m_label + ": output already finished");
    if (m_temp.renameTo(m_target.native(), 0) != 0)
        fail(errno);
    m_closed = false;
}

namespace {

// The path with symbolic links followed as far as they lead, then made
// canonical as far as it exists.
fs::path placeOf(const fs::path& path)
{
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec)
        p = path;
    // As many links as the kernel follows before it gives up (ELOOP).
    for (int hops = 0; hops < 40; ++hops) {
        if (!fs::is_symlink(fs::symlink_status(p, ec)))
            break;
        const fs::path to = fs::read_symlink(p, ec);
        if (ec)
            break;
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    fs::path canonical = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : canonical;
}

} // namespace

FileIdentity identify(const fs::path& path)
{
    FileIdentity id;
    id.place = placeOf(path);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        id.exists = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
    }
    return id;
}

bool sameFile(const FileIdentity& a, const FileIdentity& b)
{
    if (a.exists && b.exists)
        return a.device == b.device && a.inode == b.inode;
    return a.place == b.place;
}

std::optional<Overlap> findOverlap(std::span<const fs::path> inputs, std::span<const fs::path> outputs)
{
    // Each place and each existing inode, with the first file reaching it.
    struct Owner {
        bool input;
        size_t index;
    };
    std::map<fs::path, Owner> places;
    std::map<std::pair<dev_t, ino_t>, Owner> inodes;
    auto enter = [&](const FileIdentity& id, Owner owner) {
        places.emplace(id.place, owner);
        if (id.exists)
            inodes.emplace(std::pair(id.device, id.inode), owner);
    };
    for (size_t i = 0; i < inputs.size(); ++i)
        enter(identify(inputs[i]), {true, i});
    for (size_t o = 0; o < outputs.size(); ++o) {
        const FileIdentity id = identify(outputs[o]);
        auto found = places.find(id.place);
        if (found == places.end() && id.exists) {
            auto same = inodes.find(std::pair(id.device, id.inode));
            if (same != inodes.end())
                return Overlap {o, same->second.input, same->second.index};
        }
        if (found != places.end())
            return Overlap {o, found->second.input, found->second.index};
        enter(id, {false, o});
    }
    return std::nullopt;
}

} // namespace img
