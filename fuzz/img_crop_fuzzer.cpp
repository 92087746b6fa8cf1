// img's crop: a seal (PNG or JPEG) cut into tiles whose width and height
// come from the first four bytes (1 to 1024.98, fractions included). The
// tiles cover every column and row once, in order; up to 64 of them are cut
// and written.
#include "fuzz/common.h"
#include "fuzz/img_common.h"
#include "img/codecs/picture_codec.h"
#include "img/codecs/png_io.h"
#include "img/core/error.h"
#include "img/pixels/crop.h"
#include "platform/byte_order.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

void checkSpans(const std::vector<img::Span>& spans, int length)
{
    if (length > 0 && spans.empty())
        fuzz::fail("no tiles");
    int next = 0;
    for (const img::Span& s : spans) {
        if (s.start != next || s.end <= s.start || s.end > length)
            fuzz::fail("tiles overlap, leave a gap or leave the picture");
        next = s.end;
    }
    if (next != length)
        fuzz::fail("tiles stop short of the edge");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::limitImgMemory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 5)
        return 0;
    const double tileWidth = 1 + platform::loadLittleEndian<std::uint16_t>(data) / 64.0;
    const double tileHeight = 1 + platform::loadLittleEndian<std::uint16_t>(data + 2) / 64.0;
    try {
        const img::RgbaImage picture = img::decodePicture({data + 4, size - 4}, "seal.png");
        const std::vector<img::Span> columns = img::tileSpans(picture.width, tileWidth);
        const std::vector<img::Span> rows = img::tileSpans(picture.height, tileHeight);
        checkSpans(columns, picture.width);
        checkSpans(rows, picture.height);
        if (columns.size() * rows.size() > 64)
            return 0;
        for (const img::Span& r : rows)
            for (const img::Span& c : columns)
                img::encodePng(img::cropImage(picture, c, r), fuzz::sink(), "tile.png");
    } catch (const img::ImgError&) {
    }
    return 0;
}
