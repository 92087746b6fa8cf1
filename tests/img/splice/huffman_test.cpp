#include "img/splice/huffman.h"

#include "img/codecs/jpeg_io.h"
#include "img/core/file_io.h"
#include "img/splice/bit_io.h"
#include "img/splice/standard_tables.h"

#include "tests/img/support.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using img::HuffDecoder;
using img::HuffEncoder;
using img::HuffmanTable;
using img::SpliceRefusal;

// A table with counts[l] codes of each length l, the symbols 0, 1, 2, ...
// (or those given).
HuffmanTable tableOf(std::vector<std::pair<int, int>> lengthCounts, std::vector<uint8_t> symbols = {})
{
    HuffmanTable t;
    t.present = true;
    int total = 0;
    for (const auto& [length, count] : lengthCounts) {
        t.counts[static_cast<size_t>(length)] = static_cast<uint8_t>(count);
        total += count;
    }
    for (int i = 0; i < total && i < 256; ++i)
        t.symbols[static_cast<size_t>(i)] = i < static_cast<int>(symbols.size()) ? symbols[static_cast<size_t>(i)]
                                                                                 : static_cast<uint8_t>(i);
    return t;
}

// One code of each length 1..16: all the code space but the all-ones code.
HuffmanTable fullTable()
{
    std::vector<std::pair<int, int>> counts;
    for (int l = 1; l <= 16; ++l)
        counts.emplace_back(l, 1);
    return tableOf(counts);
}

struct TableCase {
    const char* name;
    HuffmanTable table;
    bool dc;
    SpliceRefusal refusal;
};

TEST(HuffmanTest, TablesLibjpegWouldRefuseAreRefused)
{
    std::vector<std::pair<int, int>> overfull16;
    for (int l = 1; l <= 15; ++l)
        overfull16.emplace_back(l, 1);
    overfull16.emplace_back(16, 2); // takes the all-ones 16-bit code
    const TableCase cases[] = {
        {"never defined", HuffmanTable {}, false, SpliceRefusal::MissingHuffmanTable},
        {"no codes", tableOf({}), false, SpliceRefusal::HuffmanTableEmpty},
        {"two 1-bit codes", tableOf({{1, 2}}), false, SpliceRefusal::HuffmanTableOverfull},
        {"all-ones 3-bit code", tableOf({{2, 3}, {3, 2}}), false, SpliceRefusal::HuffmanTableOverfull},
        {"all-ones 16-bit code", tableOf(overfull16), false, SpliceRefusal::HuffmanTableOverfull},
        {"257 symbols", tableOf({{9, 200}, {10, 57}}), false, SpliceRefusal::HuffmanTableTooLarge},
        {"DC symbol 16", tableOf({{2, 3}}, {0, 5, 16}), true, SpliceRefusal::DcSymbolTooLarge},
        {"AC symbol 16", tableOf({{2, 3}}, {0, 5, 16}), false, SpliceRefusal::None},
        {"one code of each length", fullTable(), false, SpliceRefusal::None},
        {"standard luma AC", img::standardAcTable(0), false, SpliceRefusal::None},
        {"standard chroma DC", img::standardDcTable(1), true, SpliceRefusal::None},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(img::checkTable(c.table, c.dc), c.refusal);
    }
}

// Codes each symbol of the encoder's table, in table order, then decodes
// them all from the unstuffed bytes.
void expectRoundTrip(const HuffEncoder& enc)
{
    const HuffmanTable& table = enc.table;
    ASSERT_EQ(img::checkTable(table, enc.dc), SpliceRefusal::None);
    HuffDecoder dec;
    img::buildDecoder(table, enc.dc, dec);
    img::BitWriter w;
    for (int i = 0; i < enc.symbolCount; ++i) {
        const size_t sym = table.symbols[static_cast<size_t>(i)];
        ASSERT_NE(enc.size[sym], 0) << "symbol " << sym;
        w.put(enc.code[sym], enc.size[sym]);
    }
    w.finish();
    std::vector<uint8_t> file(w.bytes().begin(), w.bytes().end());
    file.push_back(0xFF);
    file.push_back(0xD9);
    img::ScanBits bits;
    ASSERT_EQ(bits.unstuff(file, 0), SpliceRefusal::None);
    size_t pos = 0;
    for (int i = 0; i < enc.symbolCount; ++i) {
        int len = 0, sym = -1;
        ASSERT_TRUE(img::decodeSymbol(dec, img::peekBits(bits.data(), pos), len, sym)) << "symbol " << i;
        EXPECT_EQ(sym, table.symbols[static_cast<size_t>(i)]);
        EXPECT_EQ(len, enc.size[static_cast<size_t>(sym)]);
        pos += static_cast<size_t>(len);
    }
}

HuffEncoder encoderOf(const HuffmanTable& table, bool dc)
{
    HuffEncoder enc;
    img::buildEncoder(table, dc, enc);
    return enc;
}

TEST(HuffmanTest, CodesDecodeToTheirSymbols)
{
    // A page's fitted tables, as ImageMagick writes them, hold codes both
    // shorter and longer than the decoder's lookup.
    const auto page = img::readScanHeader(img::readFile(imgtest::testdata("stamp/page1.jpg"), "page1"));
    ASSERT_TRUE(page.has_value());
    struct Case {
        const char* name;
        HuffmanTable table;
        bool dc;
    };
    const Case cases[] = {
        {"standard luma DC", img::standardDcTable(0), true},   {"standard chroma DC", img::standardDcTable(1), true},
        {"standard luma AC", img::standardAcTable(0), false},  {"standard chroma AC", img::standardAcTable(1), false},
        {"page's luma DC", page->dc[0], true},                 {"page's luma AC", page->ac[0], false},
        {"page's chroma AC", page->ac[1], false},              {"one code of each length", fullTable(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectRoundTrip(encoderOf(c.table, c.dc));
    }
}

TEST(HuffmanTest, MissingSymbolsGetTheFree16BitCodes)
{
    // A table fitted to a flat page holds a handful of short codes: every
    // baseline AC symbol it lacks gets a 16-bit code after the table's own,
    // and the table stays sound.
    HuffEncoder enc = encoderOf(tableOf({{2, 3}, {3, 1}}, {0x00, 0x01, 0x11, 0xF0}), false);
    const HuffEncoder before = enc;
    int added = 0;
    for (int sym = 0; sym < 256; ++sym) {
        const int bits = sym & 15;
        if ((sym == 0x00 || sym == 0xF0 || (bits >= 1 && bits <= img::kMaxAcBits)) &&
            !enc.size[static_cast<size_t>(sym)]) {
            ASSERT_TRUE(enc.need(sym)) << "symbol " << sym;
            EXPECT_EQ(enc.size[static_cast<size_t>(sym)], 16);
            ++added;
        }
    }
    ASSERT_GT(added, 0);
    EXPECT_TRUE(enc.extended);
    EXPECT_TRUE(enc.mayCodeAnything());
    for (int sym = 0; sym < 256; ++sym)
        if (before.size[static_cast<size_t>(sym)]) {
            EXPECT_EQ(enc.code[static_cast<size_t>(sym)], before.code[static_cast<size_t>(sym)]);
            EXPECT_EQ(enc.size[static_cast<size_t>(sym)], before.size[static_cast<size_t>(sym)]);
        }
    expectRoundTrip(enc);
}

TEST(HuffmanTest, AFullCodeSpaceTakesNoMoreSymbols)
{
    // One code of each length leaves only the all-ones code, which stays
    // unused: nothing can be added, and symbols the stamp may need are
    // missing.
    HuffEncoder full = encoderOf(fullTable(), false);
    EXPECT_FALSE(full.need(0x2A));
    EXPECT_EQ(full.size[0x2A], 0);
    EXPECT_FALSE(full.extended);
    EXPECT_FALSE(full.mayCodeAnything());

    // One code of each length 1..14 and one of 16 leave two 16-bit codes
    // below the all-ones one: two symbols fit, the third does not.
    std::vector<std::pair<int, int>> counts;
    for (int l = 1; l <= 14; ++l)
        counts.emplace_back(l, 1);
    counts.emplace_back(16, 1);
    HuffEncoder roomy = encoderOf(tableOf(counts), false);
    EXPECT_TRUE(roomy.need(0x31));
    EXPECT_TRUE(roomy.need(0x32));
    EXPECT_FALSE(roomy.need(0x33));
    EXPECT_EQ(roomy.code[0x31], 0xFFFD);
    EXPECT_EQ(roomy.code[0x32], 0xFFFE);
    expectRoundTrip(roomy);

    // DC symbols stop at 15 whatever the room.
    HuffEncoder dc = encoderOf(tableOf({{2, 3}}), true);
    EXPECT_TRUE(dc.need(11));
    EXPECT_FALSE(dc.need(16));
}

} // namespace
