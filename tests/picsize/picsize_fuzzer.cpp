// libFuzzer entry: the probe must answer any bytes without reading past them.
#include "picsize/mdLSPicSize.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::int32_t width = 0;
    std::int32_t height = 0;
    (void)mdLSPicSize::readPicSizeFromBytes({ data, size }, width, height);
    return 0;
}
