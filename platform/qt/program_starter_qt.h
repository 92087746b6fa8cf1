#pragma once

// Program start over QProcess, with a cap on how many run at once.
//
// "cmd.exe /c ..." lines go to the built-in folder commands (runCmdExe) on a
// worker thread; any other program is looked up beside the running
// executable, then on PATH, and started with its split arguments, never
// through a shell. Standard output is discarded; the first line of standard
// error is kept for the caller. Lines beyond the cap wait in FIFO order.

#include "platform/program_starter.h"

#include <QObject>
#include <QThreadPool>

#include <deque>
#include <string>
#include <vector>

class QProcess;

class QtProgramStarter : public QObject, public platform::ProgramStarter {
    Q_OBJECT
public:
    // `maxRunning` caps the programs running at once; 0 means one per core,
    // at least 2.
    explicit QtProgramStarter(int maxRunning = 0, QObject* parent = nullptr);
    ~QtProgramStarter() override;

    void Shell(const std::string& commandLine, platform::ProgramDone done = {}) override;

    int maxRunning() const { return m_maxRunning; }
    int runningCount() const { return m_running; }
    int waitingCount() const { return static_cast<int>(m_waiting.size()); }

    // Where a program name is found: beside the executable, then on PATH.
    // Names with a folder part are taken as they stand. Empty when not found.
    static QString findProgram(const QString& name);

private:
    struct Job {
        std::vector<std::string> args;
        platform::ProgramDone done;
    };

    void startWaiting();
    void start(Job job);
    void startCmd(Job job);
    void startProcess(Job job);
    // Frees the job's slot, hands its exit over and starts the next one.
    void finish(const platform::ProgramDone& done, const platform::ProgramExit& exit);

    int m_maxRunning;
    int m_running = 0;
    std::deque<Job> m_waiting;
    QThreadPool m_cmdPool;
};
