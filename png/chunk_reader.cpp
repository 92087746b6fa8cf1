// The two load methods: the chunk sequence of a file or a resource
// (https://www.w3.org/TR/png/#5Chunk-layout) up to IEND, the chunks the
// decoder understands stored as they arrive, then the decode.

#include "platform/narrow_text.h"
#include "platform/paths.h"
#include "png/bitmap_calls.h"
#include "png/byte_order.h"
#include "png/errors.h"
#include "png/load_png.h"
#include "png/memory_budget.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <new>

namespace png {

namespace {

int32_t bigEndian32(const uint8_t* p)
{
    int32_t value;
    std::memcpy(&value, p, 4);
    SwapLong(value);
    return value;
}

uint16_t bigEndian16(const uint8_t* p)
{
    int16_t value;
    std::memcpy(&value, p, 2);
    SwapWord(value);
    return static_cast<uint16_t>(WordToLong(value));
}

Colour rgb(uint32_t red, uint32_t green, uint32_t blue)
{
    return red + 256 * green + 65536 * blue;
}

// Two digits at least; larger values print all of theirs.
std::string twoDigits(int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

double roundHalfEven(double v)
{
    const double floor = std::floor(v);
    const double diff = v - floor;
    if (diff != 0.5)
        return diff > 0.5 ? floor + 1 : floor;
    return std::fmod(floor, 2.0) == 0.0 ? floor : floor + 1;
}

// The chunk loop holds the source and room for its image data, which may
// be as long.
void checkSourceSize(int64_t size)
{
    CheckMemory(2 * static_cast<uint64_t>(size), "reading a PNG of " + std::to_string(size) + " bytes");
}

// The whole file, or nothing when there is no file of that name in an
// existing folder (the signature test then fails on the missing bytes).
std::optional<ByteArray> readFile(const std::string& filename)
{
    std::filesystem::path path;
    try {
        path = platform::resolveUserPath(filename);
    } catch (const platform::PathError& e) {
        throw DecoderError(std::string("cannot open ") + filename + ": " + e.what());
    }
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) {
        const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
        if (!std::filesystem::is_directory(folder, ec))
            throw DecoderError("path not found: " + filename);
        return std::nullopt;
    }
    if (status.type() == std::filesystem::file_type::directory)
        throw DecoderError("cannot open a folder as a file: " + filename);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw DecoderError("cannot open " + filename);
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::streamoff>(in.tellg());
    in.seekg(0, std::ios::beg);
    if (size < 0)
        throw DecoderError("cannot read " + filename);
    checkSourceSize(size);
    ByteArray bytes(static_cast<size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size))
        throw DecoderError("cannot read " + filename);
    return bytes;
}

// A failed allocation reaches the caller as the decoder's own error.
template<class F>
int32_t outOfMemoryAsDecoderError(F&& load)
{
    try {
        return load();
    } catch (const std::bad_alloc&) {
        throw OutOfMemoryError("out of memory");
    }
}

} // namespace

int32_t LoadPNG::OpenPNG(const std::string& filename)
{
    return outOfMemoryAsDecoderError([&] {
        BeginLoad();
        auto bytes = readFile(filename);
        if (!bytes) {
            m_ErrorNumber = 1;
            return 0;
        }
        const bool decode = ReadChunks(*bytes, Source::File, &*bytes);
        // The file is let go of before its image is decoded.
        bytes.reset();
        m_SourceBytes = 0;
        if (decode)
            DecodeImage();
        return 0;
    });
}

int32_t LoadPNG::OpenPNGfromRes(const ResourceKey& ID, const ResourceKey& ResTyp)
{
    return outOfMemoryAsDecoderError([&] {
        BeginLoad();
        std::vector<uint8_t> bytes = platform::LoadResData(ID, ResTyp);
        if (bytes.empty())
            throw RangeError("resource is empty");
        const bool decode = ReadChunks(bytes, Source::Resource);
        std::vector<uint8_t>().swap(bytes);
        m_SourceBytes = 0;
        if (decode)
            DecodeImage();
        return 0;
    });
}

bool LoadPNG::ReadChunks(std::span<const uint8_t> source, Source kind, ByteArray* owner)
{
    if (source.size() < 8 || !CheckSignature(source.first<8>())) {
        m_ErrorNumber = 1;
        return false;
    }
    if (source.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw OverflowError("source larger than 2 GiB");
    const auto size = static_cast<int64_t>(source.size());
    checkSourceSize(size);
    m_SourceBytes = 2 * size;
    if (owner) {
        // The source's own bytes hold the image data: each IDAT chunk's
        // data moves to the front, past the data before it and never past
        // its own place, so no chunk is overwritten before it is read.
        m_ImageData.swap(*owner);
        m_GatherInPlace = true;
    } else {
        // The image data cannot be longer than its source: one allocation.
        m_ImageData.reserve(source.size());
    }
    // Whatever happens, the image data ends as it was gathered, and the
    // rest of the source goes.
    struct Trim {
        LoadPNG& p;
        ~Trim()
        {
            if (!p.m_GatherInPlace)
                return;
            p.m_GatherInPlace = false;
            if (p.m_ImageDataLength > 0)
                p.m_ImageData.resize(static_cast<size_t>(p.m_ImageDataLength));
            else
                p.m_ImageData.assign(1, 0);
        }
    } trim{*this};
    int64_t pos = 8;
    bool iend = false;
    while (!iend) {
        if (pos + 8 > size) {
            // A file that ends before IEND reads nothing more and fails the
            // fit test; a resource has no bytes to index there.
            if (kind == Source::Resource)
                throw RangeError("resource ends inside a chunk header");
            m_ErrorNumber = 3;
            return false;
        }
        const int32_t length = bigEndian32(source.data() + pos);
        const std::string type(reinterpret_cast<const char*>(source.data() + pos + 4), 4);
        pos += 8;
        // A length with its top bit set is never used as a size.
        if (length < 0)
            throw RangeError("chunk length with its top bit set");
        // The position is 1-based in the fit test; the sum is a 32-bit value.
        if (pos + 1 + int64_t{length} > std::numeric_limits<int32_t>::max())
            throw OverflowError("chunk reaches past 2 GiB");
        // The data and the first CRC byte lie inside the source. Tested before
        // anything is allocated for the data.
        if (pos + length >= size) {
            m_ErrorNumber = 3;
            return false;
        }
        const std::span<const uint8_t> data = source.subspan(static_cast<size_t>(pos), static_cast<size_t>(length));
        pos += length;
        if (kind == Source::Resource && pos + 4 > size)
            throw RangeError("resource ends inside a chunk's CRC");
        pos += 4; // the CRC is not checked

        if (type == "IHDR") {
            ReadHeader(data);
        } else if (type == "PLTE") {
            m_Palette.assign(data.begin(), data.end());
        } else if (type == "IDAT") {
            AppendImageData(data);
        } else if (type == "IEND") {
            iend = true;
        } else if (type == "bKGD") {
            m_BackgroundData.assign(data.begin(), data.end());
            ReadBackgroundChunk();
            m_HasBKGDChunk = true;
        } else if (type == "gAMA") {
            if (!data.empty()) {
                if (data.size() < 4)
                    throw RangeError("gAMA chunk shorter than 4 bytes");
                m_GammaValue = bigEndian32(data.data());
            }
        } else if (type == "tEXt") {
            m_Text += platform::NarrowToUnicode(data);
            m_Text.push_back('\0');
        } else if (type == "zTXt") {
            ReadCompressedText(data);
        } else if (type == "tIME") {
            if (data.size() < 7)
                throw RangeError("tIME chunk shorter than 7 bytes");
            int16_t year;
            std::memcpy(&year, data.data(), 2);
            SwapWord(year);
            m_ModiTime = twoDigits(data[3]) + "." + twoDigits(data[2]) + "." + std::to_string(year) + " " +
                         twoDigits(data[4]) + ":" + twoDigits(data[5]) + ":" + twoDigits(data[6]);
        } else if (type == "tRNS") {
            m_HaveTransparence = true;
            m_TransparencyData.assign(data.begin(), data.end());
        }
        // Everything else, critical or not, is skipped.
    }
    if (m_ImageDataLength == 0) {
        m_ErrorNumber = 4;
        return false;
    }
    return true;
}

void LoadPNG::ReadHeader(std::span<const uint8_t> data)
{
    if (data.empty())
        return;
    if (data.size() < 13)
        throw RangeError("IHDR chunk shorter than 13 bytes");
    m_Width = bigEndian32(data.data());
    m_Height = bigEndian32(data.data() + 4);
    m_Bitdepht = data[8];
    m_ColorType = data[9];
    m_Compression = data[10];
    m_Filter = data[11];
    m_Interlacing = data[12];
}

void LoadPNG::AppendImageData(std::span<const uint8_t> data)
{
    const int64_t total = int64_t{m_ImageDataLength} + static_cast<int64_t>(data.size());
    if (total > std::numeric_limits<int32_t>::max())
        throw OverflowError("image data larger than 2 GiB");
    if (m_GatherInPlace) {
        // `data` lies in the image data's own array, past its gathered part.
        if (!data.empty())
            std::memmove(m_ImageData.data() + m_ImageDataLength, data.data(), data.size());
    } else {
        m_ImageData.resize(static_cast<size_t>(m_ImageDataLength));
        m_ImageData.insert(m_ImageData.end(), data.begin(), data.end());
    }
    m_ImageDataLength = static_cast<int32_t>(total);
}

void LoadPNG::ReadBackgroundChunk()
{
    const std::vector<uint8_t>& data = m_BackgroundData;
    const int32_t d = m_Bitdepht;
    // Any failure inside leaves the colour 0.
    try {
        switch (m_ColorType) {
        case 0:
        case 4: {
            if (data.size() != 2) {
                m_BkgdColor = 0;
                return;
            }
            uint32_t v = bigEndian16(data.data());
            // The ramp of a 16-bit image has one entry per high byte, the
            // byte its samples keep when drawn: the level's high byte picks
            // the entry, so the background is the grey the image shows.
            if (d == 16)
                v >>= 8;
            else if (d < 0 || (d < 32 && v > (uint64_t{1} << d) - 1)) {
                m_BkgdColor = 0;
                return;
            }
            const std::vector<uint8_t> ramp =
                callBitmap([&] { return cbitmap::MakeGreyPalette(static_cast<int16_t>(d), false); });
            if (3 * size_t{v} + 2 >= ramp.size()) {
                m_BkgdColor = 0;
                return;
            }
            m_BkgdColor = rgb(ramp[3 * v], ramp[3 * v + 1], ramp[3 * v + 2]);
            return;
        }
        case 2:
        case 6: {
            if (data.size() != 6) {
                m_BkgdColor = 0;
                return;
            }
            const double top = std::pow(2.0, d) - 1.0;
            if (top == 0.0) {
                m_BkgdColor = 0; // a depth of 0 would divide by zero
                return;
            }
            uint32_t channel[3];
            for (int i = 0; i < 3; ++i) {
                const double value = roundHalfEven(bigEndian16(data.data() + 2 * i) / top * 255.0);
                if (value > 32767) {
                    m_BkgdColor = 0;
                    return;
                }
                channel[i] = value >= 256 ? 255u : static_cast<uint32_t>(value);
            }
            m_BkgdColor = rgb(channel[0], channel[1], channel[2]);
            return;
        }
        case 3: {
            if (data.size() != 1 || data[0] >= m_Palette.size() / 3) {
                m_BkgdColor = 0;
                return;
            }
            const size_t i = data[0];
            m_BkgdColor = rgb(m_Palette[3 * i], m_Palette[3 * i + 1], m_Palette[3 * i + 2]);
            return;
        }
        default:
            return;
        }
    } catch (const DecoderError&) {
        m_BkgdColor = 0;
    }
}

void LoadPNG::ReadCompressedText(std::span<const uint8_t> data)
{
    const int32_t k = FindTerminator(data, 0);
    m_zText += platform::NarrowToUnicode(data.first(static_cast<size_t>(k + 1)));
    m_zText.push_back('\0');
    // Past the NUL, the compression method and the two zlib header bytes.
    const int64_t start = int64_t{k} + 5;
    if (start >= static_cast<int64_t>(data.size()))
        throw RangeError("zTXt chunk without compressed text");
    ByteArray text(data.begin() + start, data.end());
    const int64_t announced = 12 * (static_cast<int64_t>(text.size()) - 1);
    if (announced > std::numeric_limits<int32_t>::max() - 100)
        throw OverflowError("zTXt chunk too large");
    int32_t expected = static_cast<int32_t>(announced);
    // The inflater's output beside the compressed text and the source.
    CheckMemory(static_cast<uint64_t>(m_SourceBytes + static_cast<int64_t>(text.size()) + announced + 101),
                "inflating a zTXt chunk of " + std::to_string(data.size()) + " bytes");
    Inflate(text, expected);
    m_zText += platform::NarrowToUnicode(text);
    m_zText.push_back('\0');
}

} // namespace png
