// A page's ICC profile goes into the stamped page only where it still
// describes the page's colour space.

#include "img/codecs/jpeg_io.h"
#include "img/stamping/stamp.h"

#include "tests/img/codecs/colour_jpeg.h"
#include "tests/img/codecs/icc_profile.h"
#include "tests/img/support.h"

#include <gtest/gtest.h>

#include <jpeglib.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Builds JPEG pages with libjpeg that carry an ICC profile, an EXIF APP1 segment and a comment,
// stamps them with img::stampPage, and reads the results back with libjpeg to see what survived.
// pageWithProfile makes the input and readBack sums up any JPEG as a Read. The first test stamps a
// colour seal on a grey page, which takes the GreyInColour route. The second covers routes where
// the colour space stays, expecting the profile to come out whole. kExif and kComment are shared
// by writer and reader, so the read-back can compare them byte for byte.
const std::vector<uint8_t> kExif = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
const std::string kComment = "scanned by the front office";

// A greyscale (or YCbCr) page written through libjpeg with an ICC profile,
// an EXIF segment and a comment.
std::vector<uint8_t> pageWithProfile(const std::vector<uint8_t>& profile, bool greyscale, bool progressive)
{
    // The picture is RGBA, hence four input components and JCS_EXT_RGBA, libjpeg-turbo's extended
    // input space.
    const img::RgbaImage picture = imgtest::texture(160, 120, 3);
    // jpeg_mem_dest allocates and grows this buffer itself and sets size; it is freed after the
    // bytes are copied out.
    unsigned char* data = nullptr;
    unsigned long size = 0;
    jpeg_compress_struct c {};
    jpeg_error_mgr err {};
    // libjpeg's standard error handler exits the process on a fatal error, so a failure here ends
    // the test binary rather than throwing.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &data, &size);
    c.image_width = static_cast<JDIMENSION>(picture.width);
    c.image_height = static_cast<JDIMENSION>(picture.height);
    c.input_components = 4;
    c.in_color_space = JCS_EXT_RGBA;
    // jpeg_set_defaults reads in_color_space, so it must follow the two lines above;
    // jpeg_set_colorspace then overrides the stored space to one grey component.
    jpeg_set_defaults(&c);
    if (greyscale)
        jpeg_set_colorspace(&c, JCS_GRAYSCALE);
    // TRUE forces baseline-compatible 8-bit quantisation tables.
    jpeg_set_quality(&c, 85, TRUE);
    // The progression script depends on the component count, so it is built after the colour space
    // is chosen.
    if (progressive)
        jpeg_simple_progression(&c);
    // Markers can only be written between jpeg_start_compress and the first scanline, which is why
    // they follow here.
    jpeg_start_compress(&c, TRUE);
    jpeg_write_marker(&c, JPEG_APP0 + 1, kExif.data(), static_cast<unsigned>(kExif.size()));
    // jpeg_write_icc_profile splits a profile into APP2 segments of at most 65519 data bytes, so
    // the 70000-byte profiles take two.
    jpeg_write_icc_profile(&c, profile.data(), static_cast<unsigned>(profile.size()));
    jpeg_write_marker(&c, JPEG_COM, reinterpret_cast<const JOCTET*>(kComment.data()),
                      static_cast<unsigned>(kComment.size()));
    while (c.next_scanline < c.image_height) {
        // libjpeg takes a non-const row pointer; the row is only read.
        JSAMPROW row = const_cast<JSAMPROW>(picture.pixel(0, static_cast<int>(c.next_scanline)));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // The bytes are copied out because the buffer from jpeg_mem_dest is malloc'd and must be
    // released with free.
    std::vector<uint8_t> bytes(data, data + size);
    std::free(data);
    return bytes;
}

// What libjpeg reads of a stamped file: its components, the profile it
// carries (empty without one) and whether the EXIF and comment came along.
struct Read {
    int components = 0;
    // Left empty when jpeg_read_icc_profile finds no complete profile.
    std::vector<uint8_t> profile;
    bool exif = false;
    bool comment = false;
};

// Reads only the header: markers must be marked for saving before jpeg_read_header, APP2 included
// so jpeg_read_icc_profile can reassemble the profile, and 0xFFFF keeps every segment whole.
Read readBack(const std::vector<uint8_t>& file)
{
    jpeg_decompress_struct d {};
    jpeg_error_mgr err {};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_save_markers(&d, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&d, JPEG_APP0 + 2, 0xFFFF);
    jpeg_save_markers(&d, JPEG_COM, 0xFFFF);
    jpeg_read_header(&d, TRUE);
    Read r;
    r.components = d.num_components;
    JOCTET* profile = nullptr;
    unsigned length = 0;
    // jpeg_read_icc_profile joins the APP2 segments in sequence order and returns a malloc'd
    // buffer, which is freed after copying.
    if (jpeg_read_icc_profile(&d, &profile, &length)) {
        r.profile.assign(profile, profile + length);
        std::free(profile);
    }
    // EXIF and comment count as present only if some saved segment equals kExif or kComment
    // exactly.
    for (jpeg_saved_marker_ptr m = d.marker_list; m; m = m->next) {
        r.exif = r.exif || (m->marker == JPEG_APP0 + 1 && std::vector<uint8_t>(m->data, m->data + m->data_length) == kExif);
        r.comment = r.comment || (m->marker == JPEG_COM &&
                                  std::string(reinterpret_cast<const char*>(m->data), m->data_length) == kComment);
    }
    // No image data was decoded, so the object is destroyed without jpeg_finish_decompress.
    jpeg_destroy_decompress(&d);
    return r;
}

// A grey page under a red seal must become three-component colour; a GRAY profile no longer fits
// and is dropped, while an RGB profile is carried over unchanged.
TEST(IccProfileTest, AGreyPageInColourKeepsOnlyAProfileForRgb)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> profile;
        bool kept;
    };
    const Case cases[] = {
        {"Gray profile", imgtest::iccProfile("GRAY"), false},
        // Larger than one segment holds: every segment goes.
        {"Gray profile in two segments", imgtest::iccProfile("GRAY", 70000), false},
        {"RGB profile", imgtest::iccProfile("RGB "), true},
        {"RGB profile in two segments", imgtest::iccProfile("RGB ", 70000), true},
    };
    // An opaque red seal, 40 by 30, which a grey page cannot hold.
    const img::RgbaImage red = imgtest::solid(40, 30, 220, 20, 30, 255);
    for (const Case& c : cases)
        for (const bool progressive : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (progressive ? ", progressive" : ""));
            const std::vector<uint8_t> page = pageWithProfile(c.profile, true, progressive);
            // Checks that libjpeg round-trips the profile before stamping, so a later mismatch
            // comes from stampPage.
            ASSERT_EQ(readBack(page).profile, c.profile);
            // The options give the seal's position, the output format and an output label.
            const img::StampResult result = img::stampPage(page, "page", red, {50, 40, img::Format::Jpeg, "out"});
            ASSERT_EQ(result.route, img::StampRoute::GreyInColour);
            const Read out = readBack(result.bytes);
            EXPECT_EQ(out.components, 3);
            // A kept profile must be byte-identical; a dropped one leaves nothing readBack can
            // reassemble.
            EXPECT_EQ(out.profile, c.kept ? c.profile : std::vector<uint8_t> {});
            EXPECT_TRUE(out.exif);
            EXPECT_TRUE(out.comment);
        }
}

// A baseline colour page is spliced, progressive pages go through coefficients, and in each case
// the page's profile must come out whole.
TEST(IccProfileTest, APageKeepingItsColourSpaceKeepsItsProfile)
{
    // Splice and coefficients, on a colour page and on a grey page under a
    // grey seal: the profile still fits, and stays whole.
    const std::vector<uint8_t> profile = imgtest::iccProfile("RGB ", 70000);
    const std::vector<uint8_t> greyProfile = imgtest::iccProfile("GRAY");
    struct Case {
        const char* name;
        std::vector<uint8_t> page;
        // Points at profile or greyProfile, which outlive the cases array.
        const std::vector<uint8_t>* profile;
        img::StampRoute route;
    };
    const Case cases[] = {
        {"colour, baseline", pageWithProfile(profile, false, false), &profile, img::StampRoute::Splice},
        {"colour, progressive", pageWithProfile(profile, false, true), &profile, img::StampRoute::Coefficients},
        {"grey, progressive", pageWithProfile(greyProfile, true, true), &greyProfile, img::StampRoute::Coefficients},
    };
    // A neutral grey seal lets the grey page stay one-component.
    const img::RgbaImage grey = imgtest::solid(40, 30, 90, 90, 90, 255);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const img::StampResult result = img::stampPage(c.page, "page", grey, {50, 40, img::Format::Jpeg, "out"});
        EXPECT_EQ(result.route, c.route);
        const Read out = readBack(result.bytes);
        EXPECT_EQ(out.profile, *c.profile);
        EXPECT_TRUE(out.exif);
        EXPECT_TRUE(out.comment);
    }
}

} // namespace
