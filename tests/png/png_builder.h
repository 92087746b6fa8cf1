/*
 * PngBuilder keeps one growing byte vector that starts with the PNG signature, and each chunk call
 * appends a big-endian length, the type, the data and a CRC-32 over type and data. The builder
 * only appends, so chunks land in call order and a valid file needs ihdr first and iend last. The
 * free helpers make data for chunk or idat: unfilteredRows gives each row a zero filter byte, and
 * deflatedZeros makes a long zlib stream without holding its input whole.
 */
#pragma once

// Builds small PNG files for tests: chunks in any order, image data
// compressed with zlib (a test-only reference), optional damage.

#include "platform/byte_order.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testing_png {

using Bytes = std::vector<uint8_t>;

// Appends v most significant byte first, as PNG lengths, CRCs and IHDR sizes require; 1024 appends
// 00 00 04 00.
inline void put32(Bytes& out, uint32_t v)
{
    const auto bytes = platform::bytesOf<std::endian::big>(v);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

class PngBuilder {
public:
    // Every later call appends after these eight bytes.
    PngBuilder() { m_bytes = {137, 80, 78, 71, 13, 10, 26, 10}; }

    PngBuilder& chunk(const std::string& type, const Bytes& data)
    {
        put32(m_bytes, static_cast<uint32_t>(data.size()));
        Bytes typeAndData(type.begin(), type.end());
        typeAndData.insert(typeAndData.end(), data.begin(), data.end());
        m_bytes.insert(m_bytes.end(), typeAndData.begin(), typeAndData.end());
        // The CRC covers the type and the data but not the length, so both are gathered into one
        // buffer first; crc32 seeded with 0 gives the standard CRC-32.
        put32(m_bytes, static_cast<uint32_t>(crc32(0, typeAndData.data(), static_cast<uInt>(typeAndData.size()))));
        return *this;
    }
    PngBuilder& ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType, uint8_t interlace = 0)
    {
        Bytes d;
        put32(d, width);
        put32(d, height);
        // Compression and filter method are written as 0, the only values PNG defines, so the IHDR
        // data is always 13 bytes.
        d.insert(d.end(), {depth, colourType, 0, 0, interlace});
        return chunk("IHDR", d);
    }
    // `raw` is the filtered image data (filter bytes included).
    PngBuilder& idat(const Bytes& raw) { return chunk("IDAT", compress(raw)); }
    PngBuilder& iend() { return chunk("IEND", {}); }
    const Bytes& bytes() const { return m_bytes; }

    std::string write(const std::string& name) const
    {
        const auto path = std::filesystem::temp_directory_path() / ("png_test_" + name + ".png");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is returned; a repeated name overwrites the earlier file.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(m_bytes.data()),
                                                    static_cast<std::streamsize>(m_bytes.size()));
        return path.string();
    }

    static Bytes compress(const Bytes& raw)
    {
        // compressBound is the worst case for this input; compress2 lowers size to the length it
        // wrote (zlib header and Adler-32 included), and the resize trims to that.
        uLongf size = compressBound(static_cast<uLong>(raw.size()));
        Bytes out(size);
        ::compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
        out.resize(size);
        return out;
    }

private:
    Bytes m_bytes;
};

// Rows of filter type 0 from unfiltered rows of equal length.
inline Bytes unfilteredRows(const std::vector<Bytes>& rows)
{
    Bytes out;
    for (const Bytes& row : rows) {
        out.push_back(0);
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// `count` zero bytes deflated in small pieces, so the test never holds them
// whole: rows of filter type 0 and black samples, however many.
inline Bytes deflatedZeros(size_t count, int level = 9)
{
    // A failed deflateInit gives an empty result.
    z_stream z{};
    if (deflateInit(&z, level) != Z_OK)
        return {};
    const Bytes zeros(64 * 1024, 0);
    Bytes out;
    Bytes piece(64 * 1024);
    int flush = Z_NO_FLUSH;
    // The input is fed from one reused 64 KiB buffer of zeros: 150000 bytes go in as 65536, 65536
    // and 18928, and the last piece carries Z_FINISH. A count of 0 makes one Z_FINISH pass that
    // emits an empty stream.
    for (size_t left = count; flush != Z_FINISH;) {
        const size_t n = std::min(left, zeros.size());
        left -= n;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = const_cast<Bytef*>(zeros.data());
        z.avail_in = static_cast<uInt>(n);
        do {
            z.next_out = piece.data();
            z.avail_out = static_cast<uInt>(piece.size());
            deflate(&z, flush);
            out.insert(out.end(), piece.data(), piece.data() + (piece.size() - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

} // namespace testing_png
