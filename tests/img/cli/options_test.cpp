/*
 * Checks that parseOptions turns an argument vector into an Options value: the mode, the input,
 * overlay and output paths, the crop tile size, the composite geometry with its offsets, and the
 * verbose flag. Most tests build the vector by splitting a one-line command on whitespace. Every
 * refused line must throw img::ImgError whose message holds a given fragment of the reason.
 */
#include "img/cli/options.h"
#include "img/core/error.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using img::Options;

// Splits on runs of whitespace with operator>>, so a path containing a blank cannot be expressed
// this way and an empty line gives an empty vector.
std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// The tile width is kept as a double, not rounded: 42.8571428571429 must come back within the few
// ulps EXPECT_DOUBLE_EQ allows.
TEST(OptionsTest, CropLineGivesFractionalTileSize)
{
    const Options o = img::parseOptions(words("C:\\seal.png -crop 42.8571428571429x200 D:\\norvelImage\\test.png"));
    EXPECT_EQ(o.mode, Options::Mode::Crop);
    EXPECT_EQ(o.input, "C:\\seal.png");
    EXPECT_EQ(o.output, "D:\\norvelImage\\test.png");
    EXPECT_DOUBLE_EQ(o.tileWidth, 42.8571428571429);
    EXPECT_DOUBLE_EQ(o.tileHeight, 200);
}

TEST(OptionsTest, CompositeGeometryOffsets)
{
    struct Case {
        const char* geometry;
        int w, h, x, y;
    };
    // Both "+-20+-30" and "-20-30" must give (-20, -30), so a minus may follow the plus or replace
    // it. "133X400" shows that an upper-case X is taken and that missing offsets default to 0.
    const Case cases[] = {
        {"60x200+940+600", 60, 200, 940, 600},
        {"60x200+-20+-30", 60, 200, -20, -30},
        {"60x200-20-30", 60, 200, -20, -30},
        {"60x200+0+-5", 60, 200, 0, -5},
        {"133X400", 133, 400, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.geometry);
        const Options o = img::parseOptions(words(std::string("C:\\scan\\p1.jpg -compose over C:\\seal\\s1.png -geometry ") +
                                                  c.geometry + " -composite D:\\norvelImage\\1.jpg"));
        EXPECT_EQ(o.mode, Options::Mode::Composite);
        EXPECT_EQ(o.input, "C:\\scan\\p1.jpg");
        EXPECT_EQ(o.overlay, "C:\\seal\\s1.png");
        EXPECT_EQ(o.output, "D:\\norvelImage\\1.jpg");
        EXPECT_EQ(o.geometryWidth, c.w);
        EXPECT_EQ(o.geometryHeight, c.h);
        EXPECT_EQ(o.offsetX, c.x);
        EXPECT_EQ(o.offsetY, c.y);
    }
}

TEST(OptionsTest, VerboseMayStandAnywhere)
{
    // -v is tried before the input, between the overlay and -geometry, and after the output; the
    // paths around it must still land in the same fields.
    const char* lines[] = {
        "-v a.jpg -compose over b.png -geometry 60x200+1+2 -composite c.jpg",
        "a.jpg -compose over b.png -v -geometry 60x200+1+2 -composite c.jpg",
        "a.jpg -compose over b.png -geometry 60x200+1+2 -composite c.jpg -v",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        const Options o = img::parseOptions(words(line));
        EXPECT_TRUE(o.verbose);
        EXPECT_EQ(o.mode, Options::Mode::Composite);
        EXPECT_EQ(o.input, "a.jpg");
        EXPECT_EQ(o.overlay, "b.png");
        EXPECT_EQ(o.output, "c.jpg");
        EXPECT_EQ(o.offsetY, 2);
    }
    const Options crop = img::parseOptions(words("a.png -crop 60x200 -v b.png"));
    EXPECT_TRUE(crop.verbose);
    EXPECT_EQ(crop.input, "a.png");
    EXPECT_EQ(crop.output, "b.png");
    EXPECT_FALSE(img::parseOptions(words("a.png -crop 60x200 b.png")).verbose);
    // -v is not counted as a path, so "-v" alone and "a.png -v" are still too short and are
    // refused.
    EXPECT_THROW(img::parseOptions(words("-v")), img::ImgError);
    EXPECT_THROW(img::parseOptions(words("a.png -v")), img::ImgError);
}

TEST(OptionsTest, ArgumentWithBlanksStaysOnePath)
{
    // Built by hand because words() would split "/tmp/my seal.png" in two; each vector element
    // must stay one path.
    const Options o = img::parseOptions(std::vector<std::string>{"/tmp/my seal.png", "-crop", "60x200", "/tmp/out dir/test.png"});
    EXPECT_EQ(o.input, "/tmp/my seal.png");
    EXPECT_EQ(o.output, "/tmp/out dir/test.png");
}

TEST(OptionsTest, BadLinesAreRefusedWithTheReason)
{
    struct Case {
        const char* line;
        const char* reason;
    };
    // Reasons are matched by substring, so each entry names only the part that matters. The line
    // "6e1x200" must fail even though it reads as 60 in exponent notation, "0.5x200" is below the
    // one-pixel minimum, and a crop geometry may not carry offsets.
    const Case cases[] = {
        {"", "usage"},
        {"a.png", "usage"},
        {"a.png -resize 50% b.png", "unknown option -resize"},
        {"a.png -crop 60x200", "needs a value"},
        {"a.png -crop 60 b.png", "bad geometry '60'"},
        {"a.png -crop 0.5x200 b.png", "at least 1"},
        {"a.png -crop 6e1x200 b.png", "bad geometry"},
        {"a.png -crop -60x200 b.png", "bad geometry '-60x200'"},
        {"a.png -crop 60x200+3+4 b.png", "bad geometry"},
        {"a.png b.png -crop 60x200 c.png", "exactly one input"},
        {"a.jpg -compose over b.png -geometry 60x200+1+2 -composite", "last argument"},
        {"a.jpg -compose multiply b.png -geometry 60x200+1+2 -composite c.jpg", "unsupported compose operator"},
        {"a.jpg -compose over b.png -composite c.jpg", "needs -geometry"},
        {"a.jpg -compose over -geometry 60x200+1+2 -composite c.jpg", "a page, an overlay"},
        {"a.jpg -compose over b.png -geometry 60x200+1 -composite c.jpg", "both X and Y"},
        {"a.jpg -compose over b.png -geometry 60.5x200+1+2 -composite c.jpg", "whole numbers"},
        {"a.jpg -compose over b.png -geometry 60x200+1.5+2 -composite c.jpg", "offsets must be whole"},
        {"a.jpg -compose over b.png -geometry 60x200+--1+2 -composite c.jpg", "offsets must be whole"},
        {"a.jpg -compose over b.png -geometry 60x200+1+2 -composite -crop 6x6 c.jpg", "cannot be combined"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        try {
            img::parseOptions(words(c.line));
            // Reached only when nothing was thrown; the loop goes on to the next case.
            ADD_FAILURE() << "accepted";
        } catch (const img::ImgError& e) {
            // Prints the whole message when the expected fragment is not in it.
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

} // namespace
