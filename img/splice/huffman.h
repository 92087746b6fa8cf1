#pragma once

// Huffman tables as a DHT segment defines them (counts of codes per length,
// then the symbols in code order; ITU-T T.81 Annex C), turned into lookup
// tables for reading and code tables for writing.

#include "img/codecs/jpeg_io.h"
#include "img/splice/refusal.h"

#include <array>
#include <cstdint>

namespace img {

using HuffmanTable = JpegScanHeader::Huffman;

// Baseline 8-bit limits: DC differences fit 11 bits, AC values 10.
constexpr int kMaxDcBits = 11;
constexpr int kMaxAcBits = 10;

// Most codes in real tables are 9 bits or shorter, and a 9-bit lookup table
// of 2-byte entries (1 KB) stays in the first-level cache beside the
// others; longer codes take the canonical search, one length at a time.
constexpr int kLookBits = 9;

// Walking past AC symbols without their values: the next 11 bits give, for
// a code and its value bits that fit in them together, how many bits to
// skip and how far the symbol moves in the block. 11 bits is where the
// codes of common symbols with their values mostly end.
constexpr int kSkipLookBits = 11;
constexpr uint16_t kSkipEnd = 1 << 10;   // end of block
constexpr uint16_t kSkipValid = 1 << 11; // else: take the general path

struct HuffDecoder {
    std::array<uint16_t, 1 << kLookBits> fast {};     // length << 8 | symbol; 0: longer code
    std::array<uint16_t, 1 << kSkipLookBits> skip {}; // bits | advance << 5 | flags
    std::array<int32_t, 17> maxCode {};               // largest code of each length, -1 if none
    std::array<int32_t, 17> valOffset {};             // symbol index minus code, per length
    std::array<uint8_t, 256> symbols {};
};

// The page's table, plus symbols it lacked given 16-bit codes after all of
// its own: every code already in the file keeps its bits.
struct HuffEncoder {
    std::array<uint16_t, 256> code {};
    std::array<uint8_t, 256> size {}; // 0: no code for the symbol yet
    HuffmanTable table;               // as the file defines it, then extended
    int symbolCount = 0;
    uint32_t next16 = 0; // next free 16-bit code
    bool extended = false;
    bool dc = false;

    // False when symbols a stamped block may need are missing and the code
    // space is full: likely enough with optimised tables that walking half
    // the page only to fall back is not worth it.
    bool mayCodeAnything() const;

    // Gives `sym` a code if it has none; false when there is no room.
    bool need(int sym);

    // Marks the code space full, for tables that code every baseline symbol.
    void closeCodeSpace() { next16 = 0xFFFF; }
};

// None when the table is whole and sound: between 1 and 256 symbols, codes
// that fit their lengths with the all-ones code of each length left free
// (libjpeg's header reader checks none of this; its decoder refuses the
// same tables later), and DC symbols no larger than 15.
SpliceRefusal checkTable(const HuffmanTable& h, bool dc);

// Both directions of a table checkTable accepted. The decoder's lookups for
// walking past AC symbols take no code of `longFrom` bits or more.
void buildDecoder(const HuffmanTable& h, bool dc, HuffDecoder& dec, int longFrom = 17);
void buildEncoder(const HuffmanTable& h, bool dc, HuffEncoder& enc);

// For AC symbols whose code and value bits fit in the next kSkipLookBits
// bits: the bits to write, their count, the bits read and how far the symbol
// moves in the block. Zero: take the general path.
struct AcTranscoder {
    static constexpr uint64_t kEnd = static_cast<uint64_t>(1) << 56;
    std::array<uint64_t, 1 << kSkipLookBits> fast {};
};

// The page's AC table `in`, as checkTable accepted it, to the codes of `out`.
void buildTranscoder(const HuffmanTable& in, const HuffEncoder& out, AcTranscoder& t);

// Decodes the symbol at the top of `w` (the next bits, first bit highest).
inline bool decodeSymbol(const HuffDecoder& t, uint64_t w, int& len, int& sym)
{
    const uint32_t e = t.fast[w >> (64 - kLookBits)];
    if (e) {
        len = static_cast<int>(e >> 8);
        sym = static_cast<int>(e & 0xFF);
        return true;
    }
    const uint32_t b16 = static_cast<uint32_t>(w >> 48);
    for (int l = kLookBits + 1; l <= 16; ++l) {
        const int32_t c = static_cast<int32_t>(b16 >> (16 - l));
        if (c <= t.maxCode[l]) {
            len = l;
            sym = t.symbols[static_cast<size_t>(c + t.valOffset[l]) & 0xFF];
            return true;
        }
    }
    return false;
}

// The `s` value bits at the top of `w` after `len` code bits (s >= 1).
inline uint32_t valueBits(uint64_t w, int len, int s) { return static_cast<uint32_t>((w << len) >> (64 - s)); }

// The signed value that `s` value bits stand for.
inline int extend(uint32_t bits, int s)
{
    const int v = static_cast<int>(bits);
    return v < (1 << (s - 1)) ? v - (1 << s) + 1 : v;
}

} // namespace img
