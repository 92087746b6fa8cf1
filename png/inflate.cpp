#include "png/inflate.h"

#include "platform/byte_order.h"
#include "platform/message_box.h"
#include "png/errors.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

namespace png {

namespace {

// A decode-table entry:
//   bits 0-7    bits the entry takes from the stream: its code's bits at this
//               level and the extra bits that follow them (a link: the
//               primary bits)
//   bits 8-12   its code's bits at this level (a link: its subtable's bits)
//   bit 13      end of block
//   bit 14      link to a subtable
//   bit 15      literal
//   bits 16-31  literal byte, base length or distance, or subtable start
// A match has none of the three flags. The fast loop drops a whole entry at
// once and finds the extra bits above the code's own.
constexpr uint32_t EndOfBlockFlag = 1u << 13;
constexpr uint32_t LinkFlag = 1u << 14;
constexpr uint32_t LiteralFlag = 1u << 15;

constexpr uint32_t makeEntry(uint32_t flags, uint32_t bits, uint32_t extra, uint32_t value)
{
    return (bits + extra) | (bits << 8) | flags | (value << 16);
}
constexpr uint32_t makeLink(uint32_t primaryBits, uint32_t subBits, uint32_t start)
{
    return primaryBits | (subBits << 8) | LinkFlag | (start << 16);
}
constexpr uint32_t entryTotal(uint32_t e) { return e & 0xFFu; }
constexpr uint32_t entryBits(uint32_t e) { return (e >> 8) & 31u; }
constexpr uint32_t entryExtra(uint32_t e) { return entryTotal(e) - entryBits(e); }
constexpr uint32_t entryValue(uint32_t e) { return e >> 16; }

// Index bits of the primary tables; the fast loop's masks are constants.
constexpr unsigned LitPrimaryBits = 11;
constexpr unsigned DistPrimaryBits = 8;
constexpr unsigned CodeLengthPrimaryBits = 7;

constexpr std::array<uint8_t, 19> CodeLengthOrder{16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Length symbols 257..287; the last three are matches of length 0.
constexpr std::array<uint16_t, 32> LengthBase{3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
                                              35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0,  0};
constexpr std::array<uint8_t, 32> LengthExtra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                              3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 0, 0, 0};
// Distance symbols 0..31; 30 and 31 reach back up to 64 KiB.
constexpr std::array<uint16_t, 32> DistBase{1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                            49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                            2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<uint8_t, 32> DistExtra{0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                            7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

enum class Alphabet { LiteralLength, Distance, CodeLength };

// Each symbol's entry without its code's bits: adding bits x 0x101 puts
// them both into the count it takes and into its code's bits.
constexpr uint32_t BitsUnit = 0x101;

constexpr std::array<uint32_t, 288> LiteralLengthEntries = [] {
    std::array<uint32_t, 288> table{};
    for (uint32_t s = 0; s < 288; ++s) {
        if (s < 256)
            table[s] = makeEntry(LiteralFlag, 0, 0, s);
        else if (s == 256)
            table[s] = makeEntry(EndOfBlockFlag, 0, 0, 0);
        else
            table[s] = makeEntry(0, 0, LengthExtra[s - 257], LengthBase[s - 257]);
    }
    return table;
}();

constexpr std::array<uint32_t, 32> DistanceEntries = [] {
    std::array<uint32_t, 32> table{};
    for (uint32_t s = 0; s < 32; ++s)
        table[s] = makeEntry(0, 0, DistExtra[s], DistBase[s]);
    return table;
}();

constexpr std::array<uint32_t, 19> CodeLengthEntries = [] {
    std::array<uint32_t, 19> table{};
    for (uint32_t s = 0; s < 19; ++s)
        table[s] = makeEntry(LiteralFlag, 0, 0, s);
    return table;
}();

const uint32_t* entriesOf(Alphabet alphabet)
{
    switch (alphabet) {
    case Alphabet::LiteralLength:
        return LiteralLengthEntries.data();
    case Alphabet::Distance:
        return DistanceEntries.data();
    case Alphabet::CodeLength:
        break;
    }
    return CodeLengthEntries.data();
}

// The next canonical code of `len` bits, both held bit-reversed (as the
// stream delivers them): the highest clear bit below `len` is set and every
// bit above it cleared. `code` is not the last code of its length run out.
inline uint32_t nextReversedCode(uint32_t code, uint32_t len)
{
    const uint32_t clear = ~code & ((1u << len) - 1);
    const uint32_t bit = 1u << (31 - std::countl_zero(clear));
    return (code & (bit - 1)) | bit;
}

// Checks the code given by `lengths[0..lastSymbol]` and, when it is complete,
// fills `table`. `longest` is raised to the longest length seen and never
// lowered; `shortest` becomes the shortest non-zero length (16 when none).
// Returns 0 for a complete code, negative for an over-subscribed one and
// positive for an incomplete one; only a complete code is built.
int32_t BuildDecodeTable(Inflater::DecodeTable& table, std::span<const uint8_t> lengths, int32_t lastSymbol,
                         int32_t& longest, int32_t& shortest, Alphabet alphabet, unsigned primaryBits)
{
    std::array<uint32_t, 17> count{};
    for (int32_t s = 0; s <= lastSymbol; ++s) {
        const uint8_t n = lengths[static_cast<size_t>(s)];
        if (n > 16)
            throw RangeError("code length above 16");
        ++count[n];
    }
    int32_t maxSeen = 0;
    shortest = 16;
    for (int32_t n = 16; n >= 1; --n) {
        if (count[static_cast<size_t>(n)] != 0) {
            maxSeen = std::max(maxSeen, n);
            shortest = n;
        }
    }
    longest = std::max(longest, maxSeen);

    int32_t left = 1;
    for (int32_t n = 1; n <= longest; ++n) {
        left = 2 * left - static_cast<int32_t>(count[static_cast<size_t>(n)]);
        if (left < 0)
            return left;
    }
    if (left != 0)
        return left;

    // The symbols in canonical order (RFC 1951, 3.2.2): by length, then by
    // symbol.
    std::array<uint32_t, 17> offset{};
    for (size_t n = 1; n < 16; ++n)
        offset[n + 1] = offset[n] + count[n];
    const uint32_t symbolCount = offset[16] + count[16];
    std::array<uint16_t, 288> sorted;
    for (int32_t s = 0; s <= lastSymbol; ++s) {
        const uint8_t n = lengths[static_cast<size_t>(s)];
        if (n != 0)
            sorted[offset[n]++] = static_cast<uint16_t>(s);
    }
    const uint32_t* const base = entriesOf(alphabet);

    // Codes no longer than the primary bits fill the primary table: the
    // codes of each length are written into a table of that many bits,
    // which is then doubled for the next length, so every entry a code
    // prefixes ends up holding it. Longer codes share a primary entry by
    // their first bits; each such group gets a subtable sized for its
    // longest code. Since the code is complete, every entry is written.
    const unsigned primary = primaryBits;
    const uint32_t primarySize = 1u << primary;
    const uint32_t primaryMask = primarySize - 1;
    table.primaryBits = primary;
    if (table.entries.size() < primarySize)
        table.entries.resize(primarySize);
    uint32_t* entries = table.entries.data();

    uint32_t next = 0;
    uint32_t code = 0;
    uint32_t len = static_cast<uint32_t>(shortest);
    uint32_t filled = 1u << std::min(len, primary);
    for (; len <= primary; ++len) {
        const uint32_t e = len * BitsUnit;
        for (uint32_t k = 0; k < count[len]; ++k, ++next) {
            entries[code] = base[sorted[next]] + e;
            if (next + 1 < symbolCount)
                code = nextReversedCode(code, len);
        }
        if (len < primary) {
            std::memcpy(entries + filled, entries, filled * sizeof(uint32_t));
            filled *= 2;
        }
    }

    uint32_t total = primarySize;
    uint32_t prefix = ~0u;
    uint32_t subStart = 0;
    uint32_t subBits = 0;
    std::array<uint32_t, 17> remaining = count;
    for (; len <= static_cast<uint32_t>(maxSeen); ++len) {
        for (; remaining[len] != 0; --remaining[len], ++next) {
            if ((code & primaryMask) != prefix) {
                // A new group: its subtable has room for exactly the codes
                // that follow with these first bits.
                prefix = code & primaryMask;
                subBits = len - primary;
                int32_t room = 1 << subBits;
                for (;;) {
                    room -= static_cast<int32_t>(remaining[primary + subBits]);
                    if (room <= 0)
                        break;
                    ++subBits;
                    room <<= 1;
                }
                subStart = total;
                total += 1u << subBits;
                if (table.entries.size() < total) {
                    table.entries.resize(total);
                    entries = table.entries.data();
                }
                entries[prefix] = makeLink(primary, subBits, subStart);
            }
            const uint32_t e = base[sorted[next]] + (len - primary) * BitsUnit;
            for (uint32_t i = code >> primary; i < (1u << subBits); i += 1u << (len - primary))
                entries[subStart + i] = e;
            if (next + 1 < symbolCount)
                code = nextReversedCode(code, len);
        }
    }
    return 0;
}

inline uint64_t load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    return v;
}

} // namespace

// The state of one call. Bits are consumed least significant first. `vin`
// counts bytes loaded into `bitbuf`, and may run past the end of the input,
// where zero bits are loaded: a symbol may be decoded from them, but extra
// bits and header fields may not.
struct Inflater::Run {
    const uint8_t* in = nullptr;
    size_t size = 0;
    size_t vin = 0;
    uint64_t bitbuf = 0;
    unsigned bitsleft = 0;

    uint8_t* out = nullptr;
    size_t outSize = 0; // capacity + 1
    size_t outPos = 0;

    // Highest bit position the byte-wise reader would have loaded up to since
    // the last stored block; it decides whether a stored header still fits.
    uint64_t highWater = 0;

    // The output as a whole: `totalSize` bytes (capacity + 1), of which the
    // first `base` have left `out`. A one-shot call holds all of it in `out`
    // (`base` stays 0 and `outSize` is `totalSize`). A decode in pieces
    // holds the window and the piece being made in a buffer of
    // `bufferSize` bytes; `outSize` is then where the buffer or the output
    // ends, whichever comes first, and the bytes of `out` from `handed` on
    // have not been handed to the sink yet.
    uint64_t totalSize = 0;
    uint64_t base = 0;
    bool inPieces = false;
    bool quiet = false;
    // A check: the output's length matters, its bytes do not, and the fast
    // loop leaves them unwritten.
    bool countOnly = false;
    InflateSink* sink = nullptr;
    size_t bufferSize = 0;
    size_t handed = 0;

    uint64_t position() const { return uint64_t{vin} * 8 - bitsleft; }

    // The buffer ends before the output does: it must slide on for more.
    bool bounded() const { return inPieces && base + bufferSize < totalSize; }

    // Hands the bytes not handed out yet to the sink and moves the last
    // window's worth to the front of the buffer, for matches to reach.
    void slide()
    {
        if (sink && outPos > handed)
            sink->Take({out + handed, outPos - handed});
        const size_t keep = std::min(outPos, kWindowBytes);
        if (!countOnly)
            std::memmove(out, out + outPos - keep, keep);
        base += outPos - keep;
        outPos = keep;
        handed = keep;
        outSize = static_cast<size_t>(std::min<uint64_t>(bufferSize, totalSize - base));
    }

    // At least `bytes` of room past the position, where the output has them.
    void makeRoom(size_t bytes)
    {
        if (bounded() && outPos + bytes > outSize)
            slide();
    }

    // Loads whole bytes until at least 56 bits are held: one word load
    // while eight input bytes remain (the bits it leaves above the count
    // are the next input bits, which a later load ORs in again unchanged),
    // byte by byte near the end.
    void refill()
    {
        if (bitsleft > 55)
            return;
        if (vin + 8 <= size) {
            bitbuf |= load64(in + vin) << bitsleft;
            vin += (63 - bitsleft) >> 3;
            bitsleft |= 56;
            return;
        }
        while (bitsleft <= 55) {
            const uint64_t byte = vin < size ? in[vin] : 0;
            bitbuf |= byte << bitsleft;
            ++vin;
            bitsleft += 8;
        }
    }

    void drop(unsigned n)
    {
        bitbuf >>= n;
        bitsleft -= n;
    }

    // Reads n bits that must lie inside the input.
    uint32_t getBits(unsigned n)
    {
        if (position() + n > uint64_t{size} * 8)
            throw RangeError("compressed data ends inside a field");
        refill();
        const auto value = static_cast<uint32_t>(bitbuf & ((uint64_t{1} << n) - 1));
        drop(n);
        return value;
    }

    // Decodes one symbol entry; the code's own bits are dropped, its extra
    // bits are left to read.
    uint32_t decode(const DecodeTable& table, int32_t longest)
    {
        refill();
        highWater = std::max<uint64_t>(highWater, position() + static_cast<uint64_t>(longest));
        uint32_t e = table.entries[bitbuf & ((1u << table.primaryBits) - 1)];
        if (e & LinkFlag) {
            drop(entryTotal(e));
            e = table.entries[entryValue(e) + (bitbuf & ((1u << entryBits(e)) - 1))];
        }
        drop(entryBits(e));
        return e;
    }
};

int32_t Inflater::LoadFixedTables()
{
    if (!FixedBuilt) {
        std::array<uint8_t, 288> lengths{};
        std::fill(lengths.begin(), lengths.begin() + 144, 8);
        std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
        std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
        std::fill(lengths.begin() + 280, lengths.end(), 8);
        if (BuildDecodeTable(FixedLitTable, lengths, 287, LitLongest, LitShortest, Alphabet::LiteralLength,
                             LitPrimaryBits) != 0)
            return -1;
        std::array<uint8_t, 32> distLengths{};
        distLengths.fill(5);
        const int32_t result = BuildDecodeTable(FixedDistTable, distLengths, 31, DistLongest, DistShortest,
                                                Alphabet::Distance, DistPrimaryBits);
        FixedBuilt = true;
        if (result != 0)
            return result;
    } else {
        LitShortest = 7;
        LitLongest = 9;
        DistShortest = 5;
        DistLongest = 5;
    }
    LitTable = &FixedLitTable;
    DistTable = &FixedDistTable;
    return 0;
}

int32_t Inflater::ReadDynamicTables(Run& run)
{
    const uint32_t hlit = run.getBits(5) + 257;
    const uint32_t hdist = run.getBits(5) + 1;
    const uint32_t hclen = run.getBits(4) + 4;

    std::array<uint8_t, 19> codeLengths{};
    for (uint32_t i = 0; i < hclen; ++i)
        codeLengths[CodeLengthOrder[i]] = static_cast<uint8_t>(run.getBits(3));
    int32_t codeLongest = 0;
    int32_t codeShortest = 0;
    if (BuildDecodeTable(CodeLengthTable, codeLengths, 18, codeLongest, codeShortest, Alphabet::CodeLength,
                         CodeLengthPrimaryBits) != 0)
        return -1;

    const uint32_t total = hlit + hdist;
    std::array<uint8_t, 288 + 32 + 1> lengths{};
    uint32_t index = 0;
    // Stores one code-length symbol; `extraBits(n)` reads its repeat count.
    // Returns 0, or -5 / -6 for a repeat with no length before it or past
    // the end of the lengths.
    auto store = [&](uint32_t symbol, auto&& extraBits) -> int32_t {
        if (symbol < 16) {
            lengths[index++] = static_cast<uint8_t>(symbol);
            return 0;
        }
        uint8_t value = 0;
        uint32_t repeat = 0;
        if (symbol == 16) {
            if (index == 0)
                return -5;
            value = lengths[index - 1];
            repeat = 3 + extraBits(2);
        } else if (symbol == 17) {
            repeat = 3 + extraBits(3);
        } else {
            repeat = 11 + extraBits(7);
        }
        if (index + repeat > total)
            return -6;
        std::fill_n(lengths.begin() + index, repeat, value);
        index += repeat;
        return 0;
    };
    if (run.vin + 600 <= run.size) {
        // Far from the end of the input (the lengths take at most 320 x 14
        // bits), with word loads and no checks. Only the last symbol's
        // position can raise the high-water mark.
        uint64_t bitbuf = run.bitbuf;
        unsigned bitsleft = run.bitsleft;
        size_t vin = run.vin;
        const uint32_t* const table = CodeLengthTable.entries.data();
        uint64_t lastPosition = 0;
        auto extraBits = [&](unsigned n) {
            const auto value = static_cast<uint32_t>(bitbuf & ((uint64_t{1} << n) - 1));
            bitbuf >>= n;
            bitsleft -= n;
            return value;
        };
        while (index < total) {
            if (bitsleft < 14) {
                bitbuf |= load64(run.in + vin) << bitsleft;
                vin += (63 - bitsleft) >> 3;
                bitsleft |= 56;
            }
            lastPosition = uint64_t{vin} * 8 - bitsleft;
            const uint32_t e = table[bitbuf & ((1u << CodeLengthPrimaryBits) - 1)];
            bitbuf >>= entryBits(e);
            bitsleft -= entryBits(e);
            if (const int32_t status = store(entryValue(e), extraBits); status != 0)
                return status;
        }
        run.bitbuf = bitbuf;
        run.bitsleft = bitsleft;
        run.vin = vin;
        run.highWater = std::max<uint64_t>(run.highWater, lastPosition + static_cast<uint64_t>(codeLongest));
    } else {
        auto extraBits = [&](unsigned n) { return run.getBits(n); };
        while (index < total) {
            if (const int32_t status = store(entryValue(run.decode(CodeLengthTable, codeLongest)), extraBits);
                status != 0)
                return status;
        }
    }

    if (BuildDecodeTable(DynamicLitTable, lengths, static_cast<int32_t>(hlit) - 1, LitLongest, LitShortest,
                         Alphabet::LiteralLength, LitPrimaryBits) != 0)
        return -1;
    const int32_t result = BuildDecodeTable(DynamicDistTable, std::span(lengths).subspan(hlit),
                                            static_cast<int32_t>(hdist) - 1, DistLongest, DistShortest,
                                            Alphabet::Distance, DistPrimaryBits);
    if (result != 0)
        return result;
    LitTable = &DynamicLitTable;
    DistTable = &DynamicDistTable;
    return 0;
}

namespace {

// For a period d of 2 to 7: the factor repeating its d bytes over a word,
// and the whole periods in a word.
struct ShortPeriod {
    uint64_t repeat;
    uint32_t step;
};
constexpr std::array<ShortPeriod, 8> ShortPeriods = [] {
    std::array<ShortPeriod, 8> table{};
    for (uint32_t d = 2; d < 8; ++d) {
        for (uint32_t k = 0; k < 8; k += d)
            table[d].repeat |= uint64_t{1} << (8 * k);
        table[d].step = 8 / d * d;
    }
    return table;
}();

inline void copy8(uint8_t* dst, const uint8_t* src) { std::memcpy(dst, src, 8); }
inline void copy16(uint8_t* dst, const uint8_t* src) { std::memcpy(dst, src, 16); }

// Copies a match of `length` (0..258) bytes from `distance` back; `dst` has
// at least length + 40 bytes of room, so whole words may be written past the
// match's end. A word is read only where all its bytes are already final:
// at least its own size back, or a whole period back for short distances.
[[gnu::always_inline]] inline void copyMatch(uint8_t* dst, size_t distance, size_t length)
{
    const uint8_t* src = dst - distance;
    uint8_t* const end = dst + length;
    if (distance >= 8) {
        copy8(dst, src);
        copy8(dst + 8, src + 8);
        copy8(dst + 16, src + 16);
        copy8(dst + 24, src + 24);
        copy8(dst + 32, src + 32);
        if (length > 40) {
            dst += 40;
            src += 40;
            if (distance >= 32) {
                do {
                    copy16(dst, src);
                    copy16(dst + 16, src + 16);
                    dst += 32;
                    src += 32;
                } while (dst < end);
            } else {
                do {
                    copy8(dst, src);
                    dst += 8;
                    src += 8;
                } while (dst < end);
            }
        }
    } else if (distance == 1) {
        uint8_t pattern[16];
        std::memset(pattern, *src, 16);
        copy16(dst, pattern);
        copy16(dst + 16, pattern);
        if (length > 32) {
            dst += 32;
            do {
                copy16(dst, pattern);
                copy16(dst + 16, pattern);
                dst += 32;
            } while (dst < end);
        }
    } else {
        // Periods of 2 to 7: one word holding the period over and over,
        // written at steps of whole periods. The period is gathered byte by
        // byte: a word load over bytes stored moments ago one at a time
        // would wait for the stores to drain.
        uint64_t word = 0;
        for (size_t i = 0; i < distance; ++i)
            word |= uint64_t{src[i]} << (8 * i);
        word *= ShortPeriods[distance].repeat;
        if constexpr (std::endian::native == std::endian::big)
            word = __builtin_bswap64(word);
        const size_t step = ShortPeriods[distance].step;
        do {
            std::memcpy(dst, &word, 8);
            dst += step;
        } while (dst < end);
    }
}

// The low (e & 0xFF) bits of `v`, e & 0xFF being at most 63. BMI2's BZHI
// reads exactly that byte of its index; it is used only where the
// processor has been seen to have it.
template <bool Bmi2>
[[gnu::always_inline]] inline uint64_t lowBits(uint64_t v, uint32_t e)
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if constexpr (Bmi2) {
        uint64_t r;
        asm("bzhi %2, %1, %0" : "=r"(r) : "r"(v), "r"(uint64_t{e}));
        return r;
    }
#endif
    return v & ((uint64_t{1} << (e & 63)) - 1);
}

// The state of the fast loop, copied in and out so that it lives in
// registers while the loop runs.
struct FastLoop {
    const uint8_t* in;
    size_t vin;
    uint64_t bitbuf;
    unsigned bitsleft;
    uint8_t* out;
    size_t outPos;
    const uint32_t* lit;  // primary tables of LitPrimaryBits and DistPrimaryBits
    const uint32_t* dist;
    size_t inLimit;  // the loop runs while vin <= inLimit: two word loads fit
    size_t outLimit; // and outPos <= outLimit: two literals, a whole match and its overrun fit
    uint64_t endPosition = 0; // bit position of the end-of-block code
    const uint32_t* counts = nullptr; // a check's literal runs (buildCountTable)
};

enum class FastExit { Limits, EndOfBlock, BadDistance };

// Decodes symbols while two words of input and a whole match of output are
// in reach, so nothing here can run past either buffer. A refill leaves at
// least 56 bits: enough for three literals of the primary table (3 x 11) and
// the next lookup, or up to two of them, a literal of any length or a length
// code with its extra bits (at most 20), and the next lookup. A distance code
// with its extra bits and the lookup after it get a refill of their own when
// the bits left may not hold them.
//
// `bitsleft` is only meaningful in its low byte: a whole entry is taken
// from it, whose low byte is the bits the entry takes; shifts use the low 6
// bits. Bits of `bitbuf` above the count are the next input bits or zero,
// so OR-ing a word over them again changes nothing.
template <bool Bmi2>
[[gnu::always_inline]] inline FastExit fastLoopBody(FastLoop& s)
{
    const uint8_t* const in = s.in;
    uint8_t* const out = s.out;
    const uint32_t* const lit = s.lit;
    const uint32_t* const dist = s.dist;
    constexpr uint64_t litMask = (1u << LitPrimaryBits) - 1;
    constexpr uint64_t distMask = (1u << DistPrimaryBits) - 1;
    // Pointers rather than indices: two fewer registers in the loop.
    const uint8_t* ip = in + s.vin;
    const uint8_t* const ipLimit = in + s.inLimit;
    uint8_t* op = out + s.outPos;
    uint8_t* const opLimit = out + s.outLimit;
    uint64_t bitbuf = s.bitbuf;
    uint32_t bitsleft = s.bitsleft;
    FastExit exit = FastExit::Limits;

    auto refill = [&] {
        bitbuf |= load64(ip) << (bitsleft & 63);
        ip += 7 - ((bitsleft >> 3) & 7);
        bitsleft |= 56;
    };
    auto consume = [&](uint32_t e) {
        bitbuf >>= (e & 63);
        bitsleft -= e;
    };

    // The extra bits above the code's own, from the buffer before the entry
    // was taken.
    auto extraBits = [](uint64_t saved, uint32_t e) -> size_t {
        return lowBits<Bmi2>(saved, e) >> ((e >> 8) & 31);
    };

    if (ip <= ipLimit && op <= opLimit) {
        refill();
        // `e` is always the entry for the next bits, looked up while at least
        // the primary bits were in the buffer. Each step starts with at
        // least 56 bits and takes the entry at once; `saved` keeps the
        // buffer from before it for a length's extra bits.
        uint32_t e = lit[bitbuf & litMask];
        // A step starts just after a refill, and takes at most 42 bits before
        // its second refill: that one reads at most 14 bytes past where the
        // step began. So the limit is checked after the first refill too.
        while (ip <= ipLimit && op <= opLimit) {
            uint64_t saved = bitbuf;
            consume(e);
            if (e & LiteralFlag) {
                // Up to two more literals, or a literal and then a match, with
                // the bits of this refill: 2 x 11 + 20 + 8 are at most 50.
                uint8_t literal = static_cast<uint8_t>(entryValue(e));
                e = lit[bitbuf & litMask];
                saved = bitbuf;
                consume(e);
                *op++ = literal;
                if (e & LiteralFlag) {
                    literal = static_cast<uint8_t>(entryValue(e));
                    e = lit[bitbuf & litMask];
                    saved = bitbuf;
                    consume(e);
                    *op++ = literal;
                    if (e & LiteralFlag) {
                        literal = static_cast<uint8_t>(entryValue(e));
                        e = lit[bitbuf & litMask];
                        refill();
                        *op++ = literal;
                        continue;
                    }
                }
            }
            if (e & (LinkFlag | EndOfBlockFlag)) {
                uint32_t linkBits = 0;
                if (e & LinkFlag) {
                    linkBits = entryTotal(e);
                    e = lit[entryValue(e) + lowBits<Bmi2>(bitbuf, entryBits(e))];
                    saved = bitbuf;
                    consume(e);
                    if (e & LiteralFlag) {
                        const auto literal = static_cast<uint8_t>(entryValue(e));
                        e = lit[bitbuf & litMask];
                        refill();
                        *op++ = literal;
                        continue;
                    }
                }
                if (e & EndOfBlockFlag) {
                    s.endPosition = uint64_t(ip - in) * 8 - (bitsleft & 0xFF) - entryTotal(e) - linkBits;
                    exit = FastExit::EndOfBlock;
                    break;
                }
            }
            const size_t length = entryValue(e) + extraBits(saved, e);

            // A distance code of the primary table takes up to 8 bits with
            // its 14 extra bits, one through a subtable up to 29, and the
            // next lookup 11 more.
            uint32_t d = dist[bitbuf & distMask];
            if (d & LinkFlag) {
                if ((bitsleft & 0xFF) < 29 + LitPrimaryBits)
                    refill();
                consume(d);
                d = dist[entryValue(d) + lowBits<Bmi2>(bitbuf, entryBits(d))];
            } else if ((bitsleft & 0xFF) < DistPrimaryBits + 14 + LitPrimaryBits) {
                refill();
            }
            saved = bitbuf;
            consume(d);
            const size_t distance = entryValue(d) + extraBits(saved, d);
            // Look the next symbol up while the match is copied.
            e = lit[bitbuf & litMask];
            refill();
            // A match of length 0 (symbols 286 and 287) copies nothing,
            // whatever its distance; copied anyway, its words only land in
            // the room past the output that later bytes overwrite.
            if (distance > size_t(op - out)) {
                if (length == 0)
                    continue;
                exit = FastExit::BadDistance;
                break;
            }
            copyMatch(op, distance, length);
            op += length;
        }
    }
    bitsleft &= 0xFF;
    // Bits above the count are copies of input bytes; clear them before the
    // byte-wise reader takes over.
    bitbuf &= bitsleft == 0 ? 0 : (~uint64_t{0} >> (64 - bitsleft));
    s.vin = size_t(ip - in);
    s.bitbuf = bitbuf;
    s.bitsleft = bitsleft;
    s.outPos = size_t(op - out);
    return exit;
}

FastExit fastLoopPlain(FastLoop& s) { return fastLoopBody<false>(s); }

// Index bits of a check's table of literal runs: it fits the first-level
// data cache beside the other tables.
constexpr unsigned CountBits = 11;

// A check's primary table: where the index bits hold one to four whole
// literal codes, an entry that takes them all at once, with their number
// as its value (the literals themselves do not matter); elsewhere the
// literal/length table's own entry.
void buildCountTable(std::vector<uint32_t>& counts, const uint32_t* lit)
{
    constexpr uint32_t size = 1u << CountBits;
    constexpr uint32_t litMask = (1u << LitPrimaryBits) - 1;
    counts.resize(size);
    for (uint32_t i = 0; i < size; ++i) {
        const uint32_t e = lit[i & litMask];
        if (!(e & LiteralFlag)) {
            counts[i] = e;
            continue;
        }
        uint32_t bits = entryBits(e);
        uint32_t n = 1;
        while (n < 4) {
            // The bits past this literal, the ones above the index unknown:
            // a literal they decide is not taken.
            const uint32_t next = lit[(i >> bits) & litMask];
            if (!(next & LiteralFlag) || bits + entryBits(next) > CountBits)
                break;
            bits += entryBits(next);
            ++n;
        }
        counts[i] = LiteralFlag | bits | (bits << 8) | (n << 16);
    }
}

// The fast loop of a check: the same exits, positions and errors, the
// output counted instead of written, and literals taken up to three at a
// time through `counts`.
template <bool Bmi2>
[[gnu::always_inline]] inline FastExit countLoopBody(FastLoop& s)
{
    constexpr uint64_t countMask = (1u << CountBits) - 1;
    constexpr uint64_t distMask = (1u << DistPrimaryBits) - 1;
    const uint8_t* const in = s.in;
    const uint8_t* ip = in + s.vin;
    const uint8_t* const ipLimit = in + s.inLimit;
    size_t op = s.outPos;
    const size_t opLimit = s.outLimit;
    const uint32_t* const lit = s.lit;
    const uint32_t* const dist = s.dist;
    const uint32_t* const counts = s.counts;
    uint64_t bitbuf = s.bitbuf;
    unsigned bitsleft = s.bitsleft;
    FastExit exit = FastExit::Limits;

    // Loads whole bytes until at least 56 bits are held.
    auto refill = [&] {
        bitbuf |= load64(ip) << bitsleft;
        ip += (63 - bitsleft) >> 3;
        bitsleft |= 56;
    };
    auto consume = [&](unsigned n) {
        bitbuf >>= n;
        bitsleft -= n;
    };
    auto low = [](uint64_t v, unsigned n) { return lowBits<Bmi2>(v, n); };

    // A step starts at most 16 bytes before the input's end with at least
    // 56 bits held and `e` looked up for the next of them; it takes up to
    // 49 bits (three literal entries take up to 33, a length code and its
    // extra bits and a distance code and its up to 49) and refills once,
    // at most 7 bytes on. A refill only adds bits above those held, so an
    // entry looked up before it still holds.
    if (ip <= ipLimit && op <= opLimit) {
        refill();
        uint32_t e = counts[bitbuf & countMask];
        while (ip <= ipLimit && op <= opLimit) {
            if (e & LiteralFlag) {
                consume(entryTotal(e));
                op += entryValue(e);
                e = counts[bitbuf & countMask];
                if (e & LiteralFlag) {
                    consume(entryTotal(e));
                    op += entryValue(e);
                    e = counts[bitbuf & countMask];
                    if (e & LiteralFlag) {
                        consume(entryTotal(e));
                        op += entryValue(e);
                        e = counts[bitbuf & countMask];
                    }
                }
                refill();
                continue;
            }
            uint32_t linkBits = 0;
            if (e & LinkFlag) {
                linkBits = entryTotal(e);
                consume(linkBits);
                e = lit[entryValue(e) + low(bitbuf, entryBits(e))];
                if (e & LiteralFlag) {
                    consume(entryTotal(e));
                    ++op;
                    e = counts[bitbuf & countMask];
                    refill();
                    continue;
                }
            }
            if (e & EndOfBlockFlag) {
                consume(entryTotal(e));
                s.endPosition = uint64_t(ip - in) * 8 - bitsleft - entryTotal(e) - linkBits;
                exit = FastExit::EndOfBlock;
                break;
            }
            uint64_t saved = bitbuf;
            consume(entryTotal(e));
            const size_t length = entryValue(e) + (low(saved, entryTotal(e)) >> entryBits(e));
            uint32_t d = dist[bitbuf & distMask];
            if (d & LinkFlag) {
                consume(entryTotal(d));
                d = dist[entryValue(d) + low(bitbuf, entryBits(d))];
            }
            saved = bitbuf;
            consume(entryTotal(d));
            const size_t distance = entryValue(d) + (low(saved, entryTotal(d)) >> entryBits(d));
            refill();
            e = counts[bitbuf & countMask];
            if (distance > op) {
                if (length == 0)
                    continue;
                exit = FastExit::BadDistance;
                break;
            }
            op += length;
        }
    }
    // Bits above the count are copies of input bytes; clear them before the
    // byte-wise reader takes over.
    bitbuf &= bitsleft == 0 ? 0 : (~uint64_t{0} >> (64 - bitsleft));
    s.vin = size_t(ip - in);
    s.bitbuf = bitbuf;
    s.bitsleft = bitsleft;
    s.outPos = op;
    return exit;
}

[[gnu::noinline]] FastExit countLoopPlain(FastLoop& s) { return countLoopBody<false>(s); }

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::noinline, gnu::target("bmi2")]] FastExit countLoopBmi2(FastLoop& s) { return countLoopBody<true>(s); }

FastExit countLoop(FastLoop& s)
{
    static const bool bmi2 = __builtin_cpu_supports("bmi2");
    return bmi2 ? countLoopBmi2(s) : countLoopPlain(s);
}
#else
FastExit countLoop(FastLoop& s) { return countLoopPlain(s); }
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same loop with the variable shifts and bit extraction of BMI2.
[[gnu::target("bmi2")]] FastExit fastLoopBmi2(FastLoop& s) { return fastLoopBody<true>(s); }

FastExit runFastLoop(FastLoop& s)
{
    static const bool bmi2 = __builtin_cpu_supports("bmi2");
    return bmi2 ? fastLoopBmi2(s) : fastLoopPlain(s);
}
#else
FastExit runFastLoop(FastLoop& s) { return fastLoopPlain(s); }
#endif

} // namespace

int32_t Inflater::Inflate(ByteArray& data, int32_t& expectedSize)
{
    if (expectedSize > std::numeric_limits<int32_t>::max() - 100)
        throw OverflowError("expected size too large");
    expectedSize += 100;
    const int32_t capacity = expectedSize;
    if (capacity < 0)
        throw RangeError("negative output capacity");

    // Every byte below the final output position is written before it is
    // read, so the buffer is not cleared first. A caller whose array already
    // has room for the output gets it written there, the stream being set
    // aside first: a buffer that is reused call after call is not swapped for
    // a fresh one of that size, whose pages would all be new. Otherwise the
    // output goes to a new array and the stream is read where it is.
    const size_t outSize = static_cast<size_t>(capacity) + 1;
    const bool intoData = data.capacity() >= outSize;
    ByteArray stream;
    ByteArray output;
    if (intoData) {
        // Sized, then copied whole: an element-wise assign would copy byte
        // by byte.
        stream.resize(data.size());
        if (!data.empty())
            std::memcpy(stream.data(), data.data(), data.size());
        data.resize(outSize);
    } else {
        output.resize(outSize);
    }
    Run run;
    run.in = intoData ? stream.data() : data.data();
    run.size = intoData ? stream.size() : data.size();
    run.out = intoData ? data.data() : output.data();
    run.outSize = outSize;
    run.totalSize = outSize;
    LitTable = nullptr;
    DistTable = nullptr;

    // A refused stream and a failed call leave the caller's array as it was.
    bool refused = false;
    int32_t result = 0;
    try {
        result = DecodeBlocks(run, refused);
    } catch (...) {
        if (intoData)
            data.assign(stream.begin(), stream.end());
        throw;
    }
    if (refused) {
        if (intoData)
            data.assign(stream.begin(), stream.end());
        return result;
    }
    if (intoData) {
        data.resize(run.outPos);
    } else {
        output.resize(run.outPos);
        data = std::move(output);
    }
    return result;
}

namespace {

// Room for two literals, the longest match and the word copy's overrun,
// and input for two word loads in one step of the fast loop.
constexpr size_t copyOverrun = 40;
constexpr size_t outSlack = 2 + 258 + copyOverrun;
constexpr size_t inSlack = 16;
// The room a decode in pieces keeps past its position in the buffer: a
// step of the fast loop, or one symbol of the careful path, and more.
constexpr size_t slideMargin = outSlack + 64;

} // namespace

int32_t Inflater::InflateInPieces(std::span<const uint8_t> stream, int32_t expectedSize, InflateSink& sink,
                                  bool& refused, int64_t& outputLength, size_t pieceBytes)
{
    return DecodePieces(stream, expectedSize, &sink, false, refused, outputLength, pieceBytes);
}

InflateVerdict Inflater::Check(std::span<const uint8_t> stream, int32_t expectedSize, Inflater* after) const
{
    // A copy decodes: the tables it builds and the lengths it raises are
    // this inflater's only after the call it stands for.
    Inflater probe(*this);
    InflateVerdict verdict;
    // Larger pieces slide the window less often; the buffer still stays
    // within the processor's second-level cache.
    constexpr size_t checkPieceBytes = kPieceBytes;
    try {
        verdict.result = probe.DecodePieces(stream, expectedSize, nullptr, true, verdict.refused,
                                            verdict.outputLength, checkPieceBytes);
    } catch (...) {
        verdict.fails = true;
    }
    probe.LitTable = nullptr;
    probe.DistTable = nullptr;
    if (after)
        *after = std::move(probe);
    return verdict;
}

int32_t Inflater::DecodePieces(std::span<const uint8_t> stream, int32_t expectedSize, InflateSink* sink, bool quiet,
                               bool& refused, int64_t& outputLength, size_t pieceBytes)
{
    refused = false;
    outputLength = 0;
    if (expectedSize > std::numeric_limits<int32_t>::max() - 100)
        throw OverflowError("expected size too large");
    const int32_t capacity = expectedSize + 100;
    if (capacity < 0)
        throw RangeError("negative output capacity");
    const uint64_t totalSize = static_cast<uint64_t>(capacity) + 1;
    const size_t bufferSize = static_cast<size_t>(
        std::min<uint64_t>(totalSize, kWindowBytes + std::max<size_t>(pieceBytes, 1) + slideMargin));
    ByteArray buffer(bufferSize);

    Run run;
    run.in = stream.data();
    run.size = stream.size();
    run.out = buffer.data();
    run.outSize = bufferSize;
    run.totalSize = totalSize;
    run.inPieces = true;
    run.quiet = quiet;
    run.countOnly = quiet && !sink;
    run.sink = sink;
    run.bufferSize = bufferSize;
    LitTable = nullptr;
    DistTable = nullptr;

    const int32_t result = DecodeBlocks(run, refused);
    if (refused)
        return result;
    if (sink && run.outPos > run.handed)
        sink->Take({run.out + run.handed, run.outPos - run.handed});
    outputLength = static_cast<int64_t>(run.base + run.outPos);
    return result;
}

int32_t Inflater::DecodeBlocks(Run& run, bool& refused)
{
    int32_t result = 0;
    bool stopped = false;
    bool final = false;
    while (!final && !stopped) {
        final = run.getBits(1) == 1;
        const uint32_t type = run.getBits(2);

        if (type == 0) {
            // The byte-wise reader may hold up to two whole bytes beyond the
            // header; it wants five bytes left counting from there.
            const uint64_t loaded = std::min<uint64_t>(run.size, (std::max(run.highWater, run.position()) + 7) / 8);
            if (loaded + 5 > run.size) {
                result = -1;
                break;
            }
            // Stored blocks start on a byte boundary.
            const size_t start = static_cast<size_t>((run.position() + 7) / 8);
            const uint32_t len = platform::loadLittleEndian<uint16_t>(&run.in[start]);
            const uint32_t nlen = platform::loadLittleEndian<uint16_t>(&run.in[start + 2]);
            if (len != (~nlen & 0xFFFFu))
                result = -2;
            const size_t from = start + 4;
            if (from + len > run.size || run.base + run.outPos + len > run.totalSize) {
                result = -1;
                break;
            }
            // One copy, or one per piece of a decode in pieces.
            for (size_t copied = 0; copied < len;) {
                run.makeRoom(slideMargin);
                const size_t n = std::min<size_t>(len - copied, run.outSize - run.outPos);
                std::memcpy(run.out + run.outPos, run.in + from + copied, n);
                run.outPos += n;
                copied += n;
            }
            run.vin = from + len;
            run.bitbuf = 0;
            run.bitsleft = 0;
            run.highWater = run.position();
            continue;
        }
        if (type == 3) {
            result = -1;
            break;
        }
        if ((type == 1 ? LoadFixedTables() : ReadDynamicTables(run)) != 0) {
            if (!run.quiet)
                platform::MessageBox(nullptr, kTreeCreationError);
            refused = true;
            return result;
        }

        const DecodeTable& lit = *LitTable;
        const DecodeTable& dist = *DistTable;
        const uint32_t* const litEntries = lit.entries.data();
        const uint32_t* const distEntries = dist.entries.data();
        const uint64_t litLongest = static_cast<uint64_t>(LitLongest);
        const uint32_t* countEntries = nullptr;
        if (run.countOnly) {
            buildCountTable(CountTable, litEntries);
            countEntries = CountTable.data();
        }
        // Where the last distance code began; matches of the fast loop are
        // not counted, since all of them lie so far from the input's end
        // that no stored header could be refused on their account.
        uint64_t lastDistance = 0;
        bool anyDistance = false;
        bool endOfBlock = false;

        // Once the fast loop has stopped at a limit it is not tried again in
        // this block: the input and output positions only move on.
        bool fastLoopDone = run.size < inSlack || run.outSize < outSlack;
        while (!endOfBlock && !stopped) {
            if (!fastLoopDone) {
                fastLoopDone = true;
                run.makeRoom(slideMargin);
                FastLoop loop{run.in,     run.vin,    run.bitbuf,  run.bitsleft,       run.out,
                              run.outPos, litEntries, distEntries, run.size - inSlack, run.outSize - outSlack};
                FastExit exit;
                if (run.countOnly) {
                    loop.counts = countEntries;
                    exit = countLoop(loop);
                } else {
                    exit = runFastLoop(loop);
                }
                run.vin = loop.vin;
                run.bitbuf = loop.bitbuf;
                run.bitsleft = loop.bitsleft;
                run.outPos = loop.outPos;
                if (exit == FastExit::BadDistance)
                    throw RangeError("match reaches before the start of the output");
                if (exit == FastExit::EndOfBlock) {
                    run.highWater = std::max<uint64_t>(run.highWater, loop.endPosition + litLongest);
                    break;
                }
                // Stopped by the end of a decode's buffer, not the input's:
                // on again once the window has slid.
                if (run.bounded() && loop.vin <= loop.inLimit) {
                    run.slide();
                    fastLoopDone = run.outSize < outSlack;
                    continue;
                }
            }

            // Careful path, one symbol at a time, near the ends of the buffers.
            run.makeRoom(slideMargin);
            if (run.position() >= uint64_t{run.size} * 8) {
                // Past the input only zero bits are read: if they make a
                // literal, literals follow until one no longer fits, and the
                // call fails there; it fails now instead of byte by byte.
                uint32_t z = lit.entries[0];
                if (z & LinkFlag)
                    z = lit.entries[entryValue(z)];
                if (z & LiteralFlag)
                    throw RangeError("literal written past the end of the output");
            }
            const uint32_t e = run.decode(lit, LitLongest);
            if (e & LiteralFlag) {
                if (run.outPos >= run.outSize)
                    throw RangeError("literal written past the end of the output");
                run.out[run.outPos++] = static_cast<uint8_t>(entryValue(e));
                continue;
            }
            if (e & EndOfBlockFlag) {
                endOfBlock = true;
                break;
            }
            const size_t length = entryValue(e) + run.getBits(entryExtra(e));
            lastDistance = run.position();
            anyDistance = true;
            const uint32_t d = run.decode(dist, DistLongest);
            const size_t distance = entryValue(d) + run.getBits(entryExtra(d));
            if (length == 0)
                continue;
            // The capacity is checked before each byte: a match that would run
            // past it ends the whole decode there.
            if (run.outPos >= run.outSize) {
                run.outPos = run.outSize - 1;
                stopped = true;
                break;
            }
            if (distance > run.outPos)
                throw RangeError("match reaches before the start of the output");
            const size_t room = run.outSize - run.outPos;
            if (length + copyOverrun <= room) {
                // Near the end of the input, but with room for whole words.
                copyMatch(run.out + run.outPos, distance, length);
                run.outPos += length;
                continue;
            }
            const size_t count = std::min(length, room);
            for (size_t i = 0; i < count; ++i, ++run.outPos)
                run.out[run.outPos] = run.out[run.outPos - distance];
            if (length > room) {
                run.outPos = run.outSize - 1;
                stopped = true;
            }
        }
        if (anyDistance)
            run.highWater = std::max<uint64_t>(run.highWater, lastDistance + static_cast<uint64_t>(DistLongest));
    }

    return result;
}

} // namespace png
