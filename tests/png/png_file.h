#pragma once

// Just enough PNG reading for tests: the header fields and the joined image
// data of a file, with the steps the decoder runs on them.

#include "png/inflate.h"
#include "png/interlace.h"
#include "png/unfilter.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testing_png {

struct PngFile {
    png::ImageGeometry geometry;
    int32_t interlacing = 0;
    std::vector<uint8_t> imageData; // all IDAT chunks, zlib header included
};

inline uint32_t bigEndian(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline PngFile readPngFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PngFile file;
    for (size_t pos = 8; pos + 12 <= bytes.size();) {
        const uint32_t length = bigEndian(&bytes[pos]);
        const std::string type(bytes.begin() + static_cast<long>(pos) + 4, bytes.begin() + static_cast<long>(pos) + 8);
        const uint8_t* data = &bytes[pos + 8];
        if (pos + 12 + length > bytes.size())
            break;
        if (type == "IHDR") {
            file.geometry.Width = static_cast<int32_t>(bigEndian(data));
            file.geometry.Height = static_cast<int32_t>(bigEndian(data + 4));
            file.geometry.Bitdepht = data[8];
            file.geometry.ColorType = data[9];
            file.interlacing = data[12];
        } else if (type == "IDAT") {
            file.imageData.insert(file.imageData.end(), data, data + length);
        }
        pos += 12 + length;
    }
    return file;
}

// Inflates, then unfilters or de-interlaces, as the decoder does.
inline std::vector<uint8_t> decodeRows(const PngFile& file, png::Inflater& inflater)
{
    png::ByteArray data(file.imageData.begin() + 2, file.imageData.end());
    const int32_t rowLength = png::RowLength(file.geometry);
    int32_t expected = rowLength * file.geometry.Height + (file.interlacing == 1 ? file.geometry.Height : 0);
    inflater.Inflate(data, expected);
    return file.interlacing == 1 ? png::DeinterlaceImage(data, file.geometry) : png::UnfilterImage(data, file.geometry);
}

// One byte per sample of a packed row of 1, 2 or 4 bits.
inline std::vector<uint8_t> unpackRow(const uint8_t* row, int depth, int32_t count)
{
    std::vector<uint8_t> out;
    for (int32_t i = 0; i < count; ++i) {
        const int bit = i * depth;
        out.push_back(static_cast<uint8_t>((row[bit / 8] >> (8 - depth - bit % 8)) & ((1 << depth) - 1)));
    }
    return out;
}

} // namespace testing_png
