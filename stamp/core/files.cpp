/*
 * Reads inputs and writes each output through a temporary beside its target, which is renamed into
 * place only after its data is synced and its descriptor closed. An OutputFile takes any number of
 * write() calls and then one commit(). Once commit() has begun, both refuse. writeOutput runs
 * those steps for one buffer. refuseOverlaps compares a run's outputs with its inputs and with
 * each other before anything is written. Failures surface as one-line StampError or UsageError
 * texts naming the file.
 */
#include "stamp/core/files.h"

#include "img/core/error.h"
#include "img/core/file_io.h"
#include "stamp/core/error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace stamp {

namespace fs = std::filesystem;

std::vector<uint8_t> readWholeFile(const fs::path& path, const std::string& label)
{
    try {
        return img::readFile(path, label);
    } catch (const img::ImgError& e) {
        // The img library's error keeps its text but becomes a StampError, so callers here catch
        // one type.
        throw StampError(e.what());
    }
}

OutputFile::OutputFile(fs::path target, bool replace)
    : m_target(std::move(target))
    , m_replace(replace)
{
    m_fd = m_temp.create(img::temporaryPattern(m_target));
    if (m_fd < 0)
        throw StampError(m_target.string() + ": cannot create the file: " + std::strerror(errno));
    m_tempPath = m_temp.path();
    // The umask can only be read by setting it, so it is set to 0 and put back at once. The
    // temporary then gets the mode a newly created file would, 0666 less the mask: a mask of 022
    // gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(m_fd, 0666 & ~mask);
}

OutputFile::~OutputFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // m_temp removes the temporary unless it was renamed into place.
}

void OutputFile::write(std::span<const uint8_t> bytes)
{
    if (m_fd < 0)
        throw StampError(m_target.string() + ": output already finished");
    if (const int err = img::writeAll(m_fd, bytes); err != 0)
        throw StampError(m_target.string() + ": cannot write the file: " + std::strerror(err));
}

void OutputFile::commit()
{
    if (m_fd < 0)
        throw StampError(m_target.string() + ": output already finished");
    // m_fd is -1 from here on, before anything can throw. A second write() or commit() therefore
    // refuses, and the destructor does not close the descriptor again.
    const int fd = std::exchange(m_fd, -1);
    auto fail = [&](int err) {
        m_temp.remove();
        throw StampError(m_target.string() + ": cannot write the file: " + std::strerror(err));
    };
    // The data reaches the disk before the name does; a write that fails
    // late (a full disk, a quota) fails the sync or the close.
    if (::fsync(fd) != 0) {
        // errno is saved first because close() may change it.
        const int err = errno;
        ::close(fd);
        fail(err);
    }
    if (::close(fd) != 0)
        fail(errno);
    // Without replace, RENAME_NOREPLACE makes the rename itself fail with EEXIST when the target
    // exists, so nothing can slip in between a check and the rename.
    if (m_temp.renameTo(m_target.native(), m_replace ? 0 : RENAME_NOREPLACE) == 0)
        return;
    // Never replace what appeared since the run began.
    const int err = errno;
    if (!m_replace && err == EEXIST) {
        m_temp.remove();
        throw StampError(m_target.string() + ": exists; use --force to replace it");
    }
    fail(err);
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
    // The error_code overload returns false instead of throwing, so a path that does not exist
    // compares unequal.
    return fs::equivalent(a, b, ec);
}

std::string failureText(const std::string& label, const std::exception& e)
{
    if (dynamic_cast<const std::bad_alloc*>(&e))
        return label + ": not enough memory";
    return e.what();
}

void refuseOverlaps(const std::vector<RunFile>& inputs, const std::vector<RunFile>& outputs)
{
    std::vector<fs::path> in, out;
    for (const RunFile& f : inputs)
        in.push_back(f.path);
    for (const RunFile& f : outputs)
        out.push_back(f.path);
    // The indices point into `in` and `out`, which keep the order of `inputs` and `outputs`.
    // `other` counts among the inputs when withInput is set, else among the outputs.
    const std::optional<img::Overlap> overlap = img::findOverlap(in, out);
    if (!overlap)
        return;
    const RunFile& output = outputs[overlap->output];
    const RunFile& other = overlap->withInput ? inputs[overlap->other] : outputs[overlap->other];
    throw UsageError(output.path.string() + ": is " + other.role + " itself; " + output.advice);
}

} // namespace stamp
