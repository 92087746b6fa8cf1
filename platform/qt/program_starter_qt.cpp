/*
 * Runs command lines for the platform starter: each line is split, queued, and started while fewer
 * than the cap run. Lines naming cmd.exe run the built-in folder commands on a thread pool; others
 * start as a QProcess with input and output on the null device and standard error read into an
 * ErrorLine. Every job, including empty lines and programs not found, ends in finish() on this
 * object's thread, which frees the slot, calls the callback and starts the next waiting job.
 * Failures known before anything runs are posted rather than called directly, so the callback
 * comes later from the event loop.
 */
#include "platform/qt/program_starter_qt.h"

#include "platform/cmd_interpreter.h"
#include "platform/cmdline.h"
#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>

namespace {

// Enough of standard error to hold its first line; the rest is drained and dropped.
constexpr qsizetype kMaxErrorLine = 4096;

// Compares case-insensitively against "cmd.exe" and "cmd" only; a name with a folder part before
// cmd.exe does not match and is looked up as a program.
bool isCmdExe(const std::string& program)
{
    std::string lower(program);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == "cmd.exe" || lower == "cmd";
}

// A folder with the execute bit does not count: it must be a file with execute permission.
bool isRunnableFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// Collects standard error chunk by chunk until the first newline or kMaxErrorLine bytes; once
// complete, later chunks are ignored.
struct ErrorLine {
    QByteArray text;
    bool complete = false;

    void take(const QByteArray& chunk)
    {
        if (complete)
            return;
        text += chunk;
        // Chunks "abc" then "de\nfg" leave "abcde" and mark the line complete; the "fg" and
        // anything after are dropped.
        const qsizetype nl = text.indexOf('\n');
        if (nl >= 0) {
            text.truncate(nl);
            complete = true;
        } else if (text.size() >= kMaxErrorLine) {
            text.truncate(kMaxErrorLine);
            complete = true;
        }
    }

    std::string line() const
    {
        QByteArray t = text;
        // A line ended by CRLF loses its carriage return: "oops\r\n" gives "oops".
        if (t.endsWith('\r'))
            t.chop(1);
        return t.toStdString();
    }
};

} // namespace

QtProgramStarter::QtProgramStarter(int maxRunning, QObject* parent)
    : QObject(parent)
    , m_maxRunning(maxRunning > 0 ? maxRunning : std::max(2, QThread::idealThreadCount()))
{
}

QtProgramStarter::~QtProgramStarter()
{
    // Folder commands post back to this object: let them end first.
    m_cmdPool.waitForDone();
    // Programs still running are ended; their exits are no longer reported.
    for (QProcess* proc : findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) {
        // Disconnected first, so the kill below does not reach finish(), which would call a
        // callback and start new jobs from a starter being destroyed.
        disconnect(proc, nullptr, this, nullptr);
        if (proc->state() != QProcess::NotRunning) {
            proc->kill();
            // Waits up to three seconds per process; the QObject parent deletes the process
            // objects afterwards.
            proc->waitForFinished(3000);
        }
    }
}

QString QtProgramStarter::findProgram(const QString& name)
{
    if (name.isEmpty())
        return {};
    // A slash or backslash means a path: drive paths are mapped to host form, others checked as
    // given, and neither is searched for.
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))) {
        const std::string n = name.toStdString();
        QString path = name;
        if (platform::isDrivePath(n)) {
            try {
                path = QString::fromStdString(platform::toHostPath(n).string());
            } catch (const platform::PathError&) {
                return {};
            }
        }
        return isRunnableFile(path) ? path : QString();
    }
    // The application's own folder comes before PATH, so a program beside it wins over one of the
    // same name elsewhere.
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(name);
    if (isRunnableFile(beside))
        return beside;
    return QStandardPaths::findExecutable(name);
}

void QtProgramStarter::Shell(const std::string& commandLine, platform::ProgramDone done)
{
    // Every line is queued first, even with a slot free, so lines start in the order given.
    m_waiting.push_back({ platform::splitCommandLine(commandLine), std::move(done) });
    startWaiting();
}

void QtProgramStarter::startWaiting()
{
    while (m_running < m_maxRunning && !m_waiting.empty()) {
        Job job = std::move(m_waiting.front());
        m_waiting.pop_front();
        // The count rises before start(), so a job that fails at once still frees exactly the one
        // slot it took, in finish().
        ++m_running;
        start(std::move(job));
    }
}

void QtProgramStarter::start(Job job)
{
    // A line that splits to no words still holds a slot; its report is posted so finish() frees it
    // later.
    if (job.args.empty()) {
        platform::ProgramExit exit;
        exit.firstErrorLine = "空命令行";
        QMetaObject::invokeMethod(
            this, [this, done = std::move(job.done), exit] { finish(done, exit); }, Qt::QueuedConnection);
        return;
    }
    if (isCmdExe(job.args.front()))
        startCmd(std::move(job));
    else
        startProcess(std::move(job));
}

void QtProgramStarter::startCmd(Job job)
{
    // The words after cmd.exe go to runCmdExe on a pool thread; an exception becomes exit code 1
    // with its message, and the result is posted back to this object's thread.
    m_cmdPool.start([this, args = std::move(job.args), done = std::move(job.done)] {
        platform::CmdResult result;
        try {
            result = platform::runCmdExe(std::vector<std::string>(args.begin() + 1, args.end()));
        } catch (const std::exception& e) {
            result = { 1, std::string("cmd.exe: ") + e.what() };
        }
        platform::ProgramExit exit;
        exit.started = true;
        exit.exitCode = result.exitCode;
        exit.firstErrorLine = result.message;
        QMetaObject::invokeMethod(
            this, [this, done, exit] { finish(done, exit); }, Qt::QueuedConnection);
    });
}

void QtProgramStarter::startProcess(Job job)
{
    const QString name = QString::fromStdString(job.args.front());
    const QString program = findProgram(name);
    if (program.isEmpty()) {
        platform::ProgramExit exit;
        exit.firstErrorLine = "找不到程序: " + job.args.front();
        QMetaObject::invokeMethod(
            this, [this, done = std::move(job.done), exit] { finish(done, exit); }, Qt::QueuedConnection);
        return;
    }

    QStringList arguments;
    // Arguments are passed one by one, so no shell splits or expands them again.
    for (auto it = job.args.begin() + 1; it != job.args.end(); ++it)
        arguments << QString::fromStdString(*it);

    auto* proc = new QProcess(this);
    proc->setProgram(program);
    proc->setArguments(arguments);
    proc->setStandardInputFile(QProcess::nullDevice());
    proc->setStandardOutputFile(QProcess::nullDevice());

    auto errors = std::make_shared<ErrorLine>();
    // Shared because both the finished and the error handler hold the callback; only one of them
    // reports a given process.
    auto done = std::make_shared<platform::ProgramDone>(std::move(job.done));

    connect(proc, &QProcess::readyReadStandardError, this,
            [proc, errors] { errors->take(proc->readAllStandardError()); });
    connect(proc, &QProcess::finished, this, [this, proc, errors, done](int code, QProcess::ExitStatus status) {
        // Reads what is still buffered before building the exit; a crash reports -1 whatever code
        // Qt gives.
        errors->take(proc->readAllStandardError());
        platform::ProgramExit exit;
        exit.started = true;
        exit.crashed = status == QProcess::CrashExit;
        exit.exitCode = exit.crashed ? -1 : code;
        exit.firstErrorLine = errors->line();
        // deleteLater rather than delete: the process is still inside its own signal.
        proc->deleteLater();
        finish(*done, exit);
    });
    connect(proc, &QProcess::errorOccurred, this, [this, proc, done](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return; // the end is told by finished()
        platform::ProgramExit exit;
        exit.firstErrorLine = proc->errorString().toStdString();
        proc->deleteLater();
        // Start failures can be told inside start(); hand them over later.
        QMetaObject::invokeMethod(
            this, [this, done, exit] { finish(*done, exit); }, Qt::QueuedConnection);
    });
    proc->start();
}

void QtProgramStarter::finish(const platform::ProgramDone& done, const platform::ProgramExit& exit)
{
    --m_running;
    // The caller may delete this starter from inside `done`.
    const QPointer<QtProgramStarter> self(this);
    if (done)
        done(exit);
    // Only a starter that still exists looks at its queue.
    if (self)
        startWaiting();
}
