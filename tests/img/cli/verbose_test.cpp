// img -v, run as the real program: one line on stderr per page, naming the
// route the page took and why the faster one was passed over; nothing
// without -v.

#include "img/core/file_io.h"
#include "img/splice/jpeg_splice.h"
#include "img/splice/refusal.h"

#include "tests/img/support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using imgtest::TempDir;

TEST(VerboseTest, SaysWhichRouteEachPageTook)
{
    TempDir dir;
    const img::RgbaImage picture = imgtest::texture(160, 120, 3);
    imgtest::writeJpeg(picture, dir / "baseline.jpg", {.quality = 85});
    // The same picture is written twice, once as a baseline and once as a progressive file, so
    // only the coding differs.
    imgtest::writeJpeg(picture, dir / "progressive.jpg", {.quality = 85, .progressive = true});
    const img::RgbaImage seal = imgtest::solid(30, 20, 200, 20, 20, 255);
    imgtest::writePng(seal, dir / "seal.png");

    img::SpliceRefusal reason = img::SpliceRefusal::None;
    // Asks the splice directly for its refusal of the progressive page, at the +40+30 used below.
    // The expected verbose text can then quote describe(reason) instead of a copy of it.
    // ASSERT_FALSE also confirms the progressive page really does fall back to the other route.
    ASSERT_FALSE(img::spliceStamp(img::readFile(dir / "progressive.jpg", "page"), seal, 40, 30,
                                  img::SpliceTables::PagesFirst, &reason));

    const std::string baseline = (dir / "baseline.jpg").string(), progressive = (dir / "progressive.jpg").string();
    const std::string sealPath = (dir / "seal.png").string(), out = (dir / "out.jpg").string();
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    // -v is placed first, in the middle and last. The same lines without -v must print nothing,
    // and a crop with -v prints nothing either.
    const Case cases[] = {
        {{"-v", baseline, "-compose", "over", sealPath, "-geometry", "30x20+40+30", "-composite", out},
         "img: " + baseline + ": splice\n"},
        {{progressive, "-compose", "over", sealPath, "-v", "-geometry", "30x20+40+30", "-composite", out},
         "img: " + progressive + ": coefficients (splice: " + std::string(img::describe(reason)) + ")\n"},
        {{progressive, "-compose", "over", sealPath, "-geometry", "30x20+40+30", "-composite", out, "-v"},
         "img: " + progressive + ": coefficients (splice: " + std::string(img::describe(reason)) + ")\n"},
        {{progressive, "-compose", "over", sealPath, "-geometry", "30x20+40+30", "-composite", out}, ""},
        {{baseline, "-compose", "over", sealPath, "-geometry", "30x20+40+30", "-composite", out}, ""},
        // No page is stamped in a crop, so there is nothing to tell.
        {{"-v", sealPath, "-crop", "10x20", (dir / "tile.png").string()}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        const imgtest::RunResult run = imgtest::runImg(c.args);
        EXPECT_EQ(run.status, 0) << run.errorOutput;
        // The comparison is exact, so a second line or missing newline fails the case.
        EXPECT_EQ(run.errorOutput, c.said);
    }
    // Every composite writes over the same out.jpg, and the 30-wide seal in 10-wide tiles gives
    // tile-0.png to tile-2.png. Nothing else may remain.
    EXPECT_EQ(dir.names(), (std::vector<std::string> {"baseline.jpg", "out.jpg", "progressive.jpg", "seal.png",
                                                      "tile-0.png", "tile-1.png", "tile-2.png"}));
}

} // namespace
