/*
 * ReferenceInflater::Inflate walks the blocks of one raw deflate stream (no zlib header) and
 * returns an Outcome instead of writing into the caller's data. Stored blocks are copied from the
 * input. Fixed and dynamic blocks first build Table objects with build, then decode symbols bit by
 * bit through decode and getBits. The input pointer, bit buffer and output are reset on each call.
 * The fixed tables are built on first use and then kept for the object's life, so one object can
 * check many streams.
 */
#pragma once

// A plain model of the inflater, written for clarity and not for speed: a
// bit buffer loaded one byte at a time, one array slot per code with no
// replication, and symbols found by trying each length from the shortest
// up. The tests and the fuzzer hold the real inflater to it stream by
// stream: the same bytes, result, refusal and errors.

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace reference_inflate {

// A call's whole result, compared with the defaulted operator== so kind, code, bytes and the
// caller's size are checked together.
struct Outcome {
    // Decoded can still carry a negative result with the bytes made before the error.
    enum Kind { Decoded, Refused, RangeFault, OverflowFault } kind = Decoded;
    // 0 when whole; -1 for a short stored block, block type 3 or no room; -2 for a stored LEN that
    // does not match NLEN.
    int32_t result = 0;
    std::vector<uint8_t> data; // decoded bytes, or the input kept on refusal
    int32_t expectedSize = 0;  // the caller's variable afterwards

    bool operator==(const Outcome&) const = default;
};

class ReferenceInflater {
public:
    Outcome Inflate(const std::vector<uint8_t>& input, int32_t expectedSize)
    {
        Outcome outcome;
        outcome.expectedSize = expectedSize;
        // Tested before the 100 is added, so the sum cannot overflow; 2147483600 faults here, with
        // expectedSize left unchanged.
        if (expectedSize > std::numeric_limits<int32_t>::max() - 100) {
            outcome.kind = Outcome::OverflowFault;
            return outcome;
        }
        outcome.expectedSize = expectedSize + 100;
        const int32_t capacity = expectedSize + 100;
        // An expectedSize below -100, such as -101, gives a negative capacity.
        if (capacity < 0) {
            outcome.kind = Outcome::RangeFault;
            return outcome;
        }
        in = &input;
        inPos = 0;
        bitBuf = 0;
        bitCount = 0;
        // There is one slot more than capacity: a literal may still be written at index capacity,
        // so up to capacity + 1 bytes can come back.
        out.assign(static_cast<size_t>(capacity) + 1, 0);
        outPos = 0;
        int32_t result = 0;
        try {
            bool final = false;
            bool stop = false;
            while (!final && !stop) {
                final = getBits(1) == 1;
                const uint32_t type = getBits(2);
                if (type == 0) {
                    // This is checked before whole bytes still in the bit buffer are given back,
                    // and a miss ends the stream with result -1 and the bytes so far.
                    if (static_cast<int64_t>(inPos) + 4 > static_cast<int64_t>(input.size()) - 1) {
                        result = -1;
                        break;
                    }
                    // Stepping inPos back over each whole byte still buffered drops the rest of
                    // the header byte, which aligns LEN to a byte boundary.
                    while (bitCount >= 8) {
                        --inPos;
                        bitCount -= 8;
                    }
                    const uint32_t len = input[inPos] | (uint32_t{input[inPos + 1]} << 8);
                    const uint32_t nlen = input[inPos + 2] | (uint32_t{input[inPos + 3]} << 8);
                    inPos += 4;
                    // A mismatch is noted, but the copy still goes ahead; a later -1 replaces the
                    // -2.
                    if (len != (~nlen & 0xFFFFu))
                        result = -2;
                    if (inPos + len > input.size() || outPos + len > out.size()) {
                        result = -1;
                        break;
                    }
                    for (uint32_t i = 0; i < len; ++i)
                        out[outPos++] = input[inPos++];
                    // The stored bytes were read straight from the input, so the next block header
                    // starts fresh at inPos.
                    bitBuf = 0;
                    bitCount = 0;
                    continue;
                }
                if (type == 3) {
                    result = -1;
                    break;
                }
                // Any nonzero code from table building refuses the stream. The input is echoed,
                // and result holds whatever an earlier stored block left, not the table code.
                if ((type == 1 ? loadFixed() : readDynamic()) != 0) {
                    outcome.kind = Outcome::Refused;
                    outcome.result = result;
                    outcome.data = input;
                    return outcome;
                }
                for (;;) {
                    const uint32_t symbol = decode(lit, litShortest, litLongest);
                    if (symbol < 256) {
                        // A literal past the spare slot is a range fault rather than a stop.
                        if (outPos > static_cast<size_t>(capacity))
                            throw Fault{};
                        out[outPos++] = static_cast<uint8_t>(symbol);
                        continue;
                    }
                    if (symbol == 256)
                        break;
                    // Symbol 266 gives base 13 plus one extra bit, so 13 or 14. The zero entries
                    // past index 28 make symbols 286 and 287 copy nothing, though a distance is
                    // still read.
                    const uint32_t length = kLengthBase[symbol - 257] + getBits(kLengthExtra[symbol - 257]);
                    const uint32_t d = decode(dist, distShortest, distLongest);
                    const uint32_t distance = kDistBase[d] + getBits(kDistExtra[d]);
                    for (uint32_t i = 0; i < length; ++i) {
                        // A match that runs past capacity is cut to capacity bytes and ends the
                        // whole stream quietly, with result unchanged.
                        if (outPos > static_cast<size_t>(capacity)) {
                            outPos = static_cast<size_t>(capacity);
                            stop = true;
                            break;
                        }
                        // A distance reaching before the first output byte is a range fault.
                        if (distance > outPos)
                            throw Fault{};
                        out[outPos] = out[outPos - distance];
                        ++outPos;
                    }
                    if (stop)
                        break;
                }
            }
        } catch (const Fault&) {
            outcome.kind = Outcome::RangeFault;
            return outcome;
        }
        out.resize(outPos);
        outcome.result = result;
        outcome.data = out;
        return outcome;
    }

private:
    struct Fault {};

    // Both vectors are indexed by a code's bits reversed (first bit read lowest), with 2^longest
    // slots. A codeLength of 0 marks an unused slot, and codes are not replicated, so decode must
    // mask to exactly the length it tries.
    struct Table {
        std::vector<int32_t> codeLength;
        std::vector<uint32_t> symbol;
    };

    // The deflate format's match length bases and extra bits for symbols 257 to 285, padded with
    // zeros to 32.
    static constexpr uint16_t kLengthBase[32] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
                                                 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0,  0};
    static constexpr uint8_t kLengthExtra[32] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                                 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 0, 0, 0};
    // The distance bases and extra bits for codes 0 to 29, plus two further entries.
    static constexpr uint32_t kDistBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                               49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                               2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
    static constexpr uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                               7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

    void loadByte()
    {
        // Each byte enters above the bits already held, so bits are taken least significant first,
        // as deflate orders them.
        bitBuf |= uint64_t{(*in)[inPos]} << bitCount;
        bitCount += 8;
        ++inPos;
    }
    void needBits(int n)
    {
        // Unlike getBits, this stops quietly at the end of the input; bits never loaded read as
        // zero when decode masks.
        while (bitCount < n && inPos < in->size())
            loadByte();
    }
    void dropBits(int n)
    {
        bitBuf >>= n;
        bitCount -= n;
    }
    uint32_t getBits(int n)
    {
        while (bitCount < n) {
            if (inPos >= in->size())
                throw Fault{};
            loadByte();
        }
        const auto value = static_cast<uint32_t>(bitBuf & ((uint64_t{1} << n) - 1));
        dropBits(n);
        return value;
    }

    uint32_t decode(const Table& table, int shortest, int longest)
    {
        needBits(longest);
        // build accepts only complete codes, so for some length up to longest the reversed low n
        // bits land on a slot holding a code of exactly that length.
        for (int n = shortest;; ++n) {
            const auto r = static_cast<size_t>(bitBuf & ((uint64_t{1} << n) - 1));
            if (table.codeLength[r] == n) {
                dropBits(n);
                return table.symbol[r];
            }
        }
    }

    // Returns 0, or a negative value for too many codes of some length, or a positive one for too
    // few. With lengths {1,2,2}, left goes 1, 2-1=1, 2-2=0, so the code is complete.
    static int32_t build(Table& table, const std::vector<uint8_t>& lengths, int lastSymbol, int& longest,
                         int& shortest)
    {
        std::array<int32_t, 17> count{};
        for (int s = 0; s <= lastSymbol; ++s) {
            if (lengths[static_cast<size_t>(s)] > 16)
                throw Fault{};
            ++count[lengths[static_cast<size_t>(s)]];
        }
        // shortest is reset here, but longest only grows from the value the caller passes in.
        shortest = 16;
        for (int n = 1; n <= 16; ++n) {
            if (count[static_cast<size_t>(n)] != 0) {
                longest = std::max(longest, n);
                shortest = std::min(shortest, n);
            }
        }
        int32_t left = 1;
        for (int n = 1; n <= longest; ++n) {
            left = 2 * left - count[static_cast<size_t>(n)];
            if (left < 0)
                return left;
        }
        if (left != 0)
            return left;
        table.codeLength.assign(size_t{1} << longest, 0);
        table.symbol.assign(size_t{1} << longest, 0);
        std::array<uint32_t, 17> next{};
        uint32_t code = 0;
        // Symbols of length 0 must not shift the codes of length 1.
        count[0] = 0;
        for (int n = 1; n <= longest; ++n) {
            // For {1,2,2}, next[1]=0 and next[2]=(0+1)*2=2, giving codes 0, 10 and 11, which are
            // stored at slots 0, 1 and 3.
            code = (code + static_cast<uint32_t>(count[static_cast<size_t>(n - 1)])) * 2;
            next[static_cast<size_t>(n)] = code;
        }
        for (int s = 0; s <= lastSymbol; ++s) {
            const int n = lengths[static_cast<size_t>(s)];
            if (n == 0)
                continue;
            uint32_t c = next[static_cast<size_t>(n)]++;
            uint32_t r = 0;
            for (int i = 0; i < n; ++i) {
                r = r * 2 + (c & 1);
                c /= 2;
            }
            table.codeLength[r] = n;
            table.symbol[r] = static_cast<uint32_t>(s);
        }
        return 0;
    }

    int32_t loadFixed()
    {
        // Built once with the fixed lengths (8, 9, 7 and 8 across the four literal ranges, 5 for
        // all 32 distances). Later calls only restore the shortest and longest, since dynamic
        // blocks overwrite them.
        if (!fixedBuilt) {
            std::vector<uint8_t> lengths(288, 8);
            std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
            std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
            if (build(fixedLit, lengths, 287, litLongest, litShortest) != 0)
                return -1;
            const int32_t r = build(fixedDist, std::vector<uint8_t>(32, 5), 31, distLongest, distShortest);
            fixedBuilt = true;
            if (r != 0)
                return r;
        } else {
            litShortest = 7;
            litLongest = 9;
            distShortest = 5;
            distLongest = 5;
        }
        // lit and dist get copies, so a later dynamic block cannot change the kept fixed tables.
        lit = fixedLit;
        dist = fixedDist;
        return 0;
    }

    int32_t readDynamic()
    {
        static constexpr uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        // This gives 257 to 288 literal lengths, 1 to 32 distance lengths and 4 to 19 code-length
        // lengths. The code lengths are read in the order array's order, and those not listed stay
        // 0.
        const uint32_t hlit = getBits(5) + 257;
        const uint32_t hdist = getBits(5) + 1;
        const uint32_t hclen = getBits(4) + 4;
        std::vector<uint8_t> codeLengths(19, 0);
        for (uint32_t i = 0; i < hclen; ++i)
            codeLengths[order[i]] = static_cast<uint8_t>(getBits(3));
        Table codeTable;
        int codeLongest = 0;
        int codeShortest = 0;
        if (build(codeTable, codeLengths, 18, codeLongest, codeShortest) != 0)
            return -1;
        const uint32_t total = hlit + hdist;
        // Literal and distance lengths are read as one run, so a repeat may cross from one into
        // the other; the last slot is spare.
        std::vector<uint8_t> lengths(total + 1, 0);
        uint32_t index = 0;
        while (index < total) {
            const uint32_t symbol = decode(codeTable, codeShortest, codeLongest);
            if (symbol < 16) {
                lengths[index++] = static_cast<uint8_t>(symbol);
                continue;
            }
            uint8_t value = 0;
            uint32_t repeat = 0;
            if (symbol == 16) {
                // Repeating the previous length with none before is -5. Codes 17 and 18 repeat
                // zero, and 18 with seven bits of 127 gives 138 zeros.
                if (index == 0)
                    return -5;
                value = lengths[index - 1];
                repeat = 3 + getBits(2);
            } else if (symbol == 17) {
                repeat = 3 + getBits(3);
            } else {
                repeat = 11 + getBits(7);
            }
            // A run past total is -6; like every nonzero code here, it only leads to a refusal.
            if (index + repeat > total)
                return -6;
            for (uint32_t i = 0; i < repeat; ++i)
                lengths[index++] = value;
        }
        if (build(lit, lengths, static_cast<int>(hlit) - 1, litLongest, litShortest) != 0)
            return -1;
        // distLengths holds the lengths after the first hlit, and build reads only hdist of them.
        std::vector<uint8_t> distLengths(lengths.begin() + hlit, lengths.end());
        return build(dist, distLengths, static_cast<int>(hdist) - 1, distLongest, distShortest);
    }

    // These are reset on every Inflate call; the tables and fixedBuilt below persist between
    // calls.
    const std::vector<uint8_t>* in = nullptr;
    size_t inPos = 0;
    uint64_t bitBuf = 0;
    int bitCount = 0;
    std::vector<uint8_t> out;
    size_t outPos = 0;

    Table lit, dist, fixedLit, fixedDist;
    int litShortest = 0, litLongest = 0, distShortest = 0, distLongest = 0;
    bool fixedBuilt = false;
};

} // namespace reference_inflate
