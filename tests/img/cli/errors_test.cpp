// Every way the real img can fail: one line on stderr naming the file and
// the reason, a non-zero status, and no file created or overwritten.

#include "tests/img/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

using imgtest::TempDir;

TEST(ImgErrorTest, FailuresExplainThemselvesAndLeaveNoFile)
{
    TempDir dir;
    // Builds the absolute path string that both the arguments and the expected messages use.
    const auto d = [&](const char* name) { return (dir / name).string(); };
    imgtest::writeJpeg(imgtest::texture(64, 48, 7), dir / "page.jpg", {.quality = 85});
    imgtest::writePng(imgtest::solid(10, 20, 255, 0, 0, 200), dir / "slice.png");
    // The file exists but its content is not an image.
    std::ofstream(dir / "notes.txt") << "not a picture";
    // A folder named like a JPEG, so only the folder check can reject it.
    std::filesystem::create_directory(dir / "folder.jpg");
    // An earlier result that a failed run must leave as it was.
    std::ofstream(dir / "old.jpg") << "earlier result";

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string mustMention;
    };
    // Each case has exactly one fault. "overlay size differs" writes to old.jpg, so the failed run
    // must leave an existing file alone. "missing tile folder" must name the first tile, t-0.png,
    // rather than the given output.
    const std::vector<Case> cases = {
        {"unknown option", {d("page.jpg"), "-resize", "50%", d("out.jpg")}, "unknown option -resize"},
        {"bad crop geometry", {d("slice.png"), "-crop", "ax20", d("t.png")}, "bad geometry 'ax20'"},
        {"bad composite geometry", {d("page.jpg"), "-compose", "over", d("slice.png"), "-geometry", "10x20+5", "-composite", d("out.jpg")}, "bad geometry"},
        {"missing page", {d("nope.jpg"), "-compose", "over", d("slice.png"), "-geometry", "10x20+5+5", "-composite", d("out.jpg")}, d("nope.jpg") + ": cannot open"},
        {"missing seal", {d("nope.png"), "-crop", "5x20", d("t.png")}, d("nope.png")},
        {"folder as input", {d("folder.jpg"), "-compose", "over", d("slice.png"), "-geometry", "10x20+5+5", "-composite", d("out.jpg")}, d("folder.jpg") + ": is a folder"},
        {"text file", {d("page.jpg"), "-compose", "over", d("notes.txt"), "-geometry", "10x20+5+5", "-composite", d("out.jpg")}, d("notes.txt") + ": not a JPEG or PNG"},
        {"missing output folder", {d("page.jpg"), "-compose", "over", d("slice.png"), "-geometry", "10x20+5+5", "-composite", d("gone/out.jpg")}, d("gone/out.jpg")},
        {"missing tile folder", {d("slice.png"), "-crop", "5x20", d("gone/t.png")}, d("gone/t-0.png")},
        {"unknown output format", {d("page.jpg"), "-compose", "over", d("slice.png"), "-geometry", "10x20+5+5", "-composite", d("out.bmp")}, d("out.bmp")},
        {"tiles not png", {d("slice.png"), "-crop", "5x20", d("t.jpg")}, d("t.jpg")},
        {"overlay size differs", {d("page.jpg"), "-compose", "over", d("slice.png"), "-geometry", "11x20+5+5", "-composite", d("old.jpg")}, d("slice.png") + ": is 10x20"},
        {"drive unknown", {d("page.jpg"), "-compose", "over", "Q:\\s.png", "-geometry", "10x20+5+5", "-composite", d("out.jpg")}, "Q:\\s.png"},
    };
    // A snapshot of the folder, to show no failing run creates or removes a file.
    const std::vector<std::string> before = dir.names();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const imgtest::RunResult r = imgtest::runImg(c.args);
        EXPECT_NE(r.status, 0);
        // rfind with position 0 returns 0 only when the output starts with "img: ".
        EXPECT_EQ(r.errorOutput.rfind("img: ", 0), 0u) << r.errorOutput;
        // Exactly one newline means one line of error output.
        EXPECT_EQ(std::count(r.errorOutput.begin(), r.errorOutput.end(), '\n'), 1) << r.errorOutput;
        EXPECT_NE(r.errorOutput.find(c.mustMention), std::string::npos) << r.errorOutput;
        // The name list alone would miss an overwrite, which is why old.jpg's content is checked
        // after the loop.
        EXPECT_EQ(dir.names(), before);
    }
    // The failed "overlay size differs" run must not have touched the earlier result's content.
    std::ifstream old(dir / "old.jpg");
    std::string text;
    std::getline(old, text);
    EXPECT_EQ(text, "earlier result");
}

TEST(ImgErrorTest, QuotedPathsWithBlanksWork)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "my pages");
    imgtest::writeJpeg(imgtest::texture(64, 48, 8), dir / "my pages" / "page 1.jpg", {.quality = 85});
    imgtest::writePng(imgtest::solid(10, 20, 255, 0, 0, 255), dir / "my pages" / "slice 1.png");
    // Each path containing blanks is passed as one argument. The 10x20 slice at +54+14 ends
    // exactly at the page's right edge (54 + 10 = 64).
    const imgtest::RunResult r = imgtest::runImg({(dir / "my pages" / "page 1.jpg").string(), "-compose", "over",
                                                  (dir / "my pages" / "slice 1.png").string(), "-geometry", "10x20+54+14",
                                                  "-composite", (dir / "my pages" / "out 1.jpg").string()});
    EXPECT_EQ(r.status, 0) << r.errorOutput;
    // The output keeps the page's width of 64.
    EXPECT_EQ(imgtest::readPicture(dir / "my pages" / "out 1.jpg").width, 64);
}

} // namespace
