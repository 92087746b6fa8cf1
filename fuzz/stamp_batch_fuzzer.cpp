// norvel-stamp's batch of page pictures, through the stamp library, on any
// bytes. Input: a byte of options (trim, --seal-mm with --dpi, --align,
// --group 2, a third page, two threads), a byte for --position and the
// seal's width in millimetres, then the pages, each but the last led by
// its length in two bytes. Each run ends with every page stamped
// and written whole, or with nothing written and every failure named; no
// hidden temporary stays behind.
#include "fuzz/common.h"
#include "fuzz/img_common.h"
#include "img/codecs/picture_codec.h"
#include "img/codecs/png_io.h"
#include "img/core/error.h"
#include "stamp/core/error.h"
#include "stamp/core/options.h"
#include "stamp/pictures/pictures.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

fs::path folder()
{
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "stamp_batch_fuzzer.XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        return fs::path(pattern);
    }();
    return dir;
}

void write(const fs::path& path, const uint8_t* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::limitImgMemory();
    FILE* seal = std::fopen((folder() / "seal.png").c_str(), "wb");
    if (!seal)
        std::abort();
    img::encodePng(fuzz::seal(), seal, "seal.png");
    std::fclose(seal);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t flags = data[0];
    const uint8_t place = data[1];
    const int pages = flags & 0x10 ? 3 : 2;
    size_t at = 2;
    stamp::Options o;
    o.seal = (folder() / "seal.png").string();
    for (int k = 0; k < pages; ++k) {
        size_t length = size - at;
        if (k + 1 < pages) {
            if (size - at < 2)
                return 0;
            length = std::min<size_t>(static_cast<size_t>(data[at]) << 8 | data[at + 1], size - at - 2);
            at += 2;
        }
        const fs::path page = folder() / ("page" + std::to_string(k) + (k == 1 ? ".png" : ".jpg"));
        write(page, data + at, length);
        o.inputs.push_back(page.string());
        at += length;
    }
    const fs::path out = folder() / "out";
    fs::remove_all(out);
    o.output = out.string();
    o.trim = flags & 0x01;
    if (flags & 0x02) {
        o.sealMm = 1 + (place >> 6);
        o.dpi = 150;
    }
    o.align = flags & 0x04 ? stamp::Align::Bottom : flags & 0x08 ? stamp::Align::Centre : stamp::Align::Top;
    o.group = pages == 3 && (flags & 0x40) ? 2 : 0;
    o.jobs = flags & 0x80 ? 2 : 1;
    o.position = place % 101;

    stamp::Report report;
    try {
        report = stamp::stampPictures(o, {});
    } catch (const stamp::StampError&) {
        return 0;
    } catch (const stamp::UsageError&) {
        return 0;
    }
    std::error_code ec;
    const bool failed = report.failures() > 0 || !report.error.empty();
    for (const stamp::PageReport& p : report.pages) {
        const fs::path written = out / fs::path(p.input).filename();
        if (failed) {
            if (fs::exists(written, ec))
                fuzz::fail("a batch that failed wrote a page");
            if (p.status == stamp::PageReport::Status::Failed && p.error.empty())
                fuzz::fail("a page failed without a reason");
            continue;
        }
        if (p.status != stamp::PageReport::Status::Stamped)
            fuzz::fail("a page of a batch that did not fail is not stamped");
        // Written whole, at the size reported, with the slice on the page.
        std::ifstream in(written, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        try {
            const img::RgbaImage picture = img::decodePicture(bytes, written.string());
            // As stored: turned a quarter when the page shows so.
            const bool upright = picture.width == p.pageWidth && picture.height == p.pageHeight;
            const bool turned = picture.width == p.pageHeight && picture.height == p.pageWidth;
            if (!upright && !turned)
                fuzz::fail("a stamped page's size is not the one reported");
        } catch (const img::ImgError&) {
            fuzz::fail("a stamped page does not decode");
        }
        if (p.x < 0 || p.y < 0 || p.x + p.width > p.pageWidth || p.y + p.height > p.pageHeight)
            fuzz::fail("a slice off its page");
    }
    if (fs::exists(out, ec))
        for (const auto& e : fs::directory_iterator(out, ec))
            if (e.path().filename().string()[0] == '.')
                fuzz::fail("a temporary stayed behind");
    return 0;
}
