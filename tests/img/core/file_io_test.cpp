/*
 * Tests the file layer the tools write and read through. AtomicOutput writes into a hidden
 * temporary beside the target, and only commit moves it to the target's name, so an output left
 * without commit leaves the folder empty, whether it was still open or already closed. The same
 * holds for a missing folder and for a write the file system refuses. temporaryPattern picks the
 * temporary's name and switches to a fixed short one when the dotted name would pass the folder's
 * name limit. findOverlap reports an output that is the same file as an input or as an earlier
 * output, by name, symlink or inode, and readFile must return every byte of plain files and pipes
 * alike.
 */
#include "img/core/error.h"
#include "img/core/file_io.h"

#include "tests/img/support.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <thread>
#include <functional>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(AtomicOutputTest, NothingAppearsUntilCommitAndNothingStaysWithout)
{
    imgtest::TempDir dir;
    {
        img::AtomicOutput out(dir / "a.bin", "a.bin");
        std::fputs("half", out.stream());
        EXPECT_FALSE(std::filesystem::exists(dir / "a.bin"));
    }
    // The destructor of an uncommitted output removes its temporary, so the folder is empty again
    // before the committed half of the test starts.
    EXPECT_TRUE(dir.names().empty()) << "a temporary was left behind";

    img::AtomicOutput out(dir / "a.bin", "a.bin");
    std::fputs("whole", out.stream());
    out.commit();
    EXPECT_EQ(dir.names(), std::vector<std::string> {"a.bin"});
    EXPECT_EQ(img::readFile(dir / "a.bin", "a.bin"), (std::vector<uint8_t> {'w', 'h', 'o', 'l', 'e'}));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "a.bin").c_str(), &st), 0);
    // The temporary is made with private permissions, so group read on the final file shows that
    // commit gave it ordinary ones.
    EXPECT_NE(st.st_mode & S_IRGRP, 0u) << "kept the temporary's private permissions";
}

TEST(AtomicOutputTest, ClosedOutputStaysHiddenUntilCommitAndGoesWithout)
{
    imgtest::TempDir dir;
    {
        img::AtomicOutput out(dir / "a.bin", "a.bin");
        std::fputs("done", out.stream());
        // After close() the temporary, still under its hidden name, is the folder's only entry,
        // and nothing exists yet under the target's name.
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
    // A second commit on the same output throws an ImgError, so a committed output cannot be moved
    // into place twice.
    EXPECT_THROW(out.commit(), img::ImgError);
}

TEST(AtomicOutputTest, MissingFolderIsReportedWithTheName)
{
    imgtest::TempDir dir;
    try {
        // The second argument is the name used in messages: the error quotes this Windows-style
        // spelling, not the real path under the temporary folder.
        img::AtomicOutput out(dir / "no" / "a.png", "D:\\no\\a.png");
        ADD_FAILURE() << "created";
    } catch (const img::ImgError& e) {
        EXPECT_EQ(std::string(e.what()), "D:\\no\\a.png: cannot create the file: No such file or directory");
    }
}

TEST(AtomicOutputTest, TheTemporaryOfTheLongestNameTheFolderTakesIsShorter)
{
    imgtest::TempDir dir;
    // pathconf gives the longest file name this folder's file system allows, the limit the pattern
    // has to stay within.
    const size_t longest = static_cast<size_t>(::pathconf(dir.path().c_str(), _PC_NAME_MAX));
    EXPECT_EQ(img::temporaryPattern(dir / "a.png"), (dir / ".a.png.XXXXXX").string());
    // A name of longest - 8 characters makes a temporary of exactly longest: one leading dot, the
    // name, then the seven characters of .XXXXXX. With a limit of 255 that is a 247-character name
    // and a 255-character temporary.
    const std::string fits(longest - 8, 'f');
    EXPECT_EQ(img::temporaryPattern(dir / fits), (dir / ("." + fits + ".XXXXXX")).string());
    // One character more would push the dotted temporary past the limit, so the fixed short
    // pattern is chosen instead.
    EXPECT_EQ(img::temporaryPattern(dir / (fits + "g")), (dir / ".norvel-XXXXXX").string());

    const std::string name(longest, 'n');
    // A name of the full limit must still be written through the short temporary and end up under
    // its own name, with nothing else left in the folder.
    img::AtomicOutput out(dir / name, name);
    out.write(std::vector<uint8_t> {'l', 'o', 'n', 'g'});
    out.commit();
    EXPECT_EQ(img::readFile(dir / name, name), (std::vector<uint8_t> {'l', 'o', 'n', 'g'}));
    EXPECT_EQ(dir.names(), std::vector<std::string> {name});
}

// Files may grow to `bytes` while the object lives; a write past that fails
// (EFBIG) instead of ending the process.
class FileSizeLimit {
public:
    // Only the soft limit changes, and the hard limit is copied from the current one, so the
    // destructor can raise the soft limit back.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        // The previous SIGXFSZ handler is kept so the destructor can put it back.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old {};
    void (*m_oldHandler)(int) = nullptr;
};

TEST(AtomicOutputTest, AWriteTheFileSystemRefusesFailsTheOutputAndLeavesNothing)
{
    imgtest::TempDir dir;
    const std::vector<uint8_t> big(1 << 20, 'x');
    // Through write(), and through the stream as the encoders write.
    for (bool throughStream : {false, true}) {
        SCOPED_TRACE(throughStream ? "stream" : "write");
        try {
            img::AtomicOutput out(dir / "a.bin", "a.bin");
            // Declared after out, the limit is destroyed first, so the old file size limit is back
            // before out's destructor removes the temporary.
            FileSizeLimit limit(4096);
            if (throughStream)
                std::fwrite(big.data(), 1, big.size(), out.stream());
            else
                out.write(big);
            // The test does not check the fwrite result, so the stream case only passes if the
            // refused write surfaces as an ImgError from commit().
            out.commit();
            ADD_FAILURE() << "committed";
        } catch (const img::ImgError& e) {
            EXPECT_EQ(std::string(e.what()), "a.bin: cannot write the file: File too large");
        }
        // Each pass must leave neither the target nor the temporary behind.
        EXPECT_TRUE(dir.names().empty());
    }
}

// Overlaps between inputs and outputs, each case a folder of its own.
struct OverlapCase {
    const char* name;
    std::function<void(const std::filesystem::path&)> setUp; // makes files in the folder
    std::vector<std::string> inputs, outputs;                // names in the folder
    // Empty when the outputs clash with nothing. Otherwise output is the index of the clashing
    // output, withInput says whether it clashes with an input, and other is the index of that
    // input or of the earlier output.
    std::optional<img::Overlap> expected;
};

TEST(FindOverlapTest, SameFilesByNameLinkOrInodeAndNothingElse)
{
    namespace fs = std::filesystem;
    const auto file = [](const fs::path& p) { testsupport::writeBytes(p, {'x'}); };
    // Names are compared even for files that do not exist, as in "same name not there". When one
    // output is linked to a later one, the later-listed output is reported, index 1 against 0. A
    // dangling link to a name outside both lists counts as no overlap.
    const std::vector<OverlapCase> cases = {
        {"distinct", [&](const fs::path& d) { file(d / "in"); }, {"in"}, {"out", "out2"}, std::nullopt},
        {"same name", [&](const fs::path& d) { file(d / "in"); }, {"in"}, {"in"}, img::Overlap {0, true, 0}},
        {"same name not there", [](const fs::path&) {}, {"in"}, {"out", "in"}, img::Overlap {1, true, 0}},
        {"other spelling", [&](const fs::path& d) { file(d / "in"); fs::create_directory(d / "s"); },
         {"in"}, {"./s/../in"}, img::Overlap {0, true, 0}},
        {"link to the input", [&](const fs::path& d) { file(d / "in"); fs::create_symlink("in", d / "out"); },
         {"in"}, {"out"}, img::Overlap {0, true, 0}},
        {"input is a link", [&](const fs::path& d) { file(d / "real"); fs::create_symlink("real", d / "in"); },
         {"in"}, {"real"}, img::Overlap {0, true, 0}},
        {"link through a linked folder",
         [&](const fs::path& d) { fs::create_directory(d / "f"); file(d / "f" / "in"); fs::create_directory_symlink("f", d / "g"); },
         {"f/in"}, {"g/in"}, img::Overlap {0, true, 0}},
        {"hard link", [&](const fs::path& d) { file(d / "in"); fs::create_hard_link(d / "in", d / "out"); },
         {"in"}, {"out"}, img::Overlap {0, true, 0}},
        {"second input", [&](const fs::path& d) { file(d / "a"); file(d / "b"); }, {"a", "b"}, {"c", "b"},
         img::Overlap {1, true, 1}},
        {"two outputs one name", [](const fs::path&) {}, {}, {"o", "p", "o"}, img::Overlap {2, false, 0}},
        {"output linked to a later one not there",
         [&](const fs::path& d) { fs::create_symlink("o2", d / "o1"); }, {}, {"o2", "o1"}, img::Overlap {1, false, 0}},
        {"outputs hard linked", [&](const fs::path& d) { file(d / "o1"); fs::create_hard_link(d / "o1", d / "o2"); },
         {}, {"o1", "o2"}, img::Overlap {1, false, 0}},
        {"dangling link elsewhere", [&](const fs::path& d) { fs::create_symlink("nowhere", d / "o1"); }, {"in"},
         {"o1"}, std::nullopt},
    };
    for (const OverlapCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh folder, so links and hard links made for one case cannot match
        // files of another.
        imgtest::TempDir dir;
        c.setUp(dir.path());
        std::vector<fs::path> inputs, outputs;
        for (const std::string& n : c.inputs)
            inputs.push_back(dir / n);
        for (const std::string& n : c.outputs)
            outputs.push_back(dir / n);
        const std::optional<img::Overlap> found = img::findOverlap(inputs, outputs);
        // ASSERT ends this case when only one side has a value, before expected would be
        // dereferenced below.
        ASSERT_EQ(found.has_value(), c.expected.has_value());
        if (found) {
            EXPECT_EQ(found->output, c.expected->output);
            EXPECT_EQ(found->withInput, c.expected->withInput);
            EXPECT_EQ(found->other, c.expected->other);
        }
    }
}

} // namespace

// Files read whole whatever their size says: a plain file of a few sizes
// around the read sizes, and a pipe, whose size says nothing, fed in bursts.
TEST(ReadFileTest, ReadsEveryByteWhateverTheSizeSays)
{
    testsupport::TempDir dir;
    // The bytes vary along the file: i * 131 wraps modulo 256, and i >> 9 shifts that cycle every
    // 512 bytes. A chunk read twice or skipped therefore changes the content.
    auto pattern = [](size_t size) {
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
        return bytes;
    };
    // The sizes are 0, one byte, and one below, at and above 4096, then larger ones, so reads
    // ending exactly on a 4096 boundary and just past it are both covered.
    for (size_t size : {size_t {0}, size_t {1}, size_t {4095}, size_t {4096}, size_t {4097}, size_t {65536},
                        size_t {1130192}}) {
        const std::vector<uint8_t> bytes = pattern(size);
        const auto path = dir / ("f" + std::to_string(size));
        {
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        EXPECT_EQ(img::readFile(path, path.string()), bytes) << size;
    }

    const auto fifo = dir / "pipe";
    // A FIFO's reported size says nothing about how much will arrive, so readFile has to read
    // until end of file.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<uint8_t> fed = pattern(300000);
    std::thread writer([&] {
        // Opening the write end blocks until readFile opens the read end, so the writer has to run
        // on its own thread.
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd < 0)
            return;
        for (size_t at = 0; at < fed.size();) {
            // The bursts vary with the offset. The first is 7001 bytes, and at offset 7001 the
            // next is 7001 + 7001 % 5000 = 9002, so reads see uneven pieces.
            const size_t burst = std::min<size_t>(fed.size() - at, 7001 + at % 5000);
            const ssize_t n = ::write(fd, fed.data() + at, burst);
            if (n <= 0)
                break;
            at += static_cast<size_t>(n);
        }
        ::close(fd);
    });
    const std::vector<uint8_t> got = img::readFile(fifo, "pipe");
    writer.join();
    // The sizes are compared first, so a short read shows up as a count.
    EXPECT_EQ(got.size(), fed.size());
    EXPECT_TRUE(got == fed);
}
