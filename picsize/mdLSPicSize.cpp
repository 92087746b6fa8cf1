#include "picsize/mdLSPicSize.h"

#include "platform/byte_order.h"
#include "platform/paths.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>

namespace mdLSPicSize {

namespace {

namespace fs = std::filesystem;

const std::string kNull = "null";
const std::string kNotExist = "not exist";
const std::string kJpegError = "JPEG error";
const std::string kBmp = "BMP";
const std::string kUnknown = "unknow";

// Records are fetched whole at a given offset; one that does not fit inside
// the file is refused rather than padded, so nothing past the end is used.
class MemorySource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : m_bytes(bytes) { }

    bool read(std::uint64_t offset, std::span<std::uint8_t> out) const
    {
        if (offset > m_bytes.size() || out.size() > m_bytes.size() - offset)
            return false;
        std::copy_n(m_bytes.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
        return true;
    }

private:
    std::span<const std::uint8_t> m_bytes;
};

class FileSource {
public:
    explicit FileSource(const fs::path& path) : m_in(path, std::ios::binary)
    {
        if (!m_in)
            return;
        m_in.seekg(0, std::ios::end);
        const auto end = m_in.tellg();
        if (end < 0)
            return;
        m_size = static_cast<std::uint64_t>(end);
        m_ok = true;
    }

    bool ok() const { return m_ok; }

    bool read(std::uint64_t offset, std::span<std::uint8_t> out)
    {
        if (!m_ok || offset > m_size || out.size() > m_size - offset)
            return false;
        m_in.clear();
        m_in.seekg(static_cast<std::streamoff>(offset));
        m_in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
        // The file may have shrunk since it was opened.
        return m_in.gcount() == static_cast<std::streamsize>(out.size());
    }

private:
    std::ifstream m_in;
    std::uint64_t m_size = 0;
    bool m_ok = false;
};

std::uint32_t be16(const std::uint8_t* p) { return platform::loadBigEndian<std::uint16_t>(p); }
std::uint32_t be32(const std::uint8_t* p) { return platform::loadBigEndian<std::uint32_t>(p); }
std::uint32_t le32(const std::uint8_t* p) { return platform::loadLittleEndian<std::uint32_t>(p); }

std::string sizeText(std::int32_t width, std::int32_t height)
{
    return std::to_string(width) + ":" + std::to_string(height);
}

// Walks the JPEG segments from the one after the first, by their lengths,
// until a frame header gives the size or a Huffman table ends the search.
template <class Source>
std::string probeJpeg(Source& src, const std::array<std::uint8_t, 6>& leadIn, std::int32_t& width,
                      std::int32_t& height)
{
    // 64-bit positions: lengths up to 0xFFFF never overflow the walk.
    std::uint64_t pos = 4 + be16(&leadIn[4]);
    for (;;) {
        std::array<std::uint8_t, 9> head {};
        if (!src.read(pos, head))
            return kJpegError;
        const std::uint32_t marker = be16(&head[0]);
        if (marker >= 0xFFC0 && marker <= 0xFFC3) {
            width = static_cast<std::int32_t>(be16(&head[7]));
            height = static_cast<std::int32_t>(be16(&head[5]));
            return sizeText(width, height);
        }
        pos += 2 + be16(&head[2]);
        if (marker == 0xFFC4)
            return kJpegError;
    }
}

template <class Source>
std::string probe(Source& src, std::int32_t& width, std::int32_t& height)
{
    std::array<std::uint8_t, 6> leadIn {};
    if (!src.read(0, leadIn)) {
        std::array<std::uint8_t, 2> signature {};
        if (src.read(0, signature) && signature[0] == 0xFF && signature[1] == 0xD8)
            return kJpegError;
        return kUnknown;
    }

    if (leadIn[0] == 0xFF && leadIn[1] == 0xD8)
        return probeJpeg(src, leadIn, width, height);

    if (leadIn[0] == 'B' && leadIn[1] == 'M') {
        std::array<std::uint8_t, 12> info {};
        if (!src.read(14, info))
            return kUnknown;
        width = static_cast<std::int32_t>(le32(&info[4]));
        height = static_cast<std::int32_t>(le32(&info[8]));
        return kBmp;
    }

    std::array<std::uint8_t, 24> pngGif {};
    if (!src.read(0, pngGif))
        return kUnknown;

    if (pngGif[0] == 0x89 && pngGif[1] == 'P' && pngGif[2] == 'N' && pngGif[3] == 'G') {
        width = static_cast<std::int32_t>(be32(&pngGif[16]));
        height = static_cast<std::int32_t>(be32(&pngGif[20]));
        return sizeText(width, height);
    }

    if (pngGif[0] == 'G' && pngGif[1] == 'I' && pngGif[2] == 'F' && pngGif[3] == '8') {
        std::array<std::uint8_t, 10> screen {};
        if (!src.read(0, screen))
            return kUnknown;
        // The screen fields are read as signed 16-bit numbers.
        width = static_cast<std::int16_t>(platform::loadLittleEndian<std::uint16_t>(&screen[6]));
        height = static_cast<std::int16_t>(platform::loadLittleEndian<std::uint16_t>(&screen[8]));
        return "GIF--Width：" + std::to_string(width) + ",Height：" + std::to_string(height);
    }

    return kUnknown;
}

} // namespace

std::string readPicSize(const std::string& filename, std::int32_t& width, std::int32_t& height)
{
    width = 0;
    height = 0;
    if (filename.empty())
        return kNull;
    // A NUL would cut the name short at the host's file calls.
    if (filename.find('\0') != std::string::npos)
        return kNotExist;

    fs::path host;
    try {
        host = platform::toHostPath(filename);
    } catch (const platform::PathError&) {
        return kNotExist;
    }
    // Only ordinary files are looked up; the name is taken literally.
    std::error_code ec;
    if (!fs::is_regular_file(host, ec))
        return kNotExist;

    FileSource src(host);
    if (!src.ok())
        return kNotExist;
    return probe(src, width, height);
}

std::string readPicSizeFromBytes(std::span<const std::uint8_t> bytes, std::int32_t& width, std::int32_t& height)
{
    width = 0;
    height = 0;
    MemorySource src(bytes);
    return probe(src, width, height);
}

} // namespace mdLSPicSize
