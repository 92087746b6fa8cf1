// Inflate against zlib. The first byte chooses: data that zlib compresses
// (level and strategy from the byte) and Inflate must give back exactly, or
// a raw stream that, wherever zlib decodes it whole, Inflate must decode to
// the same bytes, each stream followed by its Adler-32 trailer as the
// decoder always gets it. Inflate takes complete codes only: a stream with a lone
// one-bit distance code, or none, which zlib decodes, is refused with its
// message box; zlib's own output never has such codes.
#include "fuzz/common.h"
#include "platform/message_box.h"
#include "png/errors.h"
#include "png/inflate.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

constexpr std::size_t kMaxOutput = 1 << 20;

bool treeRefused = false;

bool zlibDeflate(const std::uint8_t* data, std::size_t size, int level, int strategy, std::vector<std::uint8_t>& out)
{
    z_stream z {};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK)
        return false;
    out.resize(deflateBound(&z, static_cast<uLong>(size)) + 16);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return rc == Z_STREAM_END;
}

bool zlibInflate(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out)
{
    z_stream z {};
    if (inflateInit2(&z, -15) != Z_OK)
        return false;
    out.resize(kMaxOutput);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    platform::setMessageBoxHandler([](platform::WindowHandle, const std::string&, const std::string&) { treeRefused = true; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t mode = data[0];
    ++data;
    --size;
    std::vector<std::uint8_t> plain, stream;
    if (mode & 1) {
        stream.assign(data, data + size);
        if (!zlibInflate(data, size, plain))
            return 0;
    } else {
        const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
        plain.assign(data, data + size);
        if (!zlibDeflate(data, size, (mode >> 1) % 10, strategies[(mode >> 5) % 5], stream))
            fuzz::fail("zlib could not compress");
    }
    // Inflate is given what follows the zlib header, so the Adler-32 trailer
    // is there behind the last block, as in every PNG.
    const uLong adler = adler32(adler32(0, nullptr, 0), plain.data(), static_cast<uInt>(plain.size()));
    for (int shift = 24; shift >= 0; shift -= 8)
        stream.push_back(static_cast<std::uint8_t>(adler >> shift));
    png::ByteArray ours(stream.begin(), stream.end());
    auto expected = static_cast<std::int32_t>(plain.size());
    png::Inflater inflater;
    std::int32_t result = -3;
    treeRefused = false;
    try {
        result = inflater.Inflate(ours, expected);
    } catch (const png::DecoderError&) {
        fuzz::fail("a stream zlib decodes made Inflate throw");
    }
    if (treeRefused) {
        if (!(mode & 1))
            fuzz::fail("Inflate refused a code zlib wrote");
        return 0;
    }
    if (result != 0)
        fuzz::fail("a stream zlib decodes failed to inflate");
    if (ours.size() != plain.size() || !std::equal(ours.begin(), ours.end(), plain.begin()))
        fuzz::fail("Inflate and zlib decode the same stream differently");
    return 0;
}
