/*
 * Huffman-codes one block of coefficients, and counts the symbols that coding would use, so that
 * tables can be fitted before anything is written. Both functions code the DC difference from the
 * previous block, then walk the AC coefficients in zig-zag order, folding zeros into run lengths.
 */
#include "img/splice/block_codec.h"

namespace img {

namespace {

int bitLength(int v)
{
    // This is the size category: 0 gives 0, and both 5 and −5 give 3.
    unsigned a = static_cast<unsigned>(v < 0 ? -v : v);
    int n = 0;
    while (a) {
        ++n;
        a >>= 1;
    }
    return n;
}

SpliceRefusal putSymbol(BitWriter& w, HuffEncoder& t, int sym)
{
    if (!t.need(sym))
        return SpliceRefusal::NoCodeForSymbol;
    w.put(t.code[static_cast<size_t>(sym)], t.size[static_cast<size_t>(sym)]);
    return SpliceRefusal::None;
}

// The symbol's size category, then its value bits: negative values as their
// ones' complement (ITU-T T.81 F.1.2.1).
SpliceRefusal putValue(BitWriter& w, HuffEncoder& t, int symbolHigh, int value, int maxBits)
{
    const int n = bitLength(value);
    if (n > maxBits)
        return SpliceRefusal::ValueOutOfRange;
    if (const SpliceRefusal refusal = putSymbol(w, t, symbolHigh | n); refusal != SpliceRefusal::None)
        return refusal;
    // For −5, value − 1 = −6, whose low 3 bits 010 are the ones' complement of 101; put keeps only
    // those n bits.
    if (n)
        w.put(static_cast<uint32_t>(value < 0 ? value - 1 : value), n);
    return SpliceRefusal::None;
}

} // namespace

SpliceRefusal encodeBlock(BitWriter& w, const int16_t* block, int& pred, HuffEncoder& dc, HuffEncoder& ac)
{
    const int diff = block[0] - pred;
    // pred moves on even when the block is refused.
    pred = block[0];
    if (const SpliceRefusal refusal = putValue(w, dc, 0, diff, kMaxDcBits); refusal != SpliceRefusal::None)
        return refusal;
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        const int v = block[kZigZagToNatural[static_cast<size_t>(k)]];
        if (v == 0) {
            ++run;
            continue;
        }
        // Each 16 zeros before a value go out as one 0xF0 symbol.
        for (; run > 15; run -= 16)
            if (const SpliceRefusal refusal = putSymbol(w, ac, 0xF0); refusal != SpliceRefusal::None)
                return refusal;
        if (const SpliceRefusal refusal = putValue(w, ac, run << 4, v, kMaxAcBits); refusal != SpliceRefusal::None)
            return refusal;
        run = 0;
    }
    // Trailing zeros end with the 0x00 symbol; if coefficient 63 is nonzero, no such symbol is
    // written.
    return run == 0 ? SpliceRefusal::None : putSymbol(w, ac, 0x00);
}

void countBlock(const int16_t* block, int& pred, std::array<uint64_t, 256>& dc, std::array<uint64_t, 256>& ac)
{
    const int diff = block[0] - pred;
    pred = block[0];
    if (const int n = bitLength(diff); n <= kMaxDcBits)
        ++dc[static_cast<size_t>(n)];
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        const int v = block[kZigZagToNatural[static_cast<size_t>(k)]];
        if (v == 0) {
            ++run;
            continue;
        }
        for (; run > 15; run -= 16)
            ++ac[0xF0];
        if (const int n = bitLength(v); n <= kMaxAcBits)
            ++ac[static_cast<size_t>(run << 4 | n)];
        run = 0;
    }
    if (run)
        ++ac[0x00];
}

} // namespace img
