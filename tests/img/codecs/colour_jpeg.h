#pragma once

// Pages in the colour spaces other than greyscale and YCbCr, written
// straight through libjpeg, and what libjpeg reads back of a file's colour.

#include "img/core/rgba_image.h"

#include <gtest/gtest.h>

#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace imgtest {

enum class PageSpace { Rgb, InvertedCmyk, DirectCmyk, Ycck };

inline const char* spaceName(PageSpace s)
{
    switch (s) {
    case PageSpace::Rgb: return "RGB";
    case PageSpace::InvertedCmyk: return "Adobe CMYK";
    case PageSpace::DirectCmyk: return "CMYK without Adobe marker";
    case PageSpace::Ycck: return "YCCK";
    }
    return "?";
}

// Ink amounts (0 none .. 255 full) of an RGB colour, all the grey in K.
inline std::array<int, 4> inksOf(int r, int g, int b)
{
    const int k = 255 - std::max({r, g, b});
    if (k == 255)
        return {0, 0, 0, 255};
    const double room = 255.0 - k;
    return {static_cast<int>((room - r) * 255 / room + 0.5), static_cast<int>((room - g) * 255 / room + 0.5),
            static_cast<int>((room - b) * 255 / room + 0.5), k};
}

// How a page of this space stores an ink amount.
inline int storedInk(PageSpace s, int ink) { return s == PageSpace::DirectCmyk ? ink : 255 - ink; }

// The RGB a reader shows for stored ink samples.
inline std::array<int, 3> shownRgb(PageSpace s, const std::array<int, 4>& stored)
{
    std::array<int, 4> ink {};
    for (size_t i = 0; i < 4; ++i)
        ink[i] = storedInk(s, stored[i]); // the inversion is its own inverse
    std::array<int, 3> rgb {};
    for (size_t i = 0; i < 3; ++i)
        rgb[i] = ((255 - ink[i]) * (255 - ink[3]) + 127) / 255;
    return rgb;
}

struct ColourPageOptions {
    PageSpace space = PageSpace::Rgb;
    std::vector<std::array<int, 2>> sampling; // per component, empty for 1x1
    bool progressive = false;
    int quality = 90;
    // Four-ink pages: the stored samples of pixel (x, y); nothing uses it
    // for RGB, whose pixels come from `picture`.
    std::function<std::array<int, 4>(int x, int y)> inks;
};

// Writes `picture` (RGB pages) or options.inks (the others) as a JPEG in
// the options' colour space.
inline std::vector<uint8_t> colourJpeg(const img::RgbaImage& picture, const ColourPageOptions& o)
{
    unsigned char* data = nullptr;
    unsigned long size = 0;
    jpeg_compress_struct c {};
    jpeg_error_mgr err {};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &data, &size);
    c.image_width = static_cast<JDIMENSION>(picture.width);
    c.image_height = static_cast<JDIMENSION>(picture.height);
    const bool rgb = o.space == PageSpace::Rgb;
    c.input_components = rgb ? 3 : 4;
    c.in_color_space = rgb ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, rgb ? JCS_RGB : (o.space == PageSpace::Ycck ? JCS_YCCK : JCS_CMYK));
    if (o.space == PageSpace::DirectCmyk)
        c.write_Adobe_marker = FALSE;
    jpeg_set_quality(&c, o.quality, TRUE);
    for (size_t i = 0; i < o.sampling.size(); ++i) {
        c.comp_info[i].h_samp_factor = o.sampling[i][0];
        c.comp_info[i].v_samp_factor = o.sampling[i][1];
    }
    if (o.progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(picture.width) * 4);
    while (c.next_scanline < c.image_height) {
        const int y = static_cast<int>(c.next_scanline);
        for (int x = 0; x < picture.width; ++x) {
            JSAMPLE* out = &row[static_cast<size_t>(x) * static_cast<size_t>(c.input_components)];
            if (rgb) {
                std::copy(picture.pixel(x, y), picture.pixel(x, y) + 3, out);
            } else {
                const std::array<int, 4> s = o.inks(x, y);
                for (size_t i = 0; i < 4; ++i)
                    out[i] = static_cast<JSAMPLE>(s[i]);
            }
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> bytes(data, data + size);
    std::free(data);
    return bytes;
}

// What libjpeg makes of a file's colour.
struct ColourHeader {
    J_COLOR_SPACE space = JCS_UNKNOWN;
    int components = 0;
    bool adobe = false;
    int transform = -1;
    std::vector<std::array<int, 2>> sampling;
    int warnings = 0;
};

inline ColourHeader colourHeader(const std::vector<uint8_t>& file)
{
    jpeg_decompress_struct d {};
    jpeg_error_mgr err {};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
    ColourHeader h;
    if (jpeg_read_header(&d, TRUE) == JPEG_HEADER_OK) {
        h.space = d.jpeg_color_space;
        h.components = d.num_components;
        h.adobe = d.saw_Adobe_marker;
        h.transform = d.saw_Adobe_marker ? d.Adobe_transform : -1;
        for (int i = 0; i < d.num_components; ++i)
            h.sampling.push_back({d.comp_info[i].h_samp_factor, d.comp_info[i].v_samp_factor});
    }
    h.warnings = static_cast<int>(err.num_warnings);
    jpeg_destroy_decompress(&d);
    return h;
}

// The file's samples as libjpeg decodes them in its own colour space (RGB,
// or CMYK for CMYK and YCCK files), 3 or 4 a pixel; warnings counted.
struct Samples {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> values;
    int warnings = 0;
    const uint8_t* at(int x, int y) const
    {
        return values.data() + (static_cast<size_t>(y) * width + x) * static_cast<size_t>(channels);
    }
};

inline Samples decodeSamples(const std::vector<uint8_t>& file)
{
    jpeg_decompress_struct d {};
    jpeg_error_mgr err {};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&d, TRUE);
    d.out_color_space = d.num_components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&d);
    Samples s;
    s.width = static_cast<int>(d.output_width);
    s.height = static_cast<int>(d.output_height);
    s.channels = d.output_components;
    s.values.resize(static_cast<size_t>(s.width) * s.height * s.channels);
    while (d.output_scanline < d.output_height) {
        JSAMPROW r = s.values.data() + static_cast<size_t>(d.output_scanline) * s.width * s.channels;
        jpeg_read_scanlines(&d, &r, 1);
    }
    jpeg_finish_decompress(&d);
    s.warnings = static_cast<int>(err.num_warnings);
    jpeg_destroy_decompress(&d);
    return s;
}

} // namespace imgtest
