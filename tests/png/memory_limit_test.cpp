// The memory a load may hold at once: NORVEL_IMG_MEMORY_LIMIT, and images
// that announce more than it in a few bytes of valid data.

#include "platform/qt/picture_box_qt.h"
#include "png/errors.h"
#include "png/load_png.h"
#include "png/memory_budget.h"
#include "tests/png/png_builder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sys/resource.h>

namespace {

using testing_png::Bytes;
using testing_png::deflatedZeros;
using testing_png::PngBuilder;

// Sets the limit (or unsets it) while it lives.
class LimitSetting {
public:
    explicit LimitSetting(const char* value)
    {
        if (const char* previous = std::getenv(png::kMemoryLimitVariable))
            m_previous = previous;
        if (value)
            ::setenv(png::kMemoryLimitVariable, value, 1);
        else
            ::unsetenv(png::kMemoryLimitVariable);
    }
    ~LimitSetting()
    {
        if (m_previous)
            ::setenv(png::kMemoryLimitVariable, m_previous->c_str(), 1);
        else
            ::unsetenv(png::kMemoryLimitVariable);
    }
    LimitSetting(const LimitSetting&) = delete;
    LimitSetting& operator=(const LimitSetting&) = delete;

private:
    std::optional<std::string> m_previous;
};

long peakMemoryKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Loaded {
    std::shared_ptr<platform::QtPictureBox> box = std::make_shared<platform::QtPictureBox>(false);
    png::LoadPNG loader;
    Loaded() { loader.PicBox(box); }
    bool drawn() const
    {
        const auto picture = box->Picture();
        return picture && !picture->pixels.empty();
    }
};

TEST(MemoryLimit, ReadsBytesOrASuffix)
{
    struct Case {
        const char* text;
        std::optional<uint64_t> bytes;
    };
    const Case cases[] = {
        {"1024", 1024},
        {"10B", 10},
        {"64K", 64u << 10},
        {"512M", uint64_t{512} << 20},
        {"4G", uint64_t{4} << 30},
        {"2GiB", uint64_t{2} << 30},
        {"3MiB", uint64_t{3} << 20},
        {"", std::nullopt},
        {"G", std::nullopt},
        {"1T", std::nullopt},
        {"-5", std::nullopt},
        {"1.5G", std::nullopt},
        {"4g", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"17179869184G", std::nullopt}, // 2^34 GiB is past 64 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint64_t bytes = 7;
        EXPECT_EQ(png::ParseMemorySize(c.text, bytes), c.bytes.has_value());
        if (c.bytes) {
            EXPECT_EQ(bytes, *c.bytes);
        }
    }
}

TEST(MemoryLimit, OneGibibyteUnlessTheVariableSaysOtherwise)
{
    {
        LimitSetting unset(nullptr);
        EXPECT_EQ(png::MemoryLimit(), uint64_t{1} << 30);
    }
    {
        LimitSetting set("2M");
        EXPECT_EQ(png::MemoryLimit(), uint64_t{2} << 20);
    }
    {
        LimitSetting bad("lots");
        try {
            (void)png::MemoryLimit();
            ADD_FAILURE() << "a limit that is not a size is refused";
        } catch (const png::DecoderError& e) {
            EXPECT_NE(std::string(e.what()).find("NORVEL_IMG_MEMORY_LIMIT: 'lots'"), std::string::npos) << e.what();
        }
    }
}

// A valid 1-bit image of 20000 x 20000 pixels in about 50 KB: its rows are
// 50 MB, the picture drawn of it 1.6 GB. Refused before anything that large
// is allocated.
TEST(MemoryLimit, AHugeImageInAFewBytesIsRefusedBeforeItIsDecoded)
{
    LimitSetting unset(nullptr);
    PngBuilder huge;
    huge.ihdr(20000, 20000, 1, 0).chunk("IDAT", deflatedZeros(size_t{2501} * 20000, 1)).iend();
    ASSERT_LT(huge.bytes().size(), 512 * 1024u);
    const std::string path = huge.write("memory_huge");
    Loaded l;
    const long peakBefore = peakMemoryKiB();
    try {
        l.loader.OpenPNG(path);
        ADD_FAILURE() << "a 20000 x 20000 image is drawn within 1 GiB";
    } catch (const png::OutOfMemoryError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("20000 x 20000"), std::string::npos) << message;
        EXPECT_NE(message.find("limit of 1024 MiB (NORVEL_IMG_MEMORY_LIMIT)"), std::string::npos) << message;
    }
    EXPECT_FALSE(l.drawn());
    EXPECT_EQ(l.loader.Width(), 20000) << "the header was read";
    EXPECT_LT(peakMemoryKiB() - peakBefore, 64 * 1024);
}

// The largest sizes a header can announce: the reckoning of what a load
// would hold stays exact, and each is refused, for its memory or for sizes
// too large to count, whatever way its rows take.
TEST(MemoryLimit, TheLargestSizesAHeaderAnnouncesAreRefused)
{
    struct Case {
        uint32_t width, height;
        uint8_t depth, colourType, interlace;
        bool keyed;
    };
    const Case cases[] = {
        {0x7FFFFFFF, 0x7FFFFFFF, 8, 2, 0, false},
        {0x7FFFFFFF, 0x7FFFFFFF, 16, 6, 1, false},
        {0x73000020, 0x73000000, 8, 3, 0, true}, // RGB rows of a keyed palette image
        {0x7FFFFFFF, 0x7FFFFFFF, 16, 2, 0, true},
        {0x7FFFFFFF, 1, 1, 0, 0, false},
        {1, 0x7FFFFFFF, 8, 4, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " type " +
                     std::to_string(c.colourType));
        PngBuilder huge;
        huge.ihdr(c.width, c.height, c.depth, c.colourType, c.interlace);
        if (c.colourType == 3)
            huge.chunk("PLTE", Bytes {0, 0xFF, 0, 0xFF, 0, 0});
        if (c.keyed)
            huge.chunk("tRNS", c.colourType == 3 ? Bytes {0x80} : Bytes {0, 1, 0, 2, 0, 3});
        huge.idat(Bytes(64, 0)).iend();
        const std::string path = huge.write("memory_largest");
        Loaded l;
        l.loader.SetTrans(true);
        l.loader.SetAlpha(true);
        try {
            l.loader.OpenPNG(path);
            ADD_FAILURE() << "an image this large is drawn";
        } catch (const png::OutOfMemoryError&) {
        } catch (const png::OverflowError&) {
            // A size the 32-bit reckoning of rows cannot hold.
        }
        EXPECT_FALSE(l.drawn());
    }
}

// 1024 x 1024 1-bit pixels are 129 KB of rows, and 4 MB once drawn into
// the box, whose 4-byte pixels the load holds beside the device bitmap:
// the limit counts those, not only the image data.
TEST(MemoryLimit, CountsThePictureDrawnAsWellAsTheData)
{
    PngBuilder scan;
    scan.ihdr(1024, 1024, 1, 0).chunk("IDAT", deflatedZeros(size_t{129} * 1024)).iend();
    const std::string path = scan.write("memory_scan");
    {
        LimitSetting low("2M");
        Loaded l;
        EXPECT_THROW(l.loader.OpenPNG(path), png::OutOfMemoryError);
        EXPECT_FALSE(l.drawn());
    }
    {
        LimitSetting enough("16M");
        Loaded l;
        l.loader.OpenPNG(path);
        ASSERT_TRUE(l.drawn());
        EXPECT_EQ(l.box->Picture()->width, 1024);
    }
    // Blending over a background holds the 4-byte pixels, their flipped
    // copy and the blend: more again.
    PngBuilder rgba;
    rgba.ihdr(1024, 1024, 8, 6).chunk("IDAT", deflatedZeros(size_t{4097} * 1024)).iend();
    const std::string rgbaPath = rgba.write("memory_rgba");
    {
        LimitSetting low("9M");
        Loaded l;
        l.loader.SetAlpha(true);
        EXPECT_THROW(l.loader.OpenPNG(rgbaPath), png::OutOfMemoryError);
        EXPECT_FALSE(l.drawn());
    }
    {
        LimitSetting enough("32M");
        Loaded l;
        l.loader.SetAlpha(true);
        l.loader.OpenPNG(rgbaPath);
        EXPECT_TRUE(l.drawn());
    }
}

// The file itself counts, with the room its image data may take.
TEST(MemoryLimit, TheFileItselfCounts)
{
    PngBuilder padded;
    padded.ihdr(1, 1, 8, 0).chunk("tEXt", Bytes(4000, 'x')).idat({0, 0}).iend();
    const std::string path = padded.write("memory_file");
    LimitSetting low("4K");
    Loaded l;
    try {
        l.loader.OpenPNG(path);
        ADD_FAILURE() << "a 4 KB file is read within 4 KB";
    } catch (const png::OutOfMemoryError& e) {
        EXPECT_NE(std::string(e.what()).find("reading a PNG of"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(l.loader.Text().empty()) << "no chunk was read";
}

} // namespace
