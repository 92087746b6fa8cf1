// A PNG page stamped into a PNG keeps its resolution, its colour chunks and
// its 16-bit samples.

#include "img/codecs/png_io.h"
#include "img/core/error.h"
#include "img/core/file_io.h"
#include "img/stamping/stamp.h"

#include "tests/img/codecs/icc_profile.h"
#include "tests/img/support.h"

#include <gtest/gtest.h>
#include <png.h>

#include <bit>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

namespace {

// type holds the four type letters; body leaves out the length and CRC, and the defaulted ==
// compares both members.
struct Chunk {
    std::string type;
    std::vector<uint8_t> body;
    bool operator==(const Chunk&) const = default;
};

// The chunks before the image data, as the file holds them.
std::vector<Chunk> headerChunks(const std::vector<uint8_t>& file)
{
    // Starts at 8, past the PNG signature.
    std::vector<Chunk> chunks;
    size_t at = 8;
    // 12 bytes is a chunk with an empty body: length, type and CRC.
    while (at + 12 <= file.size()) {
        // PNG stores lengths big-endian.
        const size_t length = (size_t {file[at]} << 24) | (size_t {file[at + 1]} << 16) | (size_t {file[at + 2]} << 8) |
                              file[at + 3];
        Chunk c {std::string(reinterpret_cast<const char*>(&file[at + 4]), 4), {}};
        // Stops at the first IDAT, or when a chunk claims more bytes than remain; the subtraction
        // cannot wrap because at + 12 is within the file.
        if (c.type == "IDAT" || length > file.size() - at - 12)
            break;
        c.body.assign(file.begin() + static_cast<long>(at + 8), file.begin() + static_cast<long>(at + 8 + length));
        chunks.push_back(std::move(c));
        // Steps over length, type, body and CRC.
        at += 12 + length;
    }
    return chunks;
}

// Returns the first chunk of that type, or nullptr when there is none.
const Chunk* find(const std::vector<Chunk>& chunks, const std::string& type)
{
    for (const Chunk& c : chunks)
        if (c.type == type)
            return &c;
    return nullptr;
}

struct PngPage {
    int colourType = PNG_COLOR_TYPE_RGB;
    int depth = 16;
    bool gamma = false;  // gAMA and cHRM
    bool srgb = false;
    // A four-letter space followed by its terminator, as iccProfile takes it; null writes no iCCP.
    const char* profile = nullptr; // colour space of an iCCP
};

// Anything not listed, RGB with alpha here, has four channels.
int channelsOf(int colourType)
{
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    default: return 4;
    }
}

// Samples whose low bits vary, so that any trip through 8 bits shows.
uint16_t sampleAt(int x, int y, int channel, int depth)
{
    // Masked to 16 bits, so the low bits differ from pixel to pixel.
    const unsigned v = static_cast<unsigned>(x * 977 + y * 3331 + channel * 12345) & 0xFFFF;
    // Alpha keeps its top bit set, so it runs from half to fully opaque.
    if (channel == 3 || (channel == 1 && depth == 0)) // alpha: opaque to half
        return static_cast<uint16_t>(0x8000 | v);
    // An 8-bit sample is the top byte of the 16-bit pattern.
    return static_cast<uint16_t>(depth == 16 ? v : v >> 8);
}

struct Written {
    std::vector<uint8_t> bytes;
    int warnings = 0;
};

// The error pointer is the int counter given when the struct was created; each warning also fails
// the test.
void countWarning(png_structp png, png_const_charp message)
{
    ++*static_cast<int*>(png_get_error_ptr(png));
    ADD_FAILURE() << "libpng: " << message;
}
// png_longjmp returns to the setjmp in writeRows or readPng; libpng requires an error handler not
// to return.
void onPngError(png_structp png, png_const_charp message)
{
    ADD_FAILURE() << message;
    png_longjmp(png, 1);
}
// Appends libpng's output to the vector set as the io pointer.
void appendTo(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Declared ahead so writePage's buffers live outside the function that calls setjmp; non-volatile
// locals changed there are indeterminate after a longjmp.
void writeRows(png_structp png, png_infop info, const PngPage& p, int width, int height, const std::vector<uint8_t>& rows,
               size_t rowBytes, const std::vector<uint8_t>& profile, std::vector<uint8_t>& bytes);

std::vector<uint8_t> writePage(const PngPage& p, int width, int height)
{
    std::vector<uint8_t> bytes;
    int warnings = 0;
    // warnings is the error pointer that countWarning increments.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &warnings, onPngError, countWarning);
    png_infop info = png_create_info_struct(png);
    const int channels = channelsOf(p.colourType);
    const size_t sampleBytes = p.depth == 16 ? 2 : 1;
    // Samples are packed row after row with no padding.
    std::vector<uint8_t> rows(static_cast<size_t>(width) * height * channels * sampleBytes);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                // With two channels, grey and alpha, the second takes the alpha pattern of channel
                // 3.
                const int channel = (channels <= 2 && c == 1) ? 3 : c;
                const uint16_t v = sampleAt(x, y, channel, p.depth);
                // 16-bit samples are stored big-endian, as PNG rows hold them.
                uint8_t* at = &rows[((static_cast<size_t>(y) * width + x) * channels + c) * sampleBytes];
                if (sampleBytes == 2) {
                    at[0] = static_cast<uint8_t>(v >> 8);
                    at[1] = static_cast<uint8_t>(v);
                } else {
                    at[0] = static_cast<uint8_t>(v);
                }
            }
    // p.profile must point at five chars, such as "RGB " with its terminator, to be viewed as the
    // array iccProfile takes.
    const std::vector<uint8_t> profile = p.profile ? imgtest::iccProfile(*reinterpret_cast<const char(*)[5]>(p.profile))
                                                   : std::vector<uint8_t> {};
    writeRows(png, info, p, width, height, rows, static_cast<size_t>(width) * channels * sampleBytes, profile, bytes);
    // Runs whether writeRows finished or jumped out after an error.
    png_destroy_write_struct(&png, &info);
    EXPECT_EQ(warnings, 0);
    return bytes;
}

// setjmp returns 0 on entry; after onPngError's longjmp it returns non-zero and the rest is
// skipped, leaving bytes with whatever was written.
void writeRows(png_structp png, png_infop info, const PngPage& p, int width, int height, const std::vector<uint8_t>& rows,
               size_t rowBytes, const std::vector<uint8_t>& profile, std::vector<uint8_t>& bytes)
{
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_write_fn(png, &bytes, appendTo, nullptr);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), p.depth, p.colourType,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_pHYs(png, info, 11811, 11812, PNG_RESOLUTION_METER); // 300 dpi, not quite square
        if (p.gamma) {
            // libpng fixed-point values; the chunks they make are later compared byte for byte
            // after stamping.
            png_set_gAMA_fixed(png, info, 45455);
            png_set_cHRM_fixed(png, info, 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000);
        }
        if (p.srgb)
            png_set_sRGB(png, info, PNG_sRGB_INTENT_RELATIVE);
        if (p.profile)
            png_set_iCCP(png, info, "page profile", PNG_COMPRESSION_TYPE_BASE, profile.data(),
                         static_cast<png_uint_32>(profile.size()));
        // Writes the signature and all chunks set above, ahead of the image data.
        png_write_info(png, info);
        for (int y = 0; y < height; ++y)
            png_write_row(png, &rows[static_cast<size_t>(y) * rowBytes]);
        // A null info struct adds no chunks after the image data, only IEND.
        png_write_end(png, nullptr);
    }
}

// What libpng reads of a file: its depth, colour type and every sample as
// RGB(A) 16-bit values (8-bit ones as they are), with its warnings.
struct ReadPng {
    int depth = 0;
    int colourType = 0;
    int width = 0, height = 0, channels = 0;
    // Samples keep the file's own channel layout: one per pixel for grey, two for grey and alpha.
    std::vector<uint16_t> samples;
    int warnings = 0;
    // Points at the first sample of pixel x,y.
    const uint16_t* at(int x, int y) const { return &samples[(static_cast<size_t>(y) * width + x) * channels]; }
};

// The io pointer is the file with a read position; a read past the end raises png_error, which
// jumps back to readPng.
void readFrom(png_structp png, png_bytep out, png_size_t length)
{
    auto* in = static_cast<std::pair<const std::vector<uint8_t>*, size_t>*>(png_get_io_ptr(png));
    if (length > in->first->size() - in->second)
        png_error(png, "short");
    std::memcpy(out, in->first->data() + in->second, length);
    in->second += length;
}

ReadPng readPng(const std::vector<uint8_t>& file)
{
    ReadPng r;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r.warnings, onPngError, countWarning);
    png_infop info = png_create_info_struct(png);
    std::pair<const std::vector<uint8_t>*, size_t> source {&file, 0};
    std::vector<uint8_t> rows;
    // If libpng fails, the jump lands here with a non-zero result and r is returned as far as it
    // was filled.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &source, readFrom);
        png_read_info(png, info);
        r.depth = png_get_bit_depth(png, info);
        r.colourType = png_get_color_type(png, info);
        r.width = static_cast<int>(png_get_image_width(png, info));
        r.height = static_cast<int>(png_get_image_height(png, info));
        r.channels = png_get_channels(png, info);
        // Makes png_read_image deinterlace Adam7 files.
        png_set_interlace_handling(png);
        png_set_packing(png); // samples below 8 bits one to a byte
        // Updates info so png_get_rowbytes counts the transformed rows.
        png_read_update_info(png, info);
        const size_t rowBytes = png_get_rowbytes(png, info);
        rows.resize(rowBytes * r.height);
        std::vector<png_bytep> pointers;
        for (int y = 0; y < r.height; ++y)
            pointers.push_back(&rows[static_cast<size_t>(y) * rowBytes]);
        png_read_image(png, pointers.data());
        png_read_end(png, nullptr);
        // channels was read before the transforms, which do not change the count.
        const size_t n = static_cast<size_t>(r.width) * r.height * r.channels;
        for (size_t i = 0; i < n; ++i)
            r.samples.push_back(r.depth == 16 ? static_cast<uint16_t>((rows[2 * i] << 8) | rows[2 * i + 1]) : rows[i]);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return r;
}

TEST(PngPageTest, KeepsResolutionColourChunksAndSixteenBits)
{
    struct Case {
        const char* name;
        PngPage page;
        bool profileKept;
    };
    const Case cases[] = {
        {"RGB 16-bit with gAMA and cHRM", {PNG_COLOR_TYPE_RGB, 16, true, false, nullptr}, false},
        {"RGBA 16-bit with an RGB profile", {PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false, "RGB "}, true},
        {"grey 16-bit with a Gray profile", {PNG_COLOR_TYPE_GRAY, 16, false, false, "GRAY"}, false},
        {"grey and alpha 16-bit in sRGB", {PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, true, nullptr}, false},
        {"RGB 8-bit in sRGB", {PNG_COLOR_TYPE_RGB, 8, false, true, nullptr}, false},
        {"grey 8-bit with gAMA and cHRM", {PNG_COLOR_TYPE_GRAY, 8, true, false, nullptr}, false},
    };
    // The page is 64 by 48 and the 20 by 16 seal lands at 20,10, covering x 20 to 39 and y 10 to
    // 25.
    constexpr int kW = 64, kH = 48, kX = 20, kY = 10;
    // Left half opaque, right half at alpha 128.
    img::RgbaImage seal = imgtest::solid(20, 16, 200, 30, 40, 255);
    // Columns 10 onward of the seal get alpha 128.
    for (int y = 0; y < seal.height; ++y)
        for (int x = 10; x < seal.width; ++x)
            seal.pixel(x, y)[3] = 128;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> page = writePage(c.page, kW, kH);
        const img::StampResult result = img::stampPage(page, "page", seal, {kX, kY, img::Format::Png, "out"});
        const ReadPng in = readPng(page), out = readPng(result.bytes);
        ASSERT_EQ(in.warnings, 0);
        EXPECT_EQ(out.warnings, 0);
        // Depth must survive, but grey pages come out as RGB or RGBA.
        ASSERT_EQ(out.depth, c.page.depth);
        const bool alpha = c.page.colourType & PNG_COLOR_MASK_ALPHA;
        ASSERT_EQ(out.colourType, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);

        // The chunks that say how to show it, byte for byte; a Gray profile
        // does not describe the RGB output and is left out.
        const std::vector<Chunk> before = headerChunks(page), after = headerChunks(result.bytes);
        for (const char* type : {"pHYs", "gAMA", "cHRM", "sRGB", "iCCP"}) {
            SCOPED_TRACE(type);
            const Chunk* was = find(before, type);
            const Chunk* is = find(after, type);
            // A chunk the page had must come through unchanged, except that iCCP is expected only
            // when profileKept; chunks the page lacked must stay absent.
            if (was && (std::string(type) != "iCCP" || c.profileKept)) {
                ASSERT_NE(is, nullptr);
                EXPECT_EQ(*is, *was);
            } else {
                EXPECT_EQ(is, nullptr);
            }
        }
        // writeRows always sets pHYs, so it must be present in every output.
        ASSERT_NE(find(after, "pHYs"), nullptr);

        // Outside the seal every sample as it was, inside the seal's colour
        // blended at the page's depth.
        const int grey = c.page.colourType & PNG_COLOR_MASK_COLOR ? 0 : 1;
        // scale is 257 at 16 bits and 1 at 8, lifting 8-bit seal values to the page's depth.
        const double full = c.page.depth == 16 ? 65535 : 255, scale = full / 255;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const uint16_t* p = in.at(x, y);
                const uint16_t* o = out.at(x, y);
                const bool underSeal = x >= kX && x < kX + seal.width && y >= kY && y < kY + seal.height;
                if (!underSeal) {
                    for (int k = 0; k < 3; ++k)
                        ASSERT_EQ(o[k], p[grey ? 0 : k]) << "sample " << k << " at " << x << "," << y;
                    if (alpha) {
                        ASSERT_EQ(o[3], p[grey ? 1 : 3]) << "alpha at " << x << "," << y;
                    }
                    continue;
                }
                // The seal's alpha as a fraction: 255 × 257 / 65535 = 1 on the left, 128 / 255 ≈
                // 0.502 on the right at either depth.
                const double a = (x - kX < 10 ? 255 : 128) * scale / full;
                const double pageAlpha = alpha ? p[grey ? 1 : 3] / full : 1;
                // Source-over alpha: an opaque page gives 1; a seal at 0.502 over a page at 0.6
                // gives 0.502 + 0.6 × 0.498 ≈ 0.801.
                const double outAlpha = a + pageAlpha * (1 - a);
                for (int k = 0; k < 3; ++k) {
                    const double want =
                        (seal.pixel(0, 0)[k] * scale * a + p[grey ? 0 : k] * pageAlpha * (1 - a)) / outAlpha;
                    ASSERT_NEAR(o[k], want, 1.0) << "sample " << k << " at " << x << "," << y;
                }
                if (alpha) {
                    ASSERT_NEAR(o[3], outAlpha * full, 1.0) << "alpha at " << x << "," << y;
                }
            }
    }
}

// Every PNG in the PngSuite directory is either stamped with its depth and display chunks kept, or
// refused, and only damaged files may be refused.
TEST(PngPageTest, EveryPngSuitePageKeepsItsDepthAndChunksOrIsRefused)
{
    // Its resolution (cdfn, cdhn, cdsn, cdun), gamma (g03 to g25) and
    // chromaticity (ccwn) files among them; the x files are damaged.
    const img::RgbaImage seal = imgtest::solid(8, 8, 200, 30, 40, 200);
    int stamped = 0;
    for (const auto& entry : std::filesystem::directory_iterator(imgtest::testdata("pngsuite"))) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".png")
            continue;
        SCOPED_TRACE(name);
        const std::vector<uint8_t> page = img::readFile(entry.path(), name);
        // PngSuite's damaged files are those whose names start with x.
        const bool damaged = name[0] == 'x';
        try {
            const img::StampResult result = img::stampPage(page, name, seal, {4, 4, img::Format::Png, "out"});
            EXPECT_FALSE(damaged) << "a damaged page was stamped";
            const ReadPng in = readPng(page), out = readPng(result.bytes);
            // 16-bit pages stay 16-bit; every other depth comes out at 8.
            EXPECT_EQ(out.depth, in.depth == 16 ? 16 : 8);
            const std::vector<Chunk> before = headerChunks(page), after = headerChunks(result.bytes);
            for (const char* type : {"pHYs", "gAMA", "cHRM", "sRGB"}) {
                const Chunk* was = find(before, type);
                const Chunk* is = find(after, type);
                // A chunk must appear after stamping exactly when it was there before; iCCP is not
                // checked here.
                EXPECT_EQ(is != nullptr, was != nullptr) << type;
                if (was && is) {
                    EXPECT_EQ(*is, *was) << type;
                }
            }
            ++stamped;
        } catch (const img::ImgError& e) {
            EXPECT_TRUE(damaged) << e.what();
            // The refusal must name the file first.
            EXPECT_EQ(std::string(e.what()).rfind(name + ": ", 0), 0u) << e.what();
        }
    }
    // More than 150 stamped pages, so refusing most of the suite still fails.
    EXPECT_GT(stamped, 150);
}

} // namespace
