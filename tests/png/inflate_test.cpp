/*
 * Checks png::Inflater, which decodes a raw deflate body in place: the buffer goes in compressed
 * and comes out decoded, while the size argument is raised by 100 and that sum bounds the output.
 * Inputs come from zlib itself with its header stripped, from hand-built bit streams made with the
 * deflate_writer helpers, and from damaged zlib output. Each test checks the return code (0, -1 or
 * -2), the output bytes and any message box text, which MessageRecorder captures by swapping the
 * global handler while it lives. Several tests reuse one Inflater across many calls, so state left
 * by one stream must not change the next.
 */
#include "platform/message_box.h"
#include "png/errors.h"
#include "png/inflate.h"
#include "tests/png/deflate_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <optional>
#include <random>
#include <string>

using namespace testing_deflate;
using Bytes = png::ByteArray;

namespace {

// Records message boxes instead of showing them.
class MessageRecorder {
public:
    MessageRecorder()
    {
        // setMessageBoxHandler returns the handler it replaces; keeping it lets the destructor put
        // it back, so other tests see the old behaviour. The lambda captures this, so no message
        // may go through it after the recorder is destroyed.
        m_previous = platform::setMessageBoxHandler(
            [this](platform::WindowHandle, const std::string& text, const std::string&) { texts.push_back(text); });
    }
    ~MessageRecorder() { platform::setMessageBoxHandler(std::move(m_previous)); }
    std::vector<std::string> texts;

private:
    // Handler that was active before construction, moved back into place by the destructor.
    platform::MessageBoxHandler m_previous;
};

// Compresses input with zlib at the given level and strategy (15-bit window, memory level 8) in a
// single call, so the result is one complete stream.
Bytes zlibCompress(const Bytes& input, int level, int strategy)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
    // deflateBound gives the worst-case output size, so one Z_FINISH call always has room and must
    // reach Z_STREAM_END; total_out then trims the slack.
    Bytes out(deflateBound(&z, input.size()));
    z.next_in = const_cast<Bytes::value_type*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    // The decoder's callers drop the two zlib header bytes; the trailer stays.
    return Bytes(out.begin() + 2, out.end());
}

// Makes size bytes of one of four shapes chosen by kind, taking all randomness from rng so a seed
// always reproduces the same data; kind 0 is incompressible, kinds 1 to 3 are repetitive in
// different ways.
Bytes sampleData(int kind, size_t size, std::mt19937& rng)
{
    Bytes data(size);
    switch (kind) {
    case 0: // random bytes
        for (auto& b : data)
            b = static_cast<uint8_t>(rng());
        break;
    case 1: { // text-like: words from a small vocabulary
        static const char* words[] = {"seal ", "page ", "the ", "stamp ", "of ", "批", "\n", "contract "};
        std::string text;
        // Words are appended until the text is at least size bytes, then only the first size bytes
        // are copied, so the last word may be cut, even inside the multi-byte character.
        while (text.size() < size)
            text += words[rng() % 8];
        std::copy_n(text.begin(), size, data.begin());
        break;
    }
    case 2: // long runs with short periods
        for (size_t i = 0; i < size;) {
            // Each run is 1 to 400 bytes and alternates two random bytes with a period of 1 to 7:
            // with period 3 it reads a b b a b b, and the last run is cut short at size.
            const size_t run = 1 + rng() % 400;
            const uint8_t a = static_cast<uint8_t>(rng()), b = static_cast<uint8_t>(rng());
            const size_t period = 1 + rng() % 7;
            for (size_t j = 0; j < run && i < size; ++j, ++i)
                data[i] = j % period == 0 ? a : b;
        }
        break;
    default: // filtered image rows: a filter byte and a noisy RGB gradient
        // Rows are 301 bytes, a filter byte 0 to 4 then 300 gradient bytes: i = 605 is row 2,
        // column 3, giving 3/3 + 2 = 3, plus noise of 0 to 8 on about one byte in four, wrapped to
        // 8 bits.
        for (size_t i = 0; i < size; ++i) {
            const size_t x = i % 301;
            data[i] = x == 0 ? static_cast<uint8_t>(rng() % 5)
                             : static_cast<uint8_t>((x / 3 + i / 301) + (rng() % 4 == 0 ? rng() % 9 : 0));
        }
        break;
    }
    return data;
}

// Runs 3 seeds, 4 data kinds, levels 0 to 9 and five strategies, 600 streams in all, through one
// Inflater.
TEST(Inflate, DecodesWhatZlibCompressesAtEveryLevelAndStrategy)
{
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    png::Inflater inflater;
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        std::mt19937 rng(seed);
        for (int kind = 0; kind < 4; ++kind) {
            // Seed 1 uses 70000 bytes, more than one stored block of 65535 holds; other seeds take
            // random sizes below 9000, which may be zero.
            const size_t size = seed == 1 ? 70000 : rng() % 9000;
            const Bytes original = sampleData(kind, size, rng);
            for (int level = 0; level <= 9; ++level) {
                for (int strategy : strategies) {
                    Bytes data = zlibCompress(original, level, strategy);
                    auto expected = static_cast<int32_t>(original.size());
                    const int32_t result = inflater.Inflate(data, expected);
                    ASSERT_EQ(result, 0) << "seed " << seed << " kind " << kind << " level " << level;
                    ASSERT_EQ(data, original) << "seed " << seed << " kind " << kind << " level " << level
                                              << " strategy " << strategy;
                    // After a successful decode the size argument comes back 100 larger than it
                    // went in.
                    ASSERT_EQ(expected, static_cast<int32_t>(original.size()) + 100);
                }
            }
        }
    }
}

// Streams built from blocks and symbols.
using Body = std::function<void(BitWriter&, const Code&, const Code&)>;

// Writes one fixed-Huffman block: header bits, whatever body emits with the fixed literal/length
// and distance codes, then end-of-block symbol 256, so bodies only write their own symbols.
void fixedBlockInto(BitWriter& w, bool final, const Body& body)
{
    const Code lit = fixedLiteralCode();
    const Code dist = fixedDistanceCode();
    // BFINAL comes first, then BTYPE 1 (fixed codes) in two bits, the deflate header order.
    w.bits(final ? 1 : 0, 1);
    w.bits(1, 2);
    body(w, lit, dist);
    lit.put(w, 256);
}

Bytes fixedBlock(bool final, const Body& body)
{
    BitWriter w;
    fixedBlockInto(w, final, body);
    return w.take();
}

void literals(BitWriter& w, const Code& lit, const std::string& text)
{
    // The cast makes chars above 0x7F, such as '\xFF', literal symbols 128 to 255 rather than
    // negative values.
    for (char c : text)
        lit.put(w, static_cast<uint8_t>(c));
}

// Takes a by value so the result is built in that copy without touching the caller's buffer.
Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A dynamic block whose literal code is complete and reaches 15 bits while
// the end-of-block code is 1 bit, followed by a final empty stored block and
// `trailer` bytes.
Bytes longCodeThenStored(size_t trailer)
{
    // The literal code is complete: 256 takes 1/2 of the code space, 'a' 1/4, the thirteen letters
    // from 'b' with lengths 3 to 15 take 1/8 down to 1/32768, and the last letter at 15 bits the
    // final 1/32768, summing to exactly 1.
    std::vector<uint8_t> litLengths(257, 0);
    litLengths[256] = 1;
    litLengths['a'] = 2;
    for (int i = 0; i < 13; ++i)
        litLengths[static_cast<size_t>('b' + i)] = static_cast<uint8_t>(3 + i);
    litLengths['b' + 13] = 15;
    BitWriter w;
    dynamicHeader(w, false, litLengths, {1, 1});
    Code(litLengths).put(w, 256);
    // BFINAL 1 and BTYPE 0 follow the 1-bit end-of-block code directly in the bit stream.
    w.bits(1, 1); // final stored block
    w.bits(0, 2);
    w.bytes({0x00, 0x00, 0xFF, 0xFF});
    // The cases built here expect result -1 with one trailing byte and 0 with three.
    w.bytes(Bytes(trailer, 0xAA));
    return w.take();
}

struct Case {
    const char* name;
    std::function<Bytes()> stream;
    // Passed as Inflate's size argument; cases show output may reach this plus 101 bytes.
    int32_t expectedSize;
    // Decoded returns result with output and no message; Refused shows one tree error and leaves
    // the input untouched; Throws raises png::RangeError with the input untouched and no message.
    enum { Decoded, Refused, Throws } outcome;
    int32_t result;
    // Builds the expected decoded bytes; checked only for Decoded.
    std::function<Bytes()> output;
};

Bytes none() { return {}; }

// In stored cases the first byte holds BFINAL in bit 0 and BTYPE in bits 1 to 2 (0x01 final
// stored, 0x00 non-final stored, 0x07 final reserved type 3), then LEN and NLEN little-endian.
// With LEN 3 NLEN must be 0xFFFC; 0x0000 fails the check, giving -2 while the bytes are still
// copied. With expected size 0 the capacity is 100, so LEN 101 (NLEN 0xFF9A) decodes and LEN 102
// gives -1.
const Case cases[] = {
    {"stored_empty_with_trailer", [] { return Bytes{0x01, 0x00, 0x00, 0xFF, 0xFF, 1, 2, 3, 4}; }, 10, Case::Decoded, 0,
     none},
    {"stored_empty_without_trailer", [] { return Bytes{0x01, 0x00, 0x00, 0xFF, 0xFF}; }, 10, Case::Decoded, -1, none},
    {"stored_length_check_fails_but_copies",
     [] { return Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 'a', 'b', 'c', 0, 0, 0, 0}; }, 10, Case::Decoded, -2,
     [] { return text("abc"); }},
    {"stored_header_short", [] { return Bytes{0x01, 0x03, 0x00}; }, 10, Case::Decoded, -1, none},
    {"stored_data_past_input", [] { return Bytes{0x01, 0x05, 0x00, 0xFA, 0xFF, 'a', 'b', 'c'}; }, 10, Case::Decoded,
     -1, none},
    {"stored_fills_capacity_plus_one", [] { return concat({0x01, 101, 0x00, 0x9A, 0xFF}, Bytes(101, 'z')); }, 0,
     Case::Decoded, 0, [] { return Bytes(101, 'z'); }},
    {"stored_past_capacity", [] { return concat({0x01, 102, 0x00, 0x99, 0xFF}, Bytes(102, 'z')); }, 0,
     Case::Decoded, -1, none},
    {"length_mismatch_then_reserved_type",
     [] { return Bytes{0x00, 0x02, 0x00, 0x00, 0x00, 'a', 'b', 0x07, 0, 0, 0, 0}; }, 10, Case::Decoded, -1,
     [] { return text("ab"); }},
    {"reserved_block_type_keeps_output",
     [] {
         BitWriter w;
         fixedBlockInto(w, false, [](BitWriter& b, const Code& lit, const Code&) { literals(b, lit, "ab"); });
         // A final block of reserved type 3 follows; the "ab" from the fixed block must remain in
         // the output.
         w.bits(1, 1);
         w.bits(3, 2);
         w.bytes({0, 0, 0, 0, 0});
         return w.take();
     },
     10, Case::Decoded, -1, [] { return text("ab"); }},
    {"incomplete_distance_code",
     [] {
         // The literal code ('a' and 256 at 1 bit) is complete, so only the single 1-bit distance
         // code, filling half its space, makes this stream fail.
         std::vector<uint8_t> lit(257, 0);
         lit['a'] = 1;
         lit[256] = 1;
         BitWriter w;
         dynamicHeader(w, true, lit, {1});
         return concat(w.take(), Bytes(8, 0));
     },
     10, Case::Refused, 0, none},
    {"oversubscribed_literal_code",
     [] {
         // Three 1-bit codes claim 3/2 of the code space.
         std::vector<uint8_t> lit(257, 0);
         lit['a'] = 1;
         lit['b'] = 1;
         lit[256] = 1;
         BitWriter w;
         dynamicHeader(w, true, lit, {1, 1});
         return concat(w.take(), Bytes(8, 0));
     },
     10, Case::Refused, 0, none},
    {"incomplete_code_length_code",
     [] {
         std::vector<uint8_t> lit(257, 0);
         lit[256] = 1;
         lit['a'] = 1;
         std::vector<uint8_t> cl(19, 0);
         // Symbols 0, 1 and 18 at 2 bits fill three quarters of the code-length code's space.
         cl[0] = 2;
         cl[1] = 2;
         cl[18] = 2;
         BitWriter w;
         dynamicHeader(w, true, lit, {1, 1}, cl, {{1}});
         return concat(w.take(), Bytes(8, 0));
     },
     10, Case::Refused, 0, none},
    {"repeat_code_first",
     [] {
         // Symbol 16 repeats the previous length but comes first, so there is nothing to repeat;
         // the code-length code itself (1, 2, 2 bits) is complete.
         std::vector<uint8_t> cl(19, 0);
         cl[16] = 1;
         cl[0] = 2;
         cl[1] = 2;
         BitWriter w;
         dynamicHeader(w, true, std::vector<uint8_t>(257), {0}, cl, {{16, 0}});
         return concat(w.take(), Bytes(8, 0));
     },
     10, Case::Refused, 0, none},
    {"repeat_past_end_of_lengths",
     [] {
         std::vector<uint8_t> cl(19, 0);
         cl[18] = 1;
         cl[0] = 2;
         cl[1] = 2;
         BitWriter w;
         // 138 + 118 zeros fill 256 of 258 lengths; a further 11 run past.
         dynamicHeader(w, true, std::vector<uint8_t>(257), {0}, cl, {{18, 127}, {18, 107}, {18, 0}});
         return concat(w.take(), Bytes(8, 0));
     },
     10, Case::Refused, 0, none},
    {"refusal_keeps_length_mismatch_result",
     [] {
         std::vector<uint8_t> lit(257, 0);
         lit['a'] = 1;
         lit[256] = 1;
         BitWriter w;
         // A non-final stored block with LEN 1 and NLEN 0 fails its check before the dynamic block
         // is refused; the case expects -2 to be kept and the whole input, including the copied
         // 'q', given back.
         w.bytes({0x00, 0x01, 0x00, 0x00, 0x00, 'q'});
         dynamicHeader(w, true, lit, {1});
         return concat(w.take(), Bytes(8, 0));
     },
     10, Case::Refused, -2, none},
    {"symbols_286_287_are_empty_matches",
     [] {
         return fixedBlock(true, [](BitWriter& w, const Code& lit, const Code& dist) {
             literals(w, lit, "a");
             // The case expects symbols 286 and 287 to act as matches that write nothing yet still
             // consume their distance code.
             lit.put(w, 286);
             dist.put(w, 4); // one extra bit that must be read
             w.bits(1, 1);
             lit.put(w, 287);
             dist.put(w, 0);
             literals(w, lit, "b");
         });
     },
     10, Case::Decoded, 0, [] { return text("ab"); }},
    {"distances_30_and_31",
     [] {
         Bytes block(65535);
         for (size_t i = 0; i < block.size(); ++i)
             block[i] = static_cast<uint8_t>(i * 7 % 251);
         BitWriter w;
         // A non-final stored block of 65535 bytes (LEN 0xFFFF, NLEN 0x0000) gives history for
         // distances up to 65536.
         w.bits(0, 1);
         w.bits(0, 2);
         w.bytes({0xFF, 0xFF, 0x00, 0x00});
         w.bytes(block);
         w.bytes(fixedBlock(true, [](BitWriter& b, const Code& lit, const Code& dist) {
             // Distances 32774, 49253 and 65536 lie past 32768, where code 29 ends, so they need
             // codes 30 and 31; the expected size 65545 is 65535 plus 3 + 4 + 3 copied bytes.
             match(b, lit, dist, 3, 32769 + 5);
             match(b, lit, dist, 4, 49153 + 100);
             match(b, lit, dist, 3, 65536);
         }));
         return w.take();
     },
     65545, Case::Decoded, 0,
     [] {
         // Rebuilds the expected output by copying each match byte by byte from distance back.
         Bytes out(65535);
         for (size_t i = 0; i < out.size(); ++i)
             out[i] = static_cast<uint8_t>(i * 7 % 251);
         for (auto [length, distance] : {std::pair<size_t, size_t>{3, 32774}, {4, 49253}, {3, 65536}}) {
             for (size_t i = 0; i < length; ++i)
                 out.push_back(out[out.size() - distance]);
         }
         return out;
     }},
    {"literal_then_run_of_258",
     [] {
         // One literal then a 258-byte match at distance 1, the longest match length, gives 259
         // copies of it.
         return fixedBlock(true, [](BitWriter& w, const Code& lit, const Code& dist) {
             literals(w, lit, "x");
             match(w, lit, dist, 258, 1);
         });
     },
     259, Case::Decoded, 0, [] { return Bytes(259, 'x'); }},
    {"match_stops_at_capacity",
     [] {
         // Capacity is 100 (expected size 0), so the match stops after 99 copies and the later
         // literals are dropped, yet the result is 0.
         return fixedBlock(true, [](BitWriter& w, const Code& lit, const Code& dist) {
             literals(w, lit, "x");
             match(w, lit, dist, 258, 1);
             literals(w, lit, "yyyy");
         });
     },
     0, Case::Decoded, 0, [] { return Bytes(100, 'x'); }},
    {"literals_may_fill_capacity_plus_one",
     [] {
         // Literals may write one byte past the 100-byte capacity.
         return fixedBlock(true,
                           [](BitWriter& w, const Code& lit, const Code&) { literals(w, lit, std::string(101, 'k')); });
     },
     0, Case::Decoded, 0, [] { return Bytes(101, 'k'); }},
    {"match_after_capacity_plus_one_cuts_to_capacity",
     [] {
         // After 101 literals a 3-byte match leaves 100 bytes, not 101 or 104.
         return fixedBlock(true, [](BitWriter& w, const Code& lit, const Code& dist) {
             literals(w, lit, std::string(101, 'k'));
             match(w, lit, dist, 3, 1);
         });
     },
     0, Case::Decoded, 0, [] { return Bytes(100, 'k'); }},
    {"literal_past_capacity_plus_one",
     [] {
         // A 102nd literal throws instead of being dropped.
         return fixedBlock(true,
                           [](BitWriter& w, const Code& lit, const Code&) { literals(w, lit, std::string(102, 'k')); });
     },
     0, Case::Throws, 0, none},
    {"distance_before_start",
     [] {
         // Distance 2 with only one byte of output points before the start.
         return fixedBlock(true, [](BitWriter& w, const Code& lit, const Code& dist) {
             literals(w, lit, "a");
             match(w, lit, dist, 3, 2);
         });
     },
     10, Case::Throws, 0, none},
    {"bytes_after_final_block_ignored",
     [] {
         // The five bytes after the final block must not be read as another block.
         return concat(fixedBlock(true, [](BitWriter& w, const Code& lit, const Code&) { literals(w, lit, "abc"); }),
                       Bytes{0xFF, 0xFF, 0x12, 0x34, 0xFF});
     },
     3, Case::Decoded, 0, [] { return text("abc"); }},
    {"input_ends_inside_extra_bits",
     [] {
         BitWriter w;
         w.bits(1, 1);
         w.bits(1, 2);
         const Code lit = fixedLiteralCode();
         literals(w, lit, "ab");
         // Length symbol 257 means 3 with no extra bits, so the input ends inside the distance's
         // extra bits.
         lit.put(w, 257);
         fixedDistanceCode().put(w, 29); // its 13 extra bits are missing
         return w.take();
     },
     10, Case::Throws, 0, none},
    {"empty_input", [] { return Bytes{}; }, 10, Case::Throws, 0, none},
    {"stored_header_counts_bytes_loaded_for_long_codes", [] { return longCodeThenStored(1); }, 10, Case::Decoded, -1,
     none},
    {"stored_header_with_room_after_long_codes", [] { return longCodeThenStored(3); }, 10, Case::Decoded, 0, none},
};

// gtest uses this overload to print a Case by its name instead of its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class InflateCase : public ::testing::TestWithParam<Case> {};

TEST_P(InflateCase, GivesItsOutputResultAndMessage)
{
    const Case& c = GetParam();
    MessageRecorder messages;
    png::Inflater inflater;
    const Bytes input = c.stream();
    // data is a copy, so input stays available to check that throws and refusals leave the buffer
    // as given.
    Bytes data = input;
    int32_t expected = c.expectedSize;
    if (c.outcome == Case::Throws) {
        EXPECT_THROW(inflater.Inflate(data, expected), png::RangeError);
        EXPECT_EQ(data, input);
        EXPECT_TRUE(messages.texts.empty());
        return;
    }
    const int32_t result = inflater.Inflate(data, expected);
    EXPECT_EQ(result, c.result);
    // The size argument grows by 100 for Decoded and Refused cases alike.
    EXPECT_EQ(expected, c.expectedSize + 100);
    if (c.outcome == Case::Refused) {
        EXPECT_EQ(messages.texts, std::vector<std::string>{"Error in tree creation (Static)"});
        EXPECT_EQ(data, input) << "a refused stream stays as it was";
    } else {
        EXPECT_TRUE(messages.texts.empty());
        EXPECT_EQ(data, c.output());
    }
}

// Test names come from Case::name, so each name must stay a valid gtest name of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Streams, InflateCase, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Decodes a fixed block, a dynamic block, then the fixed block again on one Inflater; the second
// fixed decode must match the first, so dynamic tables must not overwrite the fixed ones.
TEST(Inflate, FixedTablesSurviveOtherBlocksOnTheSameObject)
{
    const Bytes fixed = fixedBlock(true, [](BitWriter& w, const Code& lit, const Code& dist) {
        literals(w, lit, "fixed tables, fixed tables");
        match(w, lit, dist, 20, 14);
        // Literals 255 and 144 use the 9-bit fixed codes, while the text uses 8-bit ones.
        literals(w, lit, "\xFF\x90");
    });
    std::vector<uint8_t> litLengths(257, 0);
    litLengths['d'] = 1;
    litLengths[256] = 1;
    BitWriter dynamic;
    dynamicHeader(dynamic, true, litLengths, {1, 1});
    Code(litLengths).put(dynamic, 'd');
    Code(litLengths).put(dynamic, 256);

    png::Inflater inflater;
    Bytes first = fixed;
    int32_t size = 100;
    ASSERT_EQ(inflater.Inflate(first, size), 0);
    std::string expectedText = "fixed tables, fixed tables";
    // Distance 14 with length 20 overlaps its own output, so each step copies the byte 14 back: 26
    // + 20 = 46 bytes before the last two literals.
    for (int i = 0; i < 20; ++i)
        expectedText += expectedText[expectedText.size() - 14];
    EXPECT_EQ(first, text(expectedText + "\xFF\x90"));
    Bytes between = dynamic.take();
    size = 10;
    ASSERT_EQ(inflater.Inflate(between, size), 0);
    EXPECT_EQ(between, text("d"));
    Bytes second = fixed;
    size = 100;
    ASSERT_EQ(inflater.Inflate(second, size), 0);
    EXPECT_EQ(second, first);
}

TEST(Inflate, RefusesSizesThatDoNotFit)
{
    png::Inflater inflater;
    Bytes data{0x01, 0x00, 0x00, 0xFF, 0xFF, 0, 0, 0, 0};
    // 0x7FFFFFFF - 99 plus 100 exceeds int32, so OverflowError.
    int32_t tooLarge = 0x7FFFFFFF - 99;
    EXPECT_THROW(inflater.Inflate(data, tooLarge), png::OverflowError);
    // -102 plus 100 gives a capacity of -2, which raises RangeError.
    int32_t negative = -102;
    EXPECT_THROW(inflater.Inflate(data, negative), png::RangeError);
}

// Damaged and truncated streams may be refused or raise the decoder's own
// errors, but must never read or write outside a buffer (run under ASan).
TEST(Inflate, SurvivesDamagedStreams)
{
    MessageRecorder messages;
    png::Inflater inflater;
    std::mt19937 rng(99);
    for (int round = 0; round < 300; ++round) {
        const Bytes original = sampleData(round % 4, 1 + rng() % 3000, rng);
        Bytes stream = zlibCompress(original, static_cast<int>(rng() % 10), round % 5 == 0 ? Z_FIXED : Z_DEFAULT_STRATEGY);
        // Every third round truncates to a random length, possibly zero; other rounds flip one to
        // eight bits; every seventh round replaces the stream with random bytes.
        if (round % 3 == 0) {
            stream.resize(rng() % (stream.size() + 1));
        } else {
            for (int flips = 1 + static_cast<int>(rng() % 8); flips > 0; --flips)
                stream[rng() % stream.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        }
        if (round % 7 == 0)
            stream = sampleData(0, rng() % 200, rng);
        int32_t expected = static_cast<int32_t>(rng() % (original.size() + 50));
        // Taken before the call because Inflate changes expected.
        const int32_t capacity = expected + 100;
        const Bytes input = stream;
        const size_t messagesBefore = messages.texts.size();
        try {
            const int32_t result = inflater.Inflate(stream, expected);
            EXPECT_TRUE(result == 0 || result == -1 || result == -2);
            // A new message means a refusal, which must leave the stream unchanged; otherwise
            // output may not pass capacity plus one.
            if (messages.texts.size() > messagesBefore)
                EXPECT_EQ(stream, input);
            else
                EXPECT_LE(stream.size(), static_cast<size_t>(capacity) + 1);
        } catch (const png::DecoderError&) {
        }
    }
}

} // namespace
