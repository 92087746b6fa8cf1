// The size probe on any file: it answers without reading past the file,
// and says of the file what it says of the same bytes held in memory.
#include "fuzz/common.h"
#include "picsize/mdLSPicSize.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unistd.h>

namespace {

const std::string& filePath()
{
    static const std::string path = [] {
        char pattern[] = "/tmp/picsize_fuzzer.XXXXXX";
        const int fd = ::mkstemp(pattern);
        if (fd < 0)
            std::abort();
        ::close(fd);
        std::atexit([] { ::unlink(filePath().c_str()); });
        return std::string(pattern);
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& path = filePath();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
        std::abort();
    std::int32_t width = 0, height = 0, memoryWidth = 0, memoryHeight = 0;
    const std::string fromFile = mdLSPicSize::readPicSize("Z:" + path, width, height);
    const std::string fromBytes = mdLSPicSize::readPicSizeFromBytes({data, size}, memoryWidth, memoryHeight);
    if (fromFile != fromBytes || width != memoryWidth || height != memoryHeight)
        fuzz::fail("the file and its bytes give different answers");
    return 0;
}
