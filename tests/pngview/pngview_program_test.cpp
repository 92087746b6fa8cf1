// The pngview program run as a user runs it: what --save writes, where, and
// what it refuses.

#include "tests/support/files.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <QImage>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using testsupport::readBytes;
using testsupport::run;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::writeBytes;

// Folder of the PngSuite inputs: NORVEL_TESTDATA is a string literal joined at compile time, and
// the path ends in a slash so file names are simply appended.
const std::string kSuite = NORVEL_TESTDATA "/pngsuite/";

// Starts the program built as NORVEL_PNGVIEW_EXE with args after the program name and hands
// environment on to run; the result carries the exit status and the captured standard output and
// error text that the tests inspect.
RunResult pngview(const std::vector<std::string>& args, const std::vector<std::string>& environment = {})
{
    std::vector<std::string> argv = {NORVEL_PNGVIEW_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, environment);
}

// The tests look for parts of messages, not whole texts, so extra wording around them does not
// break a check.
bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// An output that names one of the inputs, however, is refused before
// anything is read or written.
TEST(PngviewProgram, RefusesAnOutputThatIsAnInput)
{
    TempDir dir;
    const fs::path in = dir / "in.png";
    const fs::path bg = dir / "bg.png";
    fs::copy_file(kSuite + "basn6a08.png", in);
    QImage red(40, 40, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(QString::fromStdString(bg.string())));
    const auto inBytes = readBytes(in);
    const auto bgBytes = readBytes(bg);
    // The relative target resolves against the link's own folder, so link-to-in.png leads to
    // in.png. The hard link has another name but is the same file as in.png.
    fs::create_symlink("in.png", dir / "link-to-in.png");
    fs::create_hard_link(in, dir / "hard-in.png");
    fs::create_symlink(bg, dir / "link-to-bg.png");
    // sub exists so that sub/../in.png is a real path that resolves to in.png.
    fs::create_directory(dir / "sub");

    struct Case {
        const char* name;
        std::string output;
        std::vector<std::string> more; // options before the input
        std::string input;
    };
    // Every case spells the output differently, but each one reaches in.png or bg.png. The last
    // two pass bg.png as the background picture, so the refusal must cover it as well as the main
    // input.
    const Case cases[] = {
        {"the same path", (dir / "in.png").string(), {}, in.string()},
        {"another spelling of it", (dir / "sub" / ".." / "in.png").string(), {}, in.string()},
        {"a link to the input", (dir / "link-to-in.png").string(), {}, in.string()},
        {"the input through a link", in.string(), {}, (dir / "link-to-in.png").string()},
        {"a hard link of the input", (dir / "hard-in.png").string(), {}, in.string()},
        {"the background picture", bg.string(), {"--alpha", "--bgpic", bg.string()}, in.string()},
        {"a link to the background picture", (dir / "link-to-bg.png").string(), {"--bgpic", bg.string()},
         in.string()},
    };
    // Taken once, before any run, so that each case checks that no file, temporary or otherwise,
    // was added or removed by any run so far.
    const auto namesBefore = dir.names();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--save", c.output};
        args.insert(args.end(), c.more.begin(), c.more.end());
        args.push_back(c.input);
        const RunResult r = pngview(args);
        // Status 1 is the refusal here; a load would print its properties on standard output, so
        // empty output shows the refusal came first.
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, "is the input")) << r.err;
        EXPECT_TRUE(r.out.empty()) << "nothing was loaded";
        EXPECT_EQ(readBytes(in), inBytes);
        EXPECT_EQ(readBytes(bg), bgBytes);
        // Both links must still be links: a regular file in their place would mean a write went
        // ahead.
        EXPECT_TRUE(fs::is_symlink(dir / "link-to-in.png"));
        EXPECT_TRUE(fs::is_symlink(dir / "link-to-bg.png"));
        EXPECT_EQ(dir.names(), namesBefore);
    }
}

// A link where the output goes is replaced by the output; the file it
// pointed to stays as it was. The output appears whole, through a hidden
// temporary that is gone afterwards.
TEST(PngviewProgram, ReplacesALinkInsteadOfWritingThroughIt)
{
    TempDir dir;
    fs::create_directory(dir / "out");
    const std::vector<uint8_t> victim = {'k', 'e', 'e', 'p', '\n'};
    writeBytes(dir / "victim.txt", victim);
    // The link is relative to out/, so it leads to victim.txt; writing through it would change
    // those five bytes.
    fs::create_symlink("../victim.txt", dir / "out" / "v.png");
    writeBytes(dir / "out" / "old.png", {'o', 'l', 'd'});

    // basn2c08 is 32 x 32, which the size check below relies on.
    const RunResult r = pngview({"--save", (dir / "out" / "v.png").string(), kSuite + "basn2c08.png"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readBytes(dir / "victim.txt"), victim);
    EXPECT_FALSE(fs::is_symlink(dir / "out" / "v.png"));
    EXPECT_EQ(QImage(QString::fromStdString((dir / "out" / "v.png").string())).size(), QSize(32, 32));

    // An existing output is replaced whole.
    const RunResult again = pngview({"--save", (dir / "out" / "old.png").string(), kSuite + "basn0g01.png"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(QImage(QString::fromStdString((dir / "out" / "old.png").string())).size(), QSize(32, 32));
    // Exactly these two entries are expected, so a temporary left by either run would make the
    // lists differ.
    EXPECT_EQ(dir.names("out"), (std::vector<std::string>{"old.png", "v.png"})) << "no temporaries left";
}

TEST(PngviewProgram, AnOutputThatCannotBeWrittenLeavesNothing)
{
    TempDir dir;
    fs::create_directory(dir / "out");
    fs::create_directory(dir / "out" / "folder");
    writeBytes(dir / "out" / "folder" / "inside", {'x'});
    writeBytes(dir / "out" / "file", {'f'});
    // Three ways for the output path to be unwritable, each next to existing content that must
    // survive every attempt.
    const std::vector<std::string> outputs = {
        (dir / "out" / "folder").string(), // a folder where the file would go
        (dir / "out" / "missing" / "v.png").string(), // no such folder
        (dir / "out" / "file" / "v.png").string(), // a file where the folder would be
    };
    for (const std::string& output : outputs) {
        SCOPED_TRACE(output);
        const RunResult r = pngview({"--save", output, kSuite + "basn2c08.png"});
        EXPECT_EQ(r.status, 1);
        // The message repeats the output exactly as it was passed, so the whole string is matched.
        EXPECT_TRUE(contains(r.err, "cannot write " + output)) << r.err;
        EXPECT_EQ(dir.names("out"), (std::vector<std::string>{"file", "folder"})) << "no temporaries left";
        EXPECT_EQ(dir.names("out/folder"), (std::vector<std::string>{"inside"}));
        EXPECT_EQ(readBytes(dir / "out" / "file"), (std::vector<uint8_t>{'f'}));
    }
}

// Asked to save a file the decoder stops early on, there is nothing to
// write: a failure, said so, with no file left behind.
TEST(PngviewProgram, ALoadThatStopsEarlyIsAFailureToSave)
{
    TempDir dir;
    writeBytes(dir / "empty.png", {});
    // Half of basn2c08 keeps the signature but cuts the file inside a chunk, so it fails with
    // error 3 rather than 1.
    auto truncated = readBytes(kSuite + "basn2c08.png");
    truncated.resize(truncated.size() / 2);
    writeBytes(dir / "truncated.png", truncated);
    struct Case {
        std::string file;
        int errorNumber;
        const char* reason;
    };
    // Each file fails at a different stage; the same number appears as ErrorNumber on standard
    // output and inside the message on standard error.
    const Case cases[] = {
        {kSuite + "xs1n0g01.png", 1, "no PNG signature: not a PNG file, or no such file"},
        {(dir / "empty.png").string(), 1, "no PNG signature: not a PNG file, or no such file"},
        {(dir / "truncated.png").string(), 3, "the file ends inside a chunk"},
        {kSuite + "xdtn0g01.png", 4, "the file holds no image data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path output = dir / "out.png";
        const RunResult r = pngview({"--save", output.string(), c.file});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.out, "ErrorNumber: " + std::to_string(c.errorNumber) + "\n")) << r.out;
        EXPECT_TRUE(contains(r.err, std::string(c.reason) + " (ErrorNumber " + std::to_string(c.errorNumber) +
                                        "); " + output.string() + " not written"))
            << r.err;
        // symlink_status is used so that even a dangling link at the output path would count as
        // something left behind.
        EXPECT_FALSE(fs::exists(fs::symlink_status(output)));
    }
}

// A picture whose decoding and drawing needs more than the memory limit is
// refused, naming the limit; within it, it is drawn.
TEST(PngviewProgram, RefusesAPicturePastTheMemoryLimit)
{
    TempDir dir;
    // A uniform picture compresses to a small file, checked next, so only its pixel count can pass
    // the limit, not its file size.
    QImage grey(1024, 1024, QImage::Format_RGB32);
    grey.fill(Qt::gray);
    const fs::path in = dir / "big.png";
    ASSERT_TRUE(grey.save(QString::fromStdString(in.string())));
    ASSERT_LT(fs::file_size(in), 64 * 1024u);
    const fs::path output = dir / "out.png";

    // Environment entries are NAME=VALUE strings; the message shows 2M is read as 2 MiB.
    const RunResult refused = pngview({"--save", output.string(), in.string()}, {"NORVEL_IMG_MEMORY_LIMIT=2M"});
    // Status 2 is the refusal, distinct from the status 1 of a failed load.
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(contains(refused.err, "decoding and drawing 1024 x 1024 pixels needs")) << refused.err;
    EXPECT_TRUE(contains(refused.err, "more than the limit of 2 MiB (NORVEL_IMG_MEMORY_LIMIT)")) << refused.err;
    EXPECT_FALSE(fs::exists(output));

    // A value that is not a size is rejected with the same status, and still nothing is written.
    const RunResult badLimit = pngview({"--save", output.string(), in.string()}, {"NORVEL_IMG_MEMORY_LIMIT=lots"});
    EXPECT_EQ(badLimit.status, 2);
    EXPECT_TRUE(contains(badLimit.err, "NORVEL_IMG_MEMORY_LIMIT: 'lots' is not a size")) << badLimit.err;
    EXPECT_FALSE(fs::exists(output));

    // With 64M, the same picture is decoded and saved at its full size.
    const RunResult drawn = pngview({"--save", output.string(), in.string()}, {"NORVEL_IMG_MEMORY_LIMIT=64M"});
    EXPECT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_EQ(QImage(QString::fromStdString(output.string())).size(), QSize(1024, 1024));
}

} // namespace
