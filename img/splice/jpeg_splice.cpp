#include "img/splice/jpeg_splice.h"

#include "img/core/budget.h"
#include "img/dct/dct_stamp.h"
#include "img/core/error.h"
#include "img/codecs/jpeg_io.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace img {

namespace {

// Natural-order index of the k-th coefficient in zig-zag order.
constexpr std::array<uint8_t, 64> kNatural = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Baseline 8-bit limits: DC differences fit 11 bits, AC values 10.
constexpr int kMaxDcBits = 11;
constexpr int kMaxAcBits = 10;
// An MCU holds at most 10 blocks of at most 64 symbols of at most 32 bits;
// this much zero padding lets a decode run past the data before the check
// after the MCU catches it, without reading outside the buffer.
constexpr size_t kPadBytes = 10 * 64 * 4 + 16;

constexpr int kLook = 9;

// For walking past AC symbols: the next kSkipLook bits give the bits a short
// symbol takes with its value and how far it moves in the block.
constexpr int kSkipLook = 11;
constexpr uint16_t kSkipEnd = 1 << 10;   // end of block
constexpr uint16_t kSkipValid = 1 << 11; // else: take the general path

// The tables a libjpeg writer uses unless told to fit them to the picture:
// every symbol a baseline block can need has a code. Counts per code length
// 1..16 (index 0 unused), then the symbols in code order.
struct StandardTable {
    std::array<uint8_t, 17> counts;
    std::array<uint8_t, 162> symbols;
};

constexpr StandardTable kStandardDc[2] = {
    {{0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    {{0, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
};

constexpr StandardTable kStandardAc[2] = {
    {{0, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
     {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,
      0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0,
      0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28,
      0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
      0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
      0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
      0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
      0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5,
      0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
      0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
      0xf9, 0xfa}},
    {{0, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
     {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71,
      0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0,
      0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26,
      0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
      0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
      0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
      0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5,
      0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
      0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
      0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
      0xf9, 0xfa}},
};

struct HuffDecoder {
    std::array<uint16_t, 1 << kLook> fast {}; // length << 8 | symbol; 0: longer code
    std::array<uint16_t, 1 << kSkipLook> skip {}; // bits | advance << 5 | flags
    std::array<int32_t, 17> maxCode {};       // largest code of each length, -1 if none
    std::array<int32_t, 17> valOffset {};
    std::array<uint8_t, 256> symbols {};
};

// The page's table, plus symbols it lacked given 16-bit codes after all of
// its own: every code already in the file keeps its bits.
struct HuffEncoder {
    std::array<uint16_t, 256> code {};
    std::array<uint8_t, 256> size {}; // 0: no code for the symbol yet
    JpegScanHeader::Huffman table;    // as the file defines it, then extended
    int symbolCount = 0;
    uint32_t next16 = 0; // next free 16-bit code
    bool extended = false;
    bool dc = false;

    // False when symbols a stamped block may need are missing and the code
    // space is full: likely enough with optimised tables that walking half
    // the page only to fall back is not worth it.
    bool mayCodeAnything() const
    {
        if (next16 < 0xFFFF && symbolCount < 256)
            return true;
        for (int sym = 0; sym < 256; ++sym) {
            const int bits = sym & 15;
            const bool possible = dc ? sym <= kMaxDcBits : (sym == 0x00 || sym == 0xF0 || (bits >= 1 && bits <= kMaxAcBits));
            if (possible && !size[size_t(sym)])
                return false;
        }
        return true;
    }

    bool need(int sym)
    {
        if (size[size_t(sym)])
            return true;
        if (dc && sym > 15)
            return false;
        // The all-ones code stays unused, as the library requires.
        if (symbolCount == 256 || next16 >= 0xFFFF)
            return false;
        code[size_t(sym)] = static_cast<uint16_t>(next16++);
        size[size_t(sym)] = 16;
        table.symbols[size_t(symbolCount++)] = static_cast<uint8_t>(sym);
        ++table.counts[16];
        extended = true;
        return true;
    }
};

// True when the table is whole and sound: between 1 and 256 symbols, codes
// that fit their lengths with the all-ones code of each length left free
// (libjpeg's header reader checks none of this; its decoder refuses the
// same tables later), and DC symbols no larger than 15.
bool tableIsSound(const JpegScanHeader::Huffman& h, bool dc)
{
    if (!h.present)
        return false;
    int total = 0;
    uint32_t code = 0;
    for (int l = 1; l <= 16; ++l) {
        total += h.counts[size_t(l)];
        code += h.counts[size_t(l)];
        if (total > 256 || code >= (uint32_t(1) << l))
            return false;
        code <<= 1;
    }
    if (total == 0)
        return false;
    if (dc)
        for (int i = 0; i < total; ++i)
            if (h.symbols[size_t(i)] > 15)
                return false;
    return true;
}

// Builds both directions of a table, refusing what libjpeg would refuse.
// Nothing is written before the whole table has been checked.
bool buildTables(const JpegScanHeader::Huffman& h, bool dc, HuffDecoder& dec, HuffEncoder& enc)
{
    if (!tableIsSound(h, dc))
        return false;
    int total = 0;
    for (int l = 1; l <= 16; ++l)
        total += h.counts[l];
    int32_t code = 0;
    int p = 0;
    for (int l = 1; l <= 16; ++l) {
        dec.valOffset[l] = p - code;
        for (int i = 0; i < h.counts[l]; ++i, ++p, ++code) {
            const uint8_t sym = h.symbols[p];
            if (dc && sym > 15)
                return false;
            if (enc.size[sym] == 0) {
                enc.code[sym] = static_cast<uint16_t>(code);
                enc.size[sym] = static_cast<uint8_t>(l);
            }
            if (!dc && l <= kSkipLook) {
                const int r = sym >> 4, size = sym & 15;
                uint16_t e = 0;
                if (size == 0 && r != 15)
                    e = static_cast<uint16_t>(l | kSkipEnd | kSkipValid);
                else if (size > 0 && size <= kMaxAcBits && l + size <= kSkipLook)
                    e = static_cast<uint16_t>((l + size) | (r + 1) << 5 | kSkipValid);
                const int shift = kSkipLook - l;
                for (int j = 0; j < (1 << shift); ++j)
                    dec.skip[(size_t(code) << shift) | size_t(j)] = e;
            }
            if (l <= kLook) {
                const int shift = kLook - l;
                for (int j = 0; j < (1 << shift); ++j)
                    dec.fast[(size_t(code) << shift) | j] = static_cast<uint16_t>(l << 8 | sym);
            }
        }
        dec.maxCode[l] = h.counts[l] ? code - 1 : -1;
        if (code >= (int32_t(1) << l))
            return false;
        code <<= 1;
    }
    std::copy(h.symbols.begin(), h.symbols.end(), dec.symbols.begin());
    enc.table = h;
    enc.symbolCount = total;
    enc.next16 = uint32_t(code >> 1);
    enc.dc = dc;
    return true;
}

// The next 57 or more bits at bit `pos`, first bit highest.
inline uint64_t peek(const uint8_t* data, size_t pos)
{
    uint64_t w;
    std::memcpy(&w, data + (pos >> 3), 8);
    return __builtin_bswap64(w) << (pos & 7);
}

inline bool decodeSymbol(const HuffDecoder& t, uint64_t w, int& len, int& sym)
{
    const uint32_t e = t.fast[w >> (64 - kLook)];
    if (e) {
        len = int(e >> 8);
        sym = int(e & 0xFF);
        return true;
    }
    const uint32_t b16 = uint32_t(w >> 48);
    for (int l = kLook + 1; l <= 16; ++l) {
        const int32_t c = int32_t(b16 >> (16 - l));
        if (c <= t.maxCode[l]) {
            len = l;
            sym = t.symbols[size_t(c + t.valOffset[l]) & 0xFF];
            return true;
        }
    }
    return false;
}

// The value of `s` extra bits taken from the top of `w` after `len` bits.
inline int extend(uint64_t w, int len, int s)
{
    const int v = int((w << len) >> (64 - s));
    return v < (1 << (s - 1)) ? v - (1 << s) + 1 : v;
}

// Decodes one block; with `out` (zeroed, natural order) it keeps the
// coefficients. A padding block must be what a re-encode would write for it
// (no AC, the DC of the block before), or the copied bits would differ.
template <bool Store>
bool decodeBlock(const uint8_t* data, size_t& pos, const HuffDecoder& dc, const HuffDecoder& ac, int& pred,
                 int16_t* out, bool padding)
{
    uint64_t w = peek(data, pos);
    int len = 0, s = 0;
    if (!decodeSymbol(dc, w, len, s) || s > kMaxDcBits)
        return false;
    if (s) {
        if (padding)
            return false;
        pred += extend(w, len, s);
        // Beyond 16 bits the library would keep a truncated value.
        if (pred < -32768 || pred > 32767)
            return false;
    }
    pos += size_t(len + s);
    if constexpr (Store)
        out[0] = static_cast<int16_t>(pred);
    for (int k = 1; k < 64; ++k) {
        w = peek(data, pos);
        int rs = 0;
        if (!decodeSymbol(ac, w, len, rs))
            return false;
        const int r = rs >> 4;
        s = rs & 15;
        if (s) {
            k += r;
            if (k > 63 || s > kMaxAcBits || padding)
                return false;
            if constexpr (Store)
                out[kNatural[size_t(k)]] = static_cast<int16_t>(extend(w, len, s));
            pos += size_t(len + s);
        } else {
            pos += size_t(len);
            if (r != 15)
                break;
            if (padding)
                return false;
            k += 15;
        }
    }
    return true;
}

// decodeBlock for a block that is neither kept nor padding, faster.
inline bool skipBlock(const uint8_t* data, size_t& pos, const HuffDecoder& dc, const HuffDecoder& ac, int& pred)
{
    uint64_t w = peek(data, pos);
    int len = 0, s = 0;
    if (!decodeSymbol(dc, w, len, s) || s > kMaxDcBits)
        return false;
    if (s) {
        pred += extend(w, len, s);
        if (pred < -32768 || pred > 32767)
            return false;
    }
    pos += size_t(len + s);
    int k = 1;
    while (k < 64) {
        w = peek(data, pos);
        const uint16_t e = ac.skip[w >> (64 - kSkipLook)];
        if (e & kSkipValid) {
            pos += e & 31;
            if (e & kSkipEnd)
                return true;
            k += (e >> 5) & 31;
            if (k > 64)
                return false;
            continue;
        }
        int rs = 0;
        if (!decodeSymbol(ac, w, len, rs))
            return false;
        const int r = rs >> 4;
        s = rs & 15;
        if (s) {
            k += r;
            if (k > 63 || s > kMaxAcBits)
                return false;
            pos += size_t(len + s);
            ++k;
        } else {
            pos += size_t(len);
            if (r != 15)
                return true;
            k += 16;
        }
    }
    return true;
}

// Writes bits MSB first, stuffing a zero after every 0xFF byte.
class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out)
        : m_out(out)
    {
    }

    // len <= 32
    void put(uint32_t bits, int len)
    {
        m_acc = (m_acc << len) | (bits & ((uint64_t(1) << len) - 1));
        m_count += len;
        while (m_count >= 8) {
            m_count -= 8;
            byte(uint8_t(m_acc >> m_count));
        }
    }

    // Bits [from, to) of `src`; reads no byte past bit `to`.
    void copy(const uint8_t* src, size_t from, size_t to)
    {
        if (from >= to)
            return;
        if (from & 7) {
            const int k = int(std::min<size_t>(8 - (from & 7), to - from));
            put(uint32_t(src[from >> 3] >> (8 - (from & 7) - k)), k);
            from += size_t(k);
        }
        const size_t bytes = (to - from) / 8;
        if (m_count == 0)
            copyAligned(src + from / 8, bytes);
        else
            copyShifted(src + from / 8, bytes);
        from += bytes * 8;
        if (from < to) {
            const int k = int(to - from);
            put(uint32_t(src[from >> 3] >> (8 - k)), k);
        }
    }

    // Pads the last byte with one bits.
    void finish()
    {
        if (m_count)
            put(0xFF, 8 - m_count);
    }

private:
    void byte(uint8_t b)
    {
        m_out.push_back(b);
        if (b == 0xFF)
            m_out.push_back(0);
    }

    void copyAligned(const uint8_t* src, size_t n)
    {
        const uint8_t* end = src + n;
        while (src < end) {
            const void* ff = std::memchr(src, 0xFF, size_t(end - src));
            const uint8_t* stop = ff ? static_cast<const uint8_t*>(ff) + 1 : end;
            m_out.insert(m_out.end(), src, stop);
            if (ff)
                m_out.push_back(0);
            src = stop;
        }
    }

    // Each output byte takes the pending bits and the top of a source byte.
    void copyShifted(const uint8_t* src, size_t n)
    {
        const size_t start = m_out.size();
        m_out.resize(start + 2 * n);
        uint8_t* o = m_out.data() + start;
        const int sh = m_count;
        uint64_t carry = m_acc & ((uint64_t(1) << sh) - 1);
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t x;
            std::memcpy(&x, src + i, 8);
            x = __builtin_bswap64(x);
            const uint64_t word = (carry << (64 - sh)) | (x >> sh);
            carry = x & ((uint64_t(1) << sh) - 1);
            // Any 0xFF byte needs a zero after it: then byte by byte.
            const uint64_t inv = ~word;
            if (((inv - 0x0101010101010101ULL) & ~inv & 0x8080808080808080ULL) == 0) {
                const uint64_t be = __builtin_bswap64(word);
                std::memcpy(o, &be, 8);
                o += 8;
            } else {
                for (int b = 7; b >= 0; --b) {
                    const uint8_t v = uint8_t(word >> (8 * b));
                    *o++ = v;
                    if (v == 0xFF)
                        *o++ = 0;
                }
            }
        }
        for (; i < n; ++i) {
            const uint8_t v = uint8_t((carry << (8 - sh)) | (src[i] >> sh));
            carry = src[i] & ((1u << sh) - 1);
            *o++ = v;
            if (v == 0xFF)
                *o++ = 0;
        }
        m_out.resize(size_t(o - m_out.data()));
        m_acc = carry;
    }

    std::vector<uint8_t>& m_out;
    uint64_t m_acc = 0;
    int m_count = 0;
};

// Bits MSB first with no stuffing, for MCUs coded before their place in
// the output is known, or for a whole scan coded again.
class RawBits {
public:
    void reserve(size_t bytes) { m_bytes.resize(std::max(m_bytes.size(), bytes + 16)); }

    // len <= 32
    void put(uint32_t bits, int len) { putClean(uint32_t(bits & ((uint64_t(1) << len) - 1)), len); }

    // put() for bits with nothing set above the lowest `len`.
    void putClean(uint32_t bits, int len)
    {
        m_acc = (m_acc << len) | bits;
        m_count += len;
        if (m_count >= 32) {
            m_count -= 32;
            if (m_used + 16 > m_bytes.size())
                m_bytes.resize(std::max<size_t>(4096, m_bytes.size() * 2));
            const uint32_t be = __builtin_bswap32(uint32_t(m_acc >> m_count));
            std::memcpy(m_bytes.data() + m_used, &be, 4);
            m_used += 4;
        }
    }
    // The bits, the last byte padded with zeros; size() counts only the
    // bits put.
    const uint8_t* data()
    {
        if (m_used + 16 > m_bytes.size())
            m_bytes.resize(m_bytes.size() + 16);
        const uint64_t be = __builtin_bswap64(m_count ? m_acc << (64 - m_count) : 0);
        std::memcpy(m_bytes.data() + m_used, &be, 8);
        return m_bytes.data();
    }
    size_t size() const { return m_used * 8 + size_t(m_count); }

    // Bits [from, to) of `src`, which has 8 readable bytes past byte to / 8.
    void copy(const uint8_t* src, size_t from, size_t to)
    {
        for (; to - from >= 32; from += 32)
            put(uint32_t(peek(src, from) >> 32), 32);
        if (from < to)
            put(uint32_t(peek(src, from) >> (64 - (to - from))), int(to - from));
    }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_used = 0; // whole bytes written
    uint64_t m_acc = 0;
    int m_count = 0; // bits in m_acc not yet written, < 32
};

// For AC symbols whose code and value bits fit in the next kSkipLook bits:
// the bits to write, their count, the bits read and how far the symbol moves
// in the block. Zero: take the general path.
struct AcTranscoder {
    static constexpr uint64_t kEnd = uint64_t(1) << 56;
    std::array<uint64_t, 1 << kSkipLook> fast {};

    static uint64_t entry(uint32_t bits, int outLength, int inLength, int advance, bool end)
    {
        return bits | uint64_t(outLength) << 32 | uint64_t(inLength) << 40 | uint64_t(advance) << 48 |
               (end ? kEnd : 0);
    }
};

// The page's AC table `in`, as buildTables accepted it, to the codes of `out`.
void buildTranscoder(const JpegScanHeader::Huffman& in, const HuffEncoder& out, AcTranscoder& t)
{
    uint32_t code = 0;
    int p = 0;
    for (int l = 1; l <= kSkipLook; ++l, code <<= 1)
        for (int i = 0; i < in.counts[size_t(l)]; ++i, ++p, ++code) {
            const int sym = in.symbols[size_t(p)], r = sym >> 4, s = sym & 15;
            const int shift = kSkipLook - l;
            if (s == 0) {
                // A run with no value other than sixteen zeros ends the block.
                const int written = r == 15 ? 0xF0 : 0x00;
                if (!out.size[size_t(written)])
                    continue;
                const uint64_t e = AcTranscoder::entry(out.code[size_t(written)], out.size[size_t(written)], l,
                                                       r == 15 ? 16 : 0, r != 15);
                for (uint32_t j = 0; j < (1u << shift); ++j)
                    t.fast[size_t(code << shift | j)] = e;
                continue;
            }
            if (s > kMaxAcBits || l + s > kSkipLook || !out.size[size_t(sym)])
                continue;
            for (uint32_t v = 0; v < (1u << s); ++v) {
                const uint64_t e = AcTranscoder::entry(uint32_t(out.code[size_t(sym)]) << s | v,
                                                       out.size[size_t(sym)] + s, l + s, r + 1, false);
                for (uint32_t j = 0; j < (1u << (shift - s)); ++j)
                    t.fast[size_t(code << shift | v << (shift - s) | j)] = e;
            }
        }
}

// What a component is read and written with when the scan is coded again.
struct Recoding {
    const HuffDecoder* dc = nullptr;
    const HuffDecoder* ac = nullptr;
    const HuffEncoder* dcOut = nullptr;
    const HuffEncoder* acOut = nullptr;
    const AcTranscoder* fast = nullptr;
};

// skipBlock that also writes the block out with other codes: each symbol's
// code is swapped, its value bits are kept as they are.
inline bool transcodeBlock(const uint8_t* data, size_t& pos, const Recoding& c, int& pred, RawBits& out)
{
    uint64_t w = peek(data, pos);
    int len = 0, s = 0;
    if (!decodeSymbol(*c.dc, w, len, s) || s > kMaxDcBits)
        return false;
    uint32_t value = 0;
    if (s) {
        pred += extend(w, len, s);
        if (pred < -32768 || pred > 32767)
            return false;
        value = uint32_t((w << len) >> (64 - s));
    }
    out.putClean(uint32_t(c.dcOut->code[size_t(s)]) << s | value, c.dcOut->size[size_t(s)] + s);
    pos += size_t(len + s);
    const HuffEncoder& acOut = *c.acOut;
    for (int k = 1; k < 64;) {
        w = peek(data, pos);
        const uint64_t e = c.fast->fast[w >> (64 - kSkipLook)];
        if (e) {
            out.putClean(uint32_t(e), int(e >> 32) & 63);
            pos += size_t(e >> 40) & 31;
            if (e & AcTranscoder::kEnd)
                return true;
            k += int(e >> 48) & 31;
            if (k > 64)
                return false;
            continue;
        }
        int rs = 0;
        if (!decodeSymbol(*c.ac, w, len, rs))
            return false;
        s = rs & 15;
        if (s) {
            k += rs >> 4;
            if (k > 63 || s > kMaxAcBits || !acOut.size[size_t(rs)])
                return false;
            value = uint32_t((w << len) >> (64 - s));
            out.putClean(uint32_t(acOut.code[size_t(rs)]) << s | value, acOut.size[size_t(rs)] + s);
            pos += size_t(len + s);
            ++k;
        } else {
            pos += size_t(len);
            // A run with no value other than sixteen zeros ends the block,
            // for the library as well.
            const int written = rs == 0xF0 ? 0xF0 : 0x00;
            if (!acOut.size[size_t(written)])
                return false;
            out.putClean(acOut.code[size_t(written)], acOut.size[size_t(written)]);
            if (rs != 0xF0)
                return true;
            k += 16;
        }
    }
    return true;
}

int bitLength(int v)
{
    unsigned a = unsigned(v < 0 ? -v : v);
    int n = 0;
    while (a) {
        ++n;
        a >>= 1;
    }
    return n;
}

bool putSymbol(RawBits& w, HuffEncoder& t, int sym)
{
    if (!t.need(sym))
        return false;
    w.put(t.code[size_t(sym)], t.size[size_t(sym)]);
    return true;
}

bool encodeBlock(RawBits& w, const int16_t* block, int& pred, HuffEncoder& dc, HuffEncoder& ac)
{
    const int diff = block[0] - pred;
    pred = block[0];
    int n = bitLength(diff);
    if (n > kMaxDcBits || !putSymbol(w, dc, n))
        return false;
    if (n)
        w.put(uint32_t(diff < 0 ? diff - 1 : diff), n);
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        const int v = block[kNatural[size_t(k)]];
        if (v == 0) {
            ++run;
            continue;
        }
        for (; run > 15; run -= 16)
            if (!putSymbol(w, ac, 0xF0))
                return false;
        n = bitLength(v);
        if (n > kMaxAcBits || !putSymbol(w, ac, run << 4 | n))
            return false;
        w.put(uint32_t(v < 0 ? v - 1 : v), n);
        run = 0;
    }
    return run == 0 || putSymbol(w, ac, 0x00);
}

// The entropy-coded bytes from `begin` up to the end-of-image marker, with
// stuffing removed and zero padding after. False if anything other than the
// end of the picture follows the scan.
bool unstuff(std::span<const uint8_t> file, size_t begin, std::vector<uint8_t>& out)
{
    out.clear();
    out.reserve(file.size() - std::min(begin, file.size()) + kPadBytes);
    size_t i = begin;
    while (i < file.size()) {
        const void* ff = std::memchr(file.data() + i, 0xFF, file.size() - i);
        if (!ff)
            return false;
        const size_t at = size_t(static_cast<const uint8_t*>(ff) - file.data());
        out.insert(out.end(), file.begin() + std::ptrdiff_t(i), file.begin() + std::ptrdiff_t(at));
        if (at + 1 >= file.size())
            return false;
        const uint8_t next = file[at + 1];
        if (next == 0x00) {
            out.push_back(0xFF);
            i = at + 2;
            continue;
        }
        // Fill bytes, restart markers, a second scan: left to the library.
        if (next != 0xD9)
            return false;
        out.resize(out.size() + kPadBytes, 0);
        return true;
    }
    return false;
}

struct Slot {
    int comp;   // frame index
    int bx, by; // block within the MCU
};

JpegScanHeader::Huffman standardTable(const StandardTable& t)
{
    JpegScanHeader::Huffman h;
    h.present = true;
    h.counts = t.counts;
    std::copy(t.symbols.begin(), t.symbols.end(), h.symbols.begin());
    return h;
}

// Appends the segments between the start of the file and the scan header at
// `sos`, leaving out the Huffman tables; false when they are not plain
// segments.
bool copyHeadersWithoutTables(std::span<const uint8_t> file, size_t sos, std::vector<uint8_t>& out)
{
    if (sos < 2 || sos > file.size() || file[0] != 0xFF || file[1] != 0xD8)
        return false;
    out.insert(out.end(), file.begin(), file.begin() + 2);
    size_t i = 2;
    while (i < sos) {
        if (file[i] != 0xFF)
            return false;
        size_t m = i;
        while (m < sos && file[m] == 0xFF)
            ++m;
        if (m + 3 > sos)
            return false;
        const uint8_t code = file[m];
        if (code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD9))
            return false;
        const size_t length = size_t(file[m + 1]) << 8 | file[m + 2];
        if (length < 2 || length > sos - m - 1)
            return false;
        const size_t end = m + 1 + length;
        if (code != 0xC4) {
            out.push_back(0xFF);
            out.insert(out.end(), file.begin() + std::ptrdiff_t(m), file.begin() + std::ptrdiff_t(end));
        }
        i = end;
    }
    return true;
}

enum class Outcome { Done, Refused, TablesTooSmall };

// The splice with the page's tables, extended where they have room; or, with
// `standard`, the whole scan coded again with the standard tables, the MCUs
// outside the range symbol by symbol.
Outcome stampScan(std::span<const uint8_t> file, const RgbaImage& overlay, int x, int y, bool standard,
                  std::vector<uint8_t>& out)
{
    const std::optional<JpegScanHeader> header = readScanHeader(file);
    if (!header)
        return Outcome::Refused;
    const JpegScanHeader& h = *header;
    if (!h.sequentialHuffman || h.warned || h.restartInterval != 0 || h.ss != 0 || h.se != 63 || h.ah != 0 ||
        h.al != 0 || h.scanComponents.size() != h.components.size() || h.dataOffset > file.size())
        return Outcome::Refused;

    CoefLayout layout {h.width, h.height, h.colour, h.maxHSamp, h.maxVSamp, h.components};
    if (!canStampCoefficients(layout))
        return Outcome::Refused;
    const std::vector<CoefComponent>& comps = h.components;
    const bool single = comps.size() == 1;
    // A lone component is coded block by block whatever its sampling says.
    if (single && (comps[0].hSamp != 1 || comps[0].vSamp != 1))
        return Outcome::Refused;
    if (comps.size() > 4)
        return Outcome::Refused;

    // The standard tables, luma's for the first component and chroma's for
    // the others, as the library's writer assigns them.
    std::array<HuffEncoder, 2> stdDc, stdAc;
    if (standard)
        for (size_t t = 0; t < 2; ++t) {
            HuffDecoder unused;
            if (!buildTables(standardTable(kStandardDc[t]), true, unused, stdDc[t]) ||
                !buildTables(standardTable(kStandardAc[t]), false, unused, stdAc[t]))
                return Outcome::Refused;
            // They code every baseline symbol: nothing to add.
            stdDc[t].next16 = stdAc[t].next16 = 0xFFFF;
        }

    std::vector<Slot> slots;
    std::array<HuffDecoder, 4> dcDec, acDec;
    std::array<HuffEncoder, 4> dcEnc, acEnc;
    std::array<bool, 4> dcBuilt {}, acBuilt {};
    // Per frame component: the page's decoders and the encoders written with.
    std::array<const HuffDecoder*, 4> dcIn {}, acIn {};
    std::array<HuffEncoder*, 4> dcOut {}, acOut {};
    bool roomy = true;
    for (int ci : h.scanComponents) {
        if (ci < 0 || size_t(ci) >= comps.size())
            return Outcome::Refused;
        const int dt = h.dcTable[size_t(ci)], at = h.acTable[size_t(ci)];
        if (dt < 0 || dt > 3 || at < 0 || at > 3)
            return Outcome::Refused;
        if (!dcBuilt[size_t(dt)] && !buildTables(h.dc[size_t(dt)], true, dcDec[size_t(dt)], dcEnc[size_t(dt)]))
            return Outcome::Refused;
        if (!acBuilt[size_t(at)] && !buildTables(h.ac[size_t(at)], false, acDec[size_t(at)], acEnc[size_t(at)]))
            return Outcome::Refused;
        dcBuilt[size_t(dt)] = acBuilt[size_t(at)] = true;
        roomy = roomy && dcEnc[size_t(dt)].mayCodeAnything() && acEnc[size_t(at)].mayCodeAnything();
        dcIn[size_t(ci)] = &dcDec[size_t(dt)];
        acIn[size_t(ci)] = &acDec[size_t(at)];
        dcOut[size_t(ci)] = standard ? &stdDc[ci == 0 ? 0 : 1] : &dcEnc[size_t(dt)];
        acOut[size_t(ci)] = standard ? &stdAc[ci == 0 ? 0 : 1] : &acEnc[size_t(at)];
        for (int by = 0; by < comps[size_t(ci)].vSamp; ++by)
            for (int bx = 0; bx < comps[size_t(ci)].hSamp; ++bx)
                slots.push_back({ci, bx, by});
    }
    if (slots.size() > 10)
        return Outcome::Refused;
    if (!standard && !roomy)
        return Outcome::TablesTooSmall;

    // Each page AC table with the standard one it becomes; at most two pairs
    // as the standard ones go by component.
    std::vector<std::unique_ptr<AcTranscoder>> transcoders;
    std::array<Recoding, 4> recoding {};
    if (standard)
        for (int ci : h.scanComponents) {
            Recoding& r = recoding[size_t(ci)];
            r = {dcIn[size_t(ci)], acIn[size_t(ci)], dcOut[size_t(ci)], acOut[size_t(ci)], nullptr};
            for (int other : h.scanComponents)
                if (other < ci && recoding[size_t(other)].ac == r.ac && recoding[size_t(other)].acOut == r.acOut)
                    r.fast = recoding[size_t(other)].fast;
            if (!r.fast) {
                transcoders.push_back(std::make_unique<AcTranscoder>());
                buildTranscoder(h.ac[size_t(h.acTable[size_t(ci)])], *r.acOut, *transcoders.back());
                r.fast = transcoders.back().get();
            }
        }

    const int mcuW = 8 * h.maxHSamp, mcuH = 8 * h.maxVSamp;
    const int mcusPerRow = (h.width + mcuW - 1) / mcuW;
    const int mcuRows = (h.height + mcuH - 1) / mcuH;
    const size_t mcuCount = size_t(mcusPerRow) * size_t(mcuRows);
    if (mcuCount == 0)
        return Outcome::Refused;

    // MCUs [first, last] are encoded again: the box's, and the one after it.
    const Rect box = stampBox(layout, overlay.width, overlay.height, x, y);
    const bool stamping = !box.empty();
    size_t first = mcuCount, last = mcuCount;
    int storeRow0 = mcuRows, storeRow1 = -1;
    if (stamping) {
        first = size_t(box.y0 / mcuH) * size_t(mcusPerRow) + size_t(box.x0 / mcuW);
        const size_t boxLast = size_t(box.y1 / mcuH - 1) * size_t(mcusPerRow) + size_t(box.x1 / mcuW - 1);
        last = std::min(boxLast + 1, mcuCount - 1);
        storeRow0 = box.y0 / mcuH;
        storeRow1 = int(last / size_t(mcusPerRow));
    }

    std::vector<uint8_t> data;
    if (!unstuff(file, h.dataOffset, data))
        return Outcome::Refused;
    const size_t dataBits = (data.size() - kPadBytes) * 8;
    // Each block takes at least one bit: a scan with fewer bits than blocks
    // is cut short, whatever size the header claims, and nothing is set up
    // for it. What is set up is held to the memory limit like the other
    // routes; past it the coefficient route gives the clear refusal.
    if (dataBits / slots.size() < mcuCount)
        return Outcome::Refused;
    uint64_t storedBytes = 0;
    if (stamping)
        for (const CoefComponent& c : comps)
            storedBytes += uint64_t(storeRow1 - storeRow0 + 1) * uint64_t(c.vSamp) * uint64_t(c.allocWidth) * 64 *
                           sizeof(int16_t);
    if (storedBytes > memoryBudget())
        return Outcome::Refused;

    // Coefficients of the stored MCU rows, per component, as block rows.
    std::vector<std::unique_ptr<int16_t[]>> rows(comps.size());
    if (stamping)
        for (size_t ci = 0; ci < comps.size(); ++ci)
            rows[ci] = std::make_unique<int16_t[]>(size_t(storeRow1 - storeRow0 + 1) * size_t(comps[ci].vSamp) *
                                                   size_t(comps[ci].allocWidth) * 64);
    auto blockAt = [&](int ci, int blockX, int blockY) {
        const CoefComponent& c = comps[size_t(ci)];
        return rows[size_t(ci)].get() +
               (size_t(blockY - storeRow0 * c.vSamp) * size_t(c.allocWidth) + size_t(blockX)) * 64;
    };
    // Where each MCU of the range starts in the page's bits, and the DC
    // predictions there.
    std::vector<size_t> rangeStart;
    std::vector<std::array<int, 4>> rangePred;
    if (stamping) {
        rangeStart.reserve(last - first + 1);
        rangePred.reserve(last - first + 1);
    }
    const int boxCol0 = box.x0 / mcuW, boxCol1 = box.x1 / mcuW;
    const int boxRow0 = box.y0 / mcuH, boxRow1 = box.y1 / mcuH;
    auto inBox = [&](size_t m) {
        const int my = int(m / size_t(mcusPerRow)), mx = int(m % size_t(mcusPerRow));
        return mx >= boxCol0 && mx < boxCol1 && my >= boxRow0 && my < boxRow1;
    };

    // The range alone when splicing; the whole scan with the standard tables.
    RawBits coded;
    const uint8_t* bits = data.data();
    if (standard)
        coded.reserve(data.size() + data.size() / 4);

    // Stamps the stored blocks and codes MCUs [first, last] on their own:
    // those in the box and each one after them again, the others (between
    // the box's rows) kept, as their bits and predictions are the page's.
    auto codeRange = [&](size_t endOfLast) {
        stampBlocks(
            layout,
            [&](int ci, int row, bool) {
                const CoefComponent& c = comps[size_t(ci)];
                if (row < storeRow0 * c.vSamp || row >= (storeRow1 + 1) * c.vSamp)
                    throw ImgError("page: block row outside the decoded rows");
                return blockAt(ci, 0, row);
            },
            overlay, x, y);
        std::array<int, 4> pred = rangePred[0];
        for (size_t m = first; m <= last; ++m) {
            const size_t i = m - first;
            if (!inBox(m) && !(m > first && inBox(m - 1))) {
                const size_t end = m == last ? endOfLast : rangeStart[i + 1];
                if (standard) {
                    size_t pos = rangeStart[i];
                    std::array<int, 4> p = rangePred[i];
                    for (const Slot& slot : slots) {
                        const size_t ci = size_t(slot.comp);
                        if (!transcodeBlock(bits, pos, recoding[ci], p[ci], coded))
                            return false;
                    }
                    if (pos != end)
                        return false;
                } else {
                    coded.copy(bits, rangeStart[i], end);
                }
                if (m != last)
                    pred = rangePred[i + 1];
                continue;
            }
            const int my = int(m / size_t(mcusPerRow)), mx = int(m % size_t(mcusPerRow));
            const int16_t* previous = nullptr;
            for (const Slot& slot : slots) {
                const CoefComponent& c = comps[size_t(slot.comp)];
                const size_t ci = size_t(slot.comp);
                const int bx = mx * c.hSamp + slot.bx, by = my * c.vSamp + slot.by;
                int16_t* block = blockAt(slot.comp, bx, by);
                // A padding block is written with the DC of the block before
                // it, which the stamp may have changed.
                if (previous && (bx >= c.widthInBlocks || by >= c.heightInBlocks))
                    block[0] = previous[0];
                if (!encodeBlock(coded, block, pred[ci], *dcOut[ci], *acOut[ci]))
                    return false;
                previous = block;
            }
        }
        return true;
    };

    // Walk the whole scan: it finds where the MCUs start and end, and checks
    // that the kept bits hold nothing the full path would treat otherwise.
    std::array<int, 4> pred {};
    size_t pos = 0, headBits = 0, tailBits = 0;
    for (int my = 0; my < mcuRows; ++my) {
        const bool store = my >= storeRow0 && my <= storeRow1;
        for (int mx = 0; mx < mcusPerRow; ++mx) {
            const size_t m = size_t(my) * size_t(mcusPerRow) + size_t(mx);
            if (m == first)
                headBits = pos;
            const bool inRange = m >= first && m <= last;
            if (inRange) {
                rangeStart.push_back(pos);
                rangePred.push_back(pred);
            }
            const bool edge = mx == mcusPerRow - 1 || my == mcuRows - 1;
            for (const Slot& slot : slots) {
                const CoefComponent& c = comps[size_t(slot.comp)];
                const int bx = mx * c.hSamp + slot.bx, by = my * c.vSamp + slot.by;
                const bool padding = edge && (bx >= c.widthInBlocks || by >= c.heightInBlocks);
                const size_t ci = size_t(slot.comp);
                const HuffDecoder& dc = *dcIn[ci];
                const HuffDecoder& ac = *acIn[ci];
                const bool transcode = standard && !inRange;
                bool ok;
                if (transcode && !store && !padding) {
                    ok = transcodeBlock(bits, pos, recoding[ci], pred[ci], coded);
                } else {
                    const size_t start = pos;
                    int startPred = pred[ci];
                    ok = store     ? decodeBlock<true>(bits, pos, dc, ac, pred[ci], blockAt(slot.comp, bx, by), padding)
                         : padding ? decodeBlock<false>(bits, pos, dc, ac, pred[ci], nullptr, true)
                                   : skipBlock(bits, pos, dc, ac, pred[ci]);
                    if (ok && transcode) {
                        size_t again = start;
                        ok = transcodeBlock(bits, again, recoding[ci], startPred, coded) &&
                             again == pos;
                    }
                }
                if (!ok)
                    return Outcome::Refused;
            }
            if (pos > dataBits)
                return Outcome::Refused;
            // Coding the range first spares the rest of the walk when a
            // stamped block needs what the tables cannot give.
            if (m == last) {
                tailBits = pos;
                if (!codeRange(pos))
                    return standard ? Outcome::Refused : Outcome::TablesTooSmall;
            }
        }
    }
    const size_t endBits = pos;

    std::vector<uint8_t> body;
    body.reserve((standard ? coded.size() / 8 : data.size()) * 65 / 64 + 4096);
    BitWriter writer(body);
    if (standard) {
        writer.copy(coded.data(), 0, coded.size());
    } else if (!stamping) {
        writer.copy(bits, 0, endBits);
    } else {
        writer.copy(bits, 0, headBits);
        writer.copy(coded.data(), 0, coded.size());
        writer.copy(bits, tailBits, endBits);
    }
    writer.finish();
    body.push_back(0xFF);
    body.push_back(0xD9);

    const size_t sosLength = 2 + 6 + 2 * h.scanComponents.size();
    if (h.dataOffset < sosLength)
        return Outcome::Refused;
    const size_t sos = h.dataOffset - sosLength;
    if (file[sos] != 0xFF || file[sos + 1] != 0xDA || size_t(file[sos + 2] << 8 | file[sos + 3]) != sosLength - 2 ||
        file[sos + 4] != h.scanComponents.size())
        return Outcome::Refused;

    // Tables in a segment just before the scan header: the page's extended
    // ones, which replace its own, or the standard ones, which are all
    // there is.
    std::vector<uint8_t> dht;
    auto addTable = [&](int cls, int slot, const JpegScanHeader::Huffman& t, int count) {
        dht.push_back(static_cast<uint8_t>(cls << 4 | slot));
        dht.insert(dht.end(), t.counts.begin() + 1, t.counts.end());
        dht.insert(dht.end(), t.symbols.begin(), t.symbols.begin() + count);
    };
    if (standard) {
        for (int t = 0; t < (single ? 1 : 2); ++t) {
            addTable(0, t, stdDc[size_t(t)].table, stdDc[size_t(t)].symbolCount);
            addTable(1, t, stdAc[size_t(t)].table, stdAc[size_t(t)].symbolCount);
        }
    } else {
        for (int cls = 0; cls < 2; ++cls)
            for (int t = 0; t < 4; ++t) {
                const HuffEncoder& e = cls == 0 ? dcEnc[size_t(t)] : acEnc[size_t(t)];
                if (e.extended)
                    addTable(cls, t, e.table, e.symbolCount);
            }
    }

    out.clear();
    out.reserve(h.dataOffset + dht.size() + 4 + body.size());
    if (standard) {
        if (!copyHeadersWithoutTables(file, sos, out))
            return Outcome::Refused;
    } else {
        out.insert(out.end(), file.begin(), file.begin() + std::ptrdiff_t(sos));
    }
    if (!dht.empty()) {
        const size_t length = dht.size() + 2;
        const uint8_t marker[4] = {0xFF, 0xC4, uint8_t(length >> 8), uint8_t(length & 0xFF)};
        out.insert(out.end(), marker, marker + 4);
        out.insert(out.end(), dht.begin(), dht.end());
    }
    const size_t scanHeader = out.size();
    out.insert(out.end(), file.begin() + std::ptrdiff_t(sos), file.begin() + std::ptrdiff_t(h.dataOffset));
    // The scan now names the standard tables' slots.
    if (standard)
        for (size_t i = 0; i < h.scanComponents.size(); ++i)
            out[scanHeader + 6 + 2 * i] = h.scanComponents[i] == 0 ? 0x00 : 0x11;
    out.insert(out.end(), body.begin(), body.end());
    return Outcome::Done;
}

} // namespace

std::optional<std::vector<uint8_t>> spliceStamp(std::span<const uint8_t> file, const RgbaImage& overlay, int x, int y,
                                                SpliceTables tables, SpliceRefusal* reason)
{
    std::vector<uint8_t> out;
    Outcome outcome = stampScan(file, overlay, x, y, tables == SpliceTables::Standard, out);
    if (outcome == Outcome::TablesTooSmall)
        outcome = stampScan(file, overlay, x, y, true, out);
    if (reason)
        *reason = outcome == Outcome::Done ? SpliceRefusal::None : SpliceRefusal::Unspecified;
    if (outcome != Outcome::Done)
        return std::nullopt;
    return out;
}

} // namespace img
