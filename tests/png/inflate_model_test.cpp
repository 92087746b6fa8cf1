// The inflater against a plain model of itself (reference_inflater.h) and
// against zlib: the fast loop near the ends of its buffers, every short
// match distance and length, and the image data of every picture we carry.

#include "platform/message_box.h"
#include "png/errors.h"
#include "png/inflate.h"
#include "tests/png/deflate_writer.h"
#include "tests/png/load_record.h"
#include "tests/png/reference_inflater.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

using namespace testing_deflate;
using reference_inflate::Outcome;

namespace {

using testing_png::CountMessages;

// What the real inflater does with `input`, in the model's terms. With
// `roomy`, the array holding the stream has room for the whole output, as a
// caller's reused array may: the output is then written into it.
Outcome runInflater(png::Inflater& inflater, const std::vector<uint8_t>& input, int32_t expectedSize,
                    bool roomy = false)
{
    Outcome outcome;
    Bytes data;
    if (roomy && expectedSize >= 0 && expectedSize < (1 << 26))
        data.reserve(static_cast<size_t>(expectedSize) + 101);
    data.assign(input.begin(), input.end());
    outcome.expectedSize = expectedSize;
    const int before = CountMessages::count();
    try {
        outcome.result = inflater.Inflate(data, outcome.expectedSize);
        outcome.kind = CountMessages::count() > before ? Outcome::Refused : Outcome::Decoded;
        outcome.data.assign(data.begin(), data.end());
    } catch (const png::OverflowError&) {
        outcome.kind = Outcome::OverflowFault;
        EXPECT_TRUE(std::equal(data.begin(), data.end(), input.begin(), input.end()))
            << "a failed call keeps its input";
    } catch (const png::RangeError&) {
        outcome.kind = Outcome::RangeFault;
        EXPECT_TRUE(std::equal(data.begin(), data.end(), input.begin(), input.end()))
            << "a failed call keeps its input";
    }
    EXPECT_LE(CountMessages::count() - before, 1);
    return outcome;
}

// Keeps every piece a decode in pieces hands out.
class Collect : public png::InflateSink {
public:
    void Take(std::span<const uint8_t> piece) override
    {
        EXPECT_FALSE(piece.empty()) << "an empty piece";
        data.insert(data.end(), piece.begin(), piece.end());
        largest = std::max(largest, piece.size());
        ++pieces;
    }
    std::vector<uint8_t> data;
    size_t largest = 0;
    int pieces = 0;
};

// The same call as runInflater, decoded in pieces of `pieceBytes` and
// put together again, in the model's terms.
Outcome runInPieces(png::Inflater& inflater, const std::vector<uint8_t>& input, int32_t expectedSize,
                    size_t pieceBytes, Collect& sink)
{
    Outcome outcome;
    outcome.expectedSize = expectedSize;
    const int before = CountMessages::count();
    try {
        bool refused = false;
        int64_t length = -1;
        outcome.result = inflater.InflateInPieces(input, expectedSize, sink, refused, length, pieceBytes);
        EXPECT_EQ(refused, CountMessages::count() > before);
        outcome.expectedSize += 100; // what Inflate leaves in its caller's variable
        if (refused) {
            outcome.kind = Outcome::Refused;
            outcome.data = input; // Inflate leaves the stream in its array
        } else {
            outcome.kind = Outcome::Decoded;
            outcome.data = sink.data;
            EXPECT_EQ(length, static_cast<int64_t>(sink.data.size()));
        }
    } catch (const png::OverflowError&) {
        outcome.kind = Outcome::OverflowFault;
    } catch (const png::RangeError&) {
        outcome.kind = Outcome::RangeFault;
        outcome.expectedSize += 100;
    }
    EXPECT_LE(CountMessages::count() - before, 1);
    return outcome;
}

std::string describe(const Outcome& o)
{
    static const char* kinds[] = {"decoded", "refused", "range error", "overflow error"};
    return std::string(kinds[o.kind]) + ", result " + std::to_string(o.result) + ", " +
           std::to_string(o.data.size()) + " bytes, expected size " + std::to_string(o.expectedSize);
}

// Raw DEFLATE from zlib; `flushEvery` > 0 cuts the input into pieces with a
// sync flush after each, which writes an empty stored block there.
std::vector<uint8_t> deflateRaw(const std::vector<uint8_t>& input, int level, int strategy, size_t flushEvery = 0)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    // Each flush may start a new block with a header of its own.
    const size_t blocks = flushEvery == 0 ? 1 : input.size() / flushEvery + 1;
    std::vector<uint8_t> out(deflateBound(&z, input.size()) + blocks * 400);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    size_t pos = 0;
    do {
        const size_t piece = flushEvery == 0 ? input.size() - pos : std::min(flushEvery, input.size() - pos);
        z.next_in = const_cast<uint8_t*>(input.data() + pos);
        z.avail_in = static_cast<uInt>(piece);
        pos += piece;
        const bool last = pos == input.size();
        EXPECT_EQ(deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH), last ? Z_STREAM_END : Z_OK);
    } while (pos < input.size());
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::vector<uint8_t> zlibInflateRaw(const std::vector<uint8_t>& stream, size_t size)
{
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    std::vector<uint8_t> out(size);
    z.next_in = const_cast<uint8_t*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

std::vector<uint8_t> sample(int kind, size_t size, std::mt19937& rng)
{
    std::vector<uint8_t> data(size);
    switch (kind % 4) {
    case 0:
        for (auto& b : data)
            b = static_cast<uint8_t>(rng());
        break;
    case 1: {
        static const char* words[] = {"seal ", "page ", "the ", "stamp ", "across ", "\n", "contract ", "42 "};
        std::string text;
        while (text.size() < size)
            text += words[rng() % 8];
        std::copy_n(text.begin(), size, data.begin());
        break;
    }
    case 2:
        for (size_t i = 0; i < size;) {
            const size_t run = 1 + rng() % 300;
            const size_t period = 1 + rng() % 9;
            const uint8_t a = static_cast<uint8_t>(rng()), b = static_cast<uint8_t>(rng());
            for (size_t j = 0; j < run && i < size; ++j, ++i)
                data[i] = j % period == 0 ? a : b;
        }
        break;
    default:
        for (size_t i = 0; i < size; ++i)
            data[i] = static_cast<uint8_t>(i % 97 == 0 ? rng() % 5
                                                       : (i / 3 + i / 97) + (rng() % 5 == 0 ? rng() % 7 : 0));
        break;
    }
    return data;
}

// Whole, cut short at every byte near the end and damaged streams of every
// block type, with capacities around the decoded size, decode on one
// inflater (and one model) after another exactly as the model does.
TEST(InflateModel, AgreesOnWholeCutAndDamagedStreams)
{
    CountMessages messages;
    png::Inflater inflater;
    png::Inflater roomyInflater; // the same streams, each into an array with room for its output
    reference_inflate::ReferenceInflater model;
    std::mt19937 rng(2024);
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    int compared = 0;
    auto check = [&](const std::vector<uint8_t>& stream, int32_t expected, const std::string& what) {
        const Outcome theirs = model.Inflate(stream, expected);
        for (bool roomy : {false, true}) {
            const Outcome ours = runInflater(roomy ? roomyInflater : inflater, stream, expected, roomy);
            ASSERT_EQ(ours, theirs) << what << (roomy ? " (into the caller's array)" : "") << ": ours "
                                    << describe(ours) << "; model " << describe(theirs);
        }
        ++compared;
    };
    for (int round = 0; round < 60; ++round) {
        const size_t size = round % 6 == 0 ? 20000 + rng() % 20000 : 1 + rng() % 3000;
        const std::vector<uint8_t> original = sample(round, size, rng);
        const int level = round % 10;
        const int strategy = strategies[(round / 2) % 5];
        const size_t flushEvery = round % 3 == 0 ? 40 + rng() % 700 : 0;
        const std::vector<uint8_t> stream = deflateRaw(original, level, strategy, flushEvery);
        const std::string name = "round " + std::to_string(round) + " level " + std::to_string(level);
        const auto n = static_cast<int32_t>(original.size());

        for (int32_t expected : {n, n - 100, n - 101, n - 99, n - 150, n - 400, n / 2, 0})
            ASSERT_NO_FATAL_FAILURE(check(stream, expected, name + " expected " + std::to_string(expected)));
        // Cut at every length from 48 bytes short to the whole stream, and
        // a stream with a stored block's header after its last bits.
        for (size_t cut = stream.size() > 48 ? stream.size() - 48 : 0; cut < stream.size(); ++cut) {
            const std::vector<uint8_t> part(stream.begin(), stream.begin() + static_cast<long>(cut));
            ASSERT_NO_FATAL_FAILURE(check(part, n, name + " cut at " + std::to_string(cut)));
        }
        for (int damage = 0; damage < 12; ++damage) {
            std::vector<uint8_t> broken = stream;
            for (int flips = 1 + static_cast<int>(rng() % 4); flips > 0; --flips)
                broken[rng() % broken.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            ASSERT_NO_FATAL_FAILURE(
                check(broken, static_cast<int32_t>(rng() % (size + 300)), name + " damage " + std::to_string(damage)));
        }
    }
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> noise(rng() % 400);
        for (auto& b : noise)
            b = static_cast<uint8_t>(rng());
        if (!noise.empty())
            noise[0] = static_cast<uint8_t>((noise[0] & ~6u) | ((1 + round % 2) << 1)); // a Huffman block first
        ASSERT_NO_FATAL_FAILURE(check(noise, static_cast<int32_t>(rng() % 2000), "noise " + std::to_string(round)));
    }
    EXPECT_GT(compared, 3000);
}

// Decoding in pieces, and checking what a decode would do, agree with the
// one-shot call on whole, cut and damaged streams, small and larger than
// the window: the pieces put together are its output, the errors and
// message boxes are its own, and a check shows no message box.
TEST(InflateModel, PiecesAndChecksAgreeWithTheOneShotCall)
{
    CountMessages messages;
    png::Inflater whole;    // one-shot calls
    png::Inflater inPieces; // the same streams in pieces, checked first
    std::mt19937 rng(77);
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    const size_t pieceSizes[] = {1, 700, 4093, png::Inflater::kPieceBytes};
    int compared = 0;
    int slid = 0;
    auto check = [&](const std::vector<uint8_t>& stream, int32_t expected, size_t piece, const std::string& what) {
        const Outcome theirs = runInflater(whole, stream, expected);
        const int before = CountMessages::count();
        const png::InflateVerdict verdict = inPieces.Check(stream, expected);
        ASSERT_EQ(CountMessages::count(), before) << what << ": a check showed the message box";
        Collect sink;
        const Outcome ours = runInPieces(inPieces, stream, expected, piece, sink);
        ASSERT_EQ(ours, theirs) << what << " in pieces of " << piece << ": ours " << describe(ours) << "; one-shot "
                                << describe(theirs);
        const bool fails = theirs.kind == Outcome::RangeFault || theirs.kind == Outcome::OverflowFault;
        ASSERT_EQ(verdict.fails, fails) << what;
        ASSERT_EQ(verdict.refused, theirs.kind == Outcome::Refused) << what;
        if (theirs.kind == Outcome::Decoded) {
            ASSERT_EQ(verdict.result, theirs.result) << what;
            ASSERT_EQ(verdict.outputLength, static_cast<int64_t>(theirs.data.size())) << what;
            // No piece is larger than asked, beyond the room kept for a match.
            ASSERT_LE(sink.largest, png::Inflater::kWindowBytes + piece + 512) << what;
            if (theirs.data.size() > png::Inflater::kWindowBytes + piece + 512)
                ++slid;
        }
        ++compared;
    };
    for (int round = 0; round < 40; ++round) {
        const bool large = round % 2 == 0;
        const size_t size = large ? 70000 + rng() % 200000 : 1 + rng() % 30000;
        const std::vector<uint8_t> original = sample(round, size, rng);
        const int level = round % 10;
        const int strategy = strategies[(round / 2) % 5];
        const size_t flushEvery = round % 3 == 0 ? 40 + rng() % 70000 : 0;
        const std::vector<uint8_t> stream = deflateRaw(original, level, strategy, flushEvery);
        const size_t piece = pieceSizes[large ? 1 + round / 2 % 3 : round % 4];
        const std::string name = "round " + std::to_string(round) + " level " + std::to_string(level);
        const auto n = static_cast<int32_t>(original.size());

        for (int32_t expected : {n, n - 100, n - 101, n - 99, n - 400, n / 2, 0, -100, -101})
            ASSERT_NO_FATAL_FAILURE(check(stream, expected, piece, name + " expected " + std::to_string(expected)));
        for (size_t cut = stream.size() > 24 ? stream.size() - 24 : 0; cut < stream.size(); cut += 1 + cut % 3) {
            const std::vector<uint8_t> part(stream.begin(), stream.begin() + static_cast<long>(cut));
            ASSERT_NO_FATAL_FAILURE(check(part, n, piece, name + " cut at " + std::to_string(cut)));
        }
        for (int damage = 0; damage < 6; ++damage) {
            std::vector<uint8_t> broken = stream;
            for (int flips = 1 + static_cast<int>(rng() % 4); flips > 0; --flips)
                broken[rng() % broken.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            ASSERT_NO_FATAL_FAILURE(check(broken, static_cast<int32_t>(rng() % (size + 300)), piece,
                                          name + " damage " + std::to_string(damage)));
        }
    }
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> noise(rng() % 400);
        for (auto& b : noise)
            b = static_cast<uint8_t>(rng());
        if (!noise.empty())
            noise[0] = static_cast<uint8_t>((noise[0] & ~6u) | ((1 + round % 2) << 1));
        ASSERT_NO_FATAL_FAILURE(
            check(noise, static_cast<int32_t>(rng() % 2000), pieceSizes[round % 4], "noise " + std::to_string(round)));
    }
    EXPECT_GT(compared, 900);
    EXPECT_GT(slid, 40) << "too few decodes went past one buffer";
}

// A stored block longer than a piece is handed out across several, and a
// match reaching back the whole window after a slide finds its bytes.
TEST(InflateModel, PiecesCarryStoredBlocksAndFarMatchesAcrossSlides)
{
    const Code lit = fixedLiteralCode();
    const Code dist = fixedDistanceCode();
    std::mt19937 rng(5);
    BitWriter w;
    std::vector<uint8_t> expected;
    // Five stored blocks of 60000 random bytes.
    for (int b = 0; b < 5; ++b) {
        w.bits(0, 1);
        w.bits(0, 2);
        const uint16_t len = 60000;
        w.bytes({static_cast<uint8_t>(len & 0xFF), static_cast<uint8_t>(len >> 8),
                 static_cast<uint8_t>(~len & 0xFF), static_cast<uint8_t>((~len >> 8) & 0xFF)});
        Bytes raw(len);
        for (auto& v : raw)
            v = static_cast<uint8_t>(rng());
        w.bytes(raw);
        expected.insert(expected.end(), raw.begin(), raw.end());
    }
    // A fixed block of matches reaching 32768 back: with the 64 KiB variant's
    // codes 30 and 31 the distance is 32769 + extra bits.
    w.bits(1, 1);
    w.bits(1, 2);
    for (int k = 0; k < 400; ++k) {
        const uint32_t distance = 32769 + rng() % 32768;
        const uint32_t length = 3 + rng() % 256;
        match(w, lit, dist, length, distance);
        for (uint32_t i = 0; i < length; ++i)
            expected.push_back(expected[expected.size() - distance]);
    }
    lit.put(w, 256);
    const Bytes bytes = w.take();
    const std::vector<uint8_t> stream(bytes.begin(), bytes.end());

    png::Inflater oneShot;
    Bytes data = bytes;
    int32_t size = static_cast<int32_t>(expected.size());
    ASSERT_EQ(oneShot.Inflate(data, size), 0);
    ASSERT_TRUE(std::equal(data.begin(), data.end(), expected.begin(), expected.end()));
    for (size_t piece : {size_t{1}, size_t{999}, size_t{70000}, png::Inflater::kPieceBytes}) {
        png::Inflater inflater;
        Collect sink;
        bool refused = true;
        int64_t length = 0;
        EXPECT_EQ(inflater.InflateInPieces(stream, static_cast<int32_t>(expected.size()), sink, refused, length, piece),
                  0);
        EXPECT_FALSE(refused);
        EXPECT_EQ(length, static_cast<int64_t>(expected.size()));
        EXPECT_TRUE(sink.data == expected) << "pieces of " << piece;
        EXPECT_GT(sink.pieces, 1) << "pieces of " << piece;
        const png::InflateVerdict verdict = inflater.Check(stream, static_cast<int32_t>(expected.size()));
        EXPECT_FALSE(verdict.fails);
        EXPECT_EQ(verdict.outputLength, static_cast<int64_t>(expected.size()));
    }
}

// Every distance from 1 to 40 with every length from 3 to 258, literals
// between them shifting where each copy starts, against zlib's decoding.
TEST(InflateModel, CopiesEveryShortDistanceAndLengthAsZlibDoes)
{
    const Code lit = fixedLiteralCode();
    const Code dist = fixedDistanceCode();
    png::Inflater inflater;
    std::mt19937 rng(7);
    for (uint32_t distance = 1; distance <= 40; ++distance) {
        BitWriter w;
        w.bits(1, 1);
        w.bits(1, 2);
        for (int i = 0; i < 40; ++i)
            lit.put(w, rng() % 256);
        size_t produced = 40;
        for (uint32_t length = 3; length <= 258; ++length) {
            match(w, lit, dist, length, distance);
            produced += length;
            for (uint32_t k = 0; k < length % 3; ++k, ++produced)
                lit.put(w, rng() % 256);
        }
        lit.put(w, 256);
        w.bytes({0, 0, 0, 0});
        const Bytes stream = w.take();
        const std::vector<uint8_t> raw(stream.begin(), stream.end());
        const std::vector<uint8_t> expected = zlibInflateRaw(raw, produced + 16);
        ASSERT_EQ(expected.size(), produced);
        // The stream ends with a match of 258: with a capacity two short of
        // it, the match stops there and the last byte written is cut.
        for (int32_t slack : {0, -100, -102, 400}) {
            Bytes data = stream;
            int32_t size = static_cast<int32_t>(produced) + slack;
            ASSERT_EQ(inflater.Inflate(data, size), 0);
            ASSERT_EQ(data.size(), slack == -102 ? produced - 2 : produced) << "distance " << distance;
            ASSERT_TRUE(std::equal(data.begin(), data.end(), expected.begin()))
                << "distance " << distance << " capacity slack " << slack;
        }
    }
}

// zlib's decoding of a whole raw stream, however long; false when zlib
// does not reach the end of the final block.
bool zlibInflateWhole(const std::vector<uint8_t>& stream, std::vector<uint8_t>& out)
{
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = const_cast<uint8_t*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    out.clear();
    int rc = Z_OK;
    while (rc == Z_OK) {
        const size_t have = out.size();
        out.resize(have + (1u << 20));
        z.next_out = out.data() + have;
        z.avail_out = 1u << 20;
        rc = inflate(&z, Z_NO_FLUSH);
        out.resize(have + (1u << 20) - z.avail_out);
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

std::vector<uint8_t> readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The image data of every photo and every PngSuite file, decoded as zlib
// decodes it, and as the model does for the smaller ones.
TEST(InflateModel, DecodesEveryPictureAsZlibDoes)
{
    CountMessages messages;
    png::Inflater inflater;
    reference_inflate::ReferenceInflater model;
    int pictures = 0;
    for (const char* folder : {"/photos", "/pngsuite"}) {
        for (const auto& entry : std::filesystem::directory_iterator(std::string(NORVEL_TESTDATA) + folder)) {
            if (entry.path().extension() != ".png")
                continue;
            const std::vector<uint8_t> file = readFile(entry.path());
            std::vector<uint8_t> idat;
            for (size_t pos = 8; pos + 12 <= file.size();) {
                const uint32_t length = (uint32_t{file[pos]} << 24) | (uint32_t{file[pos + 1]} << 16) |
                                        (uint32_t{file[pos + 2]} << 8) | file[pos + 3];
                if (pos + 12 + length > file.size())
                    break;
                if (std::equal(file.begin() + static_cast<long>(pos + 4), file.begin() + static_cast<long>(pos + 8),
                               "IDAT"))
                    idat.insert(idat.end(), file.begin() + static_cast<long>(pos + 8),
                                file.begin() + static_cast<long>(pos + 8 + length));
                pos += 12 + length;
            }
            if (idat.size() < 3)
                continue; // files that are broken on purpose
            const std::vector<uint8_t> stream(idat.begin() + 2, idat.end());
            std::vector<uint8_t> expected;
            if (!zlibInflateWhole(stream, expected))
                continue;
            const Outcome ours = runInflater(inflater, stream, static_cast<int32_t>(expected.size()));
            EXPECT_EQ(ours.kind, Outcome::Decoded) << entry.path();
            EXPECT_EQ(ours.result, 0) << entry.path();
            EXPECT_TRUE(ours.data == expected) << entry.path();
            Collect sink;
            const Outcome pieces =
                runInPieces(inflater, stream, static_cast<int32_t>(expected.size()), 12345, sink);
            EXPECT_TRUE(pieces.data == expected) << entry.path() << " in pieces";
            const png::InflateVerdict verdict = inflater.Check(stream, static_cast<int32_t>(expected.size()));
            EXPECT_FALSE(verdict.fails || verdict.refused) << entry.path();
            EXPECT_EQ(verdict.outputLength, static_cast<int64_t>(expected.size())) << entry.path();
            if (expected.size() < (1u << 20)) {
                EXPECT_EQ(ours, model.Inflate(stream, static_cast<int32_t>(expected.size()))) << entry.path();
            }
            ++pictures;
        }
    }
    EXPECT_GT(pictures, 150);
}

} // namespace
