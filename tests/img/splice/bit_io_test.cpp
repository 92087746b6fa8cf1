/*
 * Tests the bit writer and scan reader used for splicing. The writer packs bits from the most
 * significant end, pads the last byte with ones on finish(), and puts a 0x00 after each 0xFF byte
 * it emits. Its copy() must give the same bytes as putting the bits one at a time. The reader
 * removes that stuffing up to the end-of-image marker and names a refusal for any other marker. A
 * final round trip reads 500 random puts back through peekBits.
 */
#include "img/splice/bit_io.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using img::BitWriter;
using img::ScanBits;
using img::SpliceRefusal;

using Bytes = std::vector<uint8_t>;

// finish() comes first so the copy holds the last partial byte, padded with ones: three zero bits
// come out as 0x1F.
Bytes written(BitWriter& w)
{
    w.finish();
    return Bytes(w.bytes().begin(), w.bytes().end());
}

struct PutCase {
    const char* name;
    std::vector<std::pair<uint32_t, int>> puts; // bits, count
    Bytes want;                                 // after finish()
};

TEST(BitIoTest, WriterStuffsAZeroAfterEveryFFByte)
{
    // Traced, "high bits above the count ignored" keeps only the low 8 bits of 0xFFFFFF00, giving
    // 0x00, then one 0 bit and seven padding ones, giving 0x7F. "nine ones" fills 0xFF, which is
    // stuffed, then one 1 and seven padding ones make a second stuffed 0xFF.
    const PutCase cases[] = {
        {"one byte", {{0xA5, 8}}, {0xA5}},
        {"a whole FF", {{0xFF, 8}}, {0xFF, 0x00}},
        {"FF across two puts", {{0xF, 4}, {0xF, 4}, {0x12, 8}}, {0xFF, 0x00, 0x12}},
        {"padding makes FF", {{0x7F, 7}}, {0xFF, 0x00}},
        {"padding with ones", {{0x0, 3}}, {0x1F}},
        {"32 bits at once", {{0x12FF34FF, 32}}, {0x12, 0xFF, 0x00, 0x34, 0xFF, 0x00}},
        {"high bits above the count ignored", {{0xFFFFFF00, 8}, {0xFFFFFFFE, 1}}, {0x00, 0x7F}},
        {"nine ones", {{0x1FF, 9}}, {0xFF, 0x00, 0xFF, 0x00}},
    };
    for (const PutCase& c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter w;
        for (const auto& [bits, count] : c.puts)
            w.put(bits, count);
        EXPECT_EQ(written(w), c.want);
    }
}

// The bits of `src` from `from` to `to`, put one at a time.
Bytes putBitByBit(const Bytes& src, size_t from, size_t to, int lead)
{
    BitWriter w;
    // Puts the low `lead` bits of 0x5, so the copied bits start at a different offset within the
    // output byte for each lead.
    w.put(0x5, lead);
    for (size_t i = from; i < to; ++i)
        w.put(src[i / 8] >> (7 - i % 8) & 1, 1);
    return written(w);
}

TEST(BitIoTest, CopyingBitsEqualsPuttingThemOneByOne)
{
    // Whole words of 0xFF and mixed bytes, at every alignment of source and
    // output: the aligned, shifted and byte-by-byte paths all stuff alike.
    std::mt19937 rng(5);
    Bytes src(64);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = i < 24 ? 0xFF : static_cast<uint8_t>(rng() % 3 == 0 ? 0xFF : rng());
    struct Range {
        size_t from, to;
    };
    // The ranges cover an empty range, all 512 bits, a range inside one byte, byte-aligned starts
    // (8 and 64) and unaligned starts and ends.
    const Range ranges[] = {{0, 0}, {0, 512}, {3, 5}, {5, 200}, {8, 392}, {13, 501}, {64, 71}};
    for (const Range& r : ranges)
        for (int lead = 0; lead < 8; ++lead) {
            SCOPED_TRACE(testing::Message() << "bits " << r.from << ".." << r.to << " after " << lead);
            BitWriter w;
            w.put(0x5, lead);
            w.copy(src.data(), r.from, r.to);
            EXPECT_EQ(written(w), putBitByBit(src, r.from, r.to, lead));
        }
}

struct UnstuffCase {
    const char* name;
    Bytes scan;
    SpliceRefusal refusal;
    Bytes data; // without the padding
};

TEST(BitIoTest, ReaderTakesTheStuffingOutUpToTheEndOfImage)
{
    const UnstuffCase cases[] = {
        {"plain", {0x12, 0x34, 0xFF, 0xD9}, SpliceRefusal::None, {0x12, 0x34}},
        {"stuffed FF", {0xFF, 0x00, 0x7F, 0xFF, 0x00, 0xFF, 0xD9}, SpliceRefusal::None, {0xFF, 0x7F, 0xFF}},
        {"empty scan", {0xFF, 0xD9}, SpliceRefusal::None, {}},
        {"no end marker", {0x12, 0x34}, SpliceRefusal::NoEndOfImage, {}},
        {"FF as the last byte", {0x12, 0xFF}, SpliceRefusal::NoEndOfImage, {}},
        {"restart marker", {0x12, 0xFF, 0xD3, 0x34, 0xFF, 0xD9}, SpliceRefusal::RestartMarkers, {}},
        {"fill bytes", {0x12, 0xFF, 0xFF, 0xD9}, SpliceRefusal::FillBytesInScan, {}},
        {"a second scan", {0x12, 0xFF, 0xDA, 0x00, 0x08}, SpliceRefusal::MarkerAfterScan, {}},
    };
    for (const UnstuffCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The scan starts at offset 2, so unstuff() must begin at the offset it is given rather
        // than at the start of the buffer.
        Bytes file = {0xAB, 0xCD}; // the scan begins after these
        file.insert(file.end(), c.scan.begin(), c.scan.end());
        ScanBits bits;
        ASSERT_EQ(bits.unstuff(file, 2), c.refusal);
        if (c.refusal != SpliceRefusal::None)
            continue;
        // bitCount() counts only the scan data, leaving out the stuffed zeros, the marker and the
        // padding.
        ASSERT_EQ(bits.bitCount(), c.data.size() * 8);
        EXPECT_EQ(Bytes(bits.data(), bits.data() + c.data.size()), c.data);
        // Zero padding follows, enough for a peek past the end.
        EXPECT_EQ(bits.byteCount(), c.data.size() + ScanBits::kPadBytes);
        EXPECT_EQ(img::peekBits(bits.data(), bits.bitCount()), 0u);
    }
}

TEST(BitIoTest, WrittenBitsReadBackAtEveryPosition)
{
    std::mt19937 rng(9);
    std::vector<std::pair<uint32_t, int>> puts;
    BitWriter w;
    for (int i = 0; i < 500; ++i) {
        const int count = 1 + static_cast<int>(rng() % 32);
        // Runs of ones make FF bytes often.
        const uint32_t bits = rng() % 2 ? 0xFFFFFFFFu : static_cast<uint32_t>(rng());
        puts.emplace_back(bits, count);
        w.put(bits, count);
    }
    Bytes file = written(w);
    // unstuff() refuses with NoEndOfImage unless the scan ends in FF D9.
    file.push_back(0xFF);
    file.push_back(0xD9);
    ScanBits read;
    ASSERT_EQ(read.unstuff(file, 0), SpliceRefusal::None);
    size_t pos = 0;
    for (const auto& [bits, count] : puts) {
        // peekBits gives 64 bits with the bit at `pos` at the top, so shifting right by 64 - count
        // leaves that put's value.
        const uint64_t got = img::peekBits(read.data(), pos) >> (64 - count);
        // count is at most 32, so the 64-bit shift never overflows, and the mask drops the bits
        // above count, as put() does.
        ASSERT_EQ(got, bits & ((static_cast<uint64_t>(1) << count) - 1)) << "at bit " << pos;
        pos += static_cast<size_t>(count);
    }
    // finish() pads the last byte, so the bit count is pos rounded up to whole bytes: for example,
    // 1003 becomes 1008.
    EXPECT_EQ(read.bitCount(), (pos + 7) / 8 * 8);
}

} // namespace
