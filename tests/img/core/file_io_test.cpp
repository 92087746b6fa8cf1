#include "img/core/error.h"
#include "img/core/file_io.h"

#include "tests/img/support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

TEST(AtomicOutputTest, NothingAppearsUntilCommitAndNothingStaysWithout)
{
    imgtest::TempDir dir;
    {
        img::AtomicOutput out(dir / "a.bin", "a.bin");
        std::fputs("half", out.stream());
        EXPECT_FALSE(std::filesystem::exists(dir / "a.bin"));
    }
    EXPECT_TRUE(dir.names().empty()) << "a temporary was left behind";

    img::AtomicOutput out(dir / "a.bin", "a.bin");
    std::fputs("whole", out.stream());
    out.commit();
    EXPECT_EQ(dir.names(), std::vector<std::string> {"a.bin"});
    EXPECT_EQ(img::readFile(dir / "a.bin", "a.bin"), (std::vector<uint8_t> {'w', 'h', 'o', 'l', 'e'}));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "a.bin").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IRGRP, 0u) << "kept the temporary's private permissions";
}

TEST(AtomicOutputTest, ClosedOutputStaysHiddenUntilCommitAndGoesWithout)
{
    imgtest::TempDir dir;
    {
        img::AtomicOutput out(dir / "a.bin", "a.bin");
        std::fputs("done", out.stream());
        out.close();
        EXPECT_EQ(dir.names().size(), 1u);
        EXPECT_FALSE(std::filesystem::exists(dir / "a.bin"));
    }
    EXPECT_TRUE(dir.names().empty()) << "a closed temporary was left behind";

    img::AtomicOutput out(dir / "a.bin", "a.bin");
    std::fputs("done", out.stream());
    out.close();
    out.commit();
    EXPECT_EQ(dir.names(), std::vector<std::string> {"a.bin"});
    EXPECT_EQ(img::readFile(dir / "a.bin", "a.bin"), (std::vector<uint8_t> {'d', 'o', 'n', 'e'}));
    EXPECT_THROW(out.commit(), img::ImgError);
}

TEST(AtomicOutputTest, MissingFolderIsReportedWithTheName)
{
    imgtest::TempDir dir;
    try {
        img::AtomicOutput out(dir / "no" / "a.png", "D:\\no\\a.png");
        ADD_FAILURE() << "created";
    } catch (const img::ImgError& e) {
        EXPECT_EQ(std::string(e.what()), "D:\\no\\a.png: cannot create the file: No such file or directory");
    }
}

} // namespace
