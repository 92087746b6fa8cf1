/*
 * Picks the JPEG or PNG decoder from sniffFormat's verdict on the first bytes; any other format
 * ends in an ImgError naming the label.
 */
#include "img/codecs/picture_codec.h"

#include "img/codecs/jpeg_io.h"
#include "img/codecs/png_io.h"
#include "img/core/error.h"

namespace img {

RgbaImage decodePicture(std::span<const uint8_t> file, const std::string& label)
{
    switch (sniffFormat(file, label)) {
    case Format::Jpeg:
        return decodeJpeg(file, label);
    case Format::Png:
        return decodePng(file, label);
    }
    throw ImgError(label + ": not a JPEG or PNG picture");
}

} // namespace img
