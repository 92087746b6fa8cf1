// The PNG decoder's two ways to a picture on the same bytes: rows drawn into
// the box as they are inflated (taken wherever the image allows it, small
// images too), and the whole image inflated, then converted and drawn. Each
// load, into a fresh box and again over what the first left, must raise,
// warn, draw and leave its state exactly as the other way does.
#include "bitmap/cbitmap.h"
#include "fuzz/common.h"
#include "platform/message_box.h"
#include "platform/qt/picture_box_qt.h"
#include "platform/resources.h"
#include "png/load_png.h"
#include "tests/png/load_record.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

std::span<const std::uint8_t>& input()
{
    static std::span<const std::uint8_t> bytes;
    return bytes;
}

// Everything a load leaves that a client or a later load can see.
struct Seen {
    std::string error;
    int messages = 0;
    std::vector<std::int64_t> state;
    std::int32_t width = 0, height = 0, innerWidth = 0, innerHeight = 0;
    std::vector<std::uint32_t> picture;
    std::vector<std::uint32_t> surface;
    std::vector<std::uint8_t> tables;

    bool operator==(const Seen&) const = default;
};

struct Loader {
    std::shared_ptr<platform::QtPictureBox> box;
    png::LoadPNG loader;

    Loader(std::int32_t mode, bool border, bool keepSize, bool blend)
        : box(std::make_shared<platform::QtPictureBox>(border))
    {
        png::RowByRowTestAccess::route(loader, mode);
        loader.PicBox(box);
        loader.SetToBkgrnd(keepSize, keepSize ? 3 : 0, keepSize ? 2 : 0);
        loader.SetAlpha(blend);
        loader.SetTrans(blend);
        if (keepSize) {
            box->Width(40 * platform::TwipsPerPixelX());
            box->Height(30 * platform::TwipsPerPixelY());
        }
    }

    Seen load()
    {
        Seen seen;
        const int before = testing_png::CountMessages::count();
        try {
            loader.OpenPNGfromRes(png::ResourceKey {101}, png::ResourceKey {std::string("PNG")});
        } catch (const std::exception& e) {
            seen.error = std::string(typeid(e).name()) + ": " + e.what();
        }
        seen.messages = testing_png::CountMessages::count() - before;
        seen.state = png::RowByRowTestAccess::state(loader);
        seen.width = box->Width();
        seen.height = box->Height();
        seen.innerWidth = box->InnerWidth();
        seen.innerHeight = box->InnerHeight();
        seen.picture = testing_png::pixelsOf(box->Picture());
        seen.surface = testing_png::pixelsOf(box->Image());
        seen.tables = testing_png::bitmapTables();
        return seen;
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("NORVEL_IMG_MEMORY_LIMIT", "64M", 1);
    static const testing_png::CountMessages counting;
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
    // The box and settings of each way through the drawing: straight into
    // the surface, a border, a kept size off the corner, blending on.
    struct Way {
        bool border, keepSize, blend;
    };
    for (const Way w : {Way {false, false, false}, Way {true, false, false}, Way {false, true, false},
                        Way {false, false, true}}) {
        Loader rows(1, w.border, w.keepSize, w.blend);
        Loader usual(-1, w.border, w.keepSize, w.blend);
        for (int load = 0; load < 2; ++load)
            if (!(rows.load() == usual.load()))
                fuzz::fail("rows drawn as they are inflated differ from the whole image drawn");
    }
    return 0;
}
