#include "png/composite.h"

#include "png/errors.h"

#include <cstring>
#include <limits>

namespace png {

void FillBackground(std::span<uint8_t> buffer, Colour colour, int32_t stride)
{
    const auto red = static_cast<uint8_t>(colour);
    const auto green = static_cast<uint8_t>(colour >> 8);
    const auto blue = static_cast<uint8_t>(colour >> 16);
    if (buffer.empty())
        return; // an image without rows: nothing to fill, no storage to address
    if (red == green && green == blue) {
        std::memset(buffer.data(), red, buffer.size());
        return;
    }
    if (stride <= 0)
        throw RangeError("row stride below 1");
    const size_t rowBytes = static_cast<size_t>(stride);
    const size_t perRow = rowBytes / 3;
    for (size_t start = 0; start < buffer.size(); start += rowBytes) {
        for (size_t i = 0; i < perRow; ++i) {
            const size_t at = start + 3 * i;
            if (at + 2 >= buffer.size())
                return;
            buffer[at] = blue;
            buffer[at + 1] = green;
            buffer[at + 2] = red;
        }
    }
}

void BlendRow(const uint8_t* image, const uint8_t* background, uint8_t* out, size_t count)
{
    // (image x a + background x (255 - a) + 255) / 256 gives the image at
    // a = 255 and the background at a = 0, so one formula serves all
    // alphas; the sum never exceeds 65280 and fits 16 bits.
    for (size_t c = 0; c < count; ++c) {
        const uint16_t a = image[4 * c + 3];
        const uint16_t na = static_cast<uint16_t>(255 - a);
        for (size_t k = 0; k < 3; ++k)
            out[3 * c + k] = static_cast<uint8_t>((image[4 * c + k] * a + background[3 * c + k] * na + 255) >> 8);
    }
}

namespace {

// A size in twips as the picture takes it; one past 32 bits is a failing step.
int32_t twips(double value)
{
    if (!(value <= std::numeric_limits<int32_t>::max()))
        throw OverflowError("picture size does not fit in 32 bits");
    return static_cast<int32_t>(value);
}

// Reads the Width x Height region at (x, y) of the picture as bottom-up
// 24-bit rows. Each step that fails leaves its part black and lets the
// next one run.
void readPictureRegion(Picture& picture, Buffer& background, int32_t x, int32_t y, const BackgroundChoice& c)
{
    try {
        const double needW = static_cast<double>(c.Width) * platform::TwipsPerPixelX();
        if (picture.Width() < needW)
            picture.Width(twips(needW + 100));
    } catch (const std::exception&) {
    }
    try {
        const double needH = static_cast<double>(c.Height) * platform::TwipsPerPixelY();
        if (picture.Height() < needH)
            picture.Height(twips(needH + 100));
    } catch (const std::exception&) {
    }
    platform::HDC source = 0;
    try {
        source = picture.hdc();
    } catch (const std::exception&) {
    }
    platform::BITMAPINFOHEADER header;
    header.biSize = 40;
    header.biWidth = c.Width;
    header.biHeight = c.Height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    const platform::HDC memory = platform::CreateCompatibleDC(source);
    const platform::HBITMAP bitmap = platform::CreateCompatibleBitmap(source, c.Width, c.Height);
    const platform::HGDIOBJ previous = platform::SelectObject(memory, bitmap);
    platform::BitBlt(memory, 0, 0, c.Width, c.Height, source, x, y, platform::SRCCOPY);
    platform::GetDIBits(memory, bitmap, 0, static_cast<uint32_t>(c.Height), background, header,
                        platform::DIB_RGB_COLORS);
    platform::SelectObject(memory, previous);
    platform::DeleteObject(bitmap);
    platform::DeleteDC(memory);
}

} // namespace

void CompositeOverBackground(Picture* picture, Buffer& pixels, int32_t x, int32_t y, const BackgroundChoice& c)
{
    if (c.Width < 0 || c.Height < 0)
        throw RangeError("negative image size");
    const int64_t stride = RowStride(c.Width, 24);
    const int64_t pixelCount = int64_t{c.Width} * c.Height;
    if (static_cast<int64_t>(pixels.size()) < 4 * pixelCount)
        throw RangeError("pixel buffer holds fewer pixels than the image");
    const auto size = static_cast<size_t>(stride * c.Height);

    // The result doubles as the background buffer: each row is blended in
    // place over the background read into it.
    // Zero-filled: background the picture could not deliver stays black.
    Buffer result(size, 0);
    // An image without pixels has no background to read: the picture is
    // not grown to a size of which nothing is drawn.
    if (picture && pixelCount > 0)
        readPictureRegion(*picture, result, x, y, c);
    else
        FillBackground(result, c.OwnBackColor != 0 ? c.OwnBackColor : c.BkgdColor, static_cast<int32_t>(stride));

    const auto width = static_cast<size_t>(c.Width);
    // Rows without columns have nothing to blend: millions of them cost
    // nothing either.
    for (int64_t r = 0; width > 0 && r < c.Height; ++r) {
        uint8_t* row = result.data() + r * stride;
        BlendRow(pixels.data() + static_cast<size_t>(r) * 4 * width, row, row, width);
        // Padding bytes of the result are zero, whatever the fill put there.
        std::memset(row + 3 * width, 0, static_cast<size_t>(stride) - 3 * width);
    }
    pixels = std::move(result);
}

} // namespace png
