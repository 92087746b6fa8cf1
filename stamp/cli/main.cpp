// norvel-stamp: lays a cross-page seal over a batch of page pictures or over
// the pages of a PDF, so that the fanned-out pages show the whole seal.

#include "norvel/version.h"
#include "platform/temporary_file.h"
#include "stamp/core/error.h"
#include "stamp/core/files.h"
#include "stamp/core/options.h"
#include "stamp/pdf/pdf.h"
#include "stamp/pictures/pictures.h"
#include "stamp/core/report.h"
#include "stamp/documents/documents.h"
#include "stamp/documents/password.h"
#include "stamp/pdf/pdf_from_pictures.h"
#include "stamp/seal/seal.h"
#include "stamp/sign/sign_run.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <malloc.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Exit statuses returned by run and main: kOk on success, kFailed when a page, a document or the
// whole run failed, kUsage for a bad command line.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Printed by --help only; the options themselves are read by parseOptions, so changing this text
// changes no behaviour.
const char* const kHelp = R"(usage: norvel-stamp --seal SEAL.png [options] PAGE... -o DIR
       norvel-stamp --seal SEAL.png [options] DOCUMENT.pdf -o STAMPED.pdf
       norvel-stamp --seal SEAL.png [options] PAGE... -o DOCUMENT.pdf
       norvel-stamp --seal SEAL.png [options] {PDF|FOLDER}... -o DIR/
       norvel-stamp --seal SEAL.png [options] {PDF|FOLDER}... --beside SUFFIX
       norvel-stamp --stamp SEAL.png [--stamp-* ...] [options] DOCUMENT.pdf
                    -o STAMPED.pdf
       norvel-stamp (--sign KEY.p12 | --sign-self NAME) [options] DOCUMENT.pdf
                    -o SIGNED.pdf
       norvel-stamp --verify DOCUMENT.pdf [--trust CA.pem] [--json]

Lays a cross-page seal over an edge of the pages (the right one unless
--edge says otherwise): the seal is cut into as many slices as there are
pages to stamp, and slice k lands flush with that edge of page k, so that
the pages, fanned out, show the whole seal. Ordinary seals (--stamp) go
whole on the pages chosen, at a chosen point; a run may lay both, or
ordinary seals only.

Page pictures (JPEG or PNG, sizes may differ) are written into DIR under
their own names; a JPEG page keeps every block outside the seals' boxes bit
for bit; one stored turned (EXIF orientation) gets its seals on the page as
it is shown, and keeps its tag. Pages that get no seal are not written. A
PDF is written whole to STAMPED.pdf: each page gets its seals as images
over its content, placed on the page as it is shown (CropBox and /Rotate
respected); text, fonts, annotations and metadata stay as they are.

The seal and the pages:
  -s, --seal FILE       the riding seal, a PNG with transparency
  -o, --output PATH     folder for pictures, file for a PDF (required)
      --trim            cut the seals' fully transparent margins off before
                        splitting, so that no page gets an empty slice
                        (the default)
      --no-trim         keep the seals as drawn
      --seal-mm MM      the seal's printed width in millimetres (company
                        seals are typically 38-42). Pictures: pixels from each
                        page's stated resolution; without it the seal keeps
                        its pixel size. PDFs: default 40
      --dpi N           resolution of pictures that state none (--seal-mm,
                        ordinary seals)
      --pages SEL       stamp only these pages: odd, even, or a list such
                        as 1-3,7 or 5- ; the seal is split over them
      --group N         every run of N pages gets a whole seal of its own;
                        a single page left over joins the run before it.
                        A slice narrower than about 3 mm is hard to
                        recognise: with many pages, group them
      --max-slices N    at most N slices a seal: the pages are shared out
                        over as few whole seals as that allows, in runs
                        whose lengths differ by one at most (7 pages, at
                        most 3: runs of 2, 2 and 3); with N = 2 and an odd
                        count the last run has 3. Not with --group
      --opacity PERCENT the seals' opacity, 1 to 100; default 100

Where the riding seal goes:
      --edge EDGE       right (default), left, top or bottom, as the page
                        is shown. For top and bottom the seal is cut into
                        horizontal slices. Fanned to the right or downward,
                        page 1 gets the seal's first slice (its left or top
                        one); fanned to the left or upward, its last
      --position P      where along the edge, 0 to 100: for the right and
                        left edges 0 is the top, for the top and bottom 0 is
                        the left end; default 50, centred. On pages of
                        different sizes it is taken on the shortest (or
                        narrowest) page, and every slice goes at that same
                        distance from the edges --align names, so the seal
                        reassembles when the pages are stacked so
      --align EDGE      top (default), centre or bottom: the edges that line
                        up when the pages are stacked (for the top and
                        bottom edges: left, centre or right)
      --rotate DEG      turn the seals DEG degrees clockwise: the riding
                        seal before it is cut (it keeps its --seal-mm scale,
                        its box grows), and every ordinary seal
      --jitter          vary as a hand-stamped copy does: each ordinary
                        seal's centre by up to 2 mm and its angle by up to 3
                        degrees, page by page; the riding seal's place along
                        the edge and its angle once for the document, never
                        slice by slice, so that it still reassembles
      --seed N          the variation's seed, to repeat it exactly; without
                        it each run takes a new one (--json tells it)

Ordinary seals (each --stamp starts one; the --stamp-* after it are its own):
      --stamp FILE      an ordinary seal, a PNG; may be given several times
      --stamp-pages SEL last (default), first, all, not-first, not-last, or
                        a list such as 1-3,7
      --stamp-at WHERE  its centre, X,Y in millimetres from the top-left of
                        the page as shown, or a place: top-left, top,
                        top-right, left, centre, right, bottom-left, bottom,
                        bottom-right (default); a place keeps the seal 15 mm
                        from the page's edges. A seal that would leave the
                        page is refused
      --stamp-mm MM     its width in millimetres; PDFs: default 40;
                        pictures: --seal-mm, or else its pixel size.
                        Pictures need their resolution (or --dpi)
      --stamp-rotate DEG
                        its own turn instead of --rotate

Output and checks:
      --preview SHEET.png
                        also write a picture of the stamped pages' edges side
                        by side, to check that the riding seal reassembles
                        (the top and bottom edges' strips turned a quarter
                        clockwise)
  -j, --jobs N          pages stamped at once (pictures); default one per core,
                        fewer when the memory limit allows no more
      --keep-going      pictures: when a page cannot be stamped, still write
                        the others (their slices of the seal stay
                        incomplete); without it nothing is written then
  -f, --force           replace existing outputs; stamp a signed PDF (its
                        signature becomes invalid) or one whose encryption
                        forbids changes (it stays encrypted)
      --json            print a report on standard output: per page its
                        input, output, status and the slice's box (pixels for
                        pictures, points from the top-left for PDFs), a
                        picture's size as it is shown, and "seals": every
                        seal placed (kind, page, box in the page's unit and
                        in millimetres, angle)

Several documents, protected PDFs, scanned seals:
  Each PDF, given or in a FOLDER, is a document with a seal split over its
  own pages; a folder's page pictures are one batch, in natural order. With
  -o DIR/ a PDF keeps its name in DIR and a folder's pictures go into
  DIR/FOLDER/. A document that fails does not stop the others. Page
  pictures (or one folder of them) with -o NAME.pdf become one PDF: JPEG
  data as it is, each page sized by its picture's resolution or --dpi.
      --beside SUFFIX   write each output next to its input, as
                        "NAME SUFFIX.pdf"; a folder's pictures as one PDF,
                        "FOLDER SUFFIX.pdf", beside the folder
      --password-file FILE
                        the password that opens protected PDFs (without it,
                        NORVEL_PDF_PASSWORD); the output keeps the input's
                        encryption and permissions
      --white-to-alpha  the seal was scanned on white paper: the paper
                        becomes transparent, the ink keeps its colour

Signing (a PDF, with or without a seal; the signature is appended after the
stamped document, so earlier signatures stay valid):
      --sign KEY.p12    sign with the key and certificate chain of this
                        PKCS#12 file; its password is the first line of
                        --sign-password-file FILE, or NORVEL_SIGN_PASSWORD
      --sign-self NAME  sign with a new key and a certificate made for NAME,
                        valid for a year; readers do not trust it until the
                        recipient trusts it
      --sign-self-out FILE.p12
                        keep that key and certificate, encrypted with the
                        password from --sign-password-file or
                        NORVEL_SIGN_PASSWORD (required), to sign again later
                        with --sign FILE.p12
      --sign-reason TEXT, --sign-location TEXT, --sign-contact TEXT
                        the signature's reason (with a seal, by default a
                        cross-page seal), place and contact
      --certify         a certification signature (first signer only):
                        later form filling and signing stay allowed
      --sign-on-stamp   show the signature on the first ordinary seal laid
                        (--stamp): clicking the seal in a reader shows it
      --verify FILE.pdf list every signature of FILE.pdf (signer, time, what
                        it covers, digest, certificate chain against the
                        system's CAs); exit 0 only when all are valid. With
                        --json: the same as a JSON report ("valid", and per
                        signature "field", "signer", "time", "rangeOk",
                        "wholeFile", "digestOk", "trusted", ...)
      --trust CA.pem    with --verify: also trust these CA certificates

  -h, --help            show this help
  -V, --version         show the version

A document of one page gets no riding seal (a note says so); its ordinary
seals still go on. An output never replaces an input, appears only when
complete, and replaces an existing file only with --force. A batch of
pictures is written whole or not at all: every page is checked and stamped
first, and if one cannot be, none is written and every reason is listed
(unless --keep-going). A seal that does not fit its pages is refused. An
encrypted PDF keeps its encryption; one that needs a password to open is
refused without it.

Memory: the whole run, all its threads together, holds at most 1 GiB, or
what NORVEL_IMG_MEMORY_LIMIT says (bytes, or a number with K, M or G); a
page or a seal that could never fit is refused, naming its file.

Exit status: 0 all pages stamped, 1 a page or a document failed (the
failures are listed; with --keep-going the other pages are done), 2 bad
usage, or no page could be stamped for a reason of the command line.
--verify: 0 when the document has signatures and all are valid, else 1.
With --json the report is printed whatever happens, a failure of the whole
run as its "error".
)";

// A bar on stderr, only for a person watching.
class ProgressBar {
public:
    // The caller decides whether the bar is shown; with on false every call is a no-op.
    explicit ProgressBar(bool on)
        : m_on(on)
    {
    }
    // Ending in the destructor closes a shown bar with a newline even on a return path that
    // skipped finish.
    ~ProgressBar() { finish(); }
    // Used as the Progress callback: done pages out of total.
    void operator()(int done, int total)
    {
        // A total of zero or less would divide by zero below, so nothing is drawn.
        if (!m_on || total <= 0)
            return;
        constexpr int width = 40;
        // Integer division rounds down: done 3 of 8 gives 3 * 40 / 8 = 15 '#' and 25 spaces, so
        // the bar is full only when done equals total.
        const int filled = done * width / total;
        // The leading carriage return overwrites the previous bar on the same line instead of
        // printing a new one.
        std::fprintf(stderr, "\r[%s%s] %d/%d", std::string(static_cast<size_t>(filled), '#').c_str(),
                     std::string(static_cast<size_t>(width - filled), ' ').c_str(), done, total);
        std::fflush(stderr);
        m_shown = true;
    }
    void finish()
    {
        // Only a shown bar gets its newline, and m_shown is reset, so calling finish twice prints
        // one newline; error paths call it first so their message starts on its own line.
        if (m_shown)
            std::fputc('\n', stderr);
        m_shown = false;
    }

private:
    bool m_on = false;
    bool m_shown = false;
};

// What the first kilobyte of an input says: a PDF, something else, or
// nothing, when it cannot be read (errno set).
enum class InputKind { Pdf, Other, Unreadable };

InputKind inputKind(const std::string& path)
{
    // A failed open sets errno, which the caller reads after Unreadable.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return InputKind::Unreadable;
    uint8_t head[1024];
    // A single read of up to 1024 bytes; a shorter file gives a shorter slice, an empty one a
    // slice of length zero.
    const ssize_t n = ::read(fd, head, sizeof head);
    // close may change errno, so the read's errno is saved and put back for the caller's strerror.
    const int err = errno;
    ::close(fd);
    errno = err;
    if (n < 0)
        return InputKind::Unreadable;
    return stamp::looksLikePdf({head, static_cast<size_t>(n)}) ? InputKind::Pdf : InputKind::Other;
}

bool namedPdf(const std::string& path)
{
    // The extension is compared lowercased: "A.PDF" matches, "x.pdf.png" (extension ".png") and
    // "pdf" (no dot) do not.
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".pdf";
}

// Whether the arguments ask for a report, even when they cannot be read.
bool wantsJson(const std::vector<std::string>& args)
{
    // Reads the raw arguments, since it is used when parseOptions has thrown; "--" stops the scan
    // so a file named --json after it does not count.
    for (const std::string& a : args) {
        if (a == "--")
            return false;
        if (a == "--json")
            return true;
    }
    return false;
}

// The report is taken by value, so the defaults filled in below do not reach the caller's copy.
void printJson(stamp::Report report, const stamp::Options& options, const std::string& error)
{
    // Empty fields fall back: kind to "pictures", seal and output to the parsed options, which are
    // still default when parsing failed.
    if (report.kind.empty())
        report.kind = "pictures";
    if (report.seal.empty())
        report.seal = options.seal;
    if (report.output.empty())
        report.output = options.output;
    // A preview is named only when it was written.
    if (!error.empty())
        report.error = error;
    std::fputs(stamp::toJson(report).c_str(), stdout);
}

// Several documents: each stamped on its own, the failures listed at the end.
int runDocuments(const stamp::Options& options, ProgressBar& bar)
{
    std::vector<stamp::DocumentResult> results;
    try {
        // Every document gets a callback wrapping the same bar through std::ref, so the bar is
        // shared and not copied.
        results = stamp::stampDocuments(options,
                                        [&](const stamp::Document&) { return stamp::Progress(std::ref(bar)); });
    } catch (const stamp::UsageError& e) {
        bar.finish();
        std::fprintf(stderr, "norvel-stamp: %s\nTry 'norvel-stamp --help'.\n", e.what());
        // With --json a report is printed even when no document ran, with an empty result list and
        // the error.
        if (options.json)
            std::fputs(stamp::documentsJson(options, {}, e.what()).c_str(), stdout);
        return kUsage;
    } catch (const std::exception& e) {
        bar.finish();
        std::fprintf(stderr, "norvel-stamp: %s\n", e.what());
        if (options.json)
            std::fputs(stamp::documentsJson(options, {}, e.what()).c_str(), stdout);
        return kFailed;
    }
    bar.finish();
    // Each warning text is printed once, even when several documents or the seal check below raise
    // the same one.
    std::set<std::string> said;
    auto warn = [&](const std::string& w) {
        if (said.insert(w).second)
            std::fprintf(stderr, "norvel-stamp: warning: %s\n", w.c_str());
    };
    // The opaque-seal check is skipped with --white-to-alpha; a seal that cannot be read here
    // gives no warning and no failure.
    if (!options.whiteToAlpha) {
        try {
            if (stamp::pngCannotBeTransparent(stamp::readWholeFile(options.seal, options.seal)))
                warn(stamp::opaqueSealWarning(options.seal));
        } catch (const std::exception&) {
        }
    }
    // Counts the documents whose failed() is true; their messages and the failed pages' errors are
    // listed below.
    int failed = 0;
    for (const stamp::DocumentResult& r : results) {
        for (const std::string& w : r.report.warnings)
            warn(w);
        failed += r.failed();
    }
    if (failed > 0) {
        std::fprintf(stderr, "norvel-stamp: %d of %zu documents failed:\n", failed, results.size());
        for (const stamp::DocumentResult& r : results) {
            if (!r.failed())
                continue;
            if (!r.report.error.empty())
                std::fprintf(stderr, "  %s\n", r.report.error.c_str());
            for (const stamp::PageReport& p : r.report.pages)
                if (p.status == stamp::PageReport::Status::Failed)
                    std::fprintf(stderr, "  %s\n", p.error.c_str());
        }
    }
    if (options.json)
        std::fputs(stamp::documentsJson(options, results, "").c_str(), stdout);
    // One failed document makes the whole run kFailed, even when the others were stamped.
    return failed > 0 ? kFailed : kOk;
}

// Steps in order: parse, help, version, password, verify, the check on signing several documents,
// several documents, then one PDF or one batch of pictures.
int run(const std::vector<std::string>& args)
{
    stamp::Options options;
    try {
        options = stamp::parseOptions(args);
    } catch (const stamp::UsageError& e) {
        std::fprintf(stderr, "norvel-stamp: %s\nTry 'norvel-stamp --help'.\n", e.what());
        // Parsing threw, so options is still default and only the raw arguments can say whether a
        // JSON report is wanted.
        if (wantsJson(args))
            printJson({}, options, e.what());
        return kUsage;
    }
    if (options.help) {
        // One write, so that a reader that stops early ("| grep -q") does
        // not make the rest of it fail.
        static char buffer[1 << 14];
        // setvbuf must come before anything is written to stdout; the buffer is static because it
        // has to outlive run until stdout is flushed at exit.
        std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
        std::fputs(kHelp, stdout);
        return kOk;
    }
    if (options.version) {
        std::printf("norvel-stamp (norvel-seal) %s\n", NORVEL_VERSION);
        return kOk;
    }

    // Several documents, protected PDFs, pictures into one PDF.
    try {
        // The password is read before any branch, so verifying and every stamping path see it; a
        // failure here is kFailed, not kUsage.
        stamp::loadPassword(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "norvel-stamp: %s\n", e.what());
        if (options.json)
            printJson({}, options, e.what());
        return kFailed;
    }
    // Verifying ends the run with verifyPdf's own status; a failure here prints no JSON.
    if (!options.sign.verify.empty()) {
        try {
            return stamp::verifyPdf(options.sign, stdout, options.json);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "norvel-stamp: %s\n", e.what());
            return kFailed;
        }
    }

    // The bar is drawn only when stderr is a terminal, so redirected logs get no carriage-return
    // lines.
    ProgressBar bar(::isatty(STDERR_FILENO) == 1);
    if (options.sign.signing() && stamp::severalDocuments(options)) {
        const char* error = "a signature is made for one PDF at a time: give one document and -o SIGNED.pdf";
        std::fprintf(stderr, "norvel-stamp: %s\nTry 'norvel-stamp --help'.\n", error);
        if (options.json)
            printJson({}, options, error);
        return kUsage;
    }
    if (stamp::severalDocuments(options))
        return runDocuments(options, bar);

    // The kind starts as "pictures" and becomes "pdf" once a PDF input is found, so a report of a
    // later failure names the right kind.
    stamp::Report report;
    report.kind = "pictures";
    try {
        size_t pdfs = 0;
        // Inputs are counted as PDFs by content, not by name; an unreadable input counts as not a
        // PDF here.
        for (const std::string& input : options.inputs)
            pdfs += inputKind(input) == InputKind::Pdf;
        // One PDF together with one PNG gives pdfs 1 and two inputs, which is refused.
        if (pdfs > 0 && options.inputs.size() > 1)
            throw stamp::UsageError("a PDF is stamped on its own: give one PDF, or page pictures only");
        if (pdfs == 1)
            report.kind = "pdf";
        if (pdfs == 1 && options.dpi)
            throw stamp::UsageError("--dpi is for page pictures; a PDF's seal is sized with --seal-mm");
        if (options.inputs.size() == 1 && pdfs == 0) {
            // Say what is wrong with the one file, not that it is only one.
            const std::string& input = options.inputs.front();
            // inputKind is called again so that errno comes from this very call, just before
            // strerror reads it.
            if (inputKind(input) == InputKind::Unreadable)
                throw stamp::StampError(input + ": cannot open: " + std::strerror(errno));
            // A single file named .pdf whose header is not a PDF is refused here; any other single
            // picture goes on to be stamped.
            if (namedPdf(input))
                throw stamp::StampError(input + ": is not a PDF (no %PDF- header in its first kilobyte)");
        }
        if (options.sign.signing() && pdfs == 0)
            throw stamp::UsageError("signing is for a PDF document; page pictures cannot be signed");
        // With neither a riding seal nor an ordinary seal the run goes only to signPdf.
        if (options.seal.empty() && options.stamps.empty()) {
            report = stamp::signPdf(options);
        } else if (pdfs == 1) {
            stamp::PdfFinish finish;
            // Without signing the finish step stays default-constructed; with it, an exception
            // from prepareSigning stops the run before stampPdf is called.
            if (options.sign.signing())
                finish = stamp::signingStep(stamp::prepareSigning(options));
            report = stamp::stampPdf(options, std::ref(bar), finish);
            // Riding seal first, then the ordinary seals in the order given.
            std::vector<std::string> seals;
            if (!options.seal.empty())
                seals.push_back(options.seal);
            for (const auto& stamp : options.stamps)
                seals.push_back(stamp.seal);
            // Walking the seals backwards while inserting at the front keeps the warnings in seal
            // order, ahead of stampPdf's own: seals A, B insert B, then A, giving A, B. A seal
            // that cannot be read here throws to the handlers below.
            if (!options.whiteToAlpha)
                for (auto it = seals.rbegin(); it != seals.rend(); ++it)
                    if (stamp::pngCannotBeTransparent(stamp::readWholeFile(*it, *it)))
                        report.warnings.insert(report.warnings.begin(), stamp::opaqueSealWarning(*it));
        } else if (namedPdf(options.output)) {
            report = stamp::stampPicturesToPdf(options, std::ref(bar));
        } else {
            report = stamp::stampPictures(options, std::ref(bar));
        }
    } catch (const stamp::UsageError& e) {
        bar.finish();
        std::fprintf(stderr, "norvel-stamp: %s\nTry 'norvel-stamp --help'.\n", e.what());
        // The report is passed on, so a kind already set to "pdf" still shows in the failure's
        // report.
        if (options.json)
            printJson(report, options, e.what());
        return kUsage;
    } catch (const std::exception& e) {
        bar.finish();
        std::fprintf(stderr, "norvel-stamp: %s\n", e.what());
        if (options.json)
            printJson(report, options, e.what());
        return kFailed;
    }
    bar.finish();

    // Warnings, then notes, then each failed page's error, then one summary line.
    for (const std::string& w : report.warnings)
        std::fprintf(stderr, "norvel-stamp: warning: %s\n", w.c_str());
    for (const std::string& n : report.notes)
        std::fprintf(stderr, "norvel-stamp: note: %s\n", n.c_str());
    for (const stamp::PageReport& p : report.pages)
        if (p.status == stamp::PageReport::Status::Failed)
            std::fprintf(stderr, "norvel-stamp: %s\n", p.error.c_str());
    const int failed = report.failures();
    // A whole-run error is printed instead of the count of failed pages.
    if (!report.error.empty())
        std::fprintf(stderr, "norvel-stamp: %s\n", report.error.c_str());
    else if (failed > 0)
        std::fprintf(stderr, "norvel-stamp: %d of %zu pages failed; the others are stamped\n", failed,
                     report.pages.size());
    if (options.json)
        printJson(report, options, "");
    // Any failed page or a whole-run error makes the exit status kFailed, also when --keep-going
    // wrote the other pages.
    return failed > 0 || !report.error.empty() ? kFailed : kOk;
}

} // namespace

int main(int argc, char** argv)
{
    // Every page needs a few buffers of its file's size. Kept in the heap
    // rather than mapped afresh for each page, they are reused without the
    // kernel zeroing and faulting in new pages every time.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    // Freed memory at the top of the heap goes back to the kernel only beyond 256 MiB, so buffers
    // freed after one page are still there for the next.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    // Interrupted, a run leaves no hidden temporary behind.
    platform::removeTemporariesOnTermination();
    try {
        // The program name is dropped; run sees only the arguments.
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        // Last resort for anything run lets escape: the message goes to stderr, no JSON report is
        // printed, and the status is kFailed.
        std::fprintf(stderr, "norvel-stamp: %s\n", e.what());
        return kFailed;
    }
}
