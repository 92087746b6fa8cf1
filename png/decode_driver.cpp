// The decode pipeline: the collected image data is inflated, unfiltered or
// de-interlaced, converted to a bitmap layout, blended over the background
// when the client asked for it, and drawn into the picture box.

#include "png/bitmap_calls.h"
#include "png/convert.h"
#include "png/errors.h"
#include "png/interlace.h"
#include "png/load_png.h"
#include "png/memory_budget.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace png {

namespace {

// DEFLATE codes a 258-byte match in two bits at the least, so a stream
// cannot decode to more than 1032 bytes per input byte. Announcing no more
// than that to the inflater keeps a header that promises a huge image over
// a few bytes of data from allocating what the data can never fill.
int64_t mostInflated(size_t compressedBytes)
{
    return 1032 * (static_cast<int64_t>(compressedBytes) + 1);
}

int32_t capByInput(int32_t expected, size_t compressedBytes)
{
    return static_cast<int32_t>(std::min<int64_t>(expected, mostInflated(compressedBytes)));
}

// An image whose rows the capped inflater output cannot hold fails when it
// is unfiltered; refusing it before inflating spares decoding a stream whose
// every byte would be thrown away.
void refuseShortData(const ImageGeometry& g, int32_t interlacing, size_t compressedBytes)
{
    // The inflater's capacity is the capped size plus 100.
    const int64_t most = mostInflated(compressedBytes) + 100;
    if (interlacing == 0) {
        const int64_t rowLength = RowLength(g);
        if (rowLength > 1 && g.Height > 0 && rowLength * g.Height > most)
            throw RangeError("image data ends inside a row");
    } else if (interlacing == 1 && BitsPerPixel(g) > 0 && g.Width >= 0 && g.Height >= 0) {
        if (InterlacedDataSize(g) > most)
            throw RangeError("image data ends inside a pass");
    }
}

// One filter byte and one row's bytes per image row, and one filter byte
// more, cover the passes of an image of 8 bits or more per pixel. Below 8
// bits each pass row is rounded up to whole bytes on its own, and narrow
// images of many rows need more than that (a 1-bit image 6 pixels wide,
// 1000 rows: 3750 bytes where 3000 were announced), so the passes' own size
// is announced when it is larger.
int64_t interlacedExpectedSize(const ImageGeometry& g, int64_t rowLength)
{
    const int64_t rowsAndOne = rowLength * g.Height + g.Height;
    if (BitsPerPixel(g) <= 0 || g.Width < 0 || g.Height < 0)
        return rowsAndOne;
    return std::max(rowsAndOne, InterlacedDataSize(g));
}

} // namespace

void LoadPNG::DecodeImage()
{
    m_HaveAlpha = false;
    bool topDown = true;
    // The colour count of an earlier image's tRNS conversion would cut this
    // image's colour table short.
    m_ColorsUsed = 0;

    const ImageGeometry g = Geometry();
    const int64_t rowLength = RowLength(g);
    int32_t expected = 0;
    if (m_Interlacing == 0)
        expected = checked32(rowLength * m_Height, "image data size");
    else if (m_Interlacing == 1)
        expected = checked32(interlacedExpectedSize(g, rowLength), "image data size");
    if (expected > std::numeric_limits<int32_t>::max() - 100)
        throw OverflowError("image data size");

    // The two zlib header bytes are skipped unread; the Adler-32 trailer is
    // left at the end, where the inflater never reaches it.
    // The image data is not needed after this: the stream takes it over.
    ByteArray stream = std::move(m_ImageData);
    m_ImageData.assign(1, 0);
    stream.resize(static_cast<size_t>(m_ImageDataLength));
    stream.erase(stream.begin(), stream.begin() + std::min<ptrdiff_t>(2, m_ImageDataLength));
    if (m_Compression == 0) {
        refuseShortData(g, m_Interlacing, stream.size());
        expected = capByInput(expected, stream.size());
    }
    // The inflater's output is its capacity and one byte more.
    const int64_t inflated =
        m_Compression == 0 ? int64_t{expected} + 101 : static_cast<int64_t>(stream.size());
    CheckMemory(static_cast<uint64_t>(PeakDecodeBytes(static_cast<int64_t>(stream.capacity()), inflated)),
                "decoding and drawing " + std::to_string(m_Width) + " x " + std::to_string(m_Height) + " pixels");
    if (m_Compression == 0 && DecodeRowByRow(stream, expected))
        return;
    if (m_Compression == 0)
        Inflate(stream, expected);

    if (m_Interlacing == 0) {
        UnfilterImageInPlace(stream, g);
    } else if (m_Interlacing == 1) {
        const std::vector<uint8_t> image = DeinterlaceImage(stream, g);
        stream.assign(image.begin(), image.end());
        topDown = false;
    }
    Buffer buffer = std::move(stream);

    const int32_t outputBits = ConvertPixels(buffer, topDown);
    DrawBitmap(buffer, outputBits, topDown);
}

namespace {

// Filtered rows from an inflater's pieces, each rebuilt against the one
// above and handed on. Bytes past the last row are left alone.
class RowSink final : public InflateSink {
public:
    RowSink(size_t rowLength, int32_t bytesPerPixel, int64_t rows, const cbitmap::RowTaker& take)
        : m_RowLength(rowLength), m_PixelBytes(rowLength - 1), m_BytesPerPixel(bytesPerPixel), m_RowsLeft(rows),
          m_Take(take), m_Carry(rowLength), m_Rows(3 * m_PixelBytes, 0)
    {
        m_Current = m_Rows.data();
        m_Prior = m_Rows.data() + m_PixelBytes; // zeros above the first row
        m_Spare = m_Rows.data() + 2 * m_PixelBytes;
    }

    void Take(std::span<const uint8_t> piece) override
    {
        const uint8_t* p = piece.data();
        size_t left = piece.size();
        while (left != 0 && m_RowsLeft > 0) {
            const uint8_t* row = p;
            if (m_Carried == 0 && left >= m_RowLength) {
                // Two Paeth rows in a row are rebuilt together.
                if (p[0] == 4 && m_RowsLeft > 1 && left >= 2 * m_RowLength && p[m_RowLength] == 4 &&
                    ReconstructPaethPair(m_Current, p + 1, m_Prior, m_Spare, p + m_RowLength + 1, m_PixelBytes,
                                         m_BytesPerPixel)) {
                    m_Take(m_Current);
                    m_Take(m_Spare);
                    // The second row is the one above the next.
                    std::swap(m_Prior, m_Spare);
                    p += 2 * m_RowLength;
                    left -= 2 * m_RowLength;
                    m_RowsLeft -= 2;
                    continue;
                }
                p += m_RowLength;
                left -= m_RowLength;
            } else {
                // A row split between two pieces is put together first.
                const size_t n = std::min(left, m_RowLength - m_Carried);
                std::memcpy(m_Carry.data() + m_Carried, p, n);
                m_Carried += n;
                p += n;
                left -= n;
                if (m_Carried < m_RowLength)
                    return;
                m_Carried = 0;
                row = m_Carry.data();
            }
            ReconstructRow(m_Current, row + 1, m_Prior, m_PixelBytes, row[0], m_BytesPerPixel);
            m_Take(m_Current);
            std::swap(m_Current, m_Prior);
            --m_RowsLeft;
        }
    }

private:
    const size_t m_RowLength;
    const size_t m_PixelBytes;
    const int32_t m_BytesPerPixel;
    int64_t m_RowsLeft;
    const cbitmap::RowTaker& m_Take;
    std::vector<uint8_t> m_Carry;
    size_t m_Carried = 0;
    std::vector<uint8_t> m_Rows;
    uint8_t* m_Current = nullptr;
    uint8_t* m_Prior = nullptr;
    uint8_t* m_Spare = nullptr;
};

} // namespace

bool LoadPNG::DecodeRowByRow(std::span<const uint8_t> stream, int32_t expected)
{
    // 8-bit grey, palette, RGB and RGBA rows, drawn as they are: what the
    // conversions make of them is a row-by-row affair.
    if (m_RowByRow < 0 || m_Interlacing != 0 || m_Bitdepht != 8 || m_DepthOverride != 0)
        return false;
    const bool applyTrans = m_HaveTransparence && m_SetTrans;
    switch (m_ColorType) {
    case 0:
    case 2:
    case 3:
        if (applyTrans)
            return false;
        break;
    case 6:
        if (m_SetAlpha)
            return false;
        break;
    default:
        return false;
    }
    if (!cbitmap::CanDrawRows(m_Width, m_Height, m_PicBox.get()) || int64_t{m_Width} * 32 > 2147483616)
        return false;
    const ImageGeometry g = Geometry();
    const int64_t rowLength = RowLength(g);
    const int32_t bytesPerPixel = BytesPerPixel(g);
    // The check costs about one inflate, in proportion to the compressed
    // bytes; what it saves, the whole inflated image written and read back
    // through memory, grows with the inflated bytes. A stream that inflates
    // less than this many times its size draws faster the usual way, and so
    // does an image whose rows take little more room than the window and
    // the piece that would hold them.
    constexpr int64_t kMinInflation = 16;
    constexpr int64_t kMinInflated = 4 * static_cast<int64_t>(Inflater::kWindowBytes + Inflater::kPieceBytes);
    const int64_t inflated = rowLength * m_Height;
    if (m_RowByRow == 0 &&
        (inflated < kMinInflation * static_cast<int64_t>(stream.size()) || inflated < kMinInflated))
        return false;

    // The check decodes the stream once, keeping nothing; any way in which
    // the whole decode could fail goes the usual way, which fails in it.
    Inflater after;
    const InflateVerdict verdict = m_Inflater.Check(stream, expected, &after);
    if (verdict.fails || verdict.refused || verdict.outputLength < rowLength * m_Height)
        return false;

    // What the conversions leave behind, as they would.
    m_RowsRedFirst = false;
    int16_t bits = 8;
    if (m_ColorType == 0) {
        callBitmap([&] { cbitmap::MakeGreyPalette(8, false); });
    } else if (m_ColorType == 2) {
        bits = 24;
        m_DepthOverride = 24;
        m_RowsRedFirst = true;
    } else if (m_ColorType == 6) {
        m_HaveAlpha = true;
        bits = 32;
        m_DepthOverride = 32;
        m_RowsRedFirst = true;
    }

    bool fed = false;
    const cbitmap::RowFeed feed = [&](const cbitmap::RowTaker& take) {
        fed = true;
        RowSink sink(static_cast<size_t>(rowLength), bytesPerPixel, m_Height, take);
        bool refused = false;
        int64_t length = 0;
        m_Inflater.InflateInPieces(stream, expected, sink, refused, length);
    };
    try {
        callBitmap([&] {
            if (bits == 8) {
                if (m_ColorType != 0)
                    cbitmap::SetPalette256(m_Palette);
                cbitmap::DrawBitmap8RowsToPictureBox(feed, m_Width, m_Height, m_ColorsUsed, m_PicBox.get(), m_DrawX,
                                                     m_DrawY, m_SetToBackground);
            } else {
                cbitmap::DrawRGBRowsToPictureBox(feed, m_Width, m_Height, bits, m_PicBox.get(), m_DrawX, m_DrawY,
                                                 m_SetToBackground);
            }
        });
    } catch (...) {
        // A drawing that failed before the rows were made leaves the
        // inflater as the usual way, which inflates first, would have.
        if (!fed)
            m_Inflater = std::move(after);
        throw;
    }
    ++m_RowByRowLoads;
    return true;
}

int64_t LoadPNG::PeakDecodeBytes(int64_t compressed, int64_t inflated) const
{
    const ImageGeometry g = Geometry();
    const int64_t width = std::max(0, m_Width);
    const int64_t height = std::max(0, m_Height);
    // Far past any limit, and small enough that the sums below stay exact.
    constexpr int64_t kBeyondAnyLimit = int64_t{1} << 52;
    // Rows of `rowBytes` for every row of the image, at most the cap: a
    // header's largest sizes would overflow the product.
    auto allRows = [&](int64_t rowBytes) {
        return height != 0 && rowBytes > kBeyondAnyLimit / height ? kBeyondAnyLimit
                                                                   : std::min(rowBytes * height, kBeyondAnyLimit);
    };
    const int64_t pixels = allRows(width);
    const int64_t bgra = 4 * pixels;
    const int64_t rows24 = allRows((width * 24 + 31) / 32 * 4);
    int64_t peak = 0;
    auto stage = [&](int64_t bytes) { peak = std::max(peak, bytes); };

    // The stream beside the inflater's output; unfiltering works in place.
    stage(compressed + inflated);
    // Rows without pixel bytes are refused before anything else is made.
    if (BitsPerPixel(g) <= 0)
        return peak;
    int64_t rows = inflated;
    if (m_Interlacing == 1) {
        // The passes beside the image they fill, and its copy into the
        // working buffer.
        const int32_t bits = BitsPerPixel(g);
        const int64_t image = pixels * (bits >= 8 ? bits / 8 : 1);
        stage(inflated + 2 * image);
        rows = std::max(inflated, image);
    }

    const bool keyed = m_HaveTransparence && m_SetTrans && (m_ColorType == 0 || m_ColorType == 2 || m_ColorType == 3);
    const bool alpha = m_ColorType == 4 || m_ColorType == 6;
    // A 16-bit key is matched through one byte per pixel.
    const int64_t keyMask = keyed && m_Bitdepht == 16 && m_ColorType != 3 ? pixels : 0;
    // Samples halved, rows padded or 2-bit samples spread, each beside the
    // rows they come from. Grey and palette rows end up 1, 4 or 8 bits a
    // pixel, RGB rows 24.
    int32_t outputBits = 8;
    if (m_ColorType == 2)
        outputBits = 24;
    else if ((m_ColorType == 0 || m_ColorType == 3) && m_Interlacing == 0 && (m_Bitdepht == 1 || m_Bitdepht == 4))
        outputBits = m_Bitdepht;
    const int64_t padded = allRows((width * outputBits + 31) / 32 * 4);
    stage(keyMask + rows + std::max(rows / 2, padded));
    int64_t held = std::max(rows, padded);
    if (keyed || alpha) {
        // 4-byte pixels beside their rows, then flipped into a copy.
        stage(keyMask + held + bgra);
        stage(keyMask + 2 * bgra);
        held = bgra;
        if (keyed || m_SetAlpha) {
            // The blend's result beside the pixels, and the region read
            // from a background picture.
            stage(keyMask + bgra + rows24 + (m_BackgroundPicture ? bgra : 0));
            held = rows24;
        }
    }

    // Drawing, while the converted pixels are held: the device bitmap
    // (4 bytes a pixel) beside the box's surface, which a box with a border
    // grows twice more after it took the image's size, each time into a new
    // surface beside the old one; then the surface and the snapshot that
    // becomes its picture. A box that keeps its size has its surface
    // already; its snapshot is as large as the box.
    if (m_SetToBackground) {
        int64_t boxPixels = 0;
        if (m_PicBox) {
            const int64_t boxWidth = std::max(0, m_PicBox->Width()) / std::max(1, platform::TwipsPerPixelX());
            const int64_t boxHeight = std::max(0, m_PicBox->Height()) / std::max(1, platform::TwipsPerPixelY());
            boxPixels = boxWidth * boxHeight;
        }
        stage(held + std::max(bgra, 4 * boxPixels));
    } else {
        stage(held + 3 * bgra);
    }
    return peak;
}

int32_t LoadPNG::ConvertPixels(Buffer& buffer, bool& topDown)
{
    m_RowsRedFirst = false;
    const int32_t d = m_Bitdepht;
    int32_t outputBits = d;
    auto pad = [&] { PadRows(outputBits, buffer, Geometry()); };
    auto greyPalette = [&](int32_t depth, bool toEightBit) {
        callBitmap([&] { cbitmap::MakeGreyPalette(static_cast<int16_t>(depth), toEightBit); });
    };
    const bool applyTrans = m_HaveTransparence && m_SetTrans;
    // A 16-bit key is compared with the full samples, before they lose
    // their low bytes.
    std::vector<uint8_t> keyMask;
    if (applyTrans && d == 16 && (m_ColorType == 0 || m_ColorType == 2) &&
        (m_Interlacing == 0 || m_Interlacing == 1))
        keyMask = KeyMask16(buffer, m_Width, m_Height, m_ColorType == 0 ? 1 : 3, m_TransparencyData);

    auto flattenIndexed = [&] {
        IndexedTransparency state{m_ColorType, m_Bitdepht, m_Palette, m_TransparencyData, m_ColorsUsed, keyMask};
        IndexedToBGRA(m_Width, m_Height, outputBits, buffer, state);
        FlipRows(buffer, checked32(int64_t{m_Width} * 4, "row size"));
        topDown = false;
        outputBits = 32;
        m_DepthOverride = 32;
        Composite(buffer);
        outputBits = 24;
        m_DepthOverride = 24;
    };

    switch (m_ColorType) {
    case 0:
        if (d == 1 || d == 4 || d == 8) {
            if (m_Interlacing == 0) {
                outputBits = d;
                greyPalette(d, false);
                pad();
            } else if (m_Interlacing == 1) {
                outputBits = 8;
                greyPalette(d, true);
                m_DepthOverride = 8;
                pad();
            }
        } else if (d == 2) {
            if (m_Interlacing == 0) {
                greyPalette(2, false);
                Expand2To8(m_Width, m_Height, buffer, RowLength(Geometry()));
                outputBits = 8;
                m_DepthOverride = 8;
            } else if (m_Interlacing == 1) {
                greyPalette(2, false);
                outputBits = 8;
                m_DepthOverride = 8;
                pad();
            }
        } else if (d == 16) {
            Reduce16To8(buffer);
            greyPalette(8, false);
            outputBits = 8;
            m_DepthOverride = 8;
            pad();
        }
        if (applyTrans)
            flattenIndexed();
        break;
    case 3:
        if (d == 1 || d == 4 || d == 8) {
            if (m_Interlacing == 0) {
                outputBits = d;
                pad();
            } else if (m_Interlacing == 1) {
                outputBits = 8;
                m_DepthOverride = 8;
                pad();
            }
        } else if (d == 2) {
            if (m_Interlacing == 0) {
                Expand2To8(m_Width, m_Height, buffer, RowLength(Geometry()));
                outputBits = 8;
                m_DepthOverride = 8;
            } else if (m_Interlacing == 1) {
                outputBits = 8;
                m_DepthOverride = 8;
                pad();
            }
        }
        if (applyTrans)
            flattenIndexed();
        break;
    case 2:
        if (d == 16)
            Reduce16To8(buffer);
        outputBits = 24;
        m_DepthOverride = 24;
        // Rows drawn as they are keep red first: the drawing exchanges red
        // and blue as it copies them into the box.
        if (applyTrans)
            SwapRGB24(buffer);
        else
            m_RowsRedFirst = true;
        topDown = true;
        m_DepthOverride = 8;
        pad();
        m_DepthOverride = 24;
        if (applyTrans) {
            RGBKeyToBGRA(m_Width, m_Height, buffer, m_TransparencyData, keyMask);
            FlipRows(buffer, checked32(int64_t{m_Width} * 4, "row size"));
            outputBits = 32;
            m_DepthOverride = 32;
            topDown = false;
            Composite(buffer);
            outputBits = 24;
            m_DepthOverride = 24;
        }
        break;
    case 4:
    case 6:
        m_HaveAlpha = true;
        if (d == 16)
            Reduce16To8(buffer);
        if (m_ColorType == 4) {
            GreyAlphaToBGRA(buffer);
            m_DepthOverride = 32;
            outputBits = 32;
        } else {
            outputBits = 32;
            m_DepthOverride = 32;
            // Pixels drawn as they are keep red first: the drawing exchanges
            // red and blue as it copies them into the box.
            if (m_SetAlpha)
                SwapRGBA32(buffer);
            else
                m_RowsRedFirst = true;
        }
        if (m_SetAlpha) {
            FlipRows(buffer, RowStride(m_Width, 32));
            topDown = false;
            Composite(buffer);
            m_DepthOverride = 24;
            outputBits = 24;
        } else {
            // Drawn as they are: top-down rows make the same bitmap as
            // flipped rows made bottom-up, without the copy.
            topDown = true;
        }
        break;
    default:
        break;
    }
    return outputBits;
}

void LoadPNG::Composite(Buffer& buffer)
{
    const BackgroundChoice choice{m_Width, m_Height, m_OwnBackColor, m_BkgdColor};
    CompositeOverBackground(m_BackgroundPicture.get(), buffer, m_DrawX, m_DrawY, choice);
}

void LoadPNG::DrawBitmap(Buffer& buffer, int32_t outputBits, bool topDown)
{
    callBitmap([&] {
        switch (outputBits) {
        case 1:
            if (m_ColorType == 3)
                cbitmap::SetTwoColorPalette(m_Palette);
            else
                cbitmap::SetMonoPalette(1);
            cbitmap::CreateBitmap1(buffer, m_Width, m_Height, true, m_ColorsUsed);
            break;
        case 4:
            if (m_ColorType != 0)
                cbitmap::SetPalette16(m_Palette);
            cbitmap::CreateBitmap4(buffer, m_Width, m_Height, true, m_ColorsUsed);
            break;
        case 8:
            if (m_ColorType != 0 && m_ColorType != 4)
                cbitmap::SetPalette256(m_Palette);
            cbitmap::DrawBitmap8ToPictureBox(buffer, m_Width, m_Height, true, m_ColorsUsed, m_PicBox.get(), m_DrawX,
                                             m_DrawY, m_SetToBackground);
            return;
        case 24:
        case 32:
            // Straight into the box where it can be.
            if (m_RowsRedFirst) {
                cbitmap::DrawRGBToPictureBox(buffer, m_Width, m_Height, topDown, static_cast<int16_t>(outputBits),
                                             m_PicBox.get(), m_DrawX, m_DrawY, m_SetToBackground);
                return;
            }
            cbitmap::DrawTrueColorToPictureBox(buffer, m_Width, m_Height, topDown, outputBits == 24 ? 1 : 0,
                                               m_PicBox.get(), m_DrawX, m_DrawY, m_SetToBackground);
            return;
        default:
            return; // nothing is built and nothing is drawn
        }
        // The device bitmap holds the pixels now: the buffer goes before
        // the box's surface and picture are made.
        Buffer().swap(buffer);
        cbitmap::DrawToPictureBox(m_Width, m_Height, m_PicBox.get(), true, m_DrawX, m_DrawY, m_SetToBackground);
    });
}

} // namespace png
