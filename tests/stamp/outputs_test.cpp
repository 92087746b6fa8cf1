// What the real norvel-stamp writes and what it never writes over: outputs
// that are, link to or are hard links of an input or of each other are
// refused before anything is written; names as long as the file system
// takes are written; a signal leaves no hidden temporary behind; the JSON
// report carries any file name, and running out of memory names the file.

#include "stamp/core/files.h"
#include "stamp/core/report.h"
#include "tests/stamp/support.h"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <iconv.h>
#include <map>
#include <thread>
#include <unistd.h>

using namespace stamptest;

namespace {

// `pages` pages, each with `extra` bytes of drawing besides a line of text.
void makePdf(const fs::path& path, int pages, size_t extra = 0)
{
    // Each page built below refers to this one indirect Helvetica font, so the pages differ only
    // in their content stream.
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle font = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    QPDFPageDocumentHelper doc(pdf);
    for (int i = 0; i < pages; ++i) {
        std::string content = "BT /F1 14 Tf 80 300 Td (Page " + std::to_string(i + 1) + ") Tj ET\n";
        // Filled 3 x 3 squares are added until the content reaches `extra` bytes, so with the
        // default 0 a page holds only its line of text. Positions step with k and with the page
        // index i, so no two pages carry the same drawing: k = 1 on the second page (i = 1) draws
        // at 41, 48.
        for (unsigned k = 0; content.size() < extra; ++k)
            content += std::to_string(k % 500 + 40) + " " + std::to_string((k * 7 + i) % 700 + 40) + " 3 3 re f\n";
        QPDFObjectHandle page = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595 842] /Resources << /Font << >> >> >>"));
        // The page's /Font dictionary starts empty and gets the shared font as /F1, the name its
        // Tf operator uses.
        page.getKey("/Resources").getKey("/Font").replaceKey("/F1", font);
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
        // Passing false to addPage appends, so page i + 1 of the file is the one that says "Page i
        // + 1".
        doc.addPage(QPDFPageObjectHelper(page), false);
    }
    QPDFWriter w(pdf, path.c_str());
    w.write();
}

// Every file under `folder` (links as links) with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& folder)
{
    // Entries are keyed by their path relative to `folder`, so two snapshots compare equal only
    // when no entry was added, removed or retargeted and no byte changed.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(e.path(), folder).string();
        // The link test comes first because is_regular_file follows links. Otherwise a link to a
        // file would be recorded as that file's bytes, and a retargeted link could go unseen.
        if (e.is_symlink())
            files[name] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_regular_file()) {
            const std::vector<uint8_t> bytes = readBytes(e.path());
            files[name] = std::string(bytes.begin(), bytes.end());
        } else
            files[name] = "folder";
    }
    return files;
}

// Lists every entry below `folder`, at any depth, whose name begins with a dot. The tests use it
// to find temporaries a run leaves behind; an empty result means there are none.
std::vector<std::string> hiddenIn(const fs::path& folder)
{
    std::vector<std::string> hidden;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.path().filename().string()[0] == '.')
            hidden.push_back(e.path().string());
    return hidden;
}

// Every "$D" in s becomes d: with d "/tmp/x", "$D/out/p1.png" becomes "/tmp/x/out/p1.png".
std::string expand(std::string s, const std::string& d)
{
    for (size_t at; (at = s.find("$D")) != std::string::npos;)
        s.replace(at, 2, d);
    return s;
}

// One way an output can overlap an input or another output, with the refusal the program must give
// for it.
struct Overlapping {
    const char* name;
    std::function<void(const fs::path&)> setUp; // more files in the folder
    std::vector<std::string> args;               // after "--seal $D/seal.png", "$D" the folder
    std::string message;                         // stderr's first line
};

// Gives gtest the case's name to print instead of the struct's bytes.
void PrintTo(const Overlapping& c, std::ostream* os) { *os << c.name; }

class RefusedOutput : public ::testing::TestWithParam<Overlapping> {};

// Each case must end with status 2, the expected first line on stderr, and a folder identical to
// its state before the run, links included. So the refusal has to come before anything is created,
// opened for writing or replaced.
TEST_P(RefusedOutput, NothingIsWrittenOrChanged)
{
    const Overlapping& c = GetParam();
    TempDir dir;
    const std::string d = dir.path().string();
    // The two pages differ in shade, so their bytes differ and the snapshot tells which of them a
    // file holds.
    writePng(bands(60, 40, {0xFF0000, 0x0000FF}), dir / "seal.png");
    writePng(solid(200, 300, 255, 255, 255), dir / "p1.png");
    writePng(solid(200, 300, 250, 250, 250), dir / "p2.png");
    makePdf(dir / "doc.pdf", 2);
    // The output folder exists before the run, so the snapshot covers it and setUp can place links
    // inside it.
    fs::create_directory(dir / "out");
    if (c.setUp)
        c.setUp(dir.path());
    // The snapshot is taken after setUp, so the links and hard links a case adds are part of what
    // must stay untouched.
    const std::map<std::string, std::string> before = snapshot(dir.path());

    std::vector<std::string> args {"--seal", d + "/seal.png"};
    for (const std::string& a : c.args)
        args.push_back(expand(a, d));
    const RunResult r = runStamp(args);
    EXPECT_EQ(r.status, 2);
    // Only stderr's first line is compared. When stderr has no newline, find gives npos, npos + 1
    // wraps to 0 and the compared text is empty, so the case fails.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "norvel-stamp: " + expand(c.message, d) + "\n") << r.err;
    EXPECT_EQ(snapshot(dir.path()), before);
}

// The cases name an overlap by the file it resolves to, not by how it is spelled: a symbolic link,
// a hard link and "$D/out/../same.pdf" are each caught. The message's last words tell which
// argument to change: the preview name, the output folder or the output name.
// PreviewIsAStampedPage and PdfPreviewIsTheStampedDocument run without --force and the others with
// it, so --force lifts none of these refusals.
INSTANTIATE_TEST_SUITE_P(
    Stamp, RefusedOutput,
    ::testing::Values(
        Overlapping {"PreviewIsTheSeal", nullptr,
                     {"--force", "--preview", "$D/seal.png", "$D/p1.png", "$D/p2.png", "-o", "$D/out"},
                     "$D/seal.png: is the seal $D/seal.png itself; choose another preview name"},
        Overlapping {"PreviewIsALinkToAPage", [](const fs::path& d) { fs::create_symlink("p2.png", d / "sheet.png"); },
                     {"--force", "--preview", "$D/sheet.png", "$D/p1.png", "$D/p2.png", "-o", "$D/out"},
                     "$D/sheet.png: is the page $D/p2.png itself; choose another preview name"},
        Overlapping {"PreviewIsAStampedPage", nullptr,
                     {"--preview", "$D/out/p1.png", "$D/p1.png", "$D/p2.png", "-o", "$D/out"},
                     "$D/out/p1.png: is the stamped page $D/out/p1.png itself; choose another preview name"},
        Overlapping {"StampedPageIsAHardLinkOfAPage",
                     [](const fs::path& d) { fs::create_hard_link(d / "p2.png", d / "out" / "p2.png"); },
                     {"--force", "$D/p1.png", "$D/p2.png", "-o", "$D/out"},
                     "$D/out/p2.png: is the page $D/p2.png itself; choose another output folder"},
        Overlapping {"StampedPageIsALinkToTheSeal",
                     [](const fs::path& d) { fs::create_symlink("../seal.png", d / "out" / "p1.png"); },
                     {"--force", "$D/p1.png", "$D/p2.png", "-o", "$D/out"},
                     "$D/out/p1.png: is the seal $D/seal.png itself; choose another output folder"},
        Overlapping {"PdfPreviewIsTheStampedDocument", nullptr,
                     {"--preview", "$D/same.pdf", "$D/doc.pdf", "-o", "$D/same.pdf"},
                     "$D/same.pdf: is the stamped document $D/same.pdf itself; choose another preview name"},
        Overlapping {"PdfPreviewIsTheStampedDocumentWithForce", nullptr,
                     {"--force", "--preview", "$D/out/../same.pdf", "$D/doc.pdf", "-o", "$D/same.pdf"},
                     "$D/out/../same.pdf: is the stamped document $D/same.pdf itself; choose another preview name"},
        Overlapping {"PdfPreviewIsTheSeal", nullptr,
                     {"--force", "--preview", "$D/seal.png", "$D/doc.pdf", "-o", "$D/out.pdf"},
                     "$D/seal.png: is the seal $D/seal.png itself; choose another preview name"},
        Overlapping {"PdfOutputIsTheDocument", nullptr, {"--force", "$D/doc.pdf", "-o", "$D/doc.pdf"},
                     "$D/doc.pdf: is the document $D/doc.pdf itself; choose another output name"},
        Overlapping {"PdfOutputIsAHardLinkOfTheDocument",
                     [](const fs::path& d) { fs::create_hard_link(d / "doc.pdf", d / "out.pdf"); },
                     {"--force", "$D/doc.pdf", "-o", "$D/out.pdf"},
                     "$D/out.pdf: is the document $D/doc.pdf itself; choose another output name"},
        Overlapping {"PdfOutputIsALinkToTheSeal", [](const fs::path& d) { fs::create_symlink("seal.png", d / "out.pdf"); },
                     {"--force", "$D/doc.pdf", "-o", "$D/out.pdf"},
                     "$D/out.pdf: is the seal $D/seal.png itself; choose another output name"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StampOutputs, NamesOfTheLongestLengthTheFolderTakesAreWritten)
{
    TempDir dir;
    // pathconf gives the longest file name this folder's file system takes. The page's name is
    // that many minus 4 'p's plus ".png", so it is exactly at the limit: 251 'p's and ".png" when
    // the limit is 255.
    const size_t longest = static_cast<size_t>(::pathconf(dir.path().c_str(), _PC_NAME_MAX));
    writePng(bands(60, 40, {0xFF0000, 0x0000FF}), dir / "seal.png");
    const std::string page(longest - 4, 'p');
    writePng(solid(200, 300, 255, 255, 255), dir / (page + ".png"));
    writePng(solid(200, 300, 250, 250, 250), dir / "p2.png");
    RunResult r = runStamp({"--seal", (dir / "seal.png").string(), (dir / (page + ".png")).string(),
                            (dir / "p2.png").string(), "-o", (dir / "out").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // The stamped page keeps its long name in the output folder and is still the 200-pixel-wide
    // picture.
    EXPECT_EQ(readPicture(dir / "out" / (page + ".png")).width, 200);

    makePdf(dir / "doc.pdf", 2);
    // The PDF output's own name is at the limit too. The run must still succeed, and the last
    // check must find no hidden file left anywhere in the folder.
    const std::string document(longest - 4, 'd');
    r = runStamp({"--seal", (dir / "seal.png").string(), (dir / "doc.pdf").string(), "-o",
                  (dir / (document + ".pdf")).string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // The output is larger than the input because the stamp's drawing was added to the document.
    EXPECT_GT(fs::file_size(dir / (document + ".pdf")), fs::file_size(dir / "doc.pdf"));
    EXPECT_EQ(hiddenIn(dir.path()), std::vector<std::string> {});
}

// Parameterized by the number of the signal that ends the run.
class InterruptedRun : public ::testing::TestWithParam<int> {};

// A PDF run stopped while its hidden temporary is there, then sent the
// signal: it ends by that signal and leaves no hidden file.
TEST_P(InterruptedRun, LeavesNoHiddenTemporary)
{
    const int signal = GetParam();
    TempDir dir;
    const std::string d = dir.path().string();
    // A wide seal and 120 pages of 20000 drawing bytes each make the run long enough for its
    // hidden temporary to be there a while and be caught.
    writePng(bands(600, 40, {0xFF0000, 0x0000FF}), dir / "seal.png");
    makePdf(dir / "doc.pdf", 120, 20000);
    fs::create_directory(dir / "out");
    // Starts the program without waiting for it; a pid of 0 means it could not be started.
    testsupport::Started stamp({NORVEL_STAMP_EXE, "--seal", d + "/seal.png", d + "/doc.pdf", "-o", d + "/out/s.pdf"});
    ASSERT_NE(stamp.pid(), 0);
    // Polls every millisecond until a hidden file appears in the output folder or the run ends,
    // then stops the process. The temporary may vanish between the check and the stop, so it is
    // looked for again. If it is gone, the process is continued with SIGCONT and the wait starts
    // over.
    for (bool caught = false; !caught;) {
        while (stamp.running() && hiddenIn(dir / "out").empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // stop fails once the process has ended, and the test cannot go on; the run's stderr is
        // shown.
        ASSERT_TRUE(stamp.stop()) << "the run ended before it could be interrupted: " << stamp.wait().err;
        caught = !hiddenIn(dir / "out").empty();
        if (!caught)
            stamp.signal(SIGCONT);
    }
    // The signal is sent while the process is stopped and SIGCONT after it, so the process takes
    // the signal as it resumes, with its temporary still in place.
    stamp.signal(signal);
    stamp.signal(SIGCONT);
    const RunResult r = stamp.wait();
    // Status 128 plus the signal number means the run was ended by that signal rather than exiting
    // by itself; for SIGINT (2) that is 130.
    EXPECT_EQ(r.status, 128 + signal) << r.err;
    EXPECT_EQ(hiddenIn(dir.path()), std::vector<std::string> {});
    // The final document must not be left half written either.
    EXPECT_FALSE(fs::exists(dir / "out" / "s.pdf"));
}

// sigabbrev_np names each case by the signal's short name, such as INT or TERM.
INSTANTIATE_TEST_SUITE_P(Stamp, InterruptedRun, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// True when `text` is well-formed UTF-8, by iconv's own reading.
bool isUtf8(const std::string& text)
{
    // Converting UTF-8 to UTF-8 makes iconv check each byte sequence; it stops with an error on a
    // malformed or cut-short one.
    iconv_t cd = ::iconv_open("UTF-8", "UTF-8");
    std::string in = text;
    // UTF-8 converted to itself never takes more bytes than it reads, so this room is enough and
    // the output cannot run out first.
    std::string out(text.size() + 16, '\0');
    char* inp = in.data();
    char* outp = out.data();
    size_t inLeft = in.size(), outLeft = out.size();
    const size_t done = ::iconv(cd, &inp, &inLeft, &outp, &outLeft);
    ::iconv_close(cd);
    // inLeft must also reach 0, which shows every input byte was read.
    return done != static_cast<size_t>(-1) && inLeft == 0;
}

TEST(JsonString, WellFormedUtf8PassesAndEveryOtherByteIsALoneLowSurrogate)
{
    const struct {
        std::string in, json;
    } cases[] = {
        {"plain/p1.jpg", R"("plain/p1.jpg")"},
        {"q\"b\\s\n\t\r\x01\x1f", R"("q\"b\\s\n\t\r\u0001\u001f")"},
        {"\xc3\xa9t\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80 \xef\xbf\xbf \xf4\x8f\xbf\xbf",
         "\"\xc3\xa9t\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80 \xef\xbf\xbf \xf4\x8f\xbf\xbf\""},
        {"p\xff.png", R"("p\udcff.png")"},
        {"\x80", R"("\udc80")"},
        {"\xc3", R"("\udcc3")"},                           // cut short at the end
        {"\xe4\xb8" "a", R"("\udce4\udcb8a")"},            // cut short before a letter
        {"\xc0\x80", R"("\udcc0\udc80")"},                 // overlong NUL
        {"\xe0\x80\xaf", R"("\udce0\udc80\udcaf")"},       // overlong slash
        {"\xed\xa0\x80", R"("\udced\udca0\udc80")"},       // a surrogate coded in UTF-8
        {"\xf4\x90\x80\x80", R"("\udcf4\udc90\udc80\udc80")"}, // past U+10FFFF
        {"\xf5\x80", R"("\udcf5\udc80")"},
        {"a\xc3\xa9\xe9z", "\"a\xc3\xa9\\udce9z\""},      // Latin-1 beside UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const std::string json = stamp::jsonString(c.in);
        EXPECT_EQ(json, c.json);
        // The escapes are plain ASCII, so whatever the input bytes, the JSON text itself must be
        // UTF-8 in every case.
        EXPECT_TRUE(isUtf8(json));
    }
}

// Runs the real program with one page named with the byte 0xFF, one page named in UTF-8 and an
// output folder named with 0xFE, and reads its --json report from stdout.
TEST(StampOutputs, TheJsonReportCarriesNamesThatAreNotUtf8)
{
    TempDir dir;
    const std::string d = dir.path().string();
    writePng(bands(60, 40, {0xFF0000, 0x0000FF}), dir / "seal.png");
    writePng(solid(200, 300, 255, 255, 255), dir / "p\xff.png");
    writePng(solid(200, 300, 250, 250, 250), dir / "\xc3\xa9t\xc3\xa9.png");
    const RunResult r = runStamp({"--seal", d + "/seal.png", "--json", d + "/p\xff.png", d + "/\xc3\xa9t\xc3\xa9.png",
                                  "-o", d + "/out\xfe"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(isUtf8(r.out)) << r.out;
    // One record carries the input, page, status and output in that order. Each path is escaped
    // byte by byte where it is not UTF-8, and the output sits inside the escaped folder name.
    EXPECT_NE(r.out.find("\"input\": \"" + d + "/p\\udcff.png\", \"page\": 1, \"status\": \"stamped\", \"output\": \"" +
                         d + "/out\\udcfe/p\\udcff.png\""),
              std::string::npos)
        << r.out;
    // A name that is UTF-8 goes into the report as its own bytes.
    EXPECT_NE(r.out.find("\"input\": \"" + d + "/\xc3\xa9t\xc3\xa9.png\""), std::string::npos) << r.out;
    // The folder itself is reported under "output", escaped the same way.
    EXPECT_NE(r.out.find("\"output\": \"" + d + "/out\\udcfe\""), std::string::npos) << r.out;
}

// The address space a run may take, in KiB: ample for the program and a
// few small pictures, short of one picture of 3000 x 3000 pixels (36 MB).
constexpr int kAddressSpaceKiB = 40000;

// Runs the program under an address-space limit and expects a plain out-of-memory message naming
// the file, not a crash or an exception's name.
TEST(StampOutputs, RunningOutOfMemoryNamesTheFile)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit leaves";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit leaves";
#endif
#endif
    TempDir dir;
    const std::string d = dir.path().string();
    writePng(bands(60, 40, {0xFF0000, 0x0000FF}), dir / "seal.png");
    writePng(solid(200, 300, 255, 255, 255), dir / "p1.png");
    // Red at alpha 200 over 3000 x 3000 pixels: this is the one input meant not to fit within the
    // limit.
    writePng(solid(3000, 3000, 200, 0, 0, 200), dir / "big.png");
    // The big picture serves once as the seal and once as the second of two pages, and in both
    // cases the output folder must end up empty. With -j 1 and p1.png ahead of big.png, a page
    // already handled is still not written when a later one fails.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string message;
        std::vector<std::string> written;
    } cases[] = {
        {"seal", {"--seal", d + "/big.png", d + "/p1.png", d + "/seal.png", "-o", d + "/out1"},
         "norvel-stamp: " + d + "/big.png: not enough memory\n", {}},
        {"page", {"--seal", d + "/seal.png", "-j", "1", d + "/p1.png", d + "/big.png", "-o", d + "/out2"},
         "norvel-stamp: " + d + "/big.png: not enough memory\n", {}}, // a batch is written whole or not at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The shell sets the limit, in KiB, on itself and then execs the program in its place. $0
        // is the program and $@ the arguments appended below, so the program runs under the limit
        // and the test process does not.
        std::vector<std::string> argv {"/bin/sh", "-c", "ulimit -v " + std::to_string(kAddressSpaceKiB) +
                                                            " && exec \"$0\" \"$@\"",
                                       NORVEL_STAMP_EXE};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult r = run(argv);
        // Status 1 with no "bad_alloc" in stderr: the failure is reported in words, not as an
        // escaped exception's name.
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err.find("bad_alloc"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The last argument is the output folder; cutting d and its slash leaves its name inside
        // dir, such as "out1". The names listed there must equal `written`, which here is none.
        EXPECT_EQ(dir.names(c.args.back().substr(d.size() + 1)), c.written);
    }
}

} // namespace
