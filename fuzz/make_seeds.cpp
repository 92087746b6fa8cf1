// Writes the seed corpus of the fuzz targets into the folder given (the
// committed one is fuzz/corpus): small JPEG pages of each coding, PNG seals
// of each colour type and depth, deflate streams, picture headers.
//   build-fuzz/fuzz/fuzz_seeds fuzz/corpus

// jpeglib.h uses size_t and FILE without declaring them.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Writes prefix and then body back to back into folder/name, after creating the folder and any
// missing parents; the stream opens without append, so an existing seed of that name is replaced.
void save(const fs::path& folder, const std::string& name, const Bytes& prefix, const Bytes& body)
{
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(prefix.data()), static_cast<std::streamsize>(prefix.size()));
    out.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
}

// Smooth colours with some texture, so that blocks carry AC values.
uint8_t sample(int x, int y, int c) { return static_cast<uint8_t>((x * (3 + c) + y * (5 - c) + ((x * y) % 7) * 9) & 0xFF); }

// The settings of one JPEG seed. Fields after height default to a colour page with 2x2 luma
// sampling, baseline Huffman coding with the default tables and no restart markers, so the lists
// in main spell out only what differs.
struct JpegKind {
    const char* name;
    int width, height;
    bool grey = false;
    // h and v set only component 0 (luma); the chroma components keep the 1x1 that
    // jpeg_set_defaults gives them, so 2,2 gives 4:2:0 and 4,1 gives 4:1:1. Both are ignored for
    // grey pages.
    int h = 2, v = 2;
    bool progressive = false;
    bool arithmetic = false;
    bool optimise = false;
    // MCUs between restart markers; 0 writes none.
    int restart = 0;
};

// Compresses a synthetic picture of k's size into memory with libjpeg and returns the bytes.
Bytes jpeg(const JpegKind& k)
{
    jpeg_compress_struct c {};
    jpeg_error_mgr err {};
    // With the standard error manager and no longjmp set up, a libjpeg error prints a message and
    // ends the process.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    // libjpeg allocates and grows this buffer itself; mem and size hold the final result only
    // after jpeg_finish_compress, which is why they are read after it.
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = static_cast<JDIMENSION>(k.width);
    c.image_height = static_cast<JDIMENSION>(k.height);
    // The component count and colour space must be set before jpeg_set_defaults, which builds the
    // component table from them.
    c.input_components = k.grey ? 1 : 3;
    c.in_color_space = k.grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    // Must follow jpeg_set_defaults, which sets its own quality tables; TRUE limits the
    // quantisation values to the baseline range.
    jpeg_set_quality(&c, 80, TRUE);
    if (!k.grey) {
        c.comp_info[0].h_samp_factor = k.h;
        c.comp_info[0].v_samp_factor = k.v;
    }
    // Builds a scan script for the components already configured, so it comes after the colour
    // settings.
    if (k.progressive)
        jpeg_simple_progression(&c);
    c.arith_code = k.arithmetic;
    c.optimize_coding = k.optimise;
    c.restart_interval = static_cast<JDIMENSION>(k.restart);
    jpeg_start_compress(&c, TRUE);
    // Sized for three channels even for grey pages, where only the first width bytes are filled
    // and read.
    std::vector<uint8_t> row(static_cast<size_t>(k.width) * 3);
    // next_scanline advances by one with each jpeg_write_scanlines call. Channel ch of pixel x
    // sits at x*components+ch, so in RGB pixel 2 fills bytes 6 to 8.
    while (c.next_scanline < c.image_height) {
        const int y = static_cast<int>(c.next_scanline);
        for (int x = 0; x < k.width; ++x)
            for (int ch = 0; ch < c.input_components; ++ch)
                row[static_cast<size_t>(x) * c.input_components + ch] = sample(x, y, ch);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    // Copied before destroying the compressor; the buffer came from libjpeg's allocation and is
    // released with free.
    Bytes out(mem, mem + size);
    jpeg_destroy_compress(&c);
    std::free(mem);
    return out;
}

// One PNG seed: the colour type and bit depth for IHDR, plus whether Adam7 interlacing and a tRNS
// chunk are written.
struct PngKind {
    const char* name;
    int colourType;
    int depth;
    bool interlaced = false;
    bool trns = false;
};

// libpng's write callback: each piece of output is appended to the Bytes that pngFile registers as
// the io pointer.
void appendPng(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Builds a whole PNG in memory: IHDR, then PLTE and tRNS as the kind asks, a tEXt chunk, rows from
// sample, and IEND.
Bytes pngFile(const PngKind& k, int width = 16, int height = 12)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, appendPng, nullptr);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), k.depth, k.colourType,
                 k.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Palette size 2^depth, with the depth capped at 8 so the shift stays in range: depth 2 gives
    // 4 entries, depth 8 gives 256.
    const int levels = 1 << std::min(k.depth, 8);
    if (k.colourType == PNG_COLOR_TYPE_PALETTE) {
        std::vector<png_color> palette(static_cast<size_t>(levels));
        for (int i = 0; i < levels; ++i)
            palette[static_cast<size_t>(i)] = {static_cast<uint8_t>(i * 255 / (levels - 1)), static_cast<uint8_t>(255 - i * 255 / (levels - 1)), static_cast<uint8_t>(i * 37)};
        png_set_PLTE(png, info, palette.data(), levels);
        if (k.trns) {
            // levels/2+1 alpha values, fewer than there are palette entries, so the later entries
            // stay opaque; at depth 2 this gives 3 values: 0, 85 and 170.
            std::vector<png_byte> alpha(static_cast<size_t>(levels / 2 + 1));
            for (size_t i = 0; i < alpha.size(); ++i)
                alpha[i] = png_byte(i * 255 / alpha.size());
            png_set_tRNS(png, info, alpha.data(), static_cast<int>(alpha.size()), nullptr);
        }
    } else if (k.trns) {
        // One transparent colour for grey or RGB images. Setting gray and red to 1 serves both
        // types: grey level 1, or RGB (1,0,0) with green and blue left at zero.
        png_color_16 colour {};
        colour.gray = colour.red = 1;
        png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    png_text text {};
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    // const_cast only because png_text has non-const char* fields.
    text.key = const_cast<char*>("Comment");
    text.text = const_cast<char*>("seed");
    png_set_text(png, info, &text, 1);
    png_write_info(png, info);
    // Set after png_write_info so that png_write_image makes the seven Adam7 passes over the full
    // rows.
    if (k.interlaced)
        png_set_interlace_handling(png);
    // Samples per pixel; palette and grey images have one.
    const int channels = k.colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                         : k.colourType == PNG_COLOR_TYPE_RGB     ? 3
                         : k.colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                     : 1;
    // Bits are rounded up to whole bytes: 16 grey pixels at depth 1 give 2 bytes, and 16 RGB
    // pixels at depth 16 give 96.
    const size_t rowBytes = (static_cast<size_t>(width) * channels * k.depth + 7) / 8;
    std::vector<Bytes> rows(static_cast<size_t>(height), Bytes(rowBytes));
    std::vector<png_bytep> pointers;
    for (int y = 0; y < height; ++y) {
        // Filled per byte rather than per pixel, so packed pixels and 16-bit samples get the same
        // texture.
        for (size_t i = 0; i < rowBytes; ++i)
            rows[static_cast<size_t>(y)][i] = sample(static_cast<int>(i), y, static_cast<int>(i % 3));
        pointers.push_back(rows[static_cast<size_t>(y)].data());
    }
    // Takes pointers into rows, which stay alive until png_write_end has finished.
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Raw deflate (windowBits -15, so no zlib header or trailer) at the given level and strategy. A
// single Z_FINISH call is enough because the buffer holds deflateBound bytes plus 16, so the whole
// stream fits; the unused tail is trimmed off.
Bytes deflateRaw(const Bytes& plain, int level, int strategy)
{
    z_stream z {};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
    Bytes out(deflateBound(&z, static_cast<uLong>(plain.size())) + 16);
    z.next_in = const_cast<Bytef*>(plain.data());
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

} // namespace

// Takes exactly one argument, the corpus folder; each seed set goes into a subfolder per target,
// and picsize gathers files of every kind.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];

    // Fields are in JpegKind order: name, width, height, grey, h, v, progressive, arithmetic,
    // optimise, restart. Sizes such as 41x23 and 33x17 are not whole MCUs, so the edge blocks get
    // padded.
    const JpegKind pages[] = {
        {"420", 48, 40},
        {"444", 40, 32, false, 1, 1},
        {"422", 41, 23, false, 2, 1},
        {"411", 64, 16, false, 4, 1},
        {"grey", 33, 17, true},
        {"progressive", 48, 40, false, 2, 2, true},
        {"arithmetic", 48, 40, false, 2, 2, false, true},
        {"optimised", 56, 24, false, 2, 2, false, false, true},
        {"restarts", 64, 32, false, 2, 2, false, false, false, 2},
    };
    for (const JpegKind& k : pages) {
        const Bytes file = jpeg(k);
        // Five img_page copies of each page that differ only in the first of three prefix bytes (0
        // to 4); picsize gets the bare file.
        for (uint8_t route = 0; route < 5; ++route)
            save(root / "img_page", std::string(k.name) + "_" + std::to_string(route) + ".jpg", {route, 4, 3}, file);
        save(root / "picsize", std::string(k.name) + ".jpg", {}, file);
    }

    // Each colour type and depth pair must be one that PNG allows, since libpng refuses others in
    // png_set_IHDR.
    const PngKind seals[] = {
        {"grey1", PNG_COLOR_TYPE_GRAY, 1},
        {"grey4_trns", PNG_COLOR_TYPE_GRAY, 4, false, true},
        {"grey16", PNG_COLOR_TYPE_GRAY, 16},
        {"greyalpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
        {"rgb8_trns", PNG_COLOR_TYPE_RGB, 8, false, true},
        {"rgb16_interlaced", PNG_COLOR_TYPE_RGB, 16, true},
        {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8},
        {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16},
        {"rgba8_interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, true},
        {"palette2_trns", PNG_COLOR_TYPE_PALETTE, 2, false, true},
        {"palette8_interlaced", PNG_COLOR_TYPE_PALETTE, 8, true, true},
    };
    for (const PngKind& k : seals) {
        const Bytes file = pngFile(k);
        save(root / "img_png", std::string(k.name) + ".png", {}, file);
        save(root / "picsize", std::string(k.name) + ".png", {}, file);
    }
    // Tile sizes as the window asks for them: a slice per page.
    save(root / "img_crop", "rgba8_5x1.png", {0x40, 0x0C, 0x00, 0x03}, pngFile(seals[6], 60, 12));
    // The indexes pick rgba8 (6), rgba8_interlaced (8), palette8_interlaced (10) and grey1 (0)
    // from seals, so reordering seals changes these seeds.
    save(root / "img_crop", "rgba8_7x2.png", {0xB7, 0x01, 0xC0, 0x01}, pngFile(seals[8], 30, 14));
    save(root / "img_crop", "palette_3x1.png", {0x40, 0x01, 0x00, 0x03}, pngFile(seals[10], 13, 12));
    save(root / "img_crop", "grey_3x1.png", {0x00, 0x01, 0x00, 0x04}, pngFile(seals[0], 13, 12));
    // Re-encodes the "420" page, 48x40.
    save(root / "img_crop", "jpeg_4x1.jpg", {0x00, 0x03, 0x00, 0x0A}, jpeg(pages[0]));

    // Headers the probe tells apart besides JPEG and PNG.
    save(root / "picsize", "gif.gif", {}, {'G', 'I', 'F', '8', '9', 'a', 16, 0, 16, 0, 0x80, 0, 0});
    Bytes bmp = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 4, 0, 0, 0, 0xFC, 0xFF, 0xFF, 0xFF, 1, 0, 24, 0};
    // resize pads the header with zero bytes up to 70 bytes.
    bmp.resize(70);
    save(root / "picsize", "topdown.bmp", {}, bmp);
    // Plain text with no picture header.
    save(root / "picsize", "text.txt", {}, {'h', 'e', 'l', 'l', 'o'});

    // Deflate streams: stored, fixed and dynamic blocks, long matches.
    Bytes text;
    // 3000 bytes of a 27-character phrase, with the lowest bit flipped at bytes 0, 97, 194 and so
    // on, so that repeats break at uneven places.
    for (int i = 0; i < 3000; ++i)
        text.push_back(static_cast<uint8_t>("the seal crosses the pages "[i % 27] ^ (i % 97 == 0 ? 1 : 0)));
    // Runs of 299 'a' between each 'b' at 0, 300, 600 and so on, longer than deflate's longest
    // match of 258.
    Bytes runs(5000, 'a');
    for (size_t i = 0; i < runs.size(); i += 300)
        runs[i] = 'b';
    struct Stream {
        const char* name;
        const Bytes* plain;
        int level, strategy;
    };
    // Level 0 gives stored blocks and Z_FIXED fixed Huffman codes; level 9 on text gives dynamic
    // blocks, Z_HUFFMAN_ONLY literals only, and Z_RLE distance-one matches.
    const Stream streams[] = {
        {"stored", &text, 0, Z_DEFAULT_STRATEGY},     {"fixed", &text, 6, Z_FIXED},
        {"dynamic", &text, 9, Z_DEFAULT_STRATEGY},    {"huffman_only", &text, 6, Z_HUFFMAN_ONLY},
        {"rle", &runs, 6, Z_RLE},                     {"long_matches", &runs, 9, Z_DEFAULT_STRATEGY},
    };
    for (const Stream& s : streams) {
        const Bytes raw = deflateRaw(*s.plain, s.level, s.strategy);
        // Both inputs (3000 and 5000 bytes) fit in 16 bits; the two-byte prefix is little-endian,
        // so 3000 is written as 0xB8, 0x0B.
        const uint16_t size = static_cast<uint16_t>(s.plain->size());
        save(root / "inflate", std::string(s.name) + ".bin", {static_cast<uint8_t>(size & 0xFF), static_cast<uint8_t>(size >> 8)}, raw);
        save(root / "inflate_zlib", std::string(s.name) + "_stream.bin", {1}, raw);
    }
    // These two seeds hold plain, uncompressed slices of 600 and 700 bytes behind a single prefix
    // byte; 3<<5|9<<1 works out to 96|18 = 114.
    save(root / "inflate_zlib", "text_level6.bin", {12}, Bytes(text.begin(), text.begin() + 600));
    save(root / "inflate_zlib", "runs_rle.bin", {static_cast<uint8_t>(3 << 5 | 9 << 1)}, Bytes(runs.begin(), runs.begin() + 700));
    return 0;
}
