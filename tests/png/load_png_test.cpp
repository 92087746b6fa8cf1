/*
 * Checks LoadPNG's stored state: what a fresh instance reports, that settings persist, that shared
 * picture references are released on reassignment, and that a failing load resets only the
 * per-load fields. LoadPNGTestAccess reads and sets the instance's private members so those fields
 * can be seen directly. The byte-order helpers for swapping, widening, signature checks and
 * terminator search are tested after that.
 */
#include "platform/qt/picture_box_qt.h"
#include "png/byte_order.h"
#include "png/errors.h"
#include "png/load_png.h"

#include <gtest/gtest.h>

#include <array>

using Bytes = std::vector<uint8_t>;

namespace png {

// Reaches the instance state that only the load steps write.
class LoadPNGTestAccess {
public:
    // Every field gets a non-default value so the tests can tell which ones a load resets.
    static void dirty(LoadPNG& p)
    {
        p.m_HasBKGDChunk = true;
        p.m_HaveTransparence = true;
        p.m_DepthOverride = 24;
        p.m_ImageData = {1, 2, 3};
        p.m_ImageDataLength = 3;
        p.m_Width = 7;
        // The length argument keeps the embedded zero bytes, which a plain literal would cut off.
        p.m_Text = std::string("Title\0A\0", 8);
        p.m_ErrorNumber = 3;
        // Stored as an integer; gama() reports it as 0.45455, as checked below.
        p.m_GammaValue = 45455;
        p.m_Palette = {9, 9, 9};
    }
    static const ByteArray& imageData(const LoadPNG& p) { return p.m_ImageData; }
    static int32_t imageDataLength(const LoadPNG& p) { return p.m_ImageDataLength; }
    static int32_t depthOverride(const LoadPNG& p) { return p.m_DepthOverride; }
    static const Bytes& palette(const LoadPNG& p) { return p.m_Palette; }
    static bool setTrans(const LoadPNG& p) { return p.m_SetTrans; }
    static bool setAlpha(const LoadPNG& p) { return p.m_SetAlpha; }
    static Colour ownBackColor(const LoadPNG& p) { return p.m_OwnBackColor; }
    static bool ownBackground(const LoadPNG& p) { return p.m_OwnBackground; }
    static bool setToBackground(const LoadPNG& p) { return p.m_SetToBackground; }
    static std::pair<int32_t, int32_t> drawAt(const LoadPNG& p) { return {p.m_DrawX, p.m_DrawY}; }
};

} // namespace png

namespace {

using png::LoadPNGTestAccess;

TEST(LoadPNG, FreshInstanceIsEmpty)
{
    const png::LoadPNG p;
    EXPECT_EQ(p.ErrorNumber(), 0);
    EXPECT_EQ(p.Width(), 0);
    EXPECT_EQ(p.Height(), 0);
    EXPECT_EQ(p.Bitdepht(), 0);
    EXPECT_EQ(p.ColorType(), 0);
    EXPECT_EQ(p.Compression(), 0);
    EXPECT_EQ(p.Filter(), 0);
    EXPECT_EQ(p.Interlacing(), 0);
    EXPECT_TRUE(p.Text().empty());
    EXPECT_TRUE(p.zText().empty());
    EXPECT_TRUE(p.ModiTime().empty());
    EXPECT_EQ(p.gama(), 0.0);
    EXPECT_EQ(p.BkgdColor(), 0u);
    EXPECT_FALSE(p.HaveAlpha());
    EXPECT_FALSE(p.HaveTransparence());
    EXPECT_FALSE(p.HasBKGDChunk());
}

TEST(LoadPNG, SettingsAreStoredUntilChanged)
{
    png::LoadPNG p;
    p.SetTrans(true);
    p.SetAlpha(true);
    // The colour is passed while the own-background switch is off.
    p.SetOwnBkgndColor(false, 0x00FF8040);
    p.SetToBkgrnd(true, 12, -3);
    EXPECT_TRUE(LoadPNGTestAccess::setTrans(p));
    EXPECT_TRUE(LoadPNGTestAccess::setAlpha(p));
    EXPECT_FALSE(LoadPNGTestAccess::ownBackground(p));
    EXPECT_EQ(LoadPNGTestAccess::ownBackColor(p), 0x00FF8040u) << "the colour is kept whatever the switch says";
    EXPECT_TRUE(LoadPNGTestAccess::setToBackground(p));
    EXPECT_EQ(LoadPNGTestAccess::drawAt(p), std::make_pair(12, -3));
    p.SetTrans(false);
    EXPECT_FALSE(LoadPNGTestAccess::setTrans(p));
    EXPECT_TRUE(LoadPNGTestAccess::setAlpha(p));
}

TEST(LoadPNG, AssigningAPictureReleasesThePreviousOne)
{
    png::LoadPNG p;
    auto box = std::make_shared<platform::QtPictureBox>();
    auto picture = std::make_shared<platform::QtPictureBox>();
    // weak_ptrs observe when the instance drops its references.
    std::weak_ptr<png::PictureBox> oldBox = box;
    std::weak_ptr<png::Picture> oldPicture = picture;
    p.PicBox(std::move(box));
    p.BackgroundPicture(std::move(picture));
    EXPECT_FALSE(oldBox.expired()) << "the instance holds a reference";
    p.PicBox(std::make_shared<platform::QtPictureBox>());
    // Assigning nullptr releases the background picture.
    p.BackgroundPicture(nullptr);
    EXPECT_TRUE(oldBox.expired());
    EXPECT_TRUE(oldPicture.expired());
}

// A load that stops at once still resets what every load resets, and
// nothing else.
TEST(LoadPNG, LoadResetsOnlyThePerLoadState)
{
    png::LoadPNG p;
    LoadPNGTestAccess::dirty(p);
    // The file does not exist, so the load throws right after its reset.
    EXPECT_THROW(p.OpenPNG("/nonexistent-folder-of-png-tests/a.png"), png::DecoderError);
    EXPECT_FALSE(p.HasBKGDChunk());
    EXPECT_FALSE(p.HaveTransparence());
    EXPECT_EQ(LoadPNGTestAccess::depthOverride(p), 0);
    // After the reset the image data holds one zero byte rather than nothing.
    EXPECT_EQ(LoadPNGTestAccess::imageData(p), png::ByteArray{0});
    EXPECT_EQ(LoadPNGTestAccess::imageDataLength(p), 0);
    // Everything else survives from load to load.
    EXPECT_EQ(p.Width(), 7);
    EXPECT_EQ(p.Text(), std::string("Title\0A\0", 8));
    EXPECT_EQ(p.ErrorNumber(), 3);
    EXPECT_DOUBLE_EQ(p.gama(), 0.45455);
    EXPECT_EQ(LoadPNGTestAccess::palette(p), (Bytes{9, 9, 9}));

    LoadPNGTestAccess::dirty(p);
    // A missing resource throws ResourceError, and the same reset has already happened.
    EXPECT_THROW(p.OpenPNGfromRes(999, std::string("NOPE")), platform::ResourceError);
    EXPECT_FALSE(p.HasBKGDChunk());
    EXPECT_EQ(LoadPNGTestAccess::imageData(p), png::ByteArray{0});
}

TEST(ByteOrder, SwapsAndWidens)
{
    // SwapLong reverses all four bytes in place.
    int32_t value = 0x11223344;
    png::SwapLong(value);
    EXPECT_EQ(value, 0x44332211);
    value = static_cast<int32_t>(0x000000FFu);
    png::SwapLong(value);
    EXPECT_EQ(static_cast<uint32_t>(value), 0xFF000000u);
    int16_t word = 0x07D9; // 2009 as read from a file, bytes 07 D9
    png::SwapWord(word);
    EXPECT_EQ(static_cast<uint16_t>(word), 0xD907u);
    // WordToLong reads the 16 bits as unsigned, so -1 becomes 65535 and 0x8000 becomes 32768.
    EXPECT_EQ(png::WordToLong(static_cast<int16_t>(-1)), 65535);
    EXPECT_EQ(png::WordToLong(static_cast<int16_t>(0x8000)), 32768);
    EXPECT_EQ(png::WordToLong(12), 12);
}

TEST(ByteOrder, SignatureIsComparedByteByByte)
{
    std::array<uint8_t, 8> signature{137, 80, 78, 71, 13, 10, 26, 10};
    EXPECT_TRUE(png::CheckSignature(signature));
    for (size_t i = 0; i < 8; ++i) {
        auto damaged = signature;
        // Flipping one bit in any single byte must fail the comparison.
        damaged[i] ^= 0x20;
        EXPECT_FALSE(png::CheckSignature(damaged)) << "byte " << i;
    }
}

TEST(ByteOrder, FindTerminator)
{
    struct Case {
        Bytes data;
        int32_t start;
        int32_t expected;
    };
    // The result is the index just before the first zero at or after start, or size-1 when there
    // is none: "key" then 0 gives 2, and an empty array gives -1.
    const Case cases[] = {
        {{'k', 'e', 'y', 0, 'x'}, 0, 2},
        {{0, 'x'}, 0, -1},
        {{'a', 0, 'b', 0}, 2, 2},
        {{'a', 'b', 'c'}, 0, 2},
        {{}, 0, -1},
        {{'a', 'b'}, 5, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(png::FindTerminator(c.data, c.start), c.expected);
    // A negative start throws RangeError.
    EXPECT_THROW((void)png::FindTerminator(Bytes{1}, -1), png::RangeError);
}

} // namespace
