#include "picsize/exif_orientation.h"
#include "tests/picsize/exif_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using exiftest::Entry;

// The smallest thing the reader walks: SOI, a JFIF APP0, SOS, EOI.
const std::vector<std::uint8_t> kJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x06, 'J', 'F', 'I', 'F',
                                         0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xD9};

struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    int want;
};

std::vector<Case> cases()
{
    std::vector<Case> all;
    for (int o = 1; o <= 8; ++o) {
        all.push_back({"big-endian", exiftest::withOrientation(kJpeg, o, true), o});
        all.push_back({"little-endian", exiftest::withOrientation(kJpeg, o, false), o});
    }
    const Entry other {0x010F, 2, 4, 0x4142}; // Make
    all.push_back({"among other tags", exiftest::withSegment(kJpeg, exiftest::app1({other, {0x0112, 3, 1, 6}}, false)), 6});
    all.push_back({"no JPEG", {0x89, 'P', 'N', 'G', 0, 0, 0, 0}, 0});
    all.push_back({"no EXIF", kJpeg, 0});
    all.push_back({"no orientation tag", exiftest::withSegment(kJpeg, exiftest::app1({other}, true)), 0});
    all.push_back({"out of range", exiftest::withOrientation(kJpeg, 9), 0});
    all.push_back({"zero", exiftest::withOrientation(kJpeg, 0), 0});
    all.push_back({"wrong type", exiftest::withSegment(kJpeg, exiftest::app1({{0x0112, 4, 1, 6}}, true)), 0});
    all.push_back({"wrong count", exiftest::withSegment(kJpeg, exiftest::app1({{0x0112, 3, 2, 6}}, true)), 0});
    // The segment says it is longer than the file.
    std::vector<std::uint8_t> cut = exiftest::withOrientation(kJpeg, 6);
    cut.resize(20);
    all.push_back({"cut inside the segment", cut, 0});
    // The directory claims more entries than the segment holds, none of
    // them the orientation.
    std::vector<std::uint8_t> many = exiftest::withSegment(kJpeg, exiftest::app1({other}, true));
    many[2 + 10 + 8] = 0x7F; // high byte of the big-endian entry count
    all.push_back({"entry count past the segment", many, 0});
    // The directory offset points past the segment.
    std::vector<std::uint8_t> far = exiftest::withOrientation(kJpeg, 6);
    far[2 + 10 + 4] = 0x7F;
    all.push_back({"directory past the segment", far, 0});
    // EXIF after the picture data is not the picture's.
    std::vector<std::uint8_t> late(kJpeg.begin(), kJpeg.end() - 2);
    const auto seg = exiftest::app1({{0x0112, 3, 1, 6}}, true);
    late.insert(late.end(), seg.begin(), seg.end());
    all.push_back({"after the scan", late, 0});
    return all;
}

TEST(ExifOrientationTest, ReadsTheTagAndNothingPastTheBytes)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // A copy of exactly the right size, so a read past the end shows
        // under the sanitizers.
        const std::vector<std::uint8_t> bytes(c.bytes);
        EXPECT_EQ(picsize::exifOrientation(bytes), c.want);
        for (size_t n = 0; n < bytes.size(); ++n) {
            const std::vector<std::uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<long>(n));
            const int got = picsize::exifOrientation(prefix);
            EXPECT_TRUE(got == 0 || got == c.want) << "cut at " << n;
        }
    }
}

TEST(ExifOrientationTest, ReadsAFile)
{
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("exif_orientation_test_" + std::to_string(::getpid()) + ".jpg");
    const std::vector<std::uint8_t> bytes = exiftest::withOrientation(kJpeg, 8, false);
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    EXPECT_EQ(picsize::exifOrientationOfFile(path), 8);
    std::filesystem::remove(path);
    EXPECT_EQ(picsize::exifOrientationOfFile(path), 0);
}

} // namespace
