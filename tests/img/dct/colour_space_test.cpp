// RGB, CMYK and YCCK pages stamped in their own colour space: the blocks
// outside the seal's box kept bit for bit, the seal's colour blended into
// the page's own components.

#include "img/codecs/jpeg_io.h"
#include "img/stamping/stamp.h"

#include "tests/img/codecs/colour_jpeg.h"
#include "tests/img/support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

using imgtest::PageSpace;

constexpr int kWidth = 200, kHeight = 150;
constexpr std::array<int, 3> kSeal = {200, 30, 40};
constexpr int kAlphas[3] = {0, 128, 255};

// Three bands 16 pixels wide, of alpha 0, 128 and 255, in the seal's colour.
img::RgbaImage bandedSeal()
{
    img::RgbaImage o = imgtest::solid(48, 32, kSeal[0], kSeal[1], kSeal[2], 0);
    for (int y = 0; y < o.height; ++y)
        for (int x = 0; x < o.width; ++x)
            o.pixel(x, y)[3] = static_cast<uint8_t>(kAlphas[x / 16]);
    return o;
}

// Every component's blocks, read back through our own reader.
struct Blocks {
    std::vector<img::CoefComponent> components;
    std::vector<std::vector<int16_t>> rows;
    int maxH = 1, maxV = 1;
};

Blocks readBlocks(const std::vector<uint8_t>& file)
{
    img::JpegCoefficients page(file, "page");
    Blocks b;
    b.components = page.components();
    b.maxH = page.maxHSamp();
    b.maxV = page.maxVSamp();
    for (size_t c = 0; c < b.components.size(); ++c) {
        std::vector<int16_t> all;
        for (int row = 0; row < b.components[c].allocHeight; ++row) {
            const int16_t* r = page.blockRow(static_cast<int>(c), row, false);
            all.insert(all.end(), r, r + static_cast<size_t>(b.components[c].allocWidth) * 64);
        }
        b.rows.push_back(std::move(all));
    }
    return b;
}

struct Changed {
    int outside = 0;
    int inside = 0;
};

// Blocks that differ, split by whether they lie in the MCU-aligned box of
// an overlay `w` x `h` at (x, y).
Changed changedBlocks(const Blocks& a, const Blocks& b, int x, int y, int w, int h)
{
    const int mcuW = 8 * a.maxH, mcuH = 8 * a.maxV;
    const int x0 = std::max(x, 0) / mcuW * mcuW, y0 = std::max(y, 0) / mcuH * mcuH;
    const int x1 = (std::min(x + w, kWidth) + mcuW - 1) / mcuW * mcuW;
    const int y1 = (std::min(y + h, kHeight) + mcuH - 1) / mcuH * mcuH;
    Changed d;
    for (size_t c = 0; c < a.components.size(); ++c) {
        const img::CoefComponent& comp = a.components[c];
        const int sx = a.maxH / comp.hSamp, sy = a.maxV / comp.vSamp;
        for (int by = 0; by < comp.heightInBlocks; ++by)
            for (int bx = 0; bx < comp.widthInBlocks; ++bx) {
                const size_t at = (static_cast<size_t>(by) * comp.allocWidth + bx) * 64;
                if (std::memcmp(&a.rows[c][at], &b.rows[c][at], 64 * sizeof(int16_t)) == 0)
                    continue;
                const int px = bx * 8 * sx, py = by * 8 * sy;
                ++(px >= x0 && px < x1 && py >= y0 && py < y1 ? d.inside : d.outside);
            }
    }
    return d;
}

// Ink pages: smooth inks with texture, every ink present at once in most
// places (a rich black in the lower right), stored as the space stores them.
std::function<std::array<int, 4>(int, int)> pageInks(PageSpace space, const img::RgbaImage& picture)
{
    return [space, &picture](int x, int y) {
        const uint8_t* p = picture.pixel(x, y);
        const std::array<int, 4> ink = {p[0], p[1], p[2], std::min(255, 20 + (x + y) / 2)};
        return std::array<int, 4> {imgtest::storedInk(space, ink[0]), imgtest::storedInk(space, ink[1]),
                                   imgtest::storedInk(space, ink[2]), imgtest::storedInk(space, ink[3])};
    };
}

struct Case {
    const char* name;
    PageSpace space;
    std::vector<std::array<int, 2>> sampling;
    bool progressive;
    img::StampRoute route;
};

class ColourSpacePageTest : public ::testing::TestWithParam<Case> { };

TEST_P(ColourSpacePageTest, StampsInItsOwnSpaceKeepingEveryBlockOutsideTheBox)
{
    const Case& c = GetParam();
    const img::RgbaImage picture = imgtest::texture(kWidth, kHeight, 11);
    imgtest::ColourPageOptions options;
    options.space = c.space;
    options.sampling = c.sampling;
    options.progressive = c.progressive;
    options.inks = pageInks(c.space, picture);
    const std::vector<uint8_t> page = imgtest::colourJpeg(picture, options);
    const imgtest::ColourHeader before = imgtest::colourHeader(page);
    ASSERT_EQ(before.warnings, 0);

    const img::RgbaImage seal = bandedSeal();
    const int x = 32, y = 48;
    const img::StampResult result = img::stampPage(page, "page", seal, {x, y, img::Format::Jpeg, "out"});
    EXPECT_EQ(result.route, c.route) << img::describeRoute(result);

    // The same colour space, marker and sampling, read cleanly.
    const imgtest::ColourHeader after = imgtest::colourHeader(result.bytes);
    EXPECT_EQ(after.space, before.space);
    EXPECT_EQ(after.components, before.components);
    EXPECT_EQ(after.adobe, before.adobe);
    EXPECT_EQ(after.transform, before.transform);
    EXPECT_EQ(after.sampling, before.sampling);
    EXPECT_EQ(after.warnings, 0);

    const Blocks in = readBlocks(page), out = readBlocks(result.bytes);
    ASSERT_EQ(out.components.size(), in.components.size());
    for (size_t k = 0; k < in.components.size(); ++k)
        EXPECT_EQ(out.components[k].quant, in.components[k].quant) << "component " << k;
    const Changed changed = changedBlocks(in, out, x, y, seal.width, seal.height);
    EXPECT_EQ(changed.outside, 0);
    EXPECT_GT(changed.inside, 0) << "the seal left no mark";

    // Each band blended in the page's own samples: RGB, or the inks of a
    // CMYK or YCCK page with the seal's colour in inks. Coding the blended
    // blocks again moves the half-covered samples of the textured page a
    // little (its coefficients, halved, fall between quantisation steps);
    // a wrong colour conversion moves them by tens.
    const imgtest::Samples pageSamples = imgtest::decodeSamples(page), outSamples = imgtest::decodeSamples(result.bytes);
    const std::array<int, 4> sealInks = imgtest::inksOf(kSeal[0], kSeal[1], kSeal[2]);
    for (int band = 0; band < 3; ++band)
        for (int k = 0; k < pageSamples.channels; ++k) {
            const int sealValue = c.space == PageSpace::Rgb ? kSeal[static_cast<size_t>(k)]
                                                            : imgtest::storedInk(c.space, sealInks[static_cast<size_t>(k)]);
            double sum = 0, worst = 0;
            int count = 0;
            for (int py = y + 3; py < y + seal.height - 3; ++py)
                for (int px = x + band * 16 + 3; px < x + band * 16 + 13; ++px) {
                    const double want =
                        (sealValue * kAlphas[band] + pageSamples.at(px, py)[k] * (255.0 - kAlphas[band])) / 255.0;
                    const double error = std::abs(outSamples.at(px, py)[k] - want);
                    sum += error;
                    worst = std::max(worst, error);
                    ++count;
                }
            EXPECT_LT(sum / count, 4.0) << "band " << band << " sample " << k;
            EXPECT_LT(worst, 24.0) << "band " << band << " sample " << k;
        }
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"rgb", PageSpace::Rgb, {}, false, img::StampRoute::Splice},
    {"rgb_sampled", PageSpace::Rgb, {{2, 2}, {1, 1}, {1, 1}}, false, img::StampRoute::Splice},
    {"rgb_progressive", PageSpace::Rgb, {}, true, img::StampRoute::Coefficients},
    {"adobe_cmyk", PageSpace::InvertedCmyk, {}, false, img::StampRoute::Splice},
    {"adobe_cmyk_progressive", PageSpace::InvertedCmyk, {}, true, img::StampRoute::Coefficients},
    {"cmyk_without_adobe_marker", PageSpace::DirectCmyk, {}, false, img::StampRoute::Splice},
    {"ycck", PageSpace::Ycck, {}, false, img::StampRoute::Splice},
    {"ycck_sampled", PageSpace::Ycck, {{2, 2}, {1, 1}, {1, 1}, {2, 2}}, false, img::StampRoute::Splice},
    {"ycck_progressive", PageSpace::Ycck, {{2, 1}, {1, 1}, {1, 1}, {2, 1}}, true, img::StampRoute::Coefficients},
};

INSTANTIATE_TEST_SUITE_P(Spaces, ColourSpacePageTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
