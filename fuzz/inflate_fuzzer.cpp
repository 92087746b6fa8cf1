// Inflate on any bytes, with an expected size from the first two: it ends
// with a result code or one of the decoder's own exceptions, and hands back
// no more than the expected size allows.
#include "fuzz/common.h"
#include "platform/byte_order.h"
#include "platform/message_box.h"
#include "png/errors.h"
#include "png/inflate.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    platform::setMessageBoxHandler([](platform::WindowHandle, const std::string&, const std::string&) {});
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
    } catch (const png::DecoderError&) {
    }
    return 0;
}
