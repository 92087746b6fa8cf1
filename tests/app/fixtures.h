#pragma once

// Shared helpers for the window tests: a temporary drive D:, picture
// headers of chosen sizes, a recording program starter and a recorder for
// message boxes.

#include "app/form1.h"
#include "platform/message_box.h"
#include "platform/program_starter.h"
#include "platform/qt/common_dialog.h"
#include "tests/support/temp_dir.h"

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// Points drive D: at a fresh temporary folder for the life of the object.
class TempDriveD {
public:
    QString host(const QString& relative = {}) const; // host path inside D:
    QString win(const QString& relative) const;       // "D:\" + relative with backslashes
    // Creates an empty file and returns its host path.
    QString touch(const QString& relative) const;

private:
    testsupport::TempDriveD m_drive;
};

// Writes the first bytes of a PNG or a baseline JPEG of the given size:
// enough for the size probe, which reads headers only.
void writePngHeader(const QString& hostPath, int width, int height);
void writeJpegHeader(const QString& hostPath, int width, int height);

// Records every command line; the test decides when and how each ends.
class RecordingStarter final : public platform::ProgramStarter {
public:
    void Shell(const std::string& commandLine, platform::ProgramDone done) override;

    std::vector<std::string> lines;
    std::vector<platform::ProgramDone> pending;
    // Ends the next unfinished command with the given status.
    void finish(size_t index, int exitCode, const std::string& errorLine = {});
    void finishAll(int exitCode = 0);
};

// Collects message boxes instead of showing them.
class MessageBoxRecorder {
public:
    MessageBoxRecorder();
    ~MessageBoxRecorder();
    struct Box {
        QString text;
        QString title;
    };
    std::vector<Box> boxes;

private:
    platform::MessageBoxHandler m_previous;
};

// The window with recorded services on a fresh drive D:.
class WindowTest : public ::testing::Test {
protected:
    TempDriveD drive;
    platform::ScriptedFileChooser chooser;
    RecordingStarter starter;
    MessageBoxRecorder boxes;
    app::Form1 form{{&chooser, &starter}};

    // Headers of the given sizes written as <folder>/p1.jpg, p2.jpg, ...
    // (pages) or <folder>/s1.png, s2.png, ... (slices); their host paths.
    QStringList writePages(const QList<QSize>& sizes, const QString& folder) const;
    QStringList writeSlices(const QList<QSize>& sizes, const QString& folder) const;

private:
    QStringList writeHeaders(const QList<QSize>& sizes, const QString& nameFormat,
                             void (*write)(const QString&, int, int)) const;
};

// The log's lines, newest first, without the trailing empty one.
QStringList logLines(const app::Form1& form);

} // namespace testing_support
