// img's JPEG page path with a seal over the page, through each route the
// composite command can take: the splice with the page's tables or the
// standard ones, the DCT coefficients, the decoded pixels. Input: a route
// byte, the seal's offset (two signed bytes, doubled), then the page.
// Each run ends with a stamped page or img's clear error; a spliced page
// must read back with exactly the coefficients the coefficient route writes.
#include "fuzz/common.h"
#include "fuzz/img_common.h"
#include "img/codecs/jpeg_io.h"
#include "img/codecs/picture_codec.h"
#include "img/core/error.h"
#include "img/dct/dct_stamp.h"
#include "img/pixels/blend.h"
#include "img/splice/jpeg_splice.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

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

void splice(std::span<const uint8_t> page, int x, int y, img::SpliceTables tables)
{
    const auto spliced = img::spliceStamp(page, fuzz::seal(), x, y, tables);
    if (!spliced)
        return;
    img::JpegCoefficients page2(page, "page");
    if (!img::canStampCoefficients(page2))
        fuzz::fail("spliced a page the coefficient route cannot stamp");
    img::stampCoefficients(page2, fuzz::seal(), x, y);
    // As written: blocks past the picture's edge are written the library's
    // way, whatever the page held there.
    char* buffer = nullptr;
    size_t length = 0;
    FILE* memory = open_memstream(&buffer, &length);
    page2.write(memory, "out.jpg");
    std::fclose(memory);
    const std::vector<uint8_t> written(buffer, buffer + length);
    std::free(buffer);
    try {
        img::JpegCoefficients expected(written, "written");
        img::JpegCoefficients got(*spliced, "spliced");
        if (!sameCoefficients(expected, got))
            fuzz::fail("the spliced page differs from the coefficient route's");
    } catch (const img::ImgError&) {
        fuzz::fail("the spliced page cannot be read back");
    }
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
    const int route = data[0] % 4;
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
        case 2: {
            img::JpegCoefficients coefficients(page, "page");
            if (img::canStampCoefficients(coefficients)) {
                img::stampCoefficients(coefficients, fuzz::seal(), x, y);
                coefficients.write(fuzz::sink(), "out.jpg");
            }
            break;
        }
        default: {
            img::RgbaImage picture = img::decodePicture(page, "page");
            img::compositeOver(picture, fuzz::seal(), x, y);
            img::encodeJpeg(picture, fuzz::sink(), {}, "out.jpg");
            break;
        }
        }
    } catch (const img::ImgError&) {
    }
    return 0;
}
