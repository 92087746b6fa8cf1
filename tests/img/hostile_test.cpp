// Hostile pages and seals: each one either comes out as its command asks or
// is refused with one line naming the file and the damage, exit 1 and no
// output file; never a crash, never a page changed outside the seal.

#include "img/jpeg_splice.h"
#include "img/picture.h"

#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

using imgtest::TempDir;

std::string hostile(const std::string& name) { return imgtest::testdata("hostile/" + name); }

std::vector<uint8_t> bytesOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Refusal {
    const char* name;
    std::vector<std::string> args; // "OUT" stands for the output file
    std::string mustMention;
};

void expectRefused(const Refusal& c, const TempDir& dir)
{
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    for (std::string& a : args)
        if (a == "OUT")
            a = (dir / "out").string() + (c.args.size() == 4 ? ".png" : ".jpg");
    const imgtest::RunResult r = imgtest::runImg(args);
    EXPECT_EQ(r.status, 1) << r.errorOutput;
    EXPECT_EQ(r.errorOutput.rfind("img: ", 0), 0u) << r.errorOutput;
    EXPECT_EQ(std::count(r.errorOutput.begin(), r.errorOutput.end(), '\n'), 1) << r.errorOutput;
    EXPECT_NE(r.errorOutput.find(c.mustMention), std::string::npos) << r.errorOutput;
    EXPECT_TRUE(dir.names().empty());
}

std::vector<std::string> composite(const std::string& page, const std::string& overlay = hostile("ov40.png"),
                                   const std::string& geometry = "40x40+10+10", const std::string& out = "OUT")
{
    return {page, "-compose", "over", overlay, "-geometry", geometry, "-composite", out};
}

TEST(HostileInputTest, OverfullHuffmanTablesAreRefused)
{
    TempDir dir;
    const Refusal cases[] = {
        {"162 codes of length 1", composite(hostile("dht_oversub_ac162.jpg")), "dht_oversub_ac162.jpg: bad JPEG"},
        {"3 AC codes of length 1", composite(hostile("dht_oversub_ac3.jpg")), "dht_oversub_ac3.jpg: bad JPEG"},
        {"3 DC codes of length 1", composite(hostile("dht_oversub_dc3.jpg")), "dht_oversub_dc3.jpg: bad JPEG"},
        {"found by fuzzing",
         composite(hostile("dht_shuffle_fuzzfound_s444.jpg"), hostile("dht_shuffle_fuzzfound_ov.png"), "40x40+296+228"),
         "dht_shuffle_fuzzfound_s444.jpg: bad JPEG"},
    };
    for (const Refusal& c : cases)
        expectRefused(c, dir);
}

TEST(HostileInputTest, SpliceLeavesOverfullTablesToTheLibrary)
{
    const img::Image overlay = img::decodePicture(bytesOf(hostile("ov40.png")), "ov40.png");
    for (const char* name : {"dht_oversub_ac162.jpg", "dht_oversub_ac3.jpg", "dht_oversub_dc3.jpg"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> page = bytesOf(hostile(name));
        ASSERT_FALSE(page.empty());
        for (img::SpliceTables tables : {img::SpliceTables::PagesFirst, img::SpliceTables::Standard})
            EXPECT_FALSE(img::spliceStamp(page, overlay, 10, 10, tables).has_value());
    }
}

} // namespace
