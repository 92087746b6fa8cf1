/*
 * Takes the byte stuffing out of a scan for reading and puts it back while bits are written.
 * ScanBits::unstuff copies the data from an offset up to the end-of-image marker and drops the
 * zero after each 0xFF; any other marker stops it with a refusal. BitWriter holds bits not yet
 * written in m_acc and m_count and writes them as whole bytes before it copies bytes. copy then
 * takes the aligned or the shifted path, depending on whether part of a byte is still pending.
 */
#include "img/splice/bit_io.h"

#include "img/splice/segments.h"
#include "platform/byte_order.h"

#include <algorithm>

namespace img {

SpliceRefusal ScanBits::unstuff(std::span<const uint8_t> file, size_t begin)
{
    m_bytes.clear();
    // The unstuffed data is never longer than the rest of the file plus the padding; min keeps a
    // begin past the end from underflowing.
    m_bytes.reserve(file.size() - std::min(begin, file.size()) + kPadBytes);
    size_t i = begin;
    while (i < file.size()) {
        // Bytes before the next 0xFF are plain data and are copied as one run.
        const void* ff = std::memchr(file.data() + i, 0xFF, file.size() - i);
        if (!ff)
            break;
        const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(ff) - file.data());
        m_bytes.insert(m_bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(i),
                       file.begin() + static_cast<std::ptrdiff_t>(at));
        // A 0xFF as the very last byte has no marker code after it, so it counts as no
        // end-of-image.
        if (at + 1 >= file.size())
            break;
        const uint8_t next = file[at + 1];
        if (next == kStuffedZero) {
            m_bytes.push_back(0xFF);
            i = at + 2;
            continue;
        }
        if (next == kMarkerEOI) {
            // Padding is added only here, on success, so bitCount's subtraction matches.
            m_bytes.resize(m_bytes.size() + kPadBytes, 0);
            return SpliceRefusal::None;
        }
        if (isRestartMarker(next))
            return SpliceRefusal::RestartMarkers;
        return next == kFillByte ? SpliceRefusal::FillBytesInScan : SpliceRefusal::MarkerAfterScan;
    }
    return SpliceRefusal::NoEndOfImage;
}

void BitWriter::copy(const uint8_t* src, size_t from, size_t to)
{
    if (from >= to)
        return;
    putWholeBytes();
    // The source starts mid-byte: take the k bits up to its next byte boundary. With from = 13 and
    // to = 40, k = 3, so byte 1 is shifted by 0 and put keeps its low 3 bits (bits 13 to 15),
    // leaving from = 16.
    if (from & 7) {
        const int k = static_cast<int>(std::min<size_t>(8 - (from & 7), to - from));
        put(static_cast<uint32_t>(src[from >> 3] >> (8 - (from & 7) - static_cast<size_t>(k))), k);
        from += static_cast<size_t>(k);
        // Writes any whole bytes again so m_count stays below 8, and m_count == 0 means the output
        // is byte-aligned.
        putWholeBytes();
    }
    const size_t bytes = (to - from) / 8;
    if (m_count == 0)
        copyAligned(src + from / 8, bytes);
    else
        copyShifted(src + from / 8, bytes);
    from += bytes * 8;
    // Fewer than 8 bits remain; they are the top of the next source byte.
    if (from < to) {
        const int k = static_cast<int>(to - from);
        put(static_cast<uint32_t>(src[from >> 3] >> (8 - k)), k);
    }
}

void BitWriter::finish()
{
    putWholeBytes();
    // With m_count = 3, five one bits fill the byte.
    if (m_count)
        put(0xFF, 8 - m_count);
    putWholeBytes();
}

void BitWriter::grow(size_t bytes)
{
    // Doubles the buffer, or grows it to the needed size plus 4096 if that is larger; only the
    // m_used written bytes are carried over.
    const size_t capacity = std::max(m_capacity * 2, m_used + bytes + 4096);
    auto buffer = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    if (m_used)
        std::memcpy(buffer.get(), m_buffer.get(), m_used);
    m_buffer = std::move(buffer);
    m_capacity = capacity;
}

void BitWriter::copyAligned(const uint8_t* src, size_t n)
{
    const uint8_t* end = src + n;
    while (src < end) {
        const void* ff = std::memchr(src, 0xFF, static_cast<size_t>(end - src));
        const uint8_t* stop = ff ? static_cast<const uint8_t*>(ff) + 1 : end;
        const size_t length = static_cast<size_t>(stop - src);
        // One extra byte is made room for, in case the run ends in a 0xFF that needs a zero after
        // it.
        makeRoom(length + 1);
        std::memcpy(m_buffer.get() + m_used, src, length);
        m_used += length;
        if (ff) {
            m_buffer[m_used++] = 0;
            ++m_stuffed;
        }
        src = stop;
    }
}

// Each output byte takes the pending bits and the top of a source byte.
void BitWriter::copyShifted(const uint8_t* src, size_t n)
{
    // At worst every byte is 0xFF and gains a zero, hence 2n.
    makeRoom(2 * n);
    uint8_t* o = m_buffer.get() + m_used;
    // sh is 1 to 7 here, and carry holds the sh pending low bits of m_acc.
    const int sh = m_count;
    uint64_t carry = m_acc & ((static_cast<uint64_t>(1) << sh) - 1);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint64_t x = platform::loadBigEndian<uint64_t>(src + i);
        // Each word is the carry on top and the high 64 − sh bits of x; the low sh bits of x carry
        // into the next word.
        const uint64_t word = (carry << (64 - sh)) | (x >> sh);
        carry = x & ((static_cast<uint64_t>(1) << sh) - 1);
        // Any 0xFF byte needs a zero after it: then byte by byte.
        const uint64_t inv = ~word;
        // This is nonzero exactly when some byte of ~word is zero, that is, when some byte of word
        // is 0xFF.
        if (((inv - 0x0101010101010101ULL) & ~inv & 0x8080808080808080ULL) == 0) {
            const auto be = platform::bytesOf<std::endian::big>(word);
            std::memcpy(o, be.data(), 8);
            o += 8;
        } else {
            for (int b = 7; b >= 0; --b) {
                const uint8_t v = static_cast<uint8_t>(word >> (8 * b));
                *o++ = v;
                if (v == 0xFF) {
                    *o++ = 0;
                    ++m_stuffed;
                }
            }
        }
    }
    for (; i < n; ++i) {
        const uint8_t v = static_cast<uint8_t>((carry << (8 - sh)) | (src[i] >> sh));
        carry = src[i] & ((1u << sh) - 1);
        *o++ = v;
        if (v == 0xFF) {
            *o++ = 0;
            ++m_stuffed;
        }
    }
    m_used = static_cast<size_t>(o - m_buffer.get());
    // Each output byte used 8 input bits, so m_count is unchanged and only the carry stays
    // pending.
    m_acc = carry;
}

} // namespace img
