// img's PNG reader on any bytes: a picture of the size the header gives,
// written out again, or img's clear error.
#include "fuzz/common.h"
#include "fuzz/img_common.h"
#include "img/codecs/png_io.h"
#include "img/core/error.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::limitImgMemory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const img::RgbaImage picture = img::decodePng({data, size}, "seal.png");
        if (picture.width <= 0 || picture.height <= 0 ||
            picture.rgba.size() != static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 4)
            fuzz::fail("decoded picture and its size disagree");
        img::encodePng(picture, fuzz::sink(), "out.png");
    } catch (const img::ImgError&) {
    }
    return 0;
}
