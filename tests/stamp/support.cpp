/*
 * Test helpers for the stamp tool. They run the tool's executable and build synthetic inputs:
 * coloured bands, noisy paper, red and blue quarters, and JPEGs coded in chosen libjpeg modes.
 * They also build a hand-made Exif APP1 segment and a PNG with a pHYs chunk spliced in. Output
 * PDFs are rendered to pages with pdftoppm and checked with qpdf. The functions share no state,
 * and each can be called on its own.
 */
#include "tests/stamp/support.h"

#include "img/codecs/jpeg_io.h"

// jpeglib.h uses size_t and FILE without declaring them.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>

namespace stamptest {

RunResult runStamp(const std::vector<std::string>& args)
{
    // The executable path becomes argv[0], and the caller's arguments follow it unchanged.
    std::vector<std::string> argv{NORVEL_STAMP_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

img::RgbaImage bands(int width, int height, const std::vector<uint32_t>& rgb)
{
    img::RgbaImage image = solid(width, height, 0, 0, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Picks the band by multiplying before dividing, so the index stays below rgb.size().
            // With width 300 and three colours, x 0–99 takes colour 0, 100–199 colour 1 and
            // 200–299 colour 2. Colours are packed 0xRRGGBB, and alpha keeps solid's value.
            const uint32_t c = rgb[static_cast<size_t>(x) * rgb.size() / static_cast<size_t>(width)];
            uint8_t* p = image.pixel(x, y);
            p[0] = static_cast<uint8_t>(c >> 16);
            p[1] = static_cast<uint8_t>(c >> 8);
            p[2] = static_cast<uint8_t>(c);
        }
    return image;
}

void writeJpeg(const img::RgbaImage& image, const fs::path& path, int quality)
{
    img::JpegEncodeOptions options;
    options.quality = quality;
    testsupport::writeJpeg(image, path, options);
}

img::RgbaImage paper(int width, int height, unsigned seed)
{
    return testsupport::noisy(width, height, seed, {1103515245u, 12345u}, [&](int x, int y) {
        // The base tone shifts across the sheet. Red goes from 200 toward 240 across the width,
        // green from 190 toward 240 down the height, and blue from 180 toward 210 along the
        // diagonal.
        return std::array<int, 3>{200 + (x * 40) / width, 190 + (y * 50) / height,
                                  180 + ((x + y) * 30) / (width + height)};
    });
}

// A JPEG coded as libjpeg is told: arithmetic, progressive or plain.
std::vector<uint8_t> encodedJpeg(int width, int height, bool arithmetic, bool progressive, bool grey)
{
    jpeg_compress_struct c {};
    jpeg_error_mgr err {};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = grey ? 1 : 3;
    c.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // jpeg_set_defaults reads in_color_space, so it must come after that is set. Arithmetic coding
    // and progression come after it so the defaults do not override them.
    jpeg_set_defaults(&c);
    c.arith_code = arithmetic ? TRUE : FALSE;
    if (progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    // Every scanline is the same mid-grey 128, so only the coding mode differs between outputs.
    std::vector<JSAMPLE> row(static_cast<size_t>(width) * (grey ? 1 : 3), 128);
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    // The bytes are copied out before the compressor is destroyed. The buffer that jpeg_mem_dest
    // allocated is then released with free.
    std::vector<uint8_t> out(mem, mem + size);
    jpeg_destroy_compress(&c);
    std::free(mem);
    return out;
}

// An APP1 "Exif" segment whose first directory states XResolution,
// YResolution (RATIONALs, stored after the directory) and, when `unit` is
// not 0, ResolutionUnit.
std::vector<uint8_t> exifApp1(bool big, uint32_t xNum, uint32_t xDen, uint32_t yNum, uint32_t yDen, uint16_t unit)
{
    std::vector<uint8_t> t;
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            // "MM" data writes the most significant byte first, and "II" data writes the least
            // significant byte first.
            const int shift = big ? 8 * (bytes - 1 - i) : 8 * i;
            t.push_back(static_cast<uint8_t>(v >> shift));
        }
    };
    t.push_back(big ? 'M' : 'I');
    t.push_back(big ? 'M' : 'I');
    // 42 is the TIFF marker. 8 is the offset of the first directory, which sits right after the
    // 8-byte header.
    put(42, 2);
    put(8, 4);
    const uint16_t entries = unit ? 3 : 2;
    put(entries, 2);
    // Header 8, entry count 2, 12 bytes per entry, then the 4-byte next-directory offset. With
    // three entries this gives 50, so XResolution's rational sits at 50 and YResolution's at 58.
    const uint32_t values = 8 + 2 + 12u * entries + 4; // after the next-directory offset
    // Tag, type 5 (RATIONAL), count 1, then the offset of the 8-byte value.
    put(0x011A, 2), put(5, 2), put(1, 4), put(values, 4);
    put(0x011B, 2), put(5, 2), put(1, 4), put(values + 8, 4);
    // A SHORT (type 3) fits inside the 4-byte value field, so it is stored inline and padded with
    // two zero bytes.
    if (unit)
        put(0x0128, 2), put(3, 2), put(1, 4), put(unit, 2), put(0, 2);
    put(0, 4);
    put(xNum, 4), put(xDen, 4), put(yNum, 4), put(yDen, 4);
    static constexpr uint8_t head[] = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    std::vector<uint8_t> seg(sizeof head + t.size());
    std::copy(std::begin(head), std::end(head), seg.begin());
    std::copy(t.begin(), t.end(), seg.begin() + sizeof head);
    // The segment length counts the two length bytes and the payload but not the FF E1 marker.
    const size_t length = seg.size() - 2;
    seg[2] = static_cast<uint8_t>(length >> 8);
    seg[3] = static_cast<uint8_t>(length);
    return seg;
}

void writePngWithDpi(const img::RgbaImage& image, const fs::path& path, double dpi)
{
    writePng(image, path);
    std::vector<uint8_t> f = readBytes(path);
    // Converts to pixels per metre with rounding. For example, 300 dpi gives 11811.02, which
    // becomes 11811.
    const auto perMetre = static_cast<uint32_t>(dpi / 0.0254 + 0.5);
    std::vector<uint8_t> chunk{0, 0, 0, 9, 'p', 'H', 'Y', 's'};
    for (int i = 0; i < 2; ++i)
        for (int s = 24; s >= 0; s -= 8)
            chunk.push_back(static_cast<uint8_t>(perMetre >> s));
    // Unit byte 1 means the two values are per metre.
    chunk.push_back(1);
    // The CRC covers the chunk type and its 9 data bytes (13 in all), not the length field.
    const uLong crc = crc32(0, chunk.data() + 4, 13);
    for (int s = 24; s >= 0; s -= 8)
        chunk.push_back(static_cast<uint8_t>(crc >> s));
    // 33 is the 8-byte signature plus IHDR's 4 length, 4 type, 13 data and 4 CRC bytes, so pHYs
    // lands right after IHDR.
    f.insert(f.begin() + 33, chunk.begin(), chunk.end()); // signature 8 + IHDR 25
    writeBytes(path, f);
}

img::RgbaImage quarters(int width, int height, uint8_t level)
{
    img::RgbaImage seal = solid(width, height, 0, 0, 0, 254); // with an alpha channel, all of it opaque
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = seal.pixel(x, y);
            // Top-left and bottom-right quarters are red and the other two are blue.
            const bool red = (x < width / 2) == (y < height / 2);
            p[0] = red ? level : 0;
            p[1] = 0;
            p[2] = red ? 0 : level;
            p[3] = 255;
        }
    return seal;
}

std::vector<img::RgbaImage> renderPages(const fs::path& pdf, const fs::path& folder, Shown shown)
{
    fs::create_directories(folder);
    // Viewers show the CropBox; pdftoppm shows the MediaBox unless told.
    std::vector<std::string> argv{"pdftoppm"};
    if (shown == Shown::CropBox)
        argv.push_back("-cropbox");
    // At 72 dpi one pixel equals one PDF point. Page images are named with the prefix "pg" inside
    // folder.
    argv.insert(argv.end(), {"-r", "72", "-png", pdf.string(), (folder / "pg").string()});
    const RunResult r = run(argv);
    // EXPECT rather than ASSERT lets the test go on and read whatever pages were written.
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder))
        files.push_back(e.path());
    // Every file in folder is read, so it should hold only this run's pages. Sorting by name sets
    // the page order.
    std::sort(files.begin(), files.end());
    std::vector<img::RgbaImage> out;
    for (const fs::path& f : files)
        out.push_back(readPicture(f));
    return out;
}

bool near(const uint8_t* p, uint32_t rgb, int tolerance)
{
    // Compares each channel as an int, and the tolerance is inclusive.
    return std::abs(p[0] - static_cast<int>(rgb >> 16 & 0xFF)) <= tolerance &&
           std::abs(p[1] - static_cast<int>(rgb >> 8 & 0xFF)) <= tolerance &&
           std::abs(p[2] - static_cast<int>(rgb & 0xFF)) <= tolerance;
}

std::string describe(const uint8_t* p)
{
    char text[32];
    // Gives #RRGGBB text for failure messages and ignores alpha.
    std::snprintf(text, sizeof text, "#%02X%02X%02X", p[0], p[1], p[2]);
    return text;
}

void expectQpdfCheckPasses(const fs::path& pdf)
{
    const RunResult r = run({"qpdf", "--check", pdf.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The check needs both a zero exit status and qpdf's all-clear message.
    EXPECT_NE(r.out.find("No syntax or stream encoding errors found"), std::string::npos) << r.out;
}

std::vector<int> stripMiddles(const img::RgbaImage& sheet, int count, int margin)
{
    std::vector<int> middles;
    // Splits the width between the margins into count equal strips and returns each strip's
    // centre. For example, width 1000, margin 100 and count 4 give strips 200 wide with middles at
    // 200, 400, 600 and 800.
    const double width = (sheet.width - 2.0 * margin) / count;
    for (int k = 0; k < count; ++k)
        middles.push_back(margin + static_cast<int>((k + 0.5) * width));
    return middles;
}

} // namespace stamptest
