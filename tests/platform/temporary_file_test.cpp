/*
 * Exercises platform::TemporaryFile and platform::removeTemporariesOnTermination on a real folder.
 * create fills the XXXXXX of a template, returns a descriptor and lists the file. The object
 * removes a listed file when it goes, while renameTo and remove take the file off the list. The
 * signal tests fork a child that lists files and reports on a pipe, then kill it and check that
 * only the renamed file is left. They also check that an ignored signal stays ignored and that a
 * grandchild forked after the setup leaves its parent's files in place.
 */
#include "platform/temporary_file.h"

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

TEST(TemporaryFile, GoesWithItsObjectUnlessRenamedIntoPlace)
{
    TempDir dir;
    std::string kept;
    {
        platform::TemporaryFile dropped;
        const int fd = dropped.create((dir / ".a.XXXXXX").string());
        ASSERT_GE(fd, 0);
        ::close(fd);
        EXPECT_TRUE(dropped.listed());
        EXPECT_EQ(dropped.path().rfind((dir / ".a.").string(), 0), 0u) << dropped.path();
        EXPECT_EQ(dropped.path().find("XXXXXX"), std::string::npos);
        struct stat st {};
        ASSERT_EQ(::stat(dropped.path().c_str(), &st), 0);
        // The mode bits show the file was created readable and writable by its owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        platform::TemporaryFile placed;
        const int fd2 = placed.create((dir / ".b.XXXXXX").string());
        ASSERT_GE(fd2, 0);
        ASSERT_EQ(::write(fd2, "b", 1), 1);
        ::close(fd2);
        // Once renamed into place the file is off the list, so the end of the object leaves b
        // where it is.
        ASSERT_EQ(placed.renameTo((dir / "b").string(), 0), 0);
        EXPECT_FALSE(placed.listed());
    }
    // dropped was still listed when its scope closed, so only b remains.
    EXPECT_EQ(dir.names(), std::vector<std::string> {"b"});
    EXPECT_EQ(testsupport::readBytes(dir / "b"), std::vector<uint8_t> {'b'});
}

TEST(TemporaryFile, ARenameThatMayNotReplaceLeavesBothFiles)
{
    TempDir dir;
    testsupport::writeBytes(dir / "taken", {'k'});
    platform::TemporaryFile f;
    const int fd = f.create((dir / ".t.XXXXXX").string());
    ASSERT_GE(fd, 0);
    ::close(fd);
    // With RENAME_NOREPLACE onto an existing name the call fails with EEXIST, and the temporary
    // stays listed beside the file it would have replaced.
    EXPECT_EQ(f.renameTo((dir / "taken").string(), RENAME_NOREPLACE), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_TRUE(f.listed());
    EXPECT_EQ(dir.names().size(), 2u);
    f.remove();
    EXPECT_FALSE(f.listed());
    EXPECT_EQ(dir.names(), std::vector<std::string> {"taken"});
    EXPECT_EQ(testsupport::readBytes(dir / "taken"), std::vector<uint8_t> {'k'});
}

TEST(TemporaryFile, AFailedCreateListsNothing)
{
    TempDir dir;
    platform::TemporaryFile f;
    // The folder in the template does not exist, so creation fails with ENOENT and nothing is
    // listed.
    EXPECT_EQ(f.create((dir / "missing" / ".x.XXXXXX").string()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(f.listed());
}

// A child that asks for the removal, lists two temporaries, renames a third
// into place, says so on `ready` and waits for a signal.
[[noreturn]] void listAndWait(const fs::path& dir, int ready, int ignored)
{
    // The signal is ignored before the removal is set up, as in a program that already ignored it.
    if (ignored)
        std::signal(ignored, SIG_IGN);
    platform::removeTemporariesOnTermination();
    platform::TemporaryFile a, b, c;
    if (a.create((dir / ".a.XXXXXX").string()) < 0 || b.create((dir / ".b.XXXXXX").string()) < 0 ||
        c.create((dir / ".c.XXXXXX").string()) < 0 || c.renameTo((dir / "c").string(), 0) != 0)
        ::_exit(3);
    if (::write(ready, "r", 1) != 1)
        ::_exit(4);
    // pause returns after any caught signal, so the loop keeps the child waiting until a signal
    // ends it.
    for (;;)
        ::pause();
}

pid_t startListing(const fs::path& dir, int ignored = 0)
{
    int pipeFds[2];
    EXPECT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    if (child == 0)
        listAndWait(dir, pipeFds[1], ignored);
    ::close(pipeFds[1]);
    char byte = 0;
    // Blocking on the byte keeps the parent from looking at the folder before the child's three
    // files exist.
    EXPECT_EQ(::read(pipeFds[0], &byte, 1), 1) << "the child did not get ready";
    ::close(pipeFds[0]);
    return child;
}

class EndedBySignal : public ::testing::TestWithParam<int> {};

TEST_P(EndedBySignal, TheListedFilesGoAndTheSignalEndsTheProgram)
{
    TempDir dir;
    const pid_t child = startListing(dir.path());
    ASSERT_GT(child, 0);
    // The two listed temporaries and the renamed c.
    EXPECT_EQ(dir.names().size(), 3u);
    ::kill(child, GetParam());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
    // The child must end by the very signal it was sent, not by a normal exit, and leave only c
    // behind.
    EXPECT_EQ(WTERMSIG(status), GetParam());
    EXPECT_EQ(dir.names(), std::vector<std::string> {"c"});
}

INSTANTIATE_TEST_SUITE_P(Platform, EndedBySignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST(TemporaryFile, ASignalTheProgramIgnoredStaysIgnored)
{
    TempDir dir;
    const pid_t child = startListing(dir.path(), SIGHUP);
    ASSERT_GT(child, 0);
    // Had SIGHUP been taken, it would have ended the child before SIGTERM.
    ::kill(child, SIGHUP);
    ::kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(dir.names(), std::vector<std::string> {"c"});
}

TEST(TemporaryFile, AChildForkedFromTheProgramLeavesItsFilesAlone)
{
    TempDir dir;
    const pid_t parent = ::fork();
    if (parent == 0) {
        // The program: lists its files, then forks a child that is killed.
        platform::removeTemporariesOnTermination();
        platform::TemporaryFile a;
        if (a.create((dir / ".a.XXXXXX").string()) < 0)
            ::_exit(3);
        // The grandchild inherits the setup through fork, and SIGTERM must end it without touching
        // a, which belongs to its parent.
        const pid_t child = ::fork();
        if (child == 0) {
            for (;;)
                ::pause();
        }
        ::kill(child, SIGTERM);
        int status = 0;
        ::waitpid(child, &status, 0);
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
        const bool kept = ::access(a.path().c_str(), F_OK) == 0;
        // _exit skips destructors, so the file is removed by hand before leaving.
        a.remove();
        ::_exit(killed && kept ? 0 : killed ? 5 : 6);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(parent, &status, 0), parent);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "5: the child removed its parent's file; 6: the child was not ended";
    EXPECT_TRUE(dir.names().empty()) << "the program's own file stayed";
}

} // namespace
