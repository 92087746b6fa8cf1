// A batch of pictures as a whole: written whole or not at all, slices lined
// up on pages of different sizes, one memory budget for all its threads,
// a progress count that only goes up, and the report whatever happens.

#include "stamp/core/error.h"
#include "stamp/core/options.h"
#include "stamp/pictures/pictures.h"
#include "tests/stamp/support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

using namespace stamptest;

namespace {

// An 80x40 opaque red seal inside a transparent margin of 10.
img::RgbaImage redSeal()
{
    // Starts fully transparent. The loops paint only columns 10 to 89 and rows 10 to 49, which
    // gives 80 x 40 opaque pixels with 10 left clear on every side (100 - 80 = 20 and 60 - 40 =
    // 20).
    img::RgbaImage seal = solid(100, 60, 0, 0, 0, 0);
    for (int y = 10; y < 50; ++y)
        for (int x = 10; x < 90; ++x) {
            // Only red and alpha are set. Green and blue keep the 0 they started with, so the ink
            // is 230, 0, 0, and later tests find it by its green of 0.
            uint8_t* p = seal.pixel(x, y);
            p[0] = 230;
            p[3] = 255;
        }
    return seal;
}

// The PNG with the checksum of its first IDAT chunk broken: its header is
// sound, only decoding it finds the damage.
void breakImageDataChecksum(const fs::path& path)
{
    std::vector<uint8_t> f = readBytes(path);
    // Chunks begin after the 8-byte PNG signature. Each is a 4-byte big-endian length, a 4-byte
    // type, the data and a 4-byte CRC, so the walk steps 12 + length.
    for (size_t pos = 8; pos + 12 <= f.size();) {
        const uint32_t length = static_cast<uint32_t>(f[pos]) << 24 | static_cast<uint32_t>(f[pos + 1]) << 16 |
                                static_cast<uint32_t>(f[pos + 2]) << 8 | f[pos + 3];
        if (std::memcmp(&f[pos + 4], "IDAT", 4) == 0) {
            // pos + 8 + length is the first CRC byte after the data. Flipping it keeps every
            // length and type readable, so only a decoder that checks the CRC sees the damage.
            f[pos + 8 + length] ^= 0xFF;
            writeBytes(path, f);
            return;
        }
        pos += 12 + length;
    }
    // Reached only if the walk runs out of chunks before an IDAT. FAIL() returns from this
    // function and leaves the file as it was.
    FAIL() << "no IDAT";
}

// No hidden temporary anywhere under `folder`.
void expectNoTemporaries(const fs::path& folder)
{
    // Walks the whole tree under the folder, not only the output. Any entry whose name starts with
    // a dot fails the test.
    for (const auto& e : fs::recursive_directory_iterator(folder))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

// Each test gets a fresh TempDir holding the seal, and pages named relative to it.
class Batch : public ::testing::Test {
protected:
    // Runs before every test here and in Memory, so seal.png is always in dir.
    void SetUp() override { writePng(redSeal(), dir / "seal.png"); }
    // The output is always dir/out. Tests that run twice in one body set o.output to another
    // folder or rely on the first run writing nothing.
    stamp::Options options(const std::vector<std::string>& pages)
    {
        stamp::Options o;
        o.seal = (dir / "seal.png").string();
        for (const std::string& p : pages)
            o.inputs.push_back((dir / p).string());
        o.output = (dir / "out").string();
        return o;
    }
    TempDir dir;
};

TEST_F(Batch, APageFoundDamagedWhileStampingLeavesNothingWritten)
{
    // Three white 200 x 300 pages, of which only p2 will be damaged.
    for (int k = 1; k <= 3; ++k)
        writePng(solid(200, 300, 255, 255, 255), dir / ("p" + std::to_string(k) + ".png"));
    // The damage passes any header check, so p2 fails only once its data is decoded, and the other
    // pages must still stay unwritten.
    breakImageDataChecksum(dir / "p2.png");
    stamp::Options o = options({"p1.png", "p2.png", "p3.png"});
    // The same all-or-nothing outcome is required with one job and with three.
    for (int jobs : {1, 3}) {
        o.jobs = jobs;
        const stamp::Report r = stamp::stampPictures(o, {});
        EXPECT_EQ(r.failures(), 1);
        // Only the damaged page is Failed. Its neighbours are Unwritten with an empty output path,
        // because nothing was written for them.
        EXPECT_EQ(r.pages[1].status, stamp::PageReport::Status::Failed);
        // The error must contain the page's full path followed by ": ".
        EXPECT_NE(r.pages[1].error.find((dir / "p2.png").string() + ": "), std::string::npos) << r.pages[1].error;
        EXPECT_EQ(r.pages[0].status, stamp::PageReport::Status::Unwritten);
        EXPECT_EQ(r.pages[2].status, stamp::PageReport::Status::Unwritten);
        EXPECT_EQ(r.pages[0].output, "");
        EXPECT_EQ(r.error, "1 of 3 pages cannot be stamped; nothing is written (--keep-going writes the others)");
        // The jobs value is printed on failure to tell the two runs apart.
        EXPECT_FALSE(fs::exists(dir / "out")) << jobs;
        expectNoTemporaries(dir.path());
    }
    // Into a folder that exists, nothing appears in it either.
    fs::create_directories(dir / "out");
    // When the output folder exists beforehand, the run must leave it in place and empty rather
    // than remove it.
    stamp::stampPictures(o, {});
    EXPECT_EQ(dir.names("out"), std::vector<std::string>{});
    expectNoTemporaries(dir.path());

    // With keepGoing the failure is still counted, but the run carries no error and the two sound
    // pages are written.
    o.keepGoing = true;
    const stamp::Report kept = stamp::stampPictures(o, {});
    EXPECT_EQ(kept.failures(), 1);
    EXPECT_EQ(kept.error, "");
    EXPECT_EQ(dir.names("out"), (std::vector<std::string>{"p1.png", "p3.png"}));
}

TEST_F(Batch, EveryReasonIsListedOnceAndNothingWritten)
{
    writePng(solid(200, 300, 255, 255, 255), dir / "p1.png");
    // Two bytes that are neither a JPEG nor a PNG.
    writeBytes(dir / "notes.png", {'h', 'i'});
    writeJpeg(paper(64, 64, 3), dir / "whole.jpg");
    std::vector<uint8_t> cut = readBytes(dir / "whole.jpg");
    // Half a valid JPEG: its header reads, but its data ends early.
    cut.resize(cut.size() / 2);
    writeBytes(dir / "cut.jpg", cut);
    writePng(solid(200, 300, 255, 255, 255), dir / "p5.png");
    const std::string d = dir.path().string();
    // gone.png is never created, so it gives the cannot-open reason.
    const RunResult r = runStamp({"--seal", d + "/seal.png", d + "/p1.png", d + "/gone.png", d + "/notes.png",
                                  d + "/cut.jpg", d + "/p5.png", "-o", d + "/out"});
    // Status 1 marks pages that cannot be stamped. Usage errors, as in the next test, give 2.
    EXPECT_EQ(r.status, 1);
    // Each reason appears once, in input order, followed by one summary that counts 3 of 5. p1 and
    // p5 are sound but are not written.
    EXPECT_EQ(r.err, "norvel-stamp: " + d + "/gone.png: cannot open: No such file or directory\n"
                     "norvel-stamp: " + d + "/notes.png: not a JPEG or PNG picture\n"
                     "norvel-stamp: " + d + "/cut.jpg: damaged picture, the JPEG data ends early\n"
                     "norvel-stamp: 3 of 5 pages cannot be stamped; nothing is written (--keep-going writes the "
                     "others)\n");
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST_F(Batch, ASealTooNarrowForManyPagesIsOneUsageLine)
{
    std::vector<std::string> args{"--seal", (dir / "seal.png").string(), "-o", (dir / "out").string()};
    // Every page is 120 pixels wide. The 100 copies below ask for 100 slices.
    writePng(solid(120, 200, 255, 255, 255), dir / "page.png");
    for (int k = 0; k < 100; ++k) {
        const fs::path page = dir / ("p" + std::to_string(k) + ".png");
        fs::copy_file(dir / "page.png", page);
        args.push_back(page.string());
    }
    const RunResult r = runStamp(args);
    // Status 2 with a single help hint: one usage line for the whole batch, not one line per page.
    EXPECT_EQ(r.status, 2);
    // The 80 is the width of redSeal's opaque part; its canvas is 100 wide.
    EXPECT_EQ(r.err, "norvel-stamp: " + (dir / "seal.png").string() +
                         ": the seal is 80 pixels wide, too narrow for 100 slices\nTry 'norvel-stamp --help'.\n");
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST_F(Batch, SlicesLineUpOnPagesOfDifferentHeights)
{
    // Pages 300, 500 and 400 high: the shortest leaves 260 under a seal
    // 40 high, so at 50 % the slices sit 130 from the edges they line up by.
    writePng(solid(200, 300, 255, 255, 255), dir / "a.png");
    // Heights 300, 500 and 400 make the shortest page the first.
    writePng(solid(200, 500, 255, 255, 255), dir / "b.png");
    writePng(solid(200, 400, 255, 255, 255), dir / "c.png");
    // Tops are counted from each page's top edge. Top keeps 130 on all three pages. Bottom keeps
    // the gap below the seal the same, for example 500 - 330 - 40 = 130. Centre shifts by half the
    // extra height: 130 + (500 - 300) / 2 = 230 and 130 + 50 = 180.
    const struct {
        stamp::Align align;
        std::vector<int> tops;
    } cases[] = {
        {stamp::Align::Top, {130, 130, 130}},
        {stamp::Align::Centre, {130, 230, 180}},
        {stamp::Align::Bottom, {130, 330, 230}},
    };
    for (const auto& c : cases) {
        stamp::Options o = options({"a.png", "b.png", "c.png"});
        o.align = c.align;
        // force lets the second and third cases replace the pages the first case wrote into the
        // same out folder.
        o.force = true;
        const stamp::Report r = stamp::stampPictures(o, {});
        ASSERT_EQ(r.failures(), 0);
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(r.pages[k].y, c.tops[k]) << static_cast<int>(c.align) << " page " << k;
            // The red lies where the report says.
            const img::RgbaImage page = readPicture(dir / "out" / fs::path(o.inputs[k]).filename());
            // Two pixels inside the slice's left edge, clear of any edge blending.
            const int x = static_cast<int>(r.pages[k].x) + 2;
            // The slice's top row is ink (green 0), and the row just above is still the white page
            // (green 255).
            EXPECT_EQ(page.pixel(x, c.tops[k])[1], 0) << k;
            EXPECT_EQ(page.pixel(x, c.tops[k] - 1)[1], 255) << k;
        }
        // One warning for the whole batch. rfind at 0 checks that it starts with the smallest and
        // largest page sizes.
        ASSERT_EQ(r.warnings.size(), 1u);
        EXPECT_EQ(r.warnings[0].rfind("pages differ in size (200 x 300 pixels to 200 x 500 pixels)", 0), 0u)
            << r.warnings[0];
    }
}

TEST_F(Batch, OnPagesOfEveryResolutionTheSealIsOneSizeAtOneDistance)
{
    // 200x300 at 100 dpi and 400x800 at 200 dpi: 76.2 and 101.6 mm high.
    // A 10 mm seal is 5 mm high; at 50 % it lies (76.2 - 5) / 2 = 35.6 mm
    // below both top edges: 140 and 280 pixels.
    writePngWithDpi(solid(200, 300, 255, 255, 255), dir / "low.png", 100);
    // The two pages are twice apart in pixels and in dpi, so they are the same size in
    // millimetres.
    writePngWithDpi(solid(400, 800, 255, 255, 255), dir / "high.png", 200);
    stamp::Options o = options({"low.png", "high.png"});
    o.sealMm = 10;
    const stamp::Report r = stamp::stampPictures(o, {});
    ASSERT_EQ(r.failures(), 0) << r.pages[0].error << r.pages[1].error;
    EXPECT_EQ(r.pages[0].y, 140);
    EXPECT_EQ(r.pages[1].y, 280);
    // The seal is half as high as it is wide, so it is 5 mm high: 19.7 pixels at 100 dpi round to
    // 20, and 39.4 at 200 dpi round to 40.
    EXPECT_EQ(r.pages[0].height, 20);
    EXPECT_EQ(r.pages[1].height, 40);
    // Slice widths rounded to whole pixels differ slightly in millimetres, so 0.3 mm is allowed.
    EXPECT_NEAR(r.pages[0].sliceMm, r.pages[1].sliceMm, 0.3);
    ASSERT_EQ(r.warnings.size(), 1u);
    // Sizes are given in whole millimetres: 50.8 becomes 51, 76.2 becomes 76 and 101.6 becomes
    // 102.
    EXPECT_EQ(r.warnings[0].rfind("pages differ in size (51 x 76 mm to 51 x 102 mm)", 0), 0u) << r.warnings[0];
}

TEST_F(Batch, APageTooSmallForItsSliceIsRefused)
{
    // 40 mm at 300 dpi is 472 pixels, 236 a slice: wider than the small page.
    writePngWithDpi(solid(2480, 3508, 255, 255, 255), dir / "a4.png", 300);
    // Same 300 dpi as the A4 page, so the slice is the same 236 pixels on it.
    writePngWithDpi(solid(200, 300, 255, 255, 255), dir / "small.png", 300);
    stamp::Options o = options({"a4.png", "small.png"});
    o.sealMm = 40;
    const stamp::Report r = stamp::stampPictures(o, {});
    EXPECT_EQ(r.failures(), 1);
    // The seal's height is half its 472-pixel width, so the slice is 236 x 236, which is wider
    // than the 200-pixel page.
    EXPECT_EQ(r.pages[1].error, (dir / "small.png").string() +
                                    ": its slice of the seal, 236 x 236 pixels, does not fit on the page, 200 x 300 pixels");
    // One page refused and keepGoing not set, so no output folder is made.
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST_F(Batch, TheProgressCountNeverGoesBack)
{
    std::vector<std::string> pages;
    writePng(solid(120, 160, 255, 255, 255), dir / "page.png");
    // 32 identical copies of one small page.
    for (int k = 0; k < 32; ++k) {
        pages.push_back("p" + std::to_string(k) + ".png");
        fs::copy_file(dir / "page.png", dir / pages.back());
    }
    stamp::Options o = options(pages);
    o.jobs = 8;
    o.group = 2;
    std::vector<int> seen;
    std::mutex m;
    // The callback is called from worker threads, so the vector is guarded by a mutex.
    const stamp::Report r = stamp::stampPictures(o, [&](int done, int total) {
        EXPECT_EQ(total, 32);
        // Yielding before taking the lock gives another thread time to report first. The counts
        // must still arrive as 1 to 32 with no repeat and no gap.
        std::this_thread::yield(); // let the other threads overtake
        std::lock_guard lock(m);
        seen.push_back(done);
    });
    ASSERT_EQ(r.failures(), 0);
    std::vector<int> expected;
    for (int k = 1; k <= 32; ++k)
        expected.push_back(k);
    EXPECT_EQ(seen, expected);
}

// A progress that throws stops the batch, written into a new folder or
// into one already there: pages not begun are left, none is written, and
// the caller gets what was thrown.
TEST_F(Batch, AProgressThatThrowsStopsTheBatchAndWritesNothing)
{
    // A local type, so EXPECT_THROW can match only this throw.
    struct Stop {};
    std::vector<std::string> pages;
    writePng(solid(120, 160, 255, 255, 255), dir / "page.png");
    for (int k = 0; k < 24; ++k) {
        pages.push_back("p" + std::to_string(k) + ".png");
        fs::copy_file(dir / "page.png", dir / pages.back());
    }
    for (const bool folderThere : {false, true}) {
        SCOPED_TRACE(folderThere ? "into a folder already there" : "into a new folder");
        if (folderThere)
            fs::create_directory(dir / "out");
        stamp::Options o = options(pages);
        // In the new-folder case the output is two levels down, so the run must also create out,
        // and that must be gone afterwards as well.
        o.output = (dir / "out" / "sealed").string();
        if (folderThere)
            o.output = (dir / "out").string();
        o.jobs = 4;
        o.group = 2;
        // Atomic, because the callback is called from four workers.
        std::atomic<int> calls {0};
        EXPECT_THROW(stamp::stampPictures(o,
                                          [&](int done, int) {
                                              ++calls;
                                              // Throws at the third count. Pages still in flight
                                              // must not report after this.
                                              if (done == 3)
                                                  throw Stop {};
                                          }),
                     Stop);
        // Exactly three calls, so no worker reported after the throw.
        EXPECT_EQ(calls, 3) << "no progress after the stop";
        if (folderThere) {
            EXPECT_TRUE(fs::is_empty(dir / "out")) << "no page and no temporary";
        } else {
            EXPECT_FALSE(fs::exists(dir / "out")) << "the folders the run made are gone";
        }
    }
}

TEST_F(Batch, ArithmeticCodedAndExifStatedPagesAreStamped)
{
    // Arithmetic coding keeps its size in SOF9; a phone photo its
    // resolution in EXIF only (its JFIF header, if any, states an aspect).
    writeBytes(dir / "arith.jpg", encodedJpeg(320, 240, true, false, false));
    // A baseline photo that states no resolution of its own until the EXIF segment is added.
    std::vector<uint8_t> photo = encodedJpeg(640, 480, false, false, false);
    // Big-endian EXIF stating 300/1 by 300/1 in inches, the only resolution this photo states.
    const std::vector<uint8_t> exif = exifApp1(true, 300, 1, 300, 1, 2);
    // Inserted right after the 2-byte SOI, ahead of any other segment.
    photo.insert(photo.begin() + 2, exif.begin(), exif.end());
    writeBytes(dir / "photo.jpg", photo);
    // Arithmetic and progressive together.
    writeBytes(dir / "arith2.jpg", encodedJpeg(320, 240, true, true, false));

    // No seal size is set in millimetres, so neither page needs a stated resolution.
    stamp::Options o = options({"arith.jpg", "arith2.jpg"});
    const stamp::Report r = stamp::stampPictures(o, {});
    ASSERT_EQ(r.failures(), 0) << r.pages[0].error << r.pages[1].error;
    // The size can only have come from the arithmetic frame header.
    EXPECT_EQ(r.pages[0].pageWidth, 320);
    EXPECT_EQ(r.pages[1].pageHeight, 240);

    // 10 mm at 300 dpi: 118 pixels, 59 a slice; the other page gets --dpi.
    o = options({"photo.jpg", "arith.jpg"});
    o.output = (dir / "sized").string();
    o.sealMm = 10;
    o.dpi = 150;
    const stamp::Report sized = stamp::stampPictures(o, {});
    ASSERT_EQ(sized.failures(), 0) << sized.pages[0].error << sized.pages[1].error;
    EXPECT_EQ(sized.pages[0].width, 59);
    // At 150 dpi, 10 mm is 59 pixels, split as 30 and 29, and the second page gets the 29.
    EXPECT_EQ(sized.pages[1].width, 29); // the second slice of 59 pixels at 150 dpi
    const img::RgbaImage stamped = readPicture(dir / "sized" / "photo.jpg");
    // Ten pixels in from the right edge and ten down from the slice's top, so the pixel is inside
    // the red slice.
    EXPECT_GT(stamped.pixel(640 - 30, static_cast<int>(sized.pages[0].y) + 10)[0], 180);
}

class Memory : public Batch {
protected:
    // Clears the limit after each test so it cannot carry over to later tests in the same process.
    void TearDown() override { unsetenv("NORVEL_IMG_MEMORY_LIMIT"); }
};

TEST_F(Memory, ASealScaledPastTheLimitIsRefusedNamingThePage)
{
    // A page that claims 14,200 dpi: a 40 mm seal would be 22362 pixels wide.
    writePngWithDpi(solid(600, 800, 255, 255, 255), dir / "p1.png", 300);
    // 40 mm at 14200 dpi is 40 / 25.4 x 14200 = 22362 pixels wide, and half that, 11181, high.
    writePngWithDpi(solid(200, 300, 255, 255, 255), dir / "claims.png", 14200);
    stamp::Options o = options({"p1.png", "claims.png"});
    o.sealMm = 40;
    // No limit variable is set, so the default budget applies.
    const stamp::Report r = stamp::stampPictures(o, {});
    EXPECT_EQ(r.failures(), 1);
    const std::string& e = r.pages[1].error;
    EXPECT_EQ(e.rfind((dir / "claims.png").string() +
                          ": at 14200 dpi the seal, 40 mm wide, is 22362 x 11181 pixels: its scaled copy and slices need ",
                      0),
              0u)
        << e;
    EXPECT_NE(e.find("more than the"), std::string::npos) << e;
    EXPECT_NE(e.find("(NORVEL_IMG_MEMORY_LIMIT)"), std::string::npos) << e;
    // The peak recorded for the run must stay at or under 1 GiB.
    EXPECT_LE(r.memoryPeak, 1u << 30);
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST_F(Memory, ThreadsShareOneBudget)
{
    // Pages of 1000x1000 pixels need 4 MB decoded, and about three times
    // that to stamp; 20 MiB hold no two of them at once.
    setenv("NORVEL_IMG_MEMORY_LIMIT", "20M", 1);
    std::vector<std::string> pages;
    writePng(solid(1000, 1000, 255, 255, 255), dir / "page.png");
    for (int k = 0; k < 4; ++k) {
        pages.push_back("p" + std::to_string(k) + ".png");
        fs::copy_file(dir / "page.png", dir / pages.back());
    }
    // One page larger than its share: stamped alone, with all there is.
    writePng(solid(2000, 2000, 255, 255, 255), dir / "large.png");
    pages.push_back("large.png");
    stamp::Options o = options(pages);
    o.jobs = 4;
    const stamp::Report r = stamp::stampPictures(o, {});
    ASSERT_EQ(r.failures(), 0) << r.pages[0].error << r.pages[4].error;
    // A peak above 12 MiB shows the large page was given more than a share. A peak at or under 20
    // MiB shows the workers together stayed within the limit.
    EXPECT_GT(r.memoryPeak, 12u << 20);
    EXPECT_LE(r.memoryPeak, 20u << 20);

    // A page that could never fit is refused with its name.
    writePng(solid(3000, 3000, 255, 255, 255), dir / "huge.png");
    // Replaces large.png in the last slot, index 4.
    o.inputs.back() = (dir / "huge.png").string();
    // A fresh output folder, so the absence check below concerns only this run.
    o.output = (dir / "again").string();
    const stamp::Report refused = stamp::stampPictures(o, {});
    EXPECT_EQ(refused.failures(), 1);
    EXPECT_EQ(refused.pages[4].error.rfind((dir / "huge.png").string() + ": picture too large", 0), 0u)
        << refused.pages[4].error;
    EXPECT_FALSE(fs::exists(dir / "again"));
}

TEST_F(Memory, APageFileLargerThanTheLimitLeavesIsRefused)
{
    // 1 MiB, of which the seal holds a part: a 2 MB page file cannot be
    // read, and waiting for room would wait for ever.
    setenv("NORVEL_IMG_MEMORY_LIMIT", "1M", 1);
    writePng(solid(200, 300, 255, 255, 255), dir / "p1.png");
    std::vector<uint8_t> padded = readBytes(dir / "p1.png");
    // 2 << 20 is 2 MiB. The PNG is padded with zeros after its end.
    padded.resize(2 << 20, 0);
    writeBytes(dir / "padded.png", padded);
    const stamp::Report r = stamp::stampPictures(options({"p1.png", "padded.png"}), {});
    EXPECT_EQ(r.failures(), 1);
    // The error starts with the page's path and its size in MiB.
    EXPECT_EQ(r.pages[1].error.rfind((dir / "padded.png").string() + ": its 2 MiB are more than the ", 0), 0u)
        << r.pages[1].error;
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(Report, JsonEvenWhenTheWholeRunFails)
{
    // Outside the fixture, so this test writes its own seal.
    TempDir dir;
    writePng(redSeal(), dir / "seal.png");
    for (const char* name : {"a.png", "b.png"})
        writePng(solid(200, 300, 255, 255, 255), dir / name);
    const std::string d = dir.path().string();
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string error;
    } cases[] = {
        {"pages past the end", {"--pages", "5", d + "/a.png", d + "/b.png"}, 1, "the batch: has 2 pages; --pages asks for page 5"},
        {"seal missing", {"--seal", d + "/none.png", d + "/a.png", d + "/b.png"}, 1,
         d + "/none.png: cannot open: No such file or directory"},
        {"one page", {"--pages", "1", d + "/a.png", d + "/b.png"}, 2, "a cross-page seal needs at least two pages; only one is chosen"},
        {"bad option", {"--position", "200", d + "/a.png", d + "/b.png"}, 2, "--position: 200 is out of range (0 to 100)"},
    };
    for (const auto& c : cases) {
        // The case arguments follow this list. In "seal missing" the case's second seal argument
        // is the one the expected error names.
        std::vector<std::string> args{"--json", "--seal", d + "/seal.png", "-o", d + "/out"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = runStamp(args);
        EXPECT_EQ(r.status, c.status) << c.name;
        // The report must open with its kind key on the second line.
        EXPECT_EQ(r.out.rfind("{\n  \"kind\": \"pictures\",", 0), 0u) << c.name << r.out;
        // The error key holds exactly the expected message, followed by a comma.
        EXPECT_NE(r.out.find("\n  \"error\": \"" + c.error + "\",\n"), std::string::npos) << c.name << r.out;
        EXPECT_EQ(r.out.back(), '\n');
    }
}

TEST(Seal, OneWithoutTransparencyIsWarnedOf)
{
    TempDir dir;
    // Saved without an alpha channel.
    writePng(solid(60, 60, 200, 0, 0), dir / "scanned.png"); // no alpha channel
    img::RgbaImage opaque = solid(60, 60, 200, 0, 0);
    opaque.hasAlpha = true; // an alpha channel, every pixel opaque
    writePng(opaque, dir / "opaque.png");
    for (const char* name : {"a.png", "b.png"})
        writePng(solid(200, 300, 255, 255, 255), dir / name);
    for (const char* seal : {"scanned.png", "opaque.png"}) {
        const RunResult r = runStamp({"--seal", (dir / seal).string(), (dir / "a.png").string(),
                                      (dir / "b.png").string(), "-o", (dir / ("out-" + std::string(seal, 4))).string()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "norvel-stamp: warning: " + (dir / seal).string() +
                             ": the seal has no transparency; its background will hide what the pages show under it "
                             "(use a PNG whose background is transparent)\n");
    }
    // redSeal has transparent margins, so no warning is expected.
    writePng(redSeal(), dir / "clear.png");
    const RunResult r = runStamp({"--seal", (dir / "clear.png").string(), (dir / "a.png").string(),
                                  (dir / "b.png").string(), "-o", (dir / "clear").string()});
    EXPECT_EQ(r.err, "");
}

} // namespace
