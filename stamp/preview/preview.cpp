/*
 * Makes the preview strips of stamped pages and joins them into one PNG sheet. pageEdge decodes as
 * little of a raster page as it can: a JPEG at a reduced DCT scale with its columns cropped and
 * the rows above skipped, an unrotated PNG keeping only the edge's columns, and anything else
 * whole through decodePicture and edgeStrip. finish scales each edge to the requested height, and
 * pageEdgeOn does the same for a left or right edge or for a band of rows turned upright.
 * sheetHeights and toCommonScale shrink strips to one scale, greyStrip fills in for a page that
 * failed, and sheetPng places the strips side by side on a grey margin and encodes the PNG in
 * memory.
 */
#include "stamp/preview/preview.h"

#include "img/codecs/landing.h"
#include "img/codecs/picture_codec.h"
#include "img/codecs/png_io.h"
#include "img/core/budget.h"
#include "img/core/error.h"
#include "img/core/format.h"
#include "img/pixels/crop.h"
#include "stamp/core/error.h"
#include "stamp/placement/orientation.h"
#include "stamp/core/report.h"
#include "stamp/seal/seal.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

namespace stamp {

namespace {

// A box of a picture: columns [x0, x1), rows [y0, y1).
struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
};

// Where the rightmost `width` columns of the page as shown lie in the
// stored picture.
Box storedEdge(int orientation, Size stored, int width)
{
    // Only the two opposite corners of the shown edge are mapped back through storedPoint; min and
    // max order them whatever the orientation, and the +1 turns the inclusive far corner into an
    // exclusive bound.
    const Size shown = shownSize(orientation, stored);
    int ax, ay, bx, by;
    storedPoint(orientation, stored, shown.width - width, 0, ax, ay);
    storedPoint(orientation, stored, shown.width - 1, shown.height - 1, bx, by);
    return {std::min(ax, bx), std::min(ay, by), std::max(ax, bx) + 1, std::max(ay, by) + 1};
}

void checkRegion(const Box& box, const std::string& label)
{
    // The size is counted as 4 bytes per pixel in 64 bits, before any pixels are allocated.
    img::checkBudget(static_cast<uint64_t>(box.width()) * static_cast<uint64_t>(box.height()) * 4, label,
                     "its edge for the preview sheet, " + std::to_string(box.width()) + "x" +
                         std::to_string(box.height()) + " pixels,");
}

// ---- JPEG: the edge at a reduced scale, only its columns or rows ----

struct JpegErrors {
    jpeg_error_mgr pub; // first, so libjpeg's pointer is also ours
    // The landing point that run gives runLanded and that onJpegError jumps back to.
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void onJpegError(j_common_ptr cinfo)
{
    // libjpeg's error_exit must not return: the message is formatted first, then control jumps
    // back to the run in progress, which builds the error text from it.
    auto* e = reinterpret_cast<JpegErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    std::longjmp(e->jump, 1);
}

// The page was just written by us and read back whole by the stamping;
// what libjpeg warns about here is no news.
void onJpegMessage(j_common_ptr, int) {}

class JpegEdge {
public:
    JpegEdge(std::span<const uint8_t> file, std::string label)
        : m_file(file)
        , m_label(std::move(label))
    {
        // The error manager is set before jpeg_create_decompress, because creating can itself fail
        // through error_exit.
        jpeg_std_error(&m_err.pub);
        m_err.pub.error_exit = onJpegError;
        m_err.pub.emit_message = onJpegMessage;
        m_err.message[0] = '\0';
        m_cinfo.err = &m_err.pub;
        run([this] { jpeg_create_decompress(&m_cinfo); });
        // Set only once creation has succeeded, so the destructor never destroys a struct that was
        // not created.
        m_created = true;
        run([this] {
            // The source reads straight from the span, so the file's bytes must outlive this
            // object.
            jpeg_mem_src(&m_cinfo, m_file.data(), static_cast<unsigned long>(m_file.size()));
            jpeg_read_header(&m_cinfo, TRUE);
        });
    }
    ~JpegEdge()
    {
        if (m_created)
            jpeg_destroy_decompress(&m_cinfo);
    }
    // m_cinfo points at m_err.pub, so a copy would still point at the original's error manager.
    JpegEdge(const JpegEdge&) = delete;
    JpegEdge& operator=(const JpegEdge&) = delete;

    // libjpeg converts these to RGBA itself; others go the long way.
    bool convertible() const
    {
        return m_cinfo.jpeg_color_space == JCS_GRAYSCALE || m_cinfo.jpeg_color_space == JCS_YCbCr ||
               m_cinfo.jpeg_color_space == JCS_RGB;
    }
    Size stored() const { return {static_cast<int>(m_cinfo.image_width), static_cast<int>(m_cinfo.image_height)}; }

    // The stored picture's `edge` (in full-size pixels), decoded at
    // `eighths`/8 of its size.
    img::RgbaImage decode(const Box& edge, int eighths)
    {
        const Size full = stored();
        // JCS_EXT_RGBA has libjpeg write 4-byte pixels itself, and scale_num / 8 picks the reduced
        // IDCT that output_width and output_height then report.
        run([this, eighths] {
            m_cinfo.out_color_space = JCS_EXT_RGBA;
            m_cinfo.scale_num = static_cast<unsigned>(eighths);
            m_cinfo.scale_denom = 8;
            m_cinfo.dct_method = JDCT_ISLOW;
            jpeg_calc_output_dimensions(&m_cinfo);
        });
        const int ow = static_cast<int>(m_cinfo.output_width), oh = static_cast<int>(m_cinfo.output_height);
        // down floors and up rounds up, so the scaled box always covers the full-size one. With
        // full width 1700 scaled to 425, columns [1580, 1700) become [395, 425).
        auto down = [](int v, int scaled, int whole) {
            return static_cast<int>(static_cast<int64_t>(v) * scaled / whole);
        };
        auto up = [](int v, int scaled, int whole) {
            return static_cast<int>((static_cast<int64_t>(v) * scaled + whole - 1) / whole);
        };
        Box box{down(edge.x0, ow, full.width), down(edge.y0, oh, full.height), up(edge.x1, ow, full.width),
                up(edge.y1, oh, full.height)};
        // These keep the box at least one pixel wide and high and inside the scaled picture.
        box.x1 = std::clamp(box.x1, box.x0 + 1, ow);
        box.y1 = std::clamp(box.y1, box.y0 + 1, oh);
        box.x0 = std::min(box.x0, box.x1 - 1);
        box.y0 = std::min(box.y0, box.y1 - 1);
        checkRegion(box, m_label);

        JDIMENSION cropX = static_cast<JDIMENSION>(box.x0), cropWidth = static_cast<JDIMENSION>(box.width());
        // jpeg_crop_scanline may move cropX left to a block's edge and widen cropWidth, and it
        // changes output_width, so the row width is read only afterwards.
        run([this, &cropX, &cropWidth] {
            jpeg_start_decompress(&m_cinfo);
            if (cropWidth < m_cinfo.output_width)
                jpeg_crop_scanline(&m_cinfo, &cropX, &cropWidth);
        });
        // The crop starts on a block's edge at or left of the one asked for.
        const int rowWidth = static_cast<int>(m_cinfo.output_width);
        // skipLeft is how many decoded columns lie left of the box; asking for 395 and getting 392
        // drops 3 from each row.
        const int skipLeft = box.x0 - static_cast<int>(cropX);
        if (skipLeft < 0 || skipLeft + box.width() > rowWidth)
            throw img::ImgError(m_label + ": bad JPEG: the decoder cropped it elsewhere than asked");
        img::RgbaImage out;
        out.width = box.width();
        out.height = box.height();
        out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
        std::vector<JSAMPLE> row(static_cast<size_t>(rowWidth) * 4);
        JSAMPLE* rowData = row.data();
        const int first = box.y0, count = box.height();
        // The rows above the box are skipped without being stored, then the box's rows are read
        // one at a time into the row buffer.
        run([this, first] {
            if (first > 0)
                jpeg_skip_scanlines(&m_cinfo, static_cast<JDIMENSION>(first));
        });
        for (int y = 0; y < count; ++y) {
            JDIMENSION got = 0;
            run([this, rowData, &got] {
                JSAMPROW rows[1] = {rowData};
                got = jpeg_read_scanlines(&m_cinfo, rows, 1);
            });
            // A file that ends early yields fewer rows than asked, and this stops the decode with
            // an error.
            if (got != 1)
                throw img::ImgError(m_label + ": bad JPEG: fewer rows than its header says");
            std::memcpy(out.pixel(0, y), rowData + static_cast<size_t>(skipLeft) * 4, static_cast<size_t>(out.width) * 4);
        }
        // The decoder is aborted, not finished, because jpeg_finish_decompress expects every
        // scanline to have been read.
        run([this] { jpeg_abort_decompress(&m_cinfo); });
        return out;
    }

private:
    template <class Step>
    void run(Step&& step)
    {
        // Each libjpeg call goes through runLanded, so that a jump from onJpegError turns into an
        // error naming the label and libjpeg's message.
        img::runLanded(m_err.jump, step, [this] { return m_label + ": bad JPEG: " + m_err.message; });
    }

    std::span<const uint8_t> m_file;
    std::string m_label;
    JpegErrors m_err{};
    jpeg_decompress_struct m_cinfo{};
    bool m_created = false;
};

// ---- PNG: row by row, keeping only the edge's columns ----

struct PngErrors {
    char message[256];
};

void onPngError(png_structp png, png_const_charp message)
{
    auto* e = static_cast<PngErrors*>(png_get_error_ptr(png));
    // The message is copied into m_err before jumping back to the jump buffer that run passes to
    // runLanded.
    std::snprintf(e->message, sizeof e->message, "%s", message ? message : "unknown error");
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

struct PngSource {
    std::span<const uint8_t> data;
    size_t offset = 0;
};

void readPngSource(png_structp png, png_bytep out, png_size_t length)
{
    auto* s = static_cast<PngSource*>(png_get_io_ptr(png));
    // offset never passes the data's size, so the subtraction cannot wrap; a short file jumps out
    // through png_error.
    if (length > s->data.size() - s->offset)
        png_error(png, "file is truncated");
    std::memcpy(out, s->data.data() + s->offset, length);
    s->offset += length;
}

class PngEdge {
public:
    PngEdge(std::span<const uint8_t> file, std::string label)
        : m_label(std::move(label))
    {
        m_source.data = file;
        // m_err becomes the error pointer that onPngError gets back from png_get_error_ptr.
        m_png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &m_err, onPngError, onPngWarning);
        if (m_png)
            m_info = png_create_info_struct(m_png);
        if (!m_png || !m_info)
            throw img::ImgError(m_label + ": out of memory");
        run([this] {
            png_set_read_fn(m_png, &m_source, readPngSource);
            png_read_info(m_png, m_info);
            // Palette and low bit depths are expanded, 16 bits cut to 8, grey made RGB, and an
            // opaque alpha added where there is none, so each pixel reads as 4 bytes. The pass
            // count is 1, or 7 for an interlaced picture.
            png_set_expand(m_png);
            png_set_strip_16(m_png);
            png_set_gray_to_rgb(m_png);
            png_set_filler(m_png, 0xFF, PNG_FILLER_AFTER);
            m_passes = png_set_interlace_handling(m_png);
            png_read_update_info(m_png, m_info);
            m_width = static_cast<int>(png_get_image_width(m_png, m_info));
            m_height = static_cast<int>(png_get_image_height(m_png, m_info));
            m_rowBytes = png_get_rowbytes(m_png, m_info);
        });
        // Any row that is not exactly 4 bytes per pixel means the transforms did not yield RGBA.
        if (m_width <= 0 || m_height <= 0 || m_rowBytes != static_cast<size_t>(m_width) * 4)
            throw img::ImgError(m_label + ": bad PNG: not a picture that reads as RGBA");
    }
    ~PngEdge() { png_destroy_read_struct(&m_png, &m_info, nullptr); }
    PngEdge(const PngEdge&) = delete;
    PngEdge& operator=(const PngEdge&) = delete;

    Size stored() const { return {m_width, m_height}; }

    // The columns [x0, x1) of every row. An interlaced picture's passes
    // each add their pixels to a row: the row is put back together from
    // what is kept before each pass adds to it.
    img::RgbaImage decode(int x0, int x1)
    {
        const Box box{x0, 0, x1, m_height};
        checkRegion(box, m_label);
        img::RgbaImage out;
        out.width = box.width();
        out.height = m_height;
        // Zero-filled because the first pass of an interlaced picture copies these values back
        // into the row before reading it.
        out.rgba.assign(static_cast<size_t>(out.width) * out.height * 4, 0);
        std::vector<png_byte> row(m_rowBytes, 0);
        png_bytep rowData = row.data();
        // keep is the number of bytes kept per row, and at is the byte offset of column x0 in a
        // decoded row.
        const size_t keep = static_cast<size_t>(out.width) * 4, at = static_cast<size_t>(x0) * 4;
        for (int pass = 0; pass < m_passes; ++pass)
            for (int y = 0; y < m_height; ++y) {
                uint8_t* kept = out.pixel(0, y);
                // png_read_row writes only this pass's pixels, so the kept columns are primed with
                // what earlier passes gave; columns outside the edge are never kept, so their
                // contents do not matter.
                if (m_passes > 1)
                    std::memcpy(rowData + at, kept, keep);
                run([this, rowData] { png_read_row(m_png, rowData, nullptr); });
                std::memcpy(kept, rowData + at, keep);
            }
        return out;
    }

private:
    template <class Step>
    void run(Step&& step)
    {
        img::runLanded(png_jmpbuf(m_png), step, [this] { return m_label + ": bad PNG: " + m_err.message; });
    }

    std::string m_label;
    PngErrors m_err{};
    PngSource m_source;
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
    int m_passes = 1;
    int m_width = 0, m_height = 0;
    size_t m_rowBytes = 0;
};

// The strip from the shown edge `edge` of a page `shownHeight` high.
img::RgbaImage finish(const img::RgbaImage& edge, int width, int shownHeight, int height)
{
    // The scale comes from full-size page heights even when `edge` was decoded smaller: a
    // 120-pixel edge of a page 2200 high, shown 600 high, becomes 33 x 600.
    const double scale = static_cast<double>(height) / shownHeight;
    const int w = std::max(1, static_cast<int>(std::lround(width * scale)));
    img::RgbaImage strip = scaleSeal(edge, w, std::max(1, height));
    // Marked opaque: the strip is laid on the sheet as it is.
    strip.hasAlpha = false;
    return strip;
}

} // namespace

img::RgbaImage edgeStrip(const img::RgbaImage& page, int width, int height)
{
    // The width is clamped to the page, then the rightmost columns are cut over the page's full
    // height.
    width = std::clamp(width, 1, page.width);
    const img::RgbaImage edge = img::cropImage(page, {page.width - width, page.width}, {0, page.height});
    return finish(edge, width, page.height, height);
}

img::RgbaImage pageEdge(std::span<const uint8_t> file, int orientation, int width, int height,
                        const std::string& label)
{
    // An orientation outside 1 to 8 is taken as 1.
    if (orientation < 1 || orientation > 8)
        orientation = 1;
    // A JPEG whose colour space libjpeg cannot turn into RGBA, a rotated PNG or any other format
    // falls through to the full decode at the end.
    const img::Format format = img::sniffFormat(file, label);
    if (format == img::Format::Jpeg) {
        JpegEdge jpeg(file, label);
        if (jpeg.convertible()) {
            const Size stored = jpeg.stored();
            const Size shown = shownSize(orientation, stored);
            width = std::clamp(width, 1, shown.width);
            // The coarsest eighth that keeps the page at least `height` high.
            const int eighths =
                std::clamp(static_cast<int>((static_cast<int64_t>(height) * 8 + shown.height - 1) / shown.height), 1, 8);
            // The box is decoded in stored orientation, then turned upright before scaling.
            const img::RgbaImage region = jpeg.decode(storedEdge(orientation, stored, width), eighths);
            const img::RgbaImage edge = upright(orientation, region);
            return finish(edge, width, shown.height, height);
        }
    } else if (format == img::Format::Png && orientation == 1) {
        PngEdge png(file, label);
        const Size stored = png.stored();
        width = std::clamp(width, 1, stored.width);
        // With orientation 1 the stored picture is the shown one, so its rightmost columns are the
        // edge.
        return finish(png.decode(stored.width - width, stored.width), width, stored.height, height);
    }
    return edgeStrip(upright(orientation, img::decodePicture(file, label)), width, height);
}

img::RgbaImage pageEdgeOn(std::span<const uint8_t> file, int orientation, Edge edge, int boxX, int boxY, int boxWidth,
                          int boxHeight, int height, const std::string& label)
{
    if (orientation < 1 || orientation > 8)
        orientation = 1;
    // This path always decodes the whole picture.
    const img::RgbaImage page = upright(orientation, img::decodePicture(file, label));
    if (edge == Edge::Right || edge == Edge::Left) {
        const int width = std::clamp(boxWidth, 1, page.width);
        // A left edge starts at column 0 and a right edge ends at the last column; both take every
        // row, so boxX and boxY are not used here.
        const int x = edge == Edge::Left ? 0 : page.width - width;
        return finish(img::cropImage(page, {x, x + width}, {0, page.height}), width, page.height, height);
    }
    // Any other edge takes `boxHeight` rows from `boxY`, moved so that they fit inside the page,
    // and turns them 90 degrees so that they stand as a strip. The page's width then plays its
    // height: 100 rows of a page 1700 wide, shown 600 high, become 35 x 600.
    const int rows = std::clamp(boxHeight, 1, page.height);
    const int y = std::clamp(boxY, 0, page.height - rows);
    (void)boxX;
    (void)boxWidth;
    const img::RgbaImage strip = turnSeal(img::cropImage(page, {0, page.width}, {y, y + rows}), 90);
    return finish(strip, rows, page.width, height);
}

img::RgbaImage greyStrip(int width, int height)
{
    img::RgbaImage strip;
    // Each side is at least one pixel, and every pixel is an opaque 0xC8 grey.
    strip.width = std::max(1, width);
    strip.height = std::max(1, height);
    strip.rgba.resize(static_cast<size_t>(strip.width) * strip.height * 4);
    for (size_t i = 0; i < strip.rgba.size(); i += 4) {
        strip.rgba[i] = strip.rgba[i + 1] = strip.rgba[i + 2] = 0xC8;
        strip.rgba[i + 3] = 0xFF;
    }
    return strip;
}

void toCommonScale(std::vector<img::RgbaImage>& strips, const std::vector<double>& pageHeights)
{
    // pageHeights needs an entry for each strip.
    if (strips.empty())
        return;
    const double tallest = *std::max_element(pageHeights.begin(), pageHeights.end());
    for (size_t i = 0; i < strips.size(); ++i) {
        // The strip of the tallest page keeps its size; the others shrink by their page's height
        // over the tallest, so heights 11 and 8.5 shrink the second by 0.773. A tallest height
        // that is not positive leaves every strip alone.
        if (pageHeights[i] == tallest || !(tallest > 0))
            continue;
        const double scale = pageHeights[i] / tallest;
        const int w = std::max(1, static_cast<int>(std::lround(strips[i].width * scale)));
        const int h = std::max(1, static_cast<int>(std::lround(strips[i].height * scale)));
        strips[i] = scaleSeal(strips[i], w, h);
        strips[i].hasAlpha = false;
    }
}

std::vector<double> sheetHeights(const std::vector<const PageReport*>& pages)
{
    // Physical heights are used only when every page has a positive slice and pixel width;
    // otherwise all heights stay in pixels, so that the sheet never mixes the two.
    const bool printed = std::all_of(pages.begin(), pages.end(),
                                     [](const PageReport* p) { return p->sliceMm > 0 && p->width > 0; });
    std::vector<double> heights;
    for (const PageReport* p : pages)
        // The slice is sliceMm wide on paper and width pixels on the page:
        // that is the page's resolution.
        heights.push_back(printed ? p->pageHeight * (p->sliceMm / 25.4) / p->width : p->pageHeight);
    return heights;
}

std::vector<uint8_t> sheetPng(const std::vector<img::RgbaImage>& strips)
{
    constexpr int margin = 16;
    // The sum of the strips' widths and the tallest strip's height are counted in 64 bits, so the
    // budget check sees the true size.
    int64_t width = 2 * margin, height = 0;
    for (const img::RgbaImage& s : strips) {
        width += s.width;
        height = std::max<int64_t>(height, s.height);
    }
    height += 2 * margin;
    img::checkBudget(static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4, "the preview sheet",
                     std::to_string(width) + "x" + std::to_string(height) + " pixels");
    if (width > INT32_MAX)
        throw img::ImgError("the preview sheet would be wider than a picture can be");
    img::RgbaImage sheet;
    sheet.width = static_cast<int>(width);
    sheet.height = static_cast<int>(height);
    sheet.rgba.resize(static_cast<size_t>(sheet.width) * sheet.height * 4);
    // The background is opaque mid grey; strips hang from the top margin, so a shorter strip
    // leaves grey below it.
    for (size_t i = 0; i < sheet.rgba.size(); i += 4) {
        sheet.rgba[i] = sheet.rgba[i + 1] = sheet.rgba[i + 2] = 0x80;
        sheet.rgba[i + 3] = 0xFF;
    }
    int x = margin;
    for (const img::RgbaImage& s : strips) {
        for (int y = 0; y < s.height; ++y)
            std::memcpy(sheet.pixel(x, margin + y), s.pixel(0, y), static_cast<size_t>(s.width) * 4);
        x += s.width;
    }
    char* data = nullptr;
    size_t size = 0;
    // open_memstream grows a buffer that is set in data and size only once the stream is closed,
    // and which must be released with free.
    FILE* f = ::open_memstream(&data, &size);
    if (!f)
        throw StampError(std::string("cannot make the preview sheet: ") + std::strerror(errno));
    try {
        img::encodePng(sheet, f, "preview sheet");
    } catch (...) {
        std::fclose(f);
        std::free(data);
        throw;
    }
    std::fclose(f);
    // The bytes are copied out so that the buffer can be freed.
    std::vector<uint8_t> bytes(data, data + size);
    std::free(data);
    return bytes;
}

} // namespace stamp
