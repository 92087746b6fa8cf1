#include "img/codecs/png_io.h"

#include "img/codecs/landing.h"
#include "img/core/budget.h"
#include "img/core/error.h"
#include "platform/byte_order.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <vector>

#include <png.h>
#include <zlib.h>

namespace img {

namespace {

// libpng calls this for a fatal error; it must not return. The message is
// kept and png_longjmp goes to the landing place.
struct ErrorState {
    char message[256];
};

void onError(png_structp png, png_const_charp message)
{
    auto* state = static_cast<ErrorState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message ? message : "unknown error");
    png_longjmp(png, 1);
}

// libpng drops an ancillary chunk whose CRC is wrong and carries on, with
// a warning. For tRNS that would lose the seal's transparency and cover the
// page with a box, so there it is an error; the others go on being ignored.
// A wrong CRC in a critical chunk is an error in libpng already.
void onWarning(png_structp png, png_const_charp message)
{
    constexpr png_uint_32 kTrns = 0x74524E53; // "tRNS"
    if (png_get_io_chunk_type(png) == kTrns && message && std::strstr(message, "CRC"))
        png_error(png, "tRNS: CRC error");
}

// Feeds libpng from memory; running out is a truncated file.
struct MemoryReader {
    std::span<const uint8_t> data;
    size_t offset = 0;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length)
{
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (length > reader->data.size() - reader->offset)
        png_error(png, "file is truncated");
    std::memcpy(out, reader->data.data() + reader->offset, length);
    reader->offset += length;
}

// The create and destroy calls of each side of libpng, and what a failure
// of it is called.
struct ReadSide {
    static png_structp create(ErrorState* err)
    {
        return png_create_read_struct(PNG_LIBPNG_VER_STRING, err, onError, onWarning);
    }
    static void destroy(png_structpp png, png_infopp info) { png_destroy_read_struct(png, info, nullptr); }
    static constexpr const char* failure = ": bad PNG: ";
};

struct WriteSide {
    static png_structp create(ErrorState* err)
    {
        return png_create_write_struct(PNG_LIBPNG_VER_STRING, err, onError, onWarning);
    }
    static void destroy(png_structpp png, png_infopp info) { png_destroy_write_struct(png, info); }
    static constexpr const char* failure = ": cannot write PNG: ";
};

// A libpng reader or writer with its info struct; run() turns its errors
// into ImgError naming `label`.
template <class Side>
struct PngObject {
    ErrorState err {};
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string label;

    explicit PngObject(std::string name)
        : label(std::move(name))
    {
        png = Side::create(&err);
        if (!png)
            throw ImgError(label + ": out of memory");
        info = png_create_info_struct(png);
        if (!info) {
            Side::destroy(&png, nullptr);
            throw ImgError(label + ": out of memory");
        }
    }
    ~PngObject() { Side::destroy(&png, &info); }
    PngObject(const PngObject&) = delete;
    PngObject& operator=(const PngObject&) = delete;

    template <class Step>
    void run(Step&& step)
    {
        runLanded(png_jmpbuf(png), step, [this] { return label + Side::failure + err.message; });
    }
};

using PngReader = PngObject<ReadSide>;
using PngWriter = PngObject<WriteSide>;

// Deflate codes a run of 258 bytes in no fewer than two bits; with twice
// that margin, fewer compressed bytes than this cannot hold `raw` bytes.
constexpr uint64_t kMostDeflateRatio = 2 * 1032;

// The chunks libpng reads for us, from the signature to the end of the
// image data: their IDAT bytes, and whether one claims more bytes than the
// file has left (libpng would allocate, and clear, that much for it before
// finding the file short).
struct ChunkWalk {
    uint64_t imageData = 0;
    bool truncated = false;
};

ChunkWalk walkChunks(std::span<const uint8_t> file)
{
    ChunkWalk walk;
    bool inImageData = false;
    size_t at = 8;
    while (at + 8 <= file.size()) {
        const uint64_t length = platform::loadBigEndian<uint32_t>(&file[at]);
        const bool idat = std::memcmp(file.data() + at + 4, "IDAT", 4) == 0;
        if (inImageData && !idat)
            return walk;
        inImageData = idat;
        if (length + 4 > file.size() - at - 8) {
            walk.imageData += idat ? file.size() - at - 8 : 0;
            walk.truncated = true;
            return walk;
        }
        walk.imageData += idat ? length : 0;
        at += 8 + static_cast<size_t>(length) + 4;
    }
    return walk;
}

// Decodes the file into RGBA rows of `sampleBytes` bytes a sample (1 or 2,
// host order) through `sized`, which is given the width, height and whether
// the picture carries transparency, and returns the first row's address.
template <class Sized>
void decodeRgbaRows(std::span<const uint8_t> file, const std::string& label, int sampleBytes, Sized&& sized)
{
    const ChunkWalk chunks = walkChunks(file);
    if (chunks.truncated)
        throw ImgError(label + ": bad PNG: file is truncated");
    PngReader r(label);
    MemoryReader source { file, 0 };
    png_uint_32 width = 0, height = 0;
    int colourType = 0;
    bool transparent = false;
    r.run([&] {
        png_set_read_fn(r.png, &source, readFromMemory);
        png_read_info(r.png, r.info);
        width = png_get_image_width(r.png, r.info);
        height = png_get_image_height(r.png, r.info);
        colourType = png_get_color_type(r.png, r.info);
        transparent = png_get_valid(r.png, r.info, PNG_INFO_tRNS) != 0;
    });
    // Checked before libpng sets up its rows and before our buffer exists:
    // what the picture needs, and whether its data can be that much at all.
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const uint64_t rowBytes = static_cast<uint64_t>(width) * 4 * static_cast<uint64_t>(sampleBytes);
    checkBudget(rowBytes * height, label, size + " pixels");
    const uint64_t packedBits =
        static_cast<uint64_t>(width) * png_get_bit_depth(r.png, r.info) * png_get_channels(r.png, r.info);
    const uint64_t rawBytes = static_cast<uint64_t>(height) * ((packedBits + 7) / 8);
    if (chunks.imageData * kMostDeflateRatio + 1024 < rawBytes)
        throw ImgError(label + ": bad PNG: not enough image data for " + size + " pixels");
    r.run([&] {
        // Everything becomes RGBA: palettes and low depths expand, tRNS
        // becomes alpha, grey spreads to RGB; 16-bit scales down to 8, or
        // everything up to 16.
        png_set_expand(r.png);
        if (sampleBytes == 1)
            png_set_scale_16(r.png);
        else
            png_set_expand_16(r.png);
        if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
            png_set_gray_to_rgb(r.png);
        if (!(colourType & PNG_COLOR_MASK_ALPHA) && !transparent)
            png_set_add_alpha(r.png, 0xFFFF, PNG_FILLER_AFTER);
        if (sampleBytes == 2 && std::endian::native == std::endian::little)
            png_set_swap(r.png);
        png_set_interlace_handling(r.png);
        png_read_update_info(r.png, r.info);
    });
    if (png_get_rowbytes(r.png, r.info) != rowBytes)
        throw ImgError(label + ": unsupported PNG layout");

    uint8_t* base = sized(static_cast<int>(width), static_cast<int>(height), (colourType & PNG_COLOR_MASK_ALPHA) || transparent);
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = base + static_cast<size_t>(y) * static_cast<size_t>(rowBytes);
    png_bytepp rowPointers = rows.data();
    r.run([&] { png_read_image(r.png, rowPointers); });
}

// The chunks walked from the signature up to the image data, whole and
// with a sound CRC; `visit` gets each one's type and body.
template <class Visit>
void walkHeaderChunks(std::span<const uint8_t> file, Visit&& visit)
{
    size_t at = 8;
    while (at + 12 <= file.size()) {
        const uint32_t length = platform::loadBigEndian<uint32_t>(&file[at]);
        if (length > file.size() - at - 12)
            return;
        const uint8_t* type = file.data() + at + 4;
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0)
            return;
        const uint32_t crc = platform::loadBigEndian<uint32_t>(&file[at + 8 + length]);
        if (::crc32(0, type, static_cast<uInt>(4 + length)) == crc)
            visit(type, std::span<const uint8_t>(type + 4, length));
        at += 12 + static_cast<size_t>(length);
    }
}

void writeChunks(PngWriter& w, const std::vector<PngChunk>& chunks)
{
    for (const PngChunk& c : chunks)
        png_write_chunk(w.png, c.type.data(), c.body.data(), c.body.size());
}

} // namespace

RgbaImage decodePng(std::span<const uint8_t> file, const std::string& label)
{
    RgbaImage out;
    decodeRgbaRows(file, label, 1, [&](int width, int height, bool alpha) {
        out.width = width;
        out.height = height;
        out.hasAlpha = alpha;
        out.rgba.resize(static_cast<size_t>(width) * height * 4);
        return out.rgba.data();
    });
    return out;
}

Rgba16Image decodePng16(std::span<const uint8_t> file, const std::string& label)
{
    Rgba16Image out;
    decodeRgbaRows(file, label, 2, [&](int width, int height, bool alpha) {
        out.width = width;
        out.height = height;
        out.hasAlpha = alpha;
        out.rgba.resize(static_cast<size_t>(width) * height * 4);
        return reinterpret_cast<uint8_t*>(out.rgba.data());
    });
    return out;
}

PngPageInfo readPngPageInfo(std::span<const uint8_t> file, const std::string& label)
{
    if (walkChunks(file).truncated)
        throw ImgError(label + ": bad PNG: file is truncated");
    PngReader r(label);
    MemoryReader source { file, 0 };
    PngPageInfo info;
    std::string profileSpace;
    r.run([&] {
        png_set_read_fn(r.png, &source, readFromMemory);
        png_read_info(r.png, r.info);
        info.sixteenBit = png_get_bit_depth(r.png, r.info) == 16;
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 length = 0;
        if (png_get_iCCP(r.png, r.info, &name, &compression, &profile, &length) && length >= 20)
            profileSpace.assign(reinterpret_cast<const char*>(profile) + 16, 4);
    });
    static constexpr const char* kKept[] = {"pHYs", "iCCP", "sRGB", "gAMA", "cHRM"};
    walkHeaderChunks(file, [&](const uint8_t* type, std::span<const uint8_t> body) {
        for (const char* kept : kKept) {
            if (std::memcmp(type, kept, 4) != 0)
                continue;
            if (std::memcmp(kept, "iCCP", 4) == 0 && profileSpace != "RGB ")
                return;
            for (const PngChunk& c : info.chunks)
                if (std::memcmp(c.type.data(), type, 4) == 0)
                    return;
            PngChunk chunk;
            std::copy(type, type + 4, chunk.type.begin());
            chunk.body.assign(body.begin(), body.end());
            info.chunks.push_back(std::move(chunk));
        }
    });
    return info;
}

void encodePng(const RgbaImage& image, FILE* out, const std::string& label, const std::vector<PngChunk>& chunks)
{
    assert(image.rgba.size() == static_cast<size_t>(image.width) * image.height * 4);
    PngWriter w(label);
    std::vector<png_bytep> rows(static_cast<size_t>(image.height));
    for (int y = 0; y < image.height; ++y)
        rows[y] = const_cast<png_bytep>(image.rgba.data() +
                                        static_cast<size_t>(y) * image.width * 4); // libpng only reads rows
    png_bytepp rowPointers = rows.data();
    const bool alpha = image.hasAlpha;
    w.run([&] {
        png_init_io(w.png, out);
        png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                     alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(w.png, w.info);
        writeChunks(w, chunks);
        if (!alpha)
            png_set_filler(w.png, 0, PNG_FILLER_AFTER); // drop the unused alpha byte
        png_write_image(w.png, rowPointers);
        png_write_end(w.png, nullptr);
    });
}

void encodePng(const Rgba16Image& image, FILE* out, const std::string& label, const std::vector<PngChunk>& chunks)
{
    assert(image.rgba.size() == static_cast<size_t>(image.width) * image.height * 4);
    PngWriter w(label);
    std::vector<png_bytep> rows(static_cast<size_t>(image.height));
    for (int y = 0; y < image.height; ++y) // libpng only reads rows
        rows[y] = reinterpret_cast<png_bytep>(const_cast<uint16_t*>(image.pixel(0, y)));
    png_bytepp rowPointers = rows.data();
    const bool alpha = image.hasAlpha;
    w.run([&] {
        png_init_io(w.png, out);
        png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 16,
                     alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(w.png, w.info);
        writeChunks(w, chunks);
        if (std::endian::native == std::endian::little)
            png_set_swap(w.png);
        if (!alpha)
            png_set_filler(w.png, 0, PNG_FILLER_AFTER); // drop the unused alpha samples
        png_write_image(w.png, rowPointers);
        png_write_end(w.png, nullptr);
    });
}

} // namespace img
