// Inflate on any bytes, with an expected size from the first two: it ends
// with a result code or one of the decoder's own exceptions, hands back no
// more than the expected size allows, and does exactly what the plain
// byte-wise model of the tests does: the same bytes, result, refusal and
// error.
#include "fuzz/common.h"
#include "platform/byte_order.h"
#include "platform/message_box.h"
#include "png/errors.h"
#include "png/inflate.h"
#include "tests/png/reference_inflater.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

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
