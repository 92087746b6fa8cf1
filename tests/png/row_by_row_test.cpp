// Rows drawn as they are inflated, against the usual way (whole image
// inflated, then converted and drawn) on the same files: the same pictures,
// boxes, errors, message boxes and state, for whole, damaged and cut
// streams, and a failed load leaves the box as it was.

#include "bitmap/cbitmap.h"
#include "platform/message_box.h"
#include "platform/qt/picture_box_qt.h"
#include "png/errors.h"
#include "png/load_png.h"
#include "tests/png/load_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using png::RowByRowTestAccess;
using Bytes = std::vector<uint8_t>;

using testing_png::CountMessages;
using testing_png::bitmapTables;
using testing_png::pixelsOf;

Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

uint32_t bigEndian(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The file with its IDAT chunks joined into one, whose data `change`
// rewrites (CRCs are not checked, so they are left as zeros).
Bytes withImageData(const Bytes& file, const std::function<void(Bytes&)>& change)
{
    Bytes head(file.begin(), file.begin() + 8);
    Bytes idat;
    Bytes tail;
    bool seenData = false;
    auto chunk = [](Bytes& out, const std::string& type, const uint8_t* data, size_t length) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(length >> shift));
        out.insert(out.end(), type.begin(), type.end());
        out.insert(out.end(), data, data + length);
        out.insert(out.end(), 4, 0);
    };
    for (size_t pos = 8; pos + 12 <= file.size();) {
        const uint32_t length = bigEndian(&file[pos]);
        const std::string type(file.begin() + static_cast<long>(pos) + 4, file.begin() + static_cast<long>(pos) + 8);
        if (pos + 12 + length > file.size())
            break;
        const uint8_t* data = &file[pos + 8];
        if (type == "IDAT") {
            idat.insert(idat.end(), data, data + length);
            seenData = true;
        } else {
            chunk(seenData ? tail : head, type, data, length);
        }
        pos += 12 + length;
    }
    change(idat);
    Bytes out = head;
    chunk(out, "IDAT", idat.data(), idat.size());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// Everything a load leaves that a client or a later load can see.
struct Seen {
    std::string error; // type and text of what was raised, empty when nothing
    int messages = 0;
    std::vector<int64_t> state;
    int32_t boxWidth = 0;
    int32_t boxHeight = 0;
    int32_t innerWidth = 0;
    int32_t innerHeight = 0;
    std::vector<uint32_t> picture;
    std::vector<uint32_t> surface;
    std::vector<uint8_t> tables; // the bitmap routines' descriptions and colour tables

    bool operator==(const Seen&) const = default;
};

// The client settings a test loads with.
struct Settings {
    bool border = false;
    bool keepSize = false;
    int32_t x = 0;
    int32_t y = 0;
    bool alpha = false;
    bool trans = false;
};

Seen look(png::LoadPNG& loader, platform::QtPictureBox& box, const std::string& error, int messages)
{
    Seen seen;
    seen.error = error;
    seen.messages = messages;
    seen.state = RowByRowTestAccess::state(loader);
    seen.boxWidth = box.Width();
    seen.boxHeight = box.Height();
    seen.innerWidth = box.InnerWidth();
    seen.innerHeight = box.InnerHeight();
    seen.picture = pixelsOf(box.Picture());
    seen.surface = pixelsOf(box.Image());
    seen.tables = bitmapTables();
    return seen;
}

Seen loadInto(png::LoadPNG& loader, platform::QtPictureBox& box, const std::string& path)
{
    const int before = CountMessages::count();
    std::string error;
    try {
        loader.OpenPNG(path);
    } catch (const std::exception& e) {
        error = std::string(typeid(e).name()) + ": " + e.what();
    }
    return look(loader, box, error, CountMessages::count() - before);
}

struct Loader {
    std::shared_ptr<platform::QtPictureBox> box;
    png::LoadPNG loader;

    Loader(int32_t mode, const Settings& s) : box(std::make_shared<platform::QtPictureBox>(s.border))
    {
        RowByRowTestAccess::route(loader, mode);
        loader.PicBox(box);
        loader.SetToBkgrnd(s.keepSize, s.x, s.y);
        loader.SetAlpha(s.alpha);
        loader.SetTrans(s.trans);
        if (s.keepSize) {
            box->Width(40 * platform::TwipsPerPixelX());
            box->Height(30 * platform::TwipsPerPixelY());
        }
    }
};

std::vector<std::string> pictures(const char* folder)
{
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(NORVEL_TESTDATA) + folder))
        if (entry.path().extension() == ".png")
            out.push_back(entry.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Every PngSuite file and photo, loaded twice into one box each way, with
// the box and settings of each route through the drawing.
TEST(RowByRow, DrawsWhatTheUsualWayDraws)
{
    CountMessages messages;
    const Settings settings[] = {
        {},                                  // straight into the surface
        {.border = true},                    // a border: drawn at the outer size
        {.keepSize = true, .x = 3, .y = 2},  // a kept size, off the corner
        {.alpha = true, .trans = true},      // blended images go the usual way
    };
    int taken = 0;
    int compared = 0;
    std::vector<std::string> files = pictures("/pngsuite");
    for (const std::string& photo : pictures("/photos"))
        files.push_back(photo);
    for (const std::string& path : files) {
        const bool photo = path.find("/photos/") != std::string::npos;
        for (const Settings& s : settings) {
            if (photo && (s.border || s.keepSize))
                continue; // the gathering routes are the same for any size
            Loader rows(1, s);
            Loader usual(-1, s);
            for (int load = 0; load < 2; ++load) {
                const Seen ours = loadInto(rows.loader, *rows.box, path);
                const Seen theirs = loadInto(usual.loader, *usual.box, path);
                ASSERT_TRUE(ours == theirs) << path << " load " << load << " border " << s.border << " keepSize "
                                            << s.keepSize << ": " << ours.error << " / " << theirs.error;
                ++compared;
            }
            taken += RowByRowTestAccess::taken(rows.loader);
            EXPECT_EQ(RowByRowTestAccess::taken(usual.loader), 0);
        }
    }
    EXPECT_GT(compared, 1000);
    // 8-bit grey, palette, RGB and RGBA files without interlacing, and the photos.
    EXPECT_GT(taken, 80) << "too few loads drew their rows as they were inflated";
}

// Damaged and cut image data: every load raises, warns and draws (or keeps
// the box) exactly as the usual way does, after a good load of the same
// size into the same box; one that fails leaves that picture as it was.
TEST(RowByRow, FailedLoadsLeaveTheBoxAsItWas)
{
    CountMessages messages;
    const std::string dir = ::testing::TempDir();
    std::mt19937 rng(11);
    int failed = 0;
    int warned = 0;
    int taken = 0;
    for (const char* name : {"/pngsuite/basn2c08.png", "/pngsuite/basn6a08.png", "/pngsuite/basn3p08.png",
                             "/pngsuite/basn0g08.png", "/pngsuite/f04n2c08.png", "/photos/kodim23.png"}) {
        const std::string good = std::string(NORVEL_TESTDATA) + name;
        const Bytes file = readFile(good);
        for (int variant = 0; variant < 40; ++variant) {
            const Bytes damaged = withImageData(file, [&](Bytes& data) {
                if (variant % 4 == 0) {
                    // Cut short, anywhere past the zlib header.
                    data.resize(2 + rng() % (data.size() - 2));
                } else if (variant % 4 == 1) {
                    // Cut a few bytes before the end: the last rows go missing.
                    data.resize(data.size() - std::min<size_t>(data.size() - 3, 5 + rng() % 60));
                } else {
                    // Bits flipped, from the first block header on.
                    for (int flips = 1 + static_cast<int>(rng() % 3); flips > 0; --flips)
                        data[2 + rng() % (data.size() - 2)] ^= static_cast<uint8_t>(1u << (rng() % 8));
                }
            });
            const std::string path = dir + "/row_by_row_damaged.png";
            writeFile(path, damaged);
            Loader rows(1, {});
            Loader usual(-1, {});
            const Seen before = loadInto(rows.loader, *rows.box, good);
            ASSERT_TRUE(before == loadInto(usual.loader, *usual.box, good)) << name;
            ASSERT_TRUE(before.error.empty()) << before.error;
            const int takenBefore = RowByRowTestAccess::taken(rows.loader);
            const Seen ours = loadInto(rows.loader, *rows.box, path);
            const Seen theirs = loadInto(usual.loader, *usual.box, path);
            ASSERT_TRUE(ours == theirs) << name << " variant " << variant << ": " << ours.error << " / "
                                        << theirs.error << ", messages " << ours.messages << " / " << theirs.messages;
            if (!ours.error.empty()) {
                ++failed;
                EXPECT_EQ(RowByRowTestAccess::taken(rows.loader), takenBefore) << "a failing load drew rows";
                EXPECT_TRUE(ours.picture == before.picture) << name << " variant " << variant;
                EXPECT_TRUE(ours.surface == before.surface) << name << " variant " << variant;
            }
            warned += ours.messages;
            taken += RowByRowTestAccess::taken(rows.loader) - takenBefore;
        }
    }
    EXPECT_GT(failed, 40) << "too few damaged streams failed";
    EXPECT_GT(warned, 0) << "no damaged stream reached the message box";
    EXPECT_GT(taken, 10) << "no damaged stream that still decodes drew its rows as they came";
}

} // namespace
