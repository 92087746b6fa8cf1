/*
 * Tests QtProgramStarter, which runs command lines in the background and reports each end as a
 * ProgramExit through a callback on the GUI thread. No callback ever runs inside Shell. At most a
 * set number of programs run at once; the rest wait and start in the order Shell was called.
 * Arguments are split Windows-style and passed without a shell. Some `cmd.exe /c` folder commands
 * run built-in. kChild is a helper program whose arguments are steps it carries out, such as
 * exiting with a code, writing to stderr, sleeping or recording what it saw.
 */
#include "platform/qt/program_starter_qt.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::ProgramExit;

// Found beside the test executable; one test relies on that being searched before PATH.
const std::string kChild = "norvel_test_child";

// Runs the event loop until `done` holds. The deadline only keeps a broken
// build from hanging; no test depends on timing.
bool spinUntil(const std::function<bool()>& done)
{
    // The deadline is 300000 ms, five minutes, before giving up.
    QElapsedTimer t;
    t.start();
    while (!done()) {
        // A guard against a hang, not a speed limit: a batch of sanitizer-built
        // children on a busy machine takes a while.
        if (t.elapsed() > 300000)
            return false;
        // Waits up to 20 ms for events, so the loop sleeps instead of spinning while children run.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// Returns nothing when the file is missing, so a child that never wrote shows up as an empty list.
std::vector<std::string> readLines(const fs::path& file)
{
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class ProgramStarterTest : public testing::Test {
protected:
    const fs::path& dir() const { return m_dir.path(); }

private:
    // Each test gets a fresh temporary folder, removed with the fixture.
    testsupport::TempDir m_dir{"norvel_starter_"};
};

struct ExitCase {
    std::string commandLine;
    bool started;
    int exitCode;
    bool crashed;
    // The first line the program wrote to stderr; stdout is not used for it.
    std::string firstErrorLine;
};

TEST_F(ProgramStarterTest, ReportsHowEachProgramEnded)
{
    // An empty first stderr line stays empty even when later lines follow. A crash gives exit code
    // -1 with crashed set. An unsupported folder command still counts as started and ends with
    // code 1 and a message naming it.
    const ExitCase cases[] = {
        { kChild + " exit 0", true, 0, false, "" },
        { kChild + " err \"first line\" err second exit 3", true, 3, false, "first line" },
        { kChild + " out noise err oops exit 1", true, 1, false, "oops" },
        { kChild + " err \"\" err later", true, 0, false, "" },
        { kChild + " err before crash", true, -1, true, "before" },
        { "cmd.exe /c dir", true, 1, false, "cmd.exe: 不支持的命令: /c dir" },
    };
    // The limit of 8 is above the six cases, so all of them run at once.
    QtProgramStarter starter(8);
    std::vector<std::optional<ProgramExit>> exits(std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        starter.Shell(cases[i].commandLine, [&exits, i](const ProgramExit& e) { exits[i] = e; });
    ASSERT_TRUE(spinUntil([&] { return std::all_of(exits.begin(), exits.end(), [](const auto& e) { return e.has_value(); }); }));

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].commandLine);
        EXPECT_EQ(exits[i]->started, cases[i].started);
        EXPECT_EQ(exits[i]->exitCode, cases[i].exitCode);
        EXPECT_EQ(exits[i]->crashed, cases[i].crashed);
        EXPECT_EQ(exits[i]->firstErrorLine, cases[i].firstErrorLine);
    }
}

TEST_F(ProgramStarterTest, ProgramsThatCannotStart)
{
    const fs::path notExecutable = dir() / "plain.txt";
    std::ofstream(notExecutable) << "not a program";
    // A program that cannot be found, an empty line, a blank line, and a plain file named through
    // Z:, which maps to the host root.
    const std::string lines[] = { "norvel_no_such_program a b", "", "   ", "Z:" + notExecutable.string() };
    QtProgramStarter starter(2);
    std::vector<std::optional<ProgramExit>> exits(std::size(lines));
    for (std::size_t i = 0; i < std::size(lines); ++i)
        starter.Shell(lines[i], [&exits, i](const ProgramExit& e) { exits[i] = e; });
    // Even a failure is told later, never inside Shell.
    EXPECT_TRUE(std::none_of(exits.begin(), exits.end(), [](const auto& e) { return e.has_value(); }));
    // Every such failure is still reported, with an error line, and nothing is left counted as
    // running.
    ASSERT_TRUE(spinUntil([&] { return std::all_of(exits.begin(), exits.end(), [](const auto& e) { return e.has_value(); }); }));
    for (std::size_t i = 0; i < std::size(lines); ++i) {
        SCOPED_TRACE("line: " + lines[i]);
        EXPECT_FALSE(exits[i]->started);
        EXPECT_FALSE(exits[i]->firstErrorLine.empty());
    }
    EXPECT_NE(exits[0]->firstErrorLine.find("norvel_no_such_program"), std::string::npos);
    EXPECT_EQ(starter.runningCount(), 0);
}

TEST_F(ProgramStarterTest, ArgumentsArriveSplitAndNeverShelled)
{
    const fs::path record = dir() / "args.txt";
    QtProgramStarter starter;
    bool ended = false;
    // The child records each argument on its own line in `record`. Shell characters such as ;, $,
    // single quotes and *.* arrive literally, `x\"y` becomes `x"y`, and "" arrives as an empty
    // argument.
    starter.Shell(kChild + " record " + record.string() + R"( "C:\my seal.png" a;echo $HOME 'q' x\"y *.* "")",
                  [&](const ProgramExit& e) {
                      EXPECT_EQ(e.exitCode, 0);
                      ended = true;
                  });
    ASSERT_TRUE(spinUntil([&] { return ended; }));
    const std::vector<std::string> want = { R"(C:\my seal.png)", "a;echo", "$HOME", "'q'", R"(x"y)", "*.*", "" };
    EXPECT_EQ(readLines(record), want);
}

TEST_F(ProgramStarterTest, LooksBesideTheExecutableBeforePath)
{
    // Scripts on PATH: one shadowing the child, one found only there.
    auto script = [&](const std::string& name, const std::string& body) {
        const fs::path p = dir() / name;
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        // Made executable so PATH lookup would pick it up.
        fs::permissions(p, fs::perms::owner_all);
    };
    script(kChild, "exit 42");
    script("norvel_path_probe", "echo 'from path' >&2; exit 7");
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir().string() + ":" + oldPath).c_str(), 1);

    QtProgramStarter starter;
    std::optional<ProgramExit> beside, onPath;
    starter.Shell(kChild + " exit 5", [&](const ProgramExit& e) { beside = e; });
    starter.Shell("norvel_path_probe", [&](const ProgramExit& e) { onPath = e; });
    const bool ended = spinUntil([&] { return beside && onPath; });
    ::setenv("PATH", oldPath.c_str(), 1);
    ASSERT_TRUE(ended);
    // Exit 5 rather than 42 shows the real child beside the executable won over the script on
    // PATH.
    EXPECT_EQ(beside->exitCode, 5);
    EXPECT_EQ(onPath->exitCode, 7);
    EXPECT_EQ(onPath->firstErrorLine, "from path");
}

TEST_F(ProgramStarterTest, NeverRunsMoreThanTheLimit)
{
    constexpr int kLimit = 2;
    constexpr int kCount = 12;
    QtProgramStarter starter(kLimit);
    int ended = 0;
    int mostSeenRunning = 0;
    for (int k = 0; k < kCount; ++k) {
        const std::string name = std::to_string(k);
        // Each child registers itself in the folder on enter and removes itself on leave, logging
        // to peak.log how many it saw running at once.
        starter.Shell(kChild + " enter " + dir().string() + " " + name + " sleep 100 leave " + dir().string() + " " + name,
                      [&](const ProgramExit& e) {
                          EXPECT_EQ(e.exitCode, 0) << e.firstErrorLine;
                          // Read inside the callback, while the next waiting program may already
                          // have started.
                          mostSeenRunning = std::max(mostSeenRunning, starter.runningCount());
                          ++ended;
                      });
    }
    // The cap is taken at once and the rest wait.
    EXPECT_EQ(starter.runningCount(), kLimit);
    EXPECT_EQ(starter.waitingCount(), kCount - kLimit);
    ASSERT_TRUE(spinUntil([&] { return ended == kCount; }));
    EXPECT_LE(mostSeenRunning, kLimit);
    EXPECT_EQ(starter.runningCount(), 0);
    EXPECT_EQ(starter.waitingCount(), 0);

    // What the children themselves saw running alongside them.
    const auto peaks = readLines(dir() / "peak.log");
    ASSERT_EQ(peaks.size(), static_cast<std::size_t>(kCount));
    for (const auto& p : peaks)
        EXPECT_LE(std::stoi(p), kLimit);
}

TEST_F(ProgramStarterTest, ABatchOf500WaitsItsTurn)
{
    constexpr int kLimit = 2;
    constexpr int kCount = 500;
    QtProgramStarter starter(kLimit);
    int ended = 0;
    int failed = 0;
    int mostSeenRunning = 0;
    for (int k = 0; k < kCount; ++k) {
        starter.Shell(kChild + " exit 0", [&](const ProgramExit& e) {
            failed += e.exitCode != 0;
            mostSeenRunning = std::max(mostSeenRunning, starter.runningCount());
            ++ended;
        });
    }
    EXPECT_EQ(starter.runningCount(), kLimit);
    EXPECT_EQ(starter.waitingCount(), kCount - kLimit);
    ASSERT_TRUE(spinUntil([&] { return ended == kCount; }));
    EXPECT_EQ(failed, 0);
    EXPECT_LE(mostSeenRunning, kLimit);
}

TEST_F(ProgramStarterTest, StartsInOrderOfShell)
{
    // A limit of 1 runs the programs one after another, so the end order is also the start order.
    QtProgramStarter starter(1);
    std::vector<int> doneOrder;
    std::vector<std::string> want;
    for (int k = 0; k < 6; ++k) {
        const std::string name = std::to_string(k);
        want.push_back(name);
        // A folder command in the queue keeps its place too.
        const std::string line = k == 3 ? "cmd.exe /c dir" : kChild + " enter " + dir().string() + " " + name;
        starter.Shell(line, [&doneOrder, k](const ProgramExit&) { doneOrder.push_back(k); });
    }
    ASSERT_TRUE(spinUntil([&] { return doneOrder.size() == 6; }));
    EXPECT_EQ(doneOrder, (std::vector<int> { 0, 1, 2, 3, 4, 5 }));
    want.erase(want.begin() + 3);
    EXPECT_EQ(readLines(dir() / "order.log"), want);
}

TEST_F(ProgramStarterTest, EventLoopRunsWhileProgramsRun)
{
    QtProgramStarter starter;
    int ticks = 0;
    int ticksAtEnd = -1;
    bool onGuiThread = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    // A zero-interval timer ticks on every pass of the event loop, so ticks during the run show
    // the loop was not blocked.
    timer.start(0);
    starter.Shell(kChild + " sleep 300", [&](const ProgramExit&) {
        ticksAtEnd = ticks;
        onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    EXPECT_EQ(ticksAtEnd, -1); // Shell returned before the program ended
    ASSERT_TRUE(spinUntil([&] { return ticksAtEnd >= 0; }));
    EXPECT_GT(ticksAtEnd, 0);
    EXPECT_TRUE(onGuiThread);
}

TEST_F(ProgramStarterTest, FolderCommandsRunBuiltIn)
{
    const char* old = std::getenv("NORVEL_DRIVE_D");
    const std::optional<std::string> oldDrive = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("NORVEL_DRIVE_D", dir().c_str(), 1);

    QtProgramStarter starter;
    std::vector<ProgramExit> exits;
    bool onGuiThread = true;
    auto record = [&](const ProgramExit& e) {
        exits.push_back(e);
        onGuiThread = onGuiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    };
    starter.Shell(R"(cmd.exe /c mkdir D:\norvelImage)", [&](const ProgramExit& e) {
        record(e);
        std::ofstream(dir() / "norvelImage" / "test-0.png") << "x";
        // Shell is called from inside a callback, after the folder exists and holds a file.
        starter.Shell(R"(cmd.exe /c del /s /f /q D:\norvelImage\*.*)", record);
    });
    const bool ended = spinUntil([&] { return exits.size() == 2; });
    // The old drive is restored before asserting, for the same reason as PATH above.
    if (oldDrive)
        ::setenv("NORVEL_DRIVE_D", oldDrive->c_str(), 1);
    else
        ::unsetenv("NORVEL_DRIVE_D");
    ASSERT_TRUE(ended);
    for (const auto& e : exits) {
        EXPECT_TRUE(e.started);
        EXPECT_EQ(e.exitCode, 0) << e.firstErrorLine;
    }
    EXPECT_TRUE(onGuiThread);
    EXPECT_TRUE(fs::is_directory(dir() / "norvelImage"));
    // del /s /f /q removes the files but leaves the folder itself.
    EXPECT_FALSE(fs::exists(dir() / "norvelImage" / "test-0.png"));
}

TEST_F(ProgramStarterTest, DefaultLimitIsOnePerCoreAtLeastTwo)
{
    QtProgramStarter starter;
    // With no limit given, the starter allows one program per core reported by Qt, but never fewer
    // than two.
    EXPECT_EQ(starter.maxRunning(), std::max(2, QThread::idealThreadCount()));
}

TEST_F(ProgramStarterTest, DestroyedWhileProgramsRunReportsNothing)
{
    bool reported = false;
    {
        // A limit of 1 keeps the second program waiting while the first sleeps.
        QtProgramStarter starter(1);
        starter.Shell(kChild + " sleep 30000", [&](const ProgramExit&) { reported = true; });
        starter.Shell(kChild + " exit 0", [&](const ProgramExit&) { reported = true; });
        QCoreApplication::processEvents();
    }
    // Handles any events queued by the destruction, so a late report would be caught.
    QCoreApplication::processEvents();
    EXPECT_FALSE(reported);
}

} // namespace
