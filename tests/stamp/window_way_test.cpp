// With the window's defaults (--no-trim, no scaling, every page) each page
// norvel-stamp writes equals, byte for byte, what the window's way writes:
// one img crop of the seal, then one img composite per page.

#include "tests/stamp/support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

using namespace stamptest;

namespace {

// The crop width as the window writes it: 15 significant digits.
std::string cropWidth(int width, int count)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", static_cast<double>(width) / count);
    return text;
}

struct Size {
    int width = 0, height = 0;
};

Size sizeOf(const fs::path& path)
{
    const img::RgbaImage image = readPicture(path);
    return {image.width, image.height};
}

// The window's workflow with the real img: crop into `folder`, then stamp
// slice k onto page k, writing `outputs[k]`.
void windowWay(const fs::path& seal, const std::vector<fs::path>& pages, int position, const fs::path& folder,
               const std::vector<fs::path>& outputs)
{
    const Size s = sizeOf(seal);
    const int n = static_cast<int>(pages.size());
    fs::create_directories(folder);
    const RunResult crop = run({NORVEL_IMG_EXE, seal.string(), "-crop",
                                cropWidth(s.width, n) + "x" + std::to_string(s.height), (folder / "test.png").string()});
    ASSERT_EQ(crop.status, 0) << crop.err;
    std::vector<std::string> tiles;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind("test-", 0) == 0)
            tiles.push_back(e.path().string());
    std::sort(tiles.begin(), tiles.end());
    ASSERT_EQ(tiles.size(), pages.size());
    for (int k = 0; k < n; ++k) {
        const Size t = sizeOf(tiles[static_cast<size_t>(k)]);
        const Size p = sizeOf(pages[static_cast<size_t>(k)]);
        const int x = p.width - t.width;
        const int y = static_cast<int>(std::nearbyint((static_cast<double>(p.height) - t.height) * position * 0.01));
        const RunResult composite = run({NORVEL_IMG_EXE, pages[static_cast<size_t>(k)].string(), "-compose", "over",
                                         tiles[static_cast<size_t>(k)], "-geometry",
                                         std::to_string(t.width) + "x" + std::to_string(t.height) + "+" +
                                             std::to_string(x) + "+" + std::to_string(y),
                                         "-composite", outputs[static_cast<size_t>(k)].string()});
        ASSERT_EQ(composite.status, 0) << composite.err;
    }
}

struct Case {
    const char* name;
    int pageCount;
    int position;
    bool pngPages;
    bool mixedSizes;
    Size seal; // 0: the shipped seal
};

class WindowWay : public ::testing::TestWithParam<Case> {};

TEST_P(WindowWay, EveryPageEqualsWhatTheWindowWrites)
{
    const Case& c = GetParam();
    TempDir dir;
    fs::create_directories(dir / "in");
    fs::path seal = kShipped / "seal.png";
    if (c.seal.width > 0) {
        // A seal with soft edges: alpha ramps across it.
        img::RgbaImage s = solid(c.seal.width, c.seal.height, 200, 20, 30, 255);
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x)
                s.pixel(x, y)[3] = static_cast<uint8_t>((x * 255 / s.width + y) & 0xFF);
        s.hasAlpha = true;
        seal = dir / "in" / "seal.png";
        writePng(s, seal);
    }
    std::vector<fs::path> pages;
    for (int k = 0; k < c.pageCount; ++k) {
        const fs::path shipped = kShipped / ("page" + std::to_string(k % 3 + 1) + ".jpg");
        if (!c.pngPages && !(c.mixedSizes && k == 1)) {
            if (k < 3) {
                pages.push_back(shipped);
            } else {
                pages.push_back(dir / "in" / ("p" + std::to_string(k) + ".jpg"));
                fs::copy_file(shipped, pages.back());
            }
            continue;
        }
        img::RgbaImage page = readPicture(shipped);
        if (c.mixedSizes && k == 1)
            page = paper(933, 1301, 7); // odd sizes: partial MCUs on both edges
        const fs::path path = dir / "in" / ("p" + std::to_string(k) + (c.pngPages ? ".png" : ".jpg"));
        if (c.pngPages)
            writePng(page, path);
        else
            writeJpeg(page, path, 90);
        pages.push_back(path);
    }

    // The window writes 1.jpg, 2.jpg ...; norvel-stamp keeps the names, so
    // img is given the same output names as norvel-stamp uses.
    std::vector<fs::path> windowOut;
    std::vector<std::string> args{"--seal", seal.string(), "--no-trim", "--position", std::to_string(c.position),
                                  "-o", (dir / "stamped").string()};
    // The window places each slice by its own page's height; on pages of
    // different heights that is where --align bottom puts a seal at the
    // bottom (position 100).
    if (c.mixedSizes)
        args.insert(args.end(), {"--align", "bottom"});
    fs::create_directories(dir / "window");
    for (const fs::path& p : pages) {
        args.push_back(p.string());
        windowOut.push_back(dir / "window" / p.filename());
    }
    windowWay(seal, pages, c.position, dir / "slices", windowOut);
    const RunResult r = runStamp(args);
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.mixedSizes)
        EXPECT_EQ(r.err.rfind("norvel-stamp: warning: pages differ in size", 0), 0u) << r.err;
    else
        EXPECT_EQ(r.err, ""); // nothing but errors when stderr is no terminal
    for (const fs::path& w : windowOut) {
        const std::vector<uint8_t> ours = readBytes(dir / "stamped" / w.filename());
        ASSERT_FALSE(ours.empty()) << w.filename();
        EXPECT_TRUE(ours == readBytes(w)) << w.filename() << " differs from the window's";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Batches, WindowWay,
    ::testing::Values(Case{"ShippedPagesAndSeal", 3, 50, false, false, {}},
                      // 400 / 7 is no whole number: slices 57 and 58 wide.
                      Case{"SevenPagesFractionalSlices", 7, 37, false, false, {}},
                      Case{"PositionTop", 2, 0, false, false, {}},
                      Case{"PositionBottomPageOfAnotherSize", 3, 100, false, true, {}},
                      // (1754 - 153) * 0.5 = 800.5: halves go to the even neighbour.
                      Case{"HalfPixelRoundsToEven", 2, 50, false, false, {61, 153}},
                      Case{"PngPages", 3, 63, true, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
