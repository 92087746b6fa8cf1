// img's JPEG page path with a seal over the page, through each route the
// composite command can take: the splice with the page's tables or the
// standard ones, the DCT coefficients, the decoded pixels, and stampPage
// choosing among them. Input: a route byte, the seal's offset (two signed
// bytes, doubled), then the page. Each run ends with a stamped page or
// img's clear error. Every stamped page is read back by libjpeg, every
// warning an error: a block-keeping route's output must hold the page's
// blocks outside the seal's box, and a spliced page exactly the
// coefficients the coefficient route writes.
#include "fuzz/common.h"
#include "fuzz/img_common.h"
#include "img/codecs/jpeg_io.h"
#include "img/codecs/picture_codec.h"
#include "img/core/error.h"
#include "img/dct/dct_stamp.h"
#include "img/pixels/blend.h"
#include "img/splice/jpeg_splice.h"
#include "img/stamping/stamp.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

namespace {

// Every block of both, compared.
bool sameCoefficients(img::JpegCoefficients& a, img::JpegCoefficients& b)
{
    if (a.components().size() != b.components().size())
        return false;
    for (size_t c = 0; c < a.components().size(); ++c) {
        const img::CoefComponent& ca = a.components()[c];
        const img::CoefComponent& cb = b.components()[c];
        if (ca.allocWidth != cb.allocWidth || ca.allocHeight != cb.allocHeight)
            return false;
        for (int row = 0; row < ca.allocHeight; ++row) {
            const int16_t* ra = a.blockRow(static_cast<int>(c), row, false);
            const std::vector<int16_t> kept(ra, ra + static_cast<size_t>(ca.allocWidth) * 64);
            const int16_t* rb = b.blockRow(static_cast<int>(c), row, false);
            if (!std::equal(kept.begin(), kept.end(), rb))
                return false;
        }
    }
    return true;
}

std::vector<uint8_t> written(const auto& write)
{
    char* buffer = nullptr;
    size_t length = 0;
    FILE* memory = open_memstream(&buffer, &length);
    if (!memory)
        std::abort();
    try {
        write(memory);
    } catch (...) {
        std::fclose(memory);
        std::free(buffer);
        throw;
    }
    std::fclose(memory);
    std::vector<uint8_t> bytes(buffer, buffer + length);
    std::free(buffer);
    return bytes;
}

// The whole read-back: the output must pass it.
void mustReadBackWhole(std::span<const uint8_t> page, std::span<const uint8_t> stamped, int x, int y)
{
    try {
        img::checkStampedJpeg(page, "page", stamped, fuzz::seal(), x, y);
    } catch (const img::ImgError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        fuzz::fail("a stamped page does not read back as the page outside the seal");
    }
}

void splice(std::span<const uint8_t> page, int x, int y, img::SpliceTables tables)
{
    img::SpliceRefusal reason = img::SpliceRefusal::None;
    const auto spliced = img::spliceStamp(page, fuzz::seal(), x, y, tables, &reason);
    // The splice reads its own file back: it must never find it wrong.
    if (reason == img::SpliceRefusal::ReadBackDiffers)
        fuzz::fail("the splice's own read-back refused its file");
    if (!spliced)
        return;
    mustReadBackWhole(page, *spliced, x, y);
    img::JpegCoefficients page2(page, "page");
    if (!img::canStampCoefficients(page2))
        fuzz::fail("spliced a page the coefficient route cannot stamp");
    img::stampCoefficients(page2, fuzz::seal(), x, y);
    // As written: blocks past the picture's edge are written the library's
    // way, whatever the page held there.
    const std::vector<uint8_t> expectedFile = written([&](FILE* out) { page2.write(out, "out.jpg"); });
    try {
        img::JpegCoefficients expected(expectedFile, "written");
        img::JpegCoefficients got(*spliced, "spliced");
        if (!sameCoefficients(expected, got))
            fuzz::fail("the spliced page differs from the coefficient route's");
    } catch (const img::ImgError&) {
        fuzz::fail("the spliced page cannot be read back");
    }
}

void coefficients(std::span<const uint8_t> page, int x, int y)
{
    img::JpegCoefficients coefficients(page, "page");
    if (!img::canStampCoefficients(coefficients))
        return;
    img::stampCoefficients(coefficients, fuzz::seal(), x, y);
    const std::vector<uint8_t> out = written([&](FILE* f) { coefficients.write(f, "out.jpg"); });
    mustReadBackWhole(page, out, x, y);
}

void pixels(std::span<const uint8_t> page, int x, int y)
{
    img::RgbaImage picture = img::decodePicture(page, "page");
    img::compositeOver(picture, fuzz::seal(), x, y);
    const std::vector<uint8_t> out = written([&](FILE* f) { img::encodeJpeg(picture, f, {}, "out.jpg"); });
    try {
        const img::JpegCoefficients back(out, "out.jpg", img::JpegWarnings::AreErrors);
        if (back.width() != picture.width || back.height() != picture.height)
            fuzz::fail("a re-encoded page reads back at another size");
    } catch (const img::ImgError&) {
        fuzz::fail("a re-encoded page cannot be read back");
    }
}

// stampPage reads its output back itself; the whole check must agree.
void stampPage(std::span<const uint8_t> page, int x, int y)
{
    const img::StampResult r = img::stampPage(page, "page", fuzz::seal(), {x, y, img::Format::Jpeg, "out.jpg"});
    if (r.route != img::StampRoute::Pixels)
        mustReadBackWhole(page, r.bytes, x, y);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::limitImgMemory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    const int route = data[0] % 5;
    const int x = static_cast<int>(static_cast<int8_t>(data[1])) * 2, y = static_cast<int>(static_cast<int8_t>(data[2])) * 2;
    const std::span<const uint8_t> page(data + 3, size - 3);
    try {
        switch (route) {
        case 0:
            splice(page, x, y, img::SpliceTables::PagesFirst);
            break;
        case 1:
            splice(page, x, y, img::SpliceTables::Standard);
            break;
        case 2:
            coefficients(page, x, y);
            break;
        case 3:
            pixels(page, x, y);
            break;
        default:
            stampPage(page, x, y);
            break;
        }
    } catch (const img::ImgError&) {
    }
    return 0;
}
