/*
 * Turns a DHT-form table (code counts per length, symbols in code order) into canonical codes.
 * From them it builds a decoder: a 9-bit lookup, then a search by length, plus an 11-bit table for
 * stepping past AC symbols. It also builds an encoder that need() can extend with 16-bit codes,
 * and a transcoder from the page's AC codes with their value bits to an encoder's codes. The
 * builders take only tables checkTable accepted.
 */
#include "img/splice/huffman.h"

#include <algorithm>

namespace img {

namespace {

// Calls visit(code, length, symbol) for each code of up to `maxLength` bits,
// in code order.
template <class Visit>
void forEachCode(const HuffmanTable& h, int maxLength, Visit visit)
{
    // Codes of one length count up by one, and the next length starts from there shifted left:
    // counts of 2 at length 2 and 1 at length 3 give 00, 01, then 100.
    uint32_t code = 0;
    int p = 0;
    for (int l = 1; l <= maxLength; ++l, code <<= 1)
        for (int i = 0; i < h.counts[static_cast<size_t>(l)]; ++i, ++p, ++code)
            visit(code, l, h.symbols[static_cast<size_t>(p)]);
}

// Sets every entry of a lookup table indexed by the next `lookBits` bits
// that starts with the `length`-bit `code`.
template <class Entry, size_t N>
void fillLookup(std::array<Entry, N>& table, int lookBits, uint32_t code, int length, Entry e)
{
    // Code 101 of length 3 in a 9-bit table fills the 64 entries starting at 101 << 6 = 320.
    const int shift = lookBits - length;
    const size_t first = static_cast<size_t>(code) << shift;
    std::fill_n(table.begin() + static_cast<std::ptrdiff_t>(first), static_cast<size_t>(1) << shift, e);
}

int symbolCount(const HuffmanTable& h)
{
    int total = 0;
    for (int l = 1; l <= 16; ++l)
        total += h.counts[static_cast<size_t>(l)];
    return total;
}

} // namespace

bool HuffEncoder::mayCodeAnything() const
{
    // While a 16-bit code and a symbol slot are both free, need() can still add any symbol.
    if (next16 < 0xFFFF && symbolCount < 256)
        return true;
    // Otherwise every symbol a block may need must already have a code: DC sizes 0 to 11, end of
    // block, the sixteen-zero run and each run with 1 to 10 value bits, e.g. 0x3A.
    for (int sym = 0; sym < 256; ++sym) {
        const int bits = sym & 15;
        const bool possible = dc ? sym <= kMaxDcBits : (sym == 0x00 || sym == 0xF0 || (bits >= 1 && bits <= kMaxAcBits));
        if (possible && !size[static_cast<size_t>(sym)])
            return false;
    }
    return true;
}

bool HuffEncoder::need(int sym)
{
    const size_t s = static_cast<size_t>(sym);
    if (size[s])
        return true;
    if (dc && sym > 15)
        return false;
    // The all-ones code stays unused, as the library requires.
    if (symbolCount == 256 || next16 >= 0xFFFF)
        return false;
    // Codes of length 16 come last in code order, so appending the symbol and counting it at
    // length 16 keeps the table in DHT form.
    code[s] = static_cast<uint16_t>(next16++);
    size[s] = 16;
    table.symbols[static_cast<size_t>(symbolCount++)] = static_cast<uint8_t>(sym);
    ++table.counts[16];
    extended = true;
    return true;
}

SpliceRefusal checkTable(const HuffmanTable& h, bool dc)
{
    if (!h.present)
        return SpliceRefusal::MissingHuffmanTable;
    int total = 0;
    uint32_t code = 0;
    for (int l = 1; l <= 16; ++l) {
        total += h.counts[static_cast<size_t>(l)];
        code += h.counts[static_cast<size_t>(l)];
        if (total > 256)
            return SpliceRefusal::HuffmanTableTooLarge;
        // `code` is one past the last code of length l: the all-ones code
        // (1 << l) - 1 must stay free.
        if (code >= (static_cast<uint32_t>(1) << l))
            return SpliceRefusal::HuffmanTableOverfull;
        code <<= 1;
    }
    if (total == 0)
        return SpliceRefusal::HuffmanTableEmpty;
    if (dc)
        for (int i = 0; i < total; ++i)
            if (h.symbols[static_cast<size_t>(i)] > 15)
                return SpliceRefusal::DcSymbolTooLarge;
    return SpliceRefusal::None;
}

void buildDecoder(const HuffmanTable& h, bool dc, HuffDecoder& dec, int longFrom)
{
    int32_t code = 0;
    int p = 0;
    for (int l = 1; l <= 16; ++l, code <<= 1) {
        const int count = h.counts[static_cast<size_t>(l)];
        // A symbol's index is its code plus valOffset: with counts 2 at length 2 and 1 at length
        // 3, code 100 gets offset 2 - 4, giving index 2. A length without codes gets maxCode -1,
        // which no code is at or below.
        dec.valOffset[static_cast<size_t>(l)] = p - code;
        code += count;
        p += count;
        dec.maxCode[static_cast<size_t>(l)] = count ? code - 1 : -1;
    }
    forEachCode(h, kLookBits, [&](uint32_t c, int l, uint8_t sym) {
        // The length is at least 1, so a zero entry means only a code longer than 9 bits.
        fillLookup(dec.fast, kLookBits, c, l, static_cast<uint16_t>(l << 8 | sym));
    });
    if (!dc)
        forEachCode(h, kSkipLookBits, [&](uint32_t c, int l, uint8_t sym) {
            const int r = sym >> 4, s = sym & 15;
            uint16_t e = 0;
            // The sixteen-zero run is left 0, for the general path. A value entry stores code plus
            // value bits, so a 3-bit code with 2 value bits gives 5.
            if (l >= longFrom)
                e = 0;
            else if (s == 0 && r != 15)
                e = static_cast<uint16_t>(l | kSkipEnd | kSkipValid);
            else if (s > 0 && s <= kMaxAcBits && l + s <= kSkipLookBits)
                e = static_cast<uint16_t>((l + s) | (r + 1) << 5 | kSkipValid);
            fillLookup(dec.skip, kSkipLookBits, c, l, e);
        });
    std::copy(h.symbols.begin(), h.symbols.end(), dec.symbols.begin());
}

void buildEncoder(const HuffmanTable& h, bool dc, HuffEncoder& enc)
{
    // A symbol listed twice keeps its first (shortest) code.
    forEachCode(h, 16, [&](uint32_t c, int l, uint8_t sym) {
        if (enc.size[sym] == 0) {
            enc.code[sym] = static_cast<uint16_t>(c);
            enc.size[sym] = static_cast<uint8_t>(l);
        }
    });
    uint32_t code = 0;
    // Without the last shift, `code` ends as the first free 16-bit code: a table with a single
    // 1-bit code leaves 0x8000.
    for (int l = 1; l <= 16; ++l)
        code = (code + h.counts[static_cast<size_t>(l)]) << (l < 16 ? 1 : 0);
    // The table is copied so that need() can extend the copy.
    enc.table = h;
    enc.symbolCount = symbolCount(h);
    enc.next16 = code;
    enc.dc = dc;
}

void buildTranscoder(const HuffmanTable& in, const HuffEncoder& out, AcTranscoder& t)
{
    // Packs the output bits at bits 0-31, their count at 32, the bits read at 40, the advance at
    // 48 and the end flag at 56. outLength is at least 1, so a used entry is never zero.
    auto entry = [](uint32_t bits, int outLength, int inLength, int advance, bool end) {
        return bits | static_cast<uint64_t>(outLength) << 32 | static_cast<uint64_t>(inLength) << 40 |
               static_cast<uint64_t>(advance) << 48 | (end ? AcTranscoder::kEnd : 0);
    };
    forEachCode(in, kSkipLookBits, [&](uint32_t code, int l, uint8_t sym) {
        const int r = sym >> 4, s = sym & 15;
        if (s == 0) {
            // A run with no value other than sixteen zeros ends the block.
            const size_t written = r == 15 ? 0xF0 : 0x00;
            if (out.size[written])
                fillLookup(t.fast, kSkipLookBits, code, l,
                           entry(out.code[written], out.size[written], l, r == 15 ? 16 : 0, r != 15));
            return;
        }
        if (s > kMaxAcBits || l + s > kSkipLookBits || !out.size[sym])
            return;
        // One entry per value: the value bits are part of the lookup.
        for (uint32_t v = 0; v < (1u << s); ++v)
            fillLookup(t.fast, kSkipLookBits, code << s | v, l + s,
                       entry(static_cast<uint32_t>(out.code[sym]) << s | v, out.size[sym] + s, l + s, r + 1, false));
    });
}

} // namespace img
