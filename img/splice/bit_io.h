#pragma once

// Reading and writing entropy-coded data, most significant bit first. In the
// file a 0xFF data byte is followed by a stuffed 0x00, so that it cannot be
// taken for a marker (ITU-T T.81 F.1.2.3): the reader takes the stuffing out
// once, up front; the writer puts it in as it goes.

#include "img/splice/refusal.h"
#include "platform/byte_order.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace img {

// The next 57 or more bits at bit `pos`, first bit highest; reads the 8
// bytes from byte pos / 8.
inline uint64_t peekBits(const uint8_t* data, size_t pos)
{
    return platform::loadBigEndian<uint64_t>(data + (pos >> 3)) << (pos & 7);
}

// A scan's entropy-coded data with the stuffing taken out, followed by
// enough zero bytes that a block read may run past the end before the check
// after its MCU catches it: an MCU holds at most 10 blocks of at most 64
// symbols of at most 32 bits.
class ScanBits {
public:
    static constexpr size_t kPadBytes = 10 * 64 * 4 + 16;

    // The bytes from `begin` up to the end-of-image marker. Anything else
    // after the scan (fill bytes, restart markers, a second scan) is left to
    // the library.
    SpliceRefusal unstuff(std::span<const uint8_t> file, size_t begin);

    const uint8_t* data() const { return m_bytes.data(); }
    // Bits of data, not counting the padding.
    size_t bitCount() const { return (m_bytes.size() - kPadBytes) * 8; }
    size_t byteCount() const { return m_bytes.size(); }

private:
    std::vector<uint8_t> m_bytes;
};

// Bits into a buffer of its own, a zero stuffed after every 0xFF byte.
// finish() pads the last byte; bytes() is then what was written.
class BitWriter {
public:
    explicit BitWriter(size_t expectedBytes = 0) { grow(expectedBytes); }

    // len <= 32
    void put(uint32_t bits, int len)
    {
        putClean(static_cast<uint32_t>(bits & ((static_cast<uint64_t>(1) << len) - 1)), len);
    }

    // put() for bits with nothing set above the lowest `len`.
    void putClean(uint32_t bits, int len)
    {
        m_acc = (m_acc << len) | bits;
        m_count += len;
        if (m_count >= 32) {
            m_count -= 32;
            putWord(static_cast<uint32_t>(m_acc >> m_count));
        }
    }

    // Bits [from, to) of `src`; reads no byte past bit `to`.
    void copy(const uint8_t* src, size_t from, size_t to);

    // Pads the last byte with one bits.
    void finish();

    std::span<const uint8_t> bytes() const { return {m_buffer.get(), m_used}; }

    // Bits written so far, not counting the stuffed zero bytes: where the
    // next bit lands in the data once unstuffed.
    size_t bitPosition() const { return (m_used - m_stuffed) * 8 + static_cast<size_t>(m_count); }

private:
    // Room for `bytes` more; the buffer is not cleared, as all of it that is
    // read has been written.
    void makeRoom(size_t bytes)
    {
        if (m_used + bytes > m_capacity)
            grow(bytes);
    }
    void grow(size_t bytes);

    void putByte(uint8_t b)
    {
        makeRoom(2);
        m_buffer[m_used++] = b;
        if (b == 0xFF) {
            m_buffer[m_used++] = 0;
            ++m_stuffed;
        }
    }

    void putWord(uint32_t word)
    {
        // No byte of 0xFF: all four at once.
        const uint32_t inv = ~word;
        if (((inv - 0x01010101u) & ~inv & 0x80808080u) == 0) {
            makeRoom(4);
            const auto be = platform::bytesOf<std::endian::big>(word);
            std::memcpy(m_buffer.get() + m_used, be.data(), 4);
            m_used += 4;
            return;
        }
        for (int b = 3; b >= 0; --b)
            putByte(static_cast<uint8_t>(word >> (8 * b)));
    }

    void putWholeBytes()
    {
        while (m_count >= 8) {
            m_count -= 8;
            putByte(static_cast<uint8_t>(m_acc >> m_count));
        }
    }

    void copyAligned(const uint8_t* src, size_t n);
    void copyShifted(const uint8_t* src, size_t n);

    std::unique_ptr<uint8_t[]> m_buffer;
    size_t m_capacity = 0;
    size_t m_used = 0;  // bytes of m_buffer written; the rest is room
    size_t m_stuffed = 0; // zero bytes stuffed among them
    uint64_t m_acc = 0; // the lowest m_count bits are not written yet
    int m_count = 0;
};

} // namespace img
