// The preview sheet of page pictures: strips laid out by the pages' printed
// size, only the edge of each page decoded.

#include "img/codecs/picture_codec.h"
#include "stamp/placement/orientation.h"
#include "stamp/preview/preview.h"
#include "stamp/core/report.h"
#include "tests/stamp/support.h"

#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstring>

using namespace stamptest;

namespace {

bool isRed(const uint8_t* p) { return p[0] > 180 && p[1] < 80 && p[2] < 80; }

// The first and last rows of column x holding red, or {-1, -1}.
std::pair<int, int> redRows(const img::RgbaImage& sheet, int x)
{
    int first = -1, last = -1;
    for (int y = 0; y < sheet.height; ++y)
        if (isRed(sheet.pixel(x, y))) {
            if (first < 0)
                first = y;
            last = y;
        }
    return {first, last};
}

constexpr int kMargin = 16; // around the strips

// A JPEG whose JFIF header states `dpi`.
void writeJpegWithDpi(const img::RgbaImage& image, const fs::path& path, int dpi)
{
    writeJpeg(image, path);
    std::vector<uint8_t> f = readBytes(path);
    ASSERT_GT(f.size(), 20u);
    ASSERT_EQ(std::memcmp(f.data() + 6, "JFIF", 5), 0);
    f[13] = 1; // dots per inch
    f[14] = f[16] = static_cast<uint8_t>(dpi >> 8);
    f[15] = f[17] = static_cast<uint8_t>(dpi);
    writeBytes(path, f);
}

TEST(PicturePreview, PagesOfMixedResolutionShowTheSealContinuous)
{
    // Three pages of the same printed size, 2 x 3 inches, scanned at 150,
    // 300 and 150 dpi; the seal 30 mm wide on each, so the pages reassemble
    // on paper, and so must their strips on the sheet.
    TempDir dir;
    writePng(solid(60, 60, 255, 0, 0), dir / "seal.png");
    const int dpis[3] = {150, 300, 150};
    std::vector<std::string> args{"--seal", (dir / "seal.png").string(), "--seal-mm", "30", "--no-trim"};
    for (int i = 0; i < 3; ++i) {
        const fs::path page = dir / ("p" + std::to_string(i + 1) + ".jpg");
        writeJpegWithDpi(solid(2 * dpis[i], 3 * dpis[i], 255, 255, 255), page, dpis[i]);
        args.push_back(page.string());
    }
    args.insert(args.end(), {"-o", (dir / "out").string(), "--preview", (dir / "sheet.png").string()});
    const RunResult r = runStamp(args);
    ASSERT_EQ(r.status, 0) << r.err;

    // The sheet: the three strips together are the seal, 30 mm of a
    // 3-inch page 800 pixels high, its red spanning the same rows in every
    // column whichever page the column comes from.
    const img::RgbaImage sheet = readPicture(dir / "sheet.png");
    const double pixelsPerMm = 800 / (3 * 25.4);
    EXPECT_EQ(sheet.height, 800 + 2 * kMargin);
    EXPECT_NEAR(sheet.width - 2 * kMargin, 30 * pixelsPerMm, 3);
    const auto [first, last] = redRows(sheet, kMargin + 1);
    EXPECT_NEAR(last - first + 1, 30 * pixelsPerMm, 8);
    for (int x = kMargin + 1; x < sheet.width - kMargin - 1; ++x) {
        const auto [top, bottom] = redRows(sheet, x);
        ASSERT_NEAR(top, first, 4) << "column " << x;
        ASSERT_NEAR(bottom, last, 4) << "column " << x;
    }
}

TEST(PicturePreview, AnAllFailedRunWritesNoSheet)
{
    TempDir dir;
    writePng(solid(60, 60, 255, 0, 0), dir / "seal.png");
    // Pictures cut short: neither can be stamped.
    for (const char* name : {"a.jpg", "b.jpg"}) {
        writeJpeg(solid(64, 96, 255, 255, 255), dir / name);
        std::vector<uint8_t> f = readBytes(dir / name);
        f.resize(f.size() / 2);
        writeBytes(dir / name, f);
    }
    const RunResult r = runStamp({"--seal", (dir / "seal.png").string(), (dir / "a.jpg").string(),
                                  (dir / "b.jpg").string(), "-o", (dir / "out").string(), "--preview",
                                  (dir / "sheet.png").string(), "--json"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(fs::exists(dir / "sheet.png"));
    EXPECT_EQ(r.out.find("\"preview\""), std::string::npos) << r.out;
}

TEST(PicturePreview, ABigPageIsPreviewedWithinTheMemoryBudget)
{
    // 3000 x 4000 pixels: 48 MB decoded whole, more than the run may use
    // here; its edge at the sheet's scale is a small part of that.
    TempDir dir;
    writePng(solid(300, 300, 255, 0, 0), dir / "seal.png");
    writeJpeg(paper(3000, 4000, 7), dir / "a.jpg");
    writeJpeg(paper(3000, 4000, 8), dir / "b.jpg");
    const std::vector<std::string> args{"--seal", (dir / "seal.png").string(), (dir / "a.jpg").string(),
                                        (dir / "b.jpg").string(), "-o", (dir / "out").string(), "--preview",
                                        (dir / "sheet.png").string(), "-j", "1"};
    std::vector<std::string> argv{NORVEL_STAMP_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = run(argv, {"NORVEL_IMG_MEMORY_LIMIT=40M"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Two strips of 150 pixels of 4000, the seal's red (300 pixels) in the
    // middle of both.
    const img::RgbaImage sheet = readPicture(dir / "sheet.png");
    EXPECT_NEAR(sheet.width - 2 * kMargin, 300 * 800 / 4000.0, 2);
    for (int x : stripMiddles(sheet, 2, kMargin)) {
        const auto [first, last] = redRows(sheet, x);
        EXPECT_NEAR(last - first + 1, 300 * 800 / 4000.0, 3);
        EXPECT_NEAR((first + last) / 2.0, kMargin + 400, 3);
    }
}

// A page with a colour for each 64-pixel square, so that a wrong edge or a
// wrong turn shows as a wrong colour.
img::RgbaImage checkered(int width, int height)
{
    img::RgbaImage page = solid(width, height, 0, 0, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = page.pixel(x, y);
            const int bx = x / 64, by = y / 64;
            p[0] = static_cast<uint8_t>(40 + 50 * (bx % 5));
            p[1] = static_cast<uint8_t>(30 + 40 * (by % 6));
            p[2] = static_cast<uint8_t>((bx + by) % 2 ? 220 : 20);
        }
    return page;
}

// Mean absolute difference per channel, the strips of equal size.
double meanDifference(const img::RgbaImage& a, const img::RgbaImage& b)
{
    double sum = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(a.pixel(x, y)[c] - b.pixel(x, y)[c]);
    return sum / (3.0 * a.width * a.height);
}

TEST(PicturePreview, TheDecodedEdgeIsThePagesEdgeAsShownForEveryOrientationAndFormat)
{
    const img::RgbaImage stored = checkered(640, 1536);
    TempDir dir;
    writeJpeg(stored, dir / "page.jpg", 95);
    writePng(stored, dir / "page.png");
    img::JpegEncodeOptions progressive;
    progressive.quality = 95;
    progressive.progressive = true;
    testsupport::writeJpeg(stored, dir / "progressive.jpg", progressive);
    struct Case {
        std::string file;
        int orientation;
    };
    std::vector<Case> cases{{"page.png", 1}, {"progressive.jpg", 1}, {"progressive.jpg", 6}};
    for (int o = 1; o <= 8; ++o)
        cases.push_back({"page.jpg", o});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " orientation " + std::to_string(c.orientation));
        const std::vector<uint8_t> file = readBytes(dir / c.file);
        const img::RgbaImage shown = stamp::upright(c.orientation, img::decodePicture(file, c.file));
        const int height = shown.height / 3; // a third of the size: libjpeg can decode at 3/8
        const img::RgbaImage expected = stamp::edgeStrip(shown, 100, height);
        const img::RgbaImage strip = stamp::pageEdge(file, c.orientation, 100, height, c.file);
        ASSERT_EQ(strip.width, expected.width);
        ASSERT_EQ(strip.height, expected.height);
        EXPECT_LT(meanDifference(strip, expected), 4.0);
    }
}

// `image` as an interlaced (Adam7) RGBA PNG.
void writeInterlacedPng(const img::RgbaImage& image, const fs::path& path)
{
    std::vector<png_bytep> rows;
    for (int y = 0; y < image.height; ++y)
        rows.push_back(const_cast<png_bytep>(image.pixel(0, y)));
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        FAIL() << "libpng cannot write " << path;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

TEST(PicturePreview, AnInterlacedPngPageKeepsEveryPass)
{
    // Each pass adds pixels to rows already read: the edge kept between
    // passes must come out as the whole picture's edge.
    TempDir dir;
    const img::RgbaImage stored = checkered(320, 480);
    writeInterlacedPng(stored, dir / "interlaced.png");
    const std::vector<uint8_t> file = readBytes(dir / "interlaced.png");
    const img::RgbaImage strip = stamp::pageEdge(file, 1, 80, 480, "interlaced.png");
    const img::RgbaImage expected = stamp::edgeStrip(stored, 80, 480);
    ASSERT_EQ(strip.width, expected.width);
    ASSERT_EQ(strip.height, expected.height);
    EXPECT_EQ(meanDifference(strip, expected), 0.0);
}

} // namespace
