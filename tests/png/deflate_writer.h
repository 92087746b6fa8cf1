#pragma once

// Writes small DEFLATE streams bit by bit, so inflater tests can say which
// blocks, codes and symbols a stream holds instead of listing raw bytes.

#include "png/byte_array.h"

#include <cstdint>
#include <vector>

namespace testing_deflate {

using Bytes = png::ByteArray;

class BitWriter {
public:
    // Writes `n` bits of `value`, least significant first (header fields, extra bits).
    void bits(uint32_t value, unsigned n)
    {
        for (unsigned i = 0; i < n; ++i)
            put((value >> i) & 1u);
    }
    // Writes a Huffman code, most significant bit first.
    void code(uint32_t value, unsigned n)
    {
        for (unsigned i = n; i-- > 0;)
            put((value >> i) & 1u);
    }
    // Pads to a byte boundary and appends whole bytes.
    void bytes(std::initializer_list<uint8_t> list)
    {
        m_used = 0;
        m_out.insert(m_out.end(), list.begin(), list.end());
    }
    void bytes(const Bytes& list)
    {
        m_used = 0;
        m_out.insert(m_out.end(), list.begin(), list.end());
    }
    size_t bitCount() const { return m_out.size() * 8 - (m_used == 0 ? 0 : 8 - m_used); }
    Bytes take() { return m_out; }

private:
    void put(uint32_t bit)
    {
        if (m_used == 0)
            m_out.push_back(0);
        m_out.back() = static_cast<uint8_t>(m_out.back() | (bit << m_used));
        m_used = (m_used + 1) % 8;
    }
    Bytes m_out;
    unsigned m_used = 0;
};

// A canonical Huffman code given by its code lengths (RFC 1951, 3.2.2).
struct Code {
    std::vector<uint8_t> lengths;
    std::vector<uint32_t> codes;

    explicit Code(std::vector<uint8_t> l) : lengths(std::move(l)), codes(lengths.size())
    {
        uint32_t count[17] = {};
        for (uint8_t n : lengths)
            ++count[n];
        count[0] = 0;
        uint32_t next[17] = {};
        uint32_t c = 0;
        for (int n = 1; n <= 16; ++n) {
            c = (c + count[n - 1]) << 1;
            next[n] = c;
        }
        for (size_t s = 0; s < lengths.size(); ++s) {
            if (lengths[s] != 0)
                codes[s] = next[lengths[s]]++;
        }
    }
    void put(BitWriter& w, uint32_t symbol) const { w.code(codes[symbol], lengths[symbol]); }
};

inline Code fixedLiteralCode()
{
    std::vector<uint8_t> l(288);
    for (size_t s = 0; s < 288; ++s)
        l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    return Code(l);
}

inline Code fixedDistanceCode() { return Code(std::vector<uint8_t>(32, 5)); }

inline constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr uint32_t kDistBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                           49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                           2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
inline constexpr uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                           7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// Writes a match of `length` (3..258) at `distance` (1..65536).
inline void match(BitWriter& w, const Code& lit, const Code& dist, uint32_t length, uint32_t distance)
{
    int ls = 28;
    while (kLengthBase[ls] > length)
        --ls;
    if (length == 258)
        ls = 28;
    else if (ls == 28)
        ls = 27;
    lit.put(w, 257 + static_cast<uint32_t>(ls));
    w.bits(length - kLengthBase[ls], kLengthExtra[ls]);
    int ds = 31;
    while (kDistBase[ds] > distance)
        --ds;
    dist.put(w, static_cast<uint32_t>(ds));
    w.bits(distance - kDistBase[ds], kDistExtra[ds]);
}

// One code-length symbol of a dynamic header with its extra bits.
struct LengthItem {
    uint32_t symbol;
    uint32_t extra = 0;
};

// Writes a dynamic block header. Without `items`, every length is sent as
// itself with a code-length code giving symbols 0..15 four bits each.
inline void dynamicHeader(BitWriter& w, bool final, const std::vector<uint8_t>& litLengths,
                          const std::vector<uint8_t>& distLengths, std::vector<uint8_t> codeLengths = {},
                          std::vector<LengthItem> items = {})
{
    static constexpr uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    w.bits(final ? 1 : 0, 1);
    w.bits(2, 2);
    w.bits(static_cast<uint32_t>(litLengths.size() - 257), 5);
    w.bits(static_cast<uint32_t>(distLengths.size() - 1), 5);
    if (codeLengths.empty()) {
        codeLengths.assign(19, 0);
        for (int s = 0; s < 16; ++s)
            codeLengths[static_cast<size_t>(s)] = 4;
    }
    w.bits(15, 4);
    for (uint8_t s : order)
        w.bits(codeLengths[s], 3);
    const Code cl(codeLengths);
    if (items.empty()) {
        for (uint8_t n : litLengths)
            items.push_back({n});
        for (uint8_t n : distLengths)
            items.push_back({n});
    }
    for (const LengthItem& item : items) {
        cl.put(w, item.symbol);
        if (item.symbol == 16)
            w.bits(item.extra, 2);
        else if (item.symbol == 17)
            w.bits(item.extra, 3);
        else if (item.symbol == 18)
            w.bits(item.extra, 7);
    }
}

} // namespace testing_deflate
