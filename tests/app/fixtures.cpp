/*
 * Builds the window tests' fixtures: paths on a temporary drive D: in host and Windows form,
 * minimal PNG and JPEG headers written to disk, a program starter that holds each command's
 * completion until the test ends it, and a message box recorder. WindowTest ties them together,
 * and writePages and writeSlices both go through writeHeaders, which numbers files from 1. Ending
 * a recorded command runs its callback, which may queue further commands while finishAll is still
 * looping.
 */
#include "tests/app/fixtures.h"

#include "platform/byte_order.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <stdexcept>

namespace testing_support {

QString TempDriveD::host(const QString& relative) const
{
    const QString root = QString::fromStdString(m_drive.root().string());
    // An empty relative path gives the root itself with no trailing slash, e.g. "scan/p1.jpg"
    // gives root + "/scan/p1.jpg".
    return relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
}

QString TempDriveD::win(const QString& relative) const
{
    QString r = relative;
    // Only the separators change, so "scan/p1.jpg" becomes "D:\scan\p1.jpg".
    r.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return QStringLiteral("D:\\") + r;
}

QString TempDriveD::touch(const QString& relative) const
{
    const QString path = host(relative);
    // Parent folders are made first so that a nested relative path can be opened.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot create " + path.toStdString());
    return path;
}

namespace {
void writeBytes(const QString& hostPath, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(hostPath).absolutePath());
    QFile f(hostPath);
    // A short write counts as a failure, just like a failed open.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + hostPath.toStdString());
}

void putBE32(QByteArray& b, quint32 v)
{
    // PNG stores its numbers big-endian, so 13 is appended as 00 00 00 0D.
    const auto bytes = platform::bytesOf<std::endian::big>(v);
    b.append(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}
} // namespace

void writePngHeader(const QString& hostPath, int width, int height)
{
    QByteArray b("\x89PNG\r\n\x1a\n", 8);
    // The IHDR length is 13: width and height as four bytes each, then five one-byte fields.
    putBE32(b, 13);
    b.append("IHDR");
    putBE32(b, static_cast<quint32>(width));
    putBE32(b, static_cast<quint32>(height));
    // Bit depth 8, colour type 6 (RGBA), and zero compression, filter and interlace.
    b.append("\x08\x06\x00\x00\x00", 5);
    putBE32(b, 0); // CRC, not checked by the probe
    writeBytes(hostPath, b);
}

void writeJpegHeader(const QString& hostPath, int width, int height)
{
    // SOI, a 16-byte APP0, then SOF0 with the size.
    QByteArray b("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
    // The SOF0 marker, a segment length of 17 (2 + 1 + 2 + 2 + 1 + 3 × 3) and 8-bit precision.
    b.append("\xFF\xC0\x00\x11\x08", 5);
    // SOF0 stores height before width, each as two big-endian bytes, so 1400 becomes 05 78; values
    // above 65535 lose their high bits.
    b.append(static_cast<char>(height >> 8)).append(static_cast<char>(height & 0xFF));
    b.append(static_cast<char>(width >> 8)).append(static_cast<char>(width & 0xFF));
    // Three components, each with an id, a sampling factor and a quantisation table.
    b.append("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
    writeBytes(hostPath, b);
}

void RecordingStarter::Shell(const std::string& commandLine, platform::ProgramDone done)
{
    lines.push_back(commandLine);
    pending.push_back(std::move(done));
}

void RecordingStarter::finish(size_t index, int exitCode, const std::string& errorLine)
{
    // pending.at throws for an index never recorded. The callback is moved out and its slot
    // cleared, so finishAll skips the slot and a second finish on it returns at once.
    auto done = std::move(pending.at(index));
    pending.at(index) = nullptr;
    if (!done)
        return;
    platform::ProgramExit exit;
    exit.started = true;
    exit.exitCode = exitCode;
    exit.firstErrorLine = errorLine;
    // The callback runs from the local copy after its slot is cleared, so it can push new commands
    // and grow pending without touching what is being called.
    done(exit);
}

void RecordingStarter::finishAll(int exitCode)
{
    // Finishing one command may start the next, which grows `pending`.
    for (size_t i = 0; i < pending.size(); ++i)
        if (pending[i])
            finish(i, exitCode);
}

MessageBoxRecorder::MessageBoxRecorder()
{
    // The previous handler is kept for the destructor to put back. The lambda captures this, so
    // boxes raised after the recorder is gone would reach a dead object.
    m_previous = platform::setMessageBoxHandler(
        [this](platform::WindowHandle, const std::string& text, const std::string& title) {
            boxes.push_back({QString::fromStdString(text), QString::fromStdString(title)});
        });
}

MessageBoxRecorder::~MessageBoxRecorder()
{
    platform::setMessageBoxHandler(std::move(m_previous));
}

QStringList WindowTest::writeHeaders(const QList<QSize>& sizes, const QString& nameFormat,
                                     void (*write)(const QString&, int, int)) const
{
    QStringList paths;
    for (int i = 0; i < sizes.size(); ++i) {
        // %1 in nameFormat gets the 1-based index, e.g. "c0/p%1.jpg" gives c0/p1.jpg, c0/p2.jpg,
        // and so on.
        paths << drive.host(nameFormat.arg(i + 1));
        write(paths.back(), sizes[i].width(), sizes[i].height());
    }
    return paths;
}

QStringList WindowTest::writePages(const QList<QSize>& sizes, const QString& folder) const
{
    return writeHeaders(sizes, folder + QStringLiteral("/p%1.jpg"), writeJpegHeader);
}

QStringList WindowTest::writeSlices(const QList<QSize>& sizes, const QString& folder) const
{
    return writeHeaders(sizes, folder + QStringLiteral("/s%1.png"), writePngHeader);
}

QStringList logLines(const app::Form1& form)
{
    QStringList lines = form.info->text().split(QStringLiteral("\r\n"));
    // The log ends each line with "\r\n", so splitting leaves one empty string at the end.
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    return lines;
}

} // namespace testing_support
