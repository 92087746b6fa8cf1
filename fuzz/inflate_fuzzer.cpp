// Inflate on any bytes, with an expected size from the first two: it ends
// with a result code or one of the decoder's own exceptions, hands back no
// more than the expected size allows, and does exactly what the plain
// byte-wise model of the tests does: the same bytes, result, refusal and
// error. A decode in pieces hands out the same bytes in pieces, with the
// same result, refusal and error, and a check foretells them all.
#include "fuzz/common.h"
#include "platform/byte_order.h"
#include "platform/message_box.h"
#include "png/errors.h"
#include "png/inflate.h"
#include "tests/png/reference_inflater.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

namespace {
int messages = 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    platform::setMessageBoxHandler(
        [](platform::WindowHandle, const std::string&, const std::string&) { ++messages; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    std::int32_t expected = platform::loadLittleEndian<std::uint16_t>(data);
    const std::int32_t asked = expected;
    png::ByteArray stream(data + 2, data + size);
    png::Inflater inflater;
    reference_inflate::Outcome ours;
    ours.expectedSize = expected;
    const int messagesBefore = messages;
    try {
        const std::int32_t result = inflater.Inflate(stream, expected);
        if (result != 0 && result != -1 && result != -2)
            fuzz::fail("result outside 0, -1, -2");
        if (expected != asked + 100)
            fuzz::fail("expected size not raised by 100");
        if (stream.size() > static_cast<std::size_t>(asked) + 101 && stream.size() != size - 2) {
            std::fprintf(stderr, "result %d, %zu bytes out for %d expected\n", static_cast<int>(result), stream.size(), static_cast<int>(asked));
            fuzz::fail("more output than the expected size allows");
        }
        ours.kind = messages > messagesBefore ? reference_inflate::Outcome::Refused
                                              : reference_inflate::Outcome::Decoded;
        ours.result = result;
        ours.data.assign(stream.begin(), stream.end());
    } catch (const png::OverflowError&) {
        ours.kind = reference_inflate::Outcome::OverflowFault;
    } catch (const png::RangeError&) {
        ours.kind = reference_inflate::Outcome::RangeFault;
    }
    ours.expectedSize = expected;

    // The same stream in small pieces (the size from the input, so the
    // fuzzer moves it), and checked first, on one more inflater.
    png::Inflater inPieces;
    const png::InflateVerdict verdict = inPieces.Check({data + 2, size - 2}, asked);
    if (messages != messagesBefore + (ours.kind == reference_inflate::Outcome::Refused ? 1 : 0))
        fuzz::fail("a check showed the message box");
    struct Collect : png::InflateSink {
        std::vector<std::uint8_t> bytes;
        void Take(std::span<const std::uint8_t> piece) override { bytes.insert(bytes.end(), piece.begin(), piece.end()); }
    } sink;
    const std::size_t pieceBytes = 1 + (size > 2 ? data[2] * 97u : 0u);
    reference_inflate::Outcome pieces;
    pieces.kind = reference_inflate::Outcome::Decoded;
    try {
        bool refused = false;
        std::int64_t length = -1;
        pieces.result = inPieces.InflateInPieces({data + 2, size - 2}, asked, sink, refused, length, pieceBytes);
        if (refused) {
            pieces.kind = reference_inflate::Outcome::Refused;
        } else if (length != static_cast<std::int64_t>(sink.bytes.size())) {
            fuzz::fail("decode in pieces miscounts its output");
        }
    } catch (const png::OverflowError&) {
        pieces.kind = reference_inflate::Outcome::OverflowFault;
    } catch (const png::RangeError&) {
        pieces.kind = reference_inflate::Outcome::RangeFault;
    }
    const bool fails = ours.kind == reference_inflate::Outcome::OverflowFault ||
                       ours.kind == reference_inflate::Outcome::RangeFault;
    if (pieces.kind != ours.kind || verdict.fails != fails ||
        verdict.refused != (ours.kind == reference_inflate::Outcome::Refused))
        fuzz::fail("a decode in pieces or a check ends otherwise than the one-shot call");
    if (ours.kind == reference_inflate::Outcome::Decoded &&
        (pieces.result != ours.result || sink.bytes != ours.data || verdict.result != ours.result ||
         verdict.outputLength != static_cast<std::int64_t>(ours.data.size())))
        fuzz::fail("a decode in pieces or a check differs from the one-shot call");

    reference_inflate::ReferenceInflater model;
    const reference_inflate::Outcome theirs = model.Inflate(std::vector<std::uint8_t>(data + 2, data + size), asked);
    if (!(ours == theirs)) {
        std::fprintf(stderr, "ours: kind %d result %d, %zu bytes; model: kind %d result %d, %zu bytes\n",
                     static_cast<int>(ours.kind), static_cast<int>(ours.result), ours.data.size(),
                     static_cast<int>(theirs.kind), static_cast<int>(theirs.result), theirs.data.size());
        fuzz::fail("the inflater and its model disagree");
    }
    return 0;
}
