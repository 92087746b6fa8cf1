#pragma once

// One 8x8 block of a Huffman-coded sequential scan (ITU-T T.81 F.1.2 and
// F.2.2): walked over, read into coefficients, or coded again with other
// tables symbol by symbol; and coefficients coded into a block.

#include "img/splice/bit_io.h"
#include "img/splice/huffman.h"
#include "img/splice/refusal.h"

#include <array>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace img {

// Natural-order index of the k-th coefficient in zig-zag order.
constexpr std::array<uint8_t, 64> kZigZagToNatural = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// What a component is read and written with.
struct Recoding {
    const HuffDecoder* dc = nullptr;
    const HuffDecoder* ac = nullptr;
    HuffEncoder* dcOut = nullptr;
    HuffEncoder* acOut = nullptr;
    const AcTranscoder* fast = nullptr; // `ac` to `acOut`, when coding again
};

// A step the lookup tables take in one go: `inBits` read (0: none known,
// take the general path), the block ends, or moves on by `advance`.
struct FastStep {
    unsigned inBits = 0;
    unsigned advance = 0;
    bool end = false;
};

// What walkBlock does besides reading: the three kinds of walk differ only
// here.

// Reads past the block, its AC symbols a lookup at a time where it can.
struct SkipBlock {
    static constexpr bool kFast = true;
    const HuffDecoder& table;

    bool refusesValues() const { return false; }
    void dcValue(int, int, uint32_t) { }
    FastStep fastStep(uint64_t w) const
    {
        const uint16_t e = table.skip[w >> (64 - kSkipLookBits)];
        if (!(e & kSkipValid))
            return {};
        return {e & 31u, (e >> 5) & 31u, (e & kSkipEnd) != 0};
    }
    SpliceRefusal acValue(int, int, int, uint32_t) { return SpliceRefusal::None; }
    SpliceRefusal zeroRun(int) { return SpliceRefusal::None; }
};

// Keeps the coefficients in `out` (zeroed, natural order) when given. A
// padding block must be what a new encode would write for it (no AC, the
// DC of the block before), or the copied bits would differ.
struct ReadBlock {
    static constexpr bool kFast = false;
    int16_t* out;
    bool padding;

    bool refusesValues() const { return padding; }
    void dcValue(int pred, int, uint32_t)
    {
        if (out)
            out[0] = static_cast<int16_t>(pred);
    }
    FastStep fastStep(uint64_t) const { return {}; }
    SpliceRefusal acValue(int k, int, int s, uint32_t bits)
    {
        if (out)
            out[kZigZagToNatural[static_cast<size_t>(k)]] = static_cast<int16_t>(extend(bits, s));
        return SpliceRefusal::None;
    }
    SpliceRefusal zeroRun(int) { return SpliceRefusal::None; }
};

// Writes the block out with other codes: each symbol's code is swapped, its
// value bits are kept as they are.
struct TranscodeBlock {
    static constexpr bool kFast = true;
    const Recoding& c;
    BitWriter& out;

    bool refusesValues() const { return false; }
    void dcValue(int, int s, uint32_t bits)
    {
        out.putClean(static_cast<uint32_t>(c.dcOut->code[static_cast<size_t>(s)]) << s | bits,
                     c.dcOut->size[static_cast<size_t>(s)] + s);
    }
    FastStep fastStep(uint64_t w)
    {
        const uint64_t e = c.fast->fast[w >> (64 - kSkipLookBits)];
        if (!e)
            return {};
        out.putClean(static_cast<uint32_t>(e), static_cast<int>(e >> 32) & 63);
        return {static_cast<unsigned>(e >> 40) & 31u, static_cast<unsigned>(e >> 48) & 31u,
                (e & AcTranscoder::kEnd) != 0};
    }
    SpliceRefusal acValue(int, int rs, int s, uint32_t bits)
    {
        const HuffEncoder& t = *c.acOut;
        const size_t sym = static_cast<size_t>(rs);
        if (!t.size[sym])
            return SpliceRefusal::NoCodeForSymbol;
        out.putClean(static_cast<uint32_t>(t.code[sym]) << s | bits, t.size[sym] + s);
        return SpliceRefusal::None;
    }
    SpliceRefusal zeroRun(int rs)
    {
        // A run with no value other than sixteen zeros ends the block, for
        // the library as well.
        const size_t written = rs == 0xF0 ? 0xF0 : 0x00;
        const HuffEncoder& t = *c.acOut;
        if (!t.size[written])
            return SpliceRefusal::NoCodeForSymbol;
        out.putClean(t.code[written], t.size[written]);
        return SpliceRefusal::None;
    }
};

// The long AC codes of a table, those the splice may change in bits it
// copies, are noted by a walk that is given a log. The table's lookups for
// walking past symbols leave them out (buildDecoder's `longFrom`), so every
// one of them comes by the general path.
constexpr int kShortestNoted = 8;

// Where a long AC code starts in the scan, with its table and symbol.
struct LongCode {
    size_t pos = 0;
    uint8_t table = 0;
    uint8_t symbol = 0;
    uint8_t length = 0; // of the code
};

struct LongCodeLog {
    std::array<std::array<bool, 256>, 4> noted {}; // per AC table, the symbols noted
    std::array<int, 4> from {17, 17, 17, 17};      // per AC table, the shortest noted code
    std::vector<LongCode> codes;                   // in scan order
    size_t limit = 0;                              // most codes kept
    bool full = false;                             // some were not kept

    void note(size_t pos, int table, int symbol, int length)
    {
        if (!noted[static_cast<size_t>(table)][static_cast<size_t>(symbol)])
            return;
        if (codes.size() >= limit) {
            full = true;
            return;
        }
        codes.push_back(
            {pos, static_cast<uint8_t>(table), static_cast<uint8_t>(symbol), static_cast<uint8_t>(length)});
    }
};

// Walks one block from bit `pos` of `data` (unstuffed, padded), moving
// `pos` past it and `pred` to its DC value; with a `log`, noting its long
// AC codes as of table `acTable`.
template <class Mode>
inline SpliceRefusal walkBlock(const uint8_t* data, size_t& pos, const HuffDecoder& dc, const HuffDecoder& ac, int& pred,
                               Mode&& mode, LongCodeLog* log = nullptr, int acTable = 0)
{
    uint64_t w = peekBits(data, pos);
    int len = 0, s = 0;
    if (!decodeSymbol(dc, w, len, s))
        return SpliceRefusal::UndecodableSymbol;
    if (s > kMaxDcBits)
        return SpliceRefusal::ValueOutOfRange;
    uint32_t bits = 0;
    if (s) {
        if (mode.refusesValues())
            return SpliceRefusal::PaddingBlockNotPlain;
        bits = valueBits(w, len, s);
        pred += extend(bits, s);
        // Beyond 16 bits the library would keep a truncated value.
        if (pred < -32768 || pred > 32767)
            return SpliceRefusal::DcOverflow;
    }
    mode.dcValue(pred, s, bits);
    pos += static_cast<size_t>(len + s);
    for (int k = 1; k < 64;) {
        w = peekBits(data, pos);
        if constexpr (std::decay_t<Mode>::kFast) {
            const FastStep step = mode.fastStep(w);
            if (step.inBits) {
                pos += step.inBits;
                if (step.end)
                    return SpliceRefusal::None;
                k += static_cast<int>(step.advance);
                if (k > 64)
                    return SpliceRefusal::RunPastBlockEnd;
                continue;
            }
        }
        int rs = 0;
        if (!decodeSymbol(ac, w, len, rs))
            return SpliceRefusal::UndecodableSymbol;
        if (log)
            log->note(pos, acTable, rs, len);
        const int r = rs >> 4;
        s = rs & 15;
        if (s) {
            k += r;
            if (k > 63)
                return SpliceRefusal::RunPastBlockEnd;
            if (s > kMaxAcBits)
                return SpliceRefusal::ValueOutOfRange;
            if (mode.refusesValues())
                return SpliceRefusal::PaddingBlockNotPlain;
            if (const SpliceRefusal refusal = mode.acValue(k, rs, s, valueBits(w, len, s)); refusal != SpliceRefusal::None)
                return refusal;
            pos += static_cast<size_t>(len + s);
            ++k;
        } else {
            pos += static_cast<size_t>(len);
            if (const SpliceRefusal refusal = mode.zeroRun(rs); refusal != SpliceRefusal::None)
                return refusal;
            if (r != 15)
                return SpliceRefusal::None;
            if (mode.refusesValues())
                return SpliceRefusal::PaddingBlockNotPlain;
            k += 16;
        }
    }
    return SpliceRefusal::None;
}

// Codes a block of coefficients (natural order) with `dc` and `ac`, giving
// them codes for symbols they lack where they have room.
SpliceRefusal encodeBlock(BitWriter& w, const int16_t* block, int& pred, HuffEncoder& dc, HuffEncoder& ac);

// Counts the symbols encodeBlock would write for the block, values too
// large for baseline coding left out (encodeBlock refuses them).
void countBlock(const int16_t* block, int& pred, std::array<uint64_t, 256>& dc, std::array<uint64_t, 256>& ac);

} // namespace img
