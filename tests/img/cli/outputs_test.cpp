// What the real img writes and what it never writes over: an output that
// is, links to or is a hard link of an input is refused before anything is
// written; an existing output is replaced; a crop leaves all its tiles or
// none; names as long as the file system takes are written; a signal leaves
// no hidden temporary behind.

#include "tests/img/support.h"
#include "tests/support/files.h"
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using imgtest::TempDir;

// Lists every entry under `folder`, at any depth, whose name starts with a dot. These are the
// hidden temporaries a run must not leave behind. Errors go into `ec`, so a folder that cannot be
// read gives an empty list.
std::vector<std::string> hiddenIn(const fs::path& folder)
{
    std::vector<std::string> hidden;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        if (e.path().filename().string()[0] == '.')
            hidden.push_back(e.path().string());
    return hidden;
}

std::vector<std::string> composite(const fs::path& page, const fs::path& overlay, const std::string& out)
{
    // The 10x20 geometry matches the size of slice.png written by the tests, placed 5 pixels in
    // from the page's corner.
    return {page.string(), "-compose", "over", overlay.string(), "-geometry", "10x20+5+5", "-composite", out};
}

// One case of RefusedOutput: a name for the test, a setup that makes a clashing output, and the
// exact error text expected.
struct Overlapping {
    const char* name;
    // Makes the output's name in `dir` (page.jpg and slice.png are there)
    // and returns the arguments.
    std::function<std::vector<std::string>(const TempDir& dir)> setUp;
    std::string message; // what stderr says, "$D" for the folder
};

// Each name in the folder with the bytes of its file; empty for a folder.
std::map<std::string, std::vector<uint8_t>> snapshot(const TempDir& dir)
{
    std::map<std::string, std::vector<uint8_t>> files;
    for (const std::string& name : dir.names())
        files[name] = fs::is_directory(dir / name) ? std::vector<uint8_t> {} : testsupport::readBytes(dir / name);
    return files;
}

// gtest finds this overload by argument-dependent lookup and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const Overlapping& c, std::ostream* os) { *os << c.name; }

class RefusedOutput : public ::testing::TestWithParam<Overlapping> {};

TEST_P(RefusedOutput, LeavesEveryFileAsItWas)
{
    const Overlapping& c = GetParam();
    TempDir dir;
    imgtest::writeJpeg(imgtest::texture(64, 48, 3), dir / "page.jpg", {.quality = 85});
    imgtest::writePng(imgtest::solid(10, 20, 255, 0, 0, 200), dir / "slice.png");
    imgtest::writePng(imgtest::solid(30, 40, 200, 0, 0, 255), dir / "seal.png");
    // Runs after the three input files exist, so links it makes can point at them.
    const std::vector<std::string> args = c.setUp(dir);

    // Taken after setUp, so the links and old files the case creates are part of what must stay
    // unchanged.
    const std::map<std::string, std::vector<uint8_t>> before = snapshot(dir);
    const imgtest::RunResult r = imgtest::runImg(args);
    EXPECT_EQ(r.status, 1);
    std::string message = "img: " + c.message + "\n";
    // Replaces every "$D", since most messages name the folder twice (the output and the file it
    // clashes with).
    for (size_t at; (at = message.find("$D")) != std::string::npos;)
        message.replace(at, 2, dir.path().string());
    EXPECT_EQ(r.errorOutput, message);

    // Comparing the maps catches an added or removed name as well as changed bytes.
    EXPECT_EQ(snapshot(dir), before) << "a file was written, changed or removed";
}

INSTANTIATE_TEST_SUITE_P(
    Img, RefusedOutput,
    ::testing::Values(
        Overlapping{"CompositeOverThePage",
                    [](const TempDir& d) { return composite(d / "page.jpg", d / "slice.png", (d / "page.jpg").string()); },
                    "$D/page.jpg: is the page $D/page.jpg itself, which is never replaced; choose another output name"},
        Overlapping{"CompositeOverThePageByAnotherPath",
                    [](const TempDir& d) {
                        fs::create_directory(d / "sub");
                        // sub/../page.jpg reaches page.jpg by another spelling; the message
                        // repeats the output as given but names the page by its own path.
                        return composite(d / "page.jpg", d / "slice.png", (d / "sub" / ".." / "page.jpg").string());
                    },
                    "$D/sub/../page.jpg: is the page $D/page.jpg itself, which is never replaced; choose another "
                    "output name"},
        Overlapping{"CompositeOverALinkToThePage",
                    [](const TempDir& d) {
                        // The link target is relative, so it resolves within the same folder as
                        // the link.
                        fs::create_symlink("page.jpg", d / "out.jpg");
                        return composite(d / "page.jpg", d / "slice.png", (d / "out.jpg").string());
                    },
                    "$D/out.jpg: is the page $D/page.jpg itself, which is never replaced; choose another output name"},
        Overlapping{"CompositeOverAHardLinkOfThePage",
                    [](const TempDir& d) {
                        // A hard link is not a symlink, so only comparing file identity can show
                        // that out.jpg is the page.
                        fs::create_hard_link(d / "page.jpg", d / "out.jpg");
                        return composite(d / "page.jpg", d / "slice.png", (d / "out.jpg").string());
                    },
                    "$D/out.jpg: is the page $D/page.jpg itself, which is never replaced; choose another output name"},
        Overlapping{"CompositeOverTheOverlay",
                    [](const TempDir& d) {
                        return composite(d / "page.jpg", d / "slice.png", (d / "slice.png").string());
                    },
                    "$D/slice.png: is the overlay $D/slice.png itself, which is never replaced; choose another "
                    "output name"},
        Overlapping{"CropOverTheSeal",
                    [](const TempDir& d) {
                        // The seal is renamed to t-0.png, the first tile name that output t.png
                        // produces, so the input itself is an output.
                        fs::rename(d / "seal.png", d / "t-0.png");
                        return std::vector<std::string> {(d / "t-0.png").string(), "-crop", "20x40",
                                                         (d / "t.png").string()};
                    },
                    "$D/t-0.png: is the seal $D/t-0.png itself, which is never replaced; choose another output name"},
        Overlapping{"CropOverALinkChainToTheSeal",
                    [](const TempDir& d) {
                        // t-1.png -> via.png -> seal.png: the seal by two links.
                        fs::create_symlink("via.png", d / "t-1.png");
                        // t-1.png was made first, pointing at via.png before it existed; creating
                        // a symlink does not need its target to exist.
                        fs::create_symlink("seal.png", d / "via.png");
                        return std::vector<std::string> {(d / "seal.png").string(), "-crop", "20x40",
                                                         (d / "t.png").string()};
                    },
                    "$D/t-1.png: is the seal $D/seal.png itself, which is never replaced; choose another output name"},
        Overlapping{"CropTileLinkedToAnotherTileNotYetWritten",
                    [](const TempDir& d) {
                        // t-0.png does not exist yet, so the link dangles; it is still refused
                        // because t-0.png is an output of the same crop. A 30-wide seal in 20-wide
                        // tiles gives t-0.png and t-1.png.
                        fs::create_symlink("t-0.png", d / "t-1.png");
                        return std::vector<std::string> {(d / "seal.png").string(), "-crop", "20x40",
                                                         (d / "t.png").string()};
                    },
                    "$D/t-1.png: is the same file as $D/t-0.png, another output; choose another output name"},
        Overlapping{"CropTilesThatAreOneFile",
                    [](const TempDir& d) {
                        testsupport::writeBytes(d / "t-0.png", {'o', 'l', 'd'});
                        // Both tile names become one file, so writing one tile would overwrite the
                        // other.
                        fs::create_hard_link(d / "t-0.png", d / "t-1.png");
                        return std::vector<std::string> {(d / "seal.png").string(), "-crop", "20x40",
                                                         (d / "t.png").string()};
                    },
                    "$D/t-1.png: is the same file as $D/t-0.png, another output; choose another output name"}),
    [](const auto& info) { return std::string(info.param.name); });

// old.jpg must be replaced by the page. link.jpg must become a file of its own, leaving other.txt,
// its old target, untouched.
TEST(ImgOutputs, AnExistingOutputIsReplacedAndALinkThereReplacedItself)
{
    TempDir dir;
    imgtest::writeJpeg(imgtest::texture(64, 48, 3), dir / "page.jpg", {.quality = 85});
    imgtest::writePng(imgtest::solid(10, 20, 255, 0, 0, 200), dir / "slice.png");
    testsupport::writeBytes(dir / "old.jpg", {'o', 'l', 'd'});
    testsupport::writeBytes(dir / "other.txt", {'k', 'e', 'e', 'p'});
    fs::create_symlink("other.txt", dir / "link.jpg");

    for (const char* out : {"old.jpg", "link.jpg"}) {
        SCOPED_TRACE(out);
        const imgtest::RunResult r = imgtest::runImg(composite(dir / "page.jpg", dir / "slice.png", (dir / out).string()));
        EXPECT_EQ(r.status, 0) << r.errorOutput;
        // A symlink here would mean the picture went through the link rather than replacing it.
        EXPECT_FALSE(fs::is_symlink(dir / out));
        EXPECT_EQ(imgtest::readPicture(dir / out).width, 64);
    }
    EXPECT_EQ(testsupport::readBytes(dir / "other.txt"), (std::vector<uint8_t> {'k', 'e', 'e', 'p'}));
    // No temporary or extra file is left beside the outputs.
    EXPECT_EQ(dir.names(), (std::vector<std::string> {"link.jpg", "old.jpg", "other.txt", "page.jpg", "slice.png"}));
}

TEST(ImgOutputs, ACropWhoseLastTileNameIsAFolderWritesNoTile)
{
    TempDir dir;
    imgtest::writePng(imgtest::solid(30, 40, 200, 0, 0, 255), dir / "seal.png");
    // A 30-wide seal in 10-wide tiles gives t-0.png, t-1.png and t-2.png. The last name is a
    // folder, so the crop must fail before t-0.png or t-1.png is written.
    fs::create_directory(dir / "t-2.png");
    const imgtest::RunResult r = imgtest::runImg({(dir / "seal.png").string(), "-crop", "10x40", (dir / "t.png").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errorOutput, "img: " + (dir / "t-2.png").string() + ": is a folder; choose another output name\n");
    EXPECT_EQ(dir.names(), (std::vector<std::string> {"seal.png", "t-2.png"}));
    EXPECT_TRUE(fs::is_empty(dir / "t-2.png"));
}

TEST(ImgOutputs, NamesOfTheLongestLengthTheFolderTakesAreWritten)
{
    TempDir dir;
    // The longest file name this folder's file system allows. The check above 20 keeps the lengths
    // below positive and well clear of the suffixes.
    const long longest = ::pathconf(dir.path().c_str(), _PC_NAME_MAX);
    ASSERT_GT(longest, 20);
    imgtest::writeJpeg(imgtest::texture(64, 48, 3), dir / "page.jpg", {.quality = 85});
    imgtest::writePng(imgtest::solid(10, 20, 255, 0, 0, 200), dir / "slice.png");
    imgtest::writePng(imgtest::solid(30, 40, 200, 0, 0, 255), dir / "seal.png");

    // Leaves 4 characters for ".jpg", so the whole name is exactly the longest allowed.
    const std::string page(static_cast<size_t>(longest) - 4, 'p');
    imgtest::RunResult r = imgtest::runImg(composite(dir / "page.jpg", dir / "slice.png", (dir / (page + ".jpg")).string()));
    EXPECT_EQ(r.status, 0) << r.errorOutput;
    EXPECT_EQ(imgtest::readPicture(dir / (page + ".jpg")).width, 64);

    // Tiles "<stem>-0.png" .. "<stem>-2.png" of the longest length.
    const std::string stem(static_cast<size_t>(longest) - 6, 't');
    // "-0.png" is 6 characters, so each tile name such as stem + "-2.png" is exactly the longest
    // allowed.
    r = imgtest::runImg({(dir / "seal.png").string(), "-crop", "10x40", (dir / (stem + ".png")).string()});
    EXPECT_EQ(r.status, 0) << r.errorOutput;
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(imgtest::readPicture(dir / (stem + "-" + std::to_string(k) + ".png")).width, 10);
    // The 7 names are the three inputs, the long page, and its three tiles.
    EXPECT_EQ(dir.names().size(), 7u);
    EXPECT_EQ(hiddenIn(dir.path()), std::vector<std::string> {});
}

class InterruptedCrop : public ::testing::TestWithParam<int> {};

// A crop of thousands of tiles, stopped once its first hidden tile is
// there, then sent the signal: it ends by that signal and leaves no hidden
// tile (tiles renamed into place before the signal may stay).
TEST_P(InterruptedCrop, LeavesNoHiddenTile)
{
    const int signal = GetParam();
    TempDir dir;
    fs::create_directory(dir / "tiles");
    // 3000 columns cut into 1-wide tiles gives 3000 tiles, so the crop runs long enough to be
    // caught mid-way.
    imgtest::writePng(imgtest::texture(3000, 40, 5), dir / "seal.png");
    testsupport::Started img({NORVEL_IMG_EXE, (dir / "seal.png").string(), "-crop", "1x40", (dir / "tiles" / "t.png").string()});
    // A pid of 0 means the program could not be started.
    ASSERT_NE(img.pid(), 0);
    // Polls until a hidden tile appears, then stops the program. If the tile was renamed away
    // between the poll and the stop, the program is resumed with SIGCONT and the loop tries again.
    for (bool caught = false; !caught;) {
        while (img.running() && hiddenIn(dir / "tiles").empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(img.stop()) << "the crop ended before it could be interrupted: " << img.wait().err;
        caught = !hiddenIn(dir / "tiles").empty();
        if (!caught)
            img.signal(SIGCONT);
    }
    img.signal(signal);
    // A stopped process does not act on most signals until it is continued, so SIGCONT follows the
    // signal under test.
    img.signal(SIGCONT);
    const testsupport::RunResult r = img.wait();
    // The test expects 128 plus the signal number, which shows the program ended by that signal
    // rather than exiting normally.
    EXPECT_EQ(r.status, 128 + signal) << r.err;
    // Checks the whole folder, tiles included, for leftover hidden files.
    EXPECT_EQ(hiddenIn(dir.path()), std::vector<std::string> {});
}

INSTANTIATE_TEST_SUITE_P(Img, InterruptedCrop, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

} // namespace
