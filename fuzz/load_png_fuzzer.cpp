// The PNG decoder on any bytes, from a file and from a program resource,
// with every combination of alpha blending, the transparency key and a
// background (the file's own, a colour of the client's, a picture), drawn
// into an off-screen picture box. A load may only return, with or without
// an ErrorNumber, or raise the decoder's own errors.
#include "fuzz/common.h"
#include "platform/qt/picture_box_qt.h"
#include "platform/resources.h"
#include "png/errors.h"
#include "png/load_png.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string& filePath()
{
    static std::string path;
    return path;
}

std::span<const std::uint8_t>& input()
{
    static std::span<const std::uint8_t> bytes;
    return bytes;
}

// Pixels are 15 twips on this host without a screen.
constexpr std::int32_t kTwips = 15;

// A picture behind transparent pixels: 7 x 5 pixels, smaller than most
// images and larger than some, so both edges of its region are read.
std::shared_ptr<platform::QtPictureBox> backgroundPicture()
{
    auto picture = std::make_shared<platform::QtPictureBox>(false);
    picture->SetBackColor(0x3366CC);
    picture->Width(7 * kTwips);
    picture->Height(5 * kTwips);
    picture->Cls();
    return picture;
}

enum class Background { FileOwn, OwnColour, Picture };

void load(png::LoadPNG& loader, bool fromResource)
{
    try {
        const std::int32_t result =
            fromResource ? loader.OpenPNGfromRes(png::ResourceKey{101}, png::ResourceKey{std::string("PNG")})
                         : loader.OpenPNG(filePath());
        if (result != 0)
            fuzz::fail("a load returned other than 0");
        const std::int32_t error = loader.ErrorNumber();
        if (error != 0 && error != 1 && error != 3 && error != 4)
            fuzz::fail("ErrorNumber outside 0, 1, 3 and 4");
    } catch (const png::DecoderError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Loads stay well inside the run's memory and time limits; one that
    // would hold more is refused, which is one of the outcomes explored.
    setenv("NORVEL_IMG_MEMORY_LIMIT", "64M", 1);
    const char* dir = std::getenv("TMPDIR");
    filePath() = std::string(dir && *dir ? dir : "/tmp") + "/load_png_fuzzer-" + std::to_string(getpid()) + ".png";
    platform::setResourceStore([](const std::string& id, const std::string& type)
                                   -> std::optional<std::vector<std::uint8_t>> {
        if (id != "101" || type != "PNG")
            return std::nullopt;
        return std::vector<std::uint8_t>(input().begin(), input().end());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    input() = {data, size};
    FILE* f = std::fopen(filePath().c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
        fuzz::fail("cannot write the input file");

    static const auto background = backgroundPicture();
    // One decoder and one box for all loads of an input: what one load
    // leaves behind meets the next one's settings.
    auto box = std::make_shared<platform::QtPictureBox>(false);
    png::LoadPNG loader;
    loader.PicBox(box);
    for (const Background bg : {Background::FileOwn, Background::OwnColour, Background::Picture})
        for (const bool alpha : {false, true})
            for (const bool trans : {false, true}) {
                loader.SetAlpha(alpha);
                loader.SetTrans(trans);
                loader.SetOwnBkgndColor(bg == Background::OwnColour, bg == Background::OwnColour ? 0x10E0A0 : 0);
                loader.BackgroundPicture(bg == Background::Picture ? background : nullptr);
                load(loader, false);
                load(loader, true);
            }
    return 0;
}
