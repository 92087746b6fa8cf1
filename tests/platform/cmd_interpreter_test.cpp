/*
 * Checks platform::runCmdExe, which takes cmd.exe-style arguments and is expected to carry out
 * mkdir of one folder and the recursive del of D:\norvelImage\*.* on drive D:. Each test gets a
 * fresh folder behind D: and a separate folder outside it, so effects and links that leave D: can
 * be checked. Results are judged by exitCode, by message, which holds the command's error text,
 * and by what is left on disk. Every other form tried, from an empty list to a chained command or
 * a path that climbs out of D:, must fail with exit code 1 and a one-line message while leaving
 * files alone.
 */
#include "platform/cmd_interpreter.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Drive D: points at a fresh folder for each test; outside() lies beyond it.
class CmdExeTest : public testing::Test {
protected:
    fs::path d() const { return m_drive.root(); }
    fs::path outside() const { return m_elsewhere / "outside"; }

    // Makes any missing parent folders first and gives each file one byte of content.
    static void write(const fs::path& p)
    {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    }

private:
    testsupport::TempDriveD m_drive;
    testsupport::TempDir m_elsewhere{"norvel_cmd_"};
};

const Args kMkdir = { "/c", "mkdir", R"(D:\norvelImage)" };
// Only this exact set of switches with the *.* pattern counts as del; dropping a switch, using
// another pattern or adding arguments is refused in OtherCommandsAreRefused.
const Args kDel = { "/c", "del", "/s", "/f", "/q", R"(D:\norvelImage\*.*)" };

TEST_F(CmdExeTest, MkdirOnFirstRunThenDel)
{
    // The folder does not exist yet, because each test starts on an empty drive.
    auto made = platform::runCmdExe(kMkdir);
    EXPECT_EQ(made.exitCode, 0) << made.message;
    EXPECT_TRUE(fs::is_directory(d() / "norvelImage"));

    write(d() / "norvelImage" / "test-0.png");
    write(d() / "norvelImage" / "1.jpg");
    auto deleted = platform::runCmdExe(kDel);
    EXPECT_EQ(deleted.exitCode, 0) << deleted.message;
    // del empties the folder but keeps the folder itself.
    EXPECT_TRUE(fs::is_directory(d() / "norvelImage"));
    EXPECT_TRUE(fs::is_empty(d() / "norvelImage"));
}

TEST_F(CmdExeTest, MkdirMakesParentsAndRefusesAnExistingName)
{
    // Command and switch match regardless of case, and the missing parents a and a\b are made in
    // the same call.
    EXPECT_EQ(platform::runCmdExe({ "/C", "MKDIR", R"(D:\a\b\c)" }).exitCode, 0);
    EXPECT_TRUE(fs::is_directory(d() / "a" / "b" / "c"));

    auto again = platform::runCmdExe({ "/c", "mkdir", R"(D:\a\b)" });
    EXPECT_NE(again.exitCode, 0);
    // The message is compared literally, localized text included, with the path as it was given.
    EXPECT_EQ(again.message, R"(子目录或文件 D:\a\b 已经存在。)");
}

TEST_F(CmdExeTest, DelDeletesFilesInAllSubfoldersAndKeepsFolders)
{
    const fs::path dir = d() / "norvelImage";
    write(dir / "test-0.png");
    write(dir / "sub" / "x.png");
    write(dir / "sub" / "deeper" / "y.jpg");
    write(dir / "readonly.jpg");
    // Read-only for everyone, yet /f must still delete it.
    fs::permissions(dir / "readonly.jpg", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // An empty folder must survive as well, which shows that del removes files only.
    fs::create_directories(dir / "empty");

    auto r = platform::runCmdExe(kDel);
    EXPECT_EQ(r.exitCode, 0) << r.message;
    for (const char* gone : { "test-0.png", "sub/x.png", "sub/deeper/y.jpg", "readonly.jpg" })
        EXPECT_FALSE(fs::exists(dir / gone)) << gone;
    for (const char* kept : { "sub", "sub/deeper", "empty" })
        EXPECT_TRUE(fs::is_directory(dir / kept)) << kept;
}

TEST_F(CmdExeTest, DelFollowsNoLinkOutOfItsFolder)
{
    const fs::path dir = d() / "norvelImage";
    write(dir / "a.png");
    write(outside() / "keep.jpg");
    write(outside() / "nested" / "keep2.jpg");
    write(outside() / "target.jpg");
    write(d() / "sibling.jpg");
    // Three links inside the folder: one to a folder outside, one to a file outside, and one to
    // nothing.
    fs::create_directory_symlink(outside(), dir / "link_to_folder");
    fs::create_symlink(outside() / "target.jpg", dir / "link_to_file");
    fs::create_symlink(outside() / "missing.jpg", dir / "dangling");

    auto r = platform::runCmdExe(kDel);
    EXPECT_EQ(r.exitCode, 0) << r.message;
    EXPECT_FALSE(fs::exists(dir / "a.png"));
    // Nothing outside is touched, through links or otherwise.
    for (const fs::path& kept : { outside() / "keep.jpg", outside() / "nested" / "keep2.jpg", outside() / "target.jpg",
                                  d() / "sibling.jpg" })
        EXPECT_TRUE(fs::exists(kept)) << kept;
    // A link to a folder is a folder entry and stays; file links go as links.
    EXPECT_TRUE(fs::is_symlink(dir / "link_to_folder"));
    // symlink_status looks at the link itself, so these checks pass only when the links are gone,
    // whatever their targets.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link_to_file")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "dangling")));
}

TEST_F(CmdExeTest, DelOfAMissingFolderFails)
{
    // No folder has been made on this fresh drive, so del has nothing to match.
    auto r = platform::runCmdExe(kDel);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(r.message, R"(找不到 D:\norvelImage\*.*)");
}

TEST_F(CmdExeTest, OtherCommandsAreRefused)
{
    fs::create_directories(d() / "norvelImage");
    write(d() / "norvelImage" / "keep.png");
    const Args cases[] = {
        {},
        { "/c" },
        { "/c", "dir" },
        { "/c", "rd", "/s", "/q", R"(D:\norvelImage)" },
        { "/c", "del", R"(D:\norvelImage\*.*)" },
        { "/c", "del", "/s", "/f", "/q", R"(D:\norvelImage\*.png)" },
        { "/c", "del", "/s", "/f", "/q", R"(D:\norvelImage\*.*)", "&&", "dir" },
        { "/k", "mkdir", R"(D:\made)" },
        { "/c", "mkdir" },
        { "/c", "mkdir", R"(D:\made)", R"(D:\made2)" },
        { "/c", "mkdir", "made" },                                            // no drive
        { "/c", "mkdir", R"(D:\..\made)" },                                  // climbs out of D:
        { "/c", "mkdir", R"(Q:\made)" },                                     // unknown drive
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args)
            shown += a + " ";
        SCOPED_TRACE("args: " + shown);
        auto r = platform::runCmdExe(args);
        // Refusals must give exactly 1, while the real failures above are only checked as nonzero.
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_FALSE(r.message.empty());
        EXPECT_EQ(r.message.find('\n'), std::string::npos);
    }
    // Checked after all cases: keep.png shows that no refused del ran, and made is looked for on
    // D:, in its parent (for D:\..\made) and in the current folder (for a name without a drive).
    EXPECT_TRUE(fs::exists(d() / "norvelImage" / "keep.png"));
    EXPECT_FALSE(fs::exists(d() / "made"));
    EXPECT_FALSE(fs::exists(d().parent_path() / "made"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "made"));
}

} // namespace
