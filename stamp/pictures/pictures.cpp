#include "stamp/pictures/pictures.h"

#include "img/codecs/picture_codec.h"
#include "img/core/budget.h"
#include "img/core/error.h"
#include "img/core/file_io.h"
#include "img/core/format.h"
#include "img/stamping/stamp.h"
#include "picsize/exif_orientation.h"
#include "stamp/placement/density.h"
#include "stamp/core/error.h"
#include "stamp/core/files.h"
#include "stamp/placement/orientation.h"
#include "stamp/preview/preview.h"
#include "stamp/seal/seal.h"
#include "stamp/seal/white_to_alpha.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>

namespace stamp {

namespace fs = std::filesystem;

namespace {

// Why a page cannot be stamped. Reasons of the command line, when every
// page has the same one, make a usage error of one line.
enum class Reason { File, NoResolution, DoesNotFit };

struct Refusal {
    Reason reason = Reason::File;
    std::string text;
};

// What a page's file says of it, read before anything is written.
struct PageFacts {
    img::Format format = img::Format::Jpeg;
    img::Format outFormat = img::Format::Jpeg;
    PageHeader header;
    int orientation = 0;            // EXIF, for a JPEG written as a JPEG
    Size shown;                     // the page as it is shown
    std::optional<Density> density; // as shown: stated, or --dpi
    uint64_t fileBytes = 0;
};

// The format the output's name asks for; a name that tells none (no or an
// unknown extension) keeps the page's own.
img::Format outputFormat(const fs::path& output, img::Format page)
{
    try {
        return img::formatFromName(output, output.string());
    } catch (const img::ImgError&) {
        return page;
    }
}

// Runs fn(0) .. fn(count - 1) on `threads` threads.
template <class Fn>
void forEach(size_t count, size_t threads, Fn fn)
{
    std::atomic<size_t> next {0};
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < count;)
            fn(i);
    };
    threads = std::max<size_t>(1, std::min(threads, count));
    std::vector<std::thread> pool;
    try {
        for (size_t t = 1; t < threads; ++t)
            pool.emplace_back(work);
    } catch (const std::system_error&) {
        // No room for another thread's stack: fewer threads do the work.
    }
    work();
    for (std::thread& t : pool)
        t.join();
}

// Reads a page's headers; throws Refusal.
// `share` is what the run can ever give one page beside what it holds for
// its whole length.
PageFacts examine(const Options& o, const std::string& input, const fs::path& output, img::MemoryBudget& budget,
                  uint64_t share)
{
    PageFacts f;
    std::error_code ec;
    const auto size = fs::file_size(input, ec);
    img::Reservation reading;
    if (!ec && size > share)
        throw Refusal {Reason::File, input + ": its " + img::memoryText(size) + " are more than the " +
                                         img::memoryText(share) + " the memory limit leaves a page (" +
                                         "NORVEL_IMG_MEMORY_LIMIT)"};
    if (!ec)
        reading = budget.reserve(size, input, "its bytes");
    std::vector<uint8_t> file;
    try {
        file = readWholeFile(input, input);
        f.format = img::sniffFormat(file, input);
    } catch (const std::exception& e) {
        throw Refusal {Reason::File, e.what()};
    }
    f.fileBytes = file.size();
    // libjpeg fills a cut-short page with grey and calls it a warning.
    if (!jpegComplete(file))
        throw Refusal {Reason::File, input + ": damaged picture, the JPEG data ends early"};
    const auto header = readPageHeader(file);
    if (!header)
        throw Refusal {Reason::File, input + ": damaged picture, no size in its header"};
    f.header = *header;
    f.outFormat = outputFormat(output, f.format);
    f.orientation =
        f.format == img::Format::Jpeg && f.outFormat == img::Format::Jpeg ? picsize::exifOrientation(file) : 0;
    f.shown = shownSize(f.orientation, {header->width, header->height});
    std::optional<Density> density = statedDensity(file);
    if (!density && o.dpi)
        density = Density {*o.dpi, *o.dpi};
    if (density && picsize::swapsSides(f.orientation))
        density = Density {density->y, density->x};
    f.density = density;
    if (o.sealMm && !density)
        throw Refusal {Reason::NoResolution, input + ": the picture states no resolution; give --dpi"};
    return f;
}

// The memory stamping a page may take at once: its file, the largest of
// the ways it may be decoded (pixels, and a JPEG's coefficients beside
// them), the output twice over while it is collected, and the decoded
// output for the preview.
uint64_t stampingBytes(const PageFacts& f, bool preview)
{
    const uint64_t pixels = static_cast<uint64_t>(f.header.width) * static_cast<uint64_t>(f.header.height) * 4;
    const uint64_t decode = pixels + f.header.coefficientBytes;
    const uint64_t out = f.outFormat == img::Format::Png ? pixels + (64 << 10) : f.fileBytes + (1 << 20);
    return f.fileBytes + decode + 2 * out + (preview ? 2 * pixels : 0);
}

// The slices of one run length at one resolution, and the memory they hold.
struct SliceSet {
    std::vector<img::RgbaImage> slices;
    img::Reservation held;
    std::optional<std::string> refused; // why a page at this resolution cannot be stamped, "$P" its name
};

using SliceKey = std::tuple<long, long, int>;

SliceKey sliceKey(const Options& o, const PageFacts& f, int runLength)
{
    if (!o.sealMm || !f.density)
        return {0, 0, runLength};
    return {std::lround(f.density->x * 1000), std::lround(f.density->y * 1000), runLength};
}

std::string mmText(double mm)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", mm);
    return text;
}

// The seal cut for the edge the options name.
std::vector<img::RgbaImage> cutSeal(const Options& o, const img::RgbaImage& seal, int runLength)
{
    return slicesAcross(o.edge) ? splitSealRows(seal, runLength, o.seal) : splitSeal(seal, runLength, o.seal);
}

// `turnedRatio`: the turned seal's width over the upright one's, whose
// printed width --seal-mm gives.
SliceSet makeSlices(const Options& o, const img::RgbaImage& seal, const std::optional<Density>& density,
                    int runLength, img::MemoryBudget& budget, double turnedRatio)
{
    SliceSet set;
    if (!o.sealMm) {
        set.held = budget.reserveNow(seal.rgba.size(), o.seal, "the seal's " + std::to_string(runLength) + " slices");
        set.slices = cutSeal(o, seal, runLength);
        return set;
    }
    // The seal's printed width at the page's resolution across, its height
    // in proportion at the resolution down.
    const double w = std::max(1.0, std::round(*o.sealMm * turnedRatio / 25.4 * density->x));
    const double h =
        std::max(1.0, std::round(static_cast<double>(seal.height) * w / seal.width * density->y / density->x));
    char what[160];
    std::snprintf(what, sizeof what, "at %.0f dpi the seal, %s mm wide, is %.0f x %.0f pixels: its scaled copy and slices",
                  density->x, mmText(*o.sealMm).c_str(), w, h);
    if (w > 1e8 || h > 1e8) {
        set.refused = std::string("$P: ") + what + " is more than any memory holds";
        return set;
    }
    const int wi = static_cast<int>(w), hi = static_cast<int>(h);
    const uint64_t result = static_cast<uint64_t>(wi) * static_cast<uint64_t>(hi) * 4;
    const uint64_t need = std::max(scaleSealBytes(seal, wi, hi), 2 * result);
    img::Reservation scaling;
    try {
        scaling = budget.reserveNow(need, "$P", what);
    } catch (const img::ImgError& e) {
        set.refused = e.what();
        return set;
    }
    set.slices = cutSeal(o, scaleSeal(seal, wi, hi), runLength);
    scaling.release();
    set.held = budget.reserveNow(result, o.seal, "the seal's slices");
    return set;
}

// An ordinary seal on one page: which seal, its size on the page before
// it is turned, its turn, and where its turned box goes (upright-page
// pixels). Made while the page is stamped, so that a batch holds one copy
// per page at work, not one per page.
struct Overlay {
    size_t seal = 0;
    int width = 0, height = 0;
    double degrees = 0;
    int x = 0, y = 0;
    int turnedWidth = 0, turnedHeight = 0;

    img::RgbaImage make(const std::vector<img::RgbaImage>& seals) const
    {
        const img::RgbaImage& upright = seals[seal];
        img::RgbaImage sized =
            width == upright.width && height == upright.height ? upright : scaleSeal(upright, width, height);
        return degrees != 0 ? turnSeal(sized, degrees) : sized;
    }
    // What making it takes at once: the scaled copy and the turned one.
    uint64_t bytes() const
    {
        return (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) +
                static_cast<uint64_t>(turnedWidth) * static_cast<uint64_t>(turnedHeight)) * 4;
    }
};

struct Job {
    Assignment assignment;
    fs::path output;
    const PageFacts* facts = nullptr;
    const img::RgbaImage* slice = nullptr; // none: ordinary seals only
    int x = 0, y = 0;
    std::vector<Overlay> ordinary;
    std::vector<SealReport> seals;
};

// `overlay` laid on the page file at (x, y) of the page as it is shown.
std::vector<uint8_t> layOver(const std::vector<uint8_t>& file, const std::string& input, const PageFacts& f,
                             const img::RgbaImage& overlay, int x, int y, const std::string& outLabel)
{
    // A page stored turned gets the overlay turned likewise, on the
    // stored picture, and keeps its orientation tag. A PNG written from it
    // carries no tag and shows as stored.
    if (f.orientation > 1) {
        const StoredOverlay turned = toStored(f.orientation, {f.header.width, f.header.height}, overlay, x, y);
        return img::stampPage(file, input, turned.overlay, {turned.x, turned.y, f.outFormat, outLabel}).bytes;
    }
    return img::stampPage(file, input, overlay, {x, y, f.outFormat, outLabel}).bytes;
}

// Stamps one page into `stamped`; the preview's strip when asked for.
// Throws StampError.
img::RgbaImage stampOne(const Job& job, const std::string& input, std::vector<uint8_t>& stamped, bool wantEdge,
                        Edge edgeOfSeal, const std::vector<img::RgbaImage>& ordinarySeals)
{
    const PageFacts& f = *job.facts;
    const std::vector<uint8_t> file = readWholeFile(input, input);
    const auto header = readPageHeader(file);
    if (!header || header->width != f.header.width || header->height != f.header.height)
        throw StampError(input + ": changed while it was being stamped");
    const std::string outLabel = job.output.string();
    img::RgbaImage edge;
    try {
        // Each seal in turn: a JPEG page keeps every block outside each
        // seal's box.
        if (job.slice)
            stamped = layOver(file, input, f, *job.slice, job.x, job.y, outLabel);
        for (const Overlay& overlay : job.ordinary)
            stamped = layOver(stamped.empty() ? file : stamped, input, f, overlay.make(ordinarySeals), overlay.x,
                              overlay.y, outLabel);
        if (wantEdge && job.slice && edgeOfSeal == Edge::Right)
            edge = pageEdge(stamped, f.orientation, job.slice->width, kSheetHeight, outLabel);
        else if (wantEdge && job.slice)
            edge = pageEdgeOn(stamped, f.orientation, edgeOfSeal, job.x, job.y, job.slice->width, job.slice->height,
                              kSheetHeight, outLabel);
    } catch (const img::ImgError& e) {
        throw StampError(e.what());
    }
    return edge;
}

SealReport pixelSealReport(const std::string& kind, const std::string& seal, int page, const Box& box, double degrees,
                           const PageFacts& f)
{
    std::optional<std::pair<double, double>> mmPerPixel;
    if (f.density)
        mmPerPixel = std::pair {25.4 / f.density->x, 25.4 / f.density->y};
    return placedSeal(kind, seal, page, box, degrees, mmPerPixel);
}

// Every ordinary seal on its pages: scaled to the page's resolution,
// turned, and its box checked to lie on the page. A page without a job
// (no slice on it) gets one; a page the seal cannot go on is refused.
void placeOrdinary(const Options& o, const std::vector<img::RgbaImage>& seals,
                   const std::vector<std::vector<int>>& stampPages, const std::vector<PageFacts>& facts,
                   const std::vector<fs::path>& outputs, std::vector<Job>& jobs,
                   std::vector<std::optional<Refusal>>& refused)
{
    for (size_t i = 0; i < seals.size(); ++i) {
        const Options::Ordinary& stamp = o.stamps[i];
        const img::RgbaImage& seal = seals[i];
        for (int p : stampPages[i]) {
            const size_t page = static_cast<size_t>(p);
            if (refused[page])
                continue;
            const PageFacts& f = facts[page];
            if (!f.density) {
                refused[page] = Refusal {Reason::NoResolution,
                                         o.inputs[page] + ": the picture states no resolution; give --dpi to place "
                                                          "the seal " + stamp.seal + " in millimetres"};
                continue;
            }
            const Density d = *f.density;
            const std::optional<double> mm = stamp.mm ? stamp.mm : o.sealMm;
            const int w = mm ? std::max(1, static_cast<int>(std::lround(*mm / 25.4 * d.x))) : seal.width;
            const int h = mm ? std::max(1, static_cast<int>(std::lround(static_cast<double>(seal.height) * w /
                                                                         seal.width * d.y / d.x)))
                             : seal.height;
            const double widthMm = w / d.x * 25.4, heightMm = h / d.y * 25.4;
            const double pageWidthMm = f.shown.width / d.x * 25.4, pageHeightMm = f.shown.height / d.y * 25.4;
            Point centre = stampCentre(stamp.at, pageWidthMm, pageHeightMm, widthMm, heightMm);
            double degrees = stamp.rotate.value_or(o.rotate);
            if (o.jitter) {
                const Variation v = stampVariation(o.seed.value_or(0), static_cast<int>(i), p);
                centre.x += v.dx;
                centre.y += v.dy;
                degrees += v.degrees;
            }
            Overlay overlay;
            overlay.seal = i;
            overlay.width = w;
            overlay.height = h;
            overlay.degrees = degrees;
            const TurnedSize turned = turnedSize(w, h, degrees);
            overlay.turnedWidth = turned.width;
            overlay.turnedHeight = turned.height;
            overlay.x = static_cast<int>(std::lround(centre.x / 25.4 * d.x - turned.width / 2.0));
            overlay.y = static_cast<int>(std::lround(centre.y / 25.4 * d.y - turned.height / 2.0));
            const Box box {static_cast<double>(overlay.x), static_cast<double>(overlay.y),
                           static_cast<double>(turned.width), static_cast<double>(turned.height)};
            if (!boxOnPage(box, f.shown.width, f.shown.height, 0)) {
                char text[200];
                std::snprintf(text, sizeof text,
                              ": the seal %s, %.0f mm wide centred at %.0f,%.0f mm, does not fit on the page "
                              "(%.0f x %.0f mm); choose another --stamp-at or a smaller --stamp-mm",
                              stamp.seal.c_str(), widthMm, centre.x, centre.y, pageWidthMm, pageHeightMm);
                refused[page] = Refusal {Reason::DoesNotFit, o.inputs[page] + text};
                continue;
            }
            auto job = std::find_if(jobs.begin(), jobs.end(), [&](const Job& j) { return j.assignment.page == p; });
            if (job == jobs.end()) {
                Job added;
                added.assignment.page = p;
                added.output = outputs[page];
                added.facts = &f;
                jobs.push_back(added);
                job = jobs.end() - 1;
            }
            job->seals.push_back(pixelSealReport("ordinary", stamp.seal, p, box, degrees, f));
            job->ordinary.push_back(std::move(overlay));
        }
    }
    // Jobs whose page was refused meanwhile are dropped.
    std::erase_if(jobs, [&](const Job& j) { return refused[static_cast<size_t>(j.assignment.page)].has_value(); });
}

// Refuses, before anything is written, outputs that would clash with each
// other, be or reach an input, or replace a file without --force.
void checkOutputs(const Options& o, const std::vector<fs::path>& outputs)
{
    std::set<fs::path> names;
    for (const fs::path& output : outputs)
        if (!names.insert(output).second)
            throw UsageError("two pages would both be written to " + output.string() + "; pages need different names");
    std::vector<RunFile> inputs;
    for (const std::string& input : o.inputs)
        inputs.push_back({input, "the page " + input});
    if (!o.seal.empty())
        inputs.push_back({o.seal, "the seal " + o.seal});
    for (const Options::Ordinary& stamp : o.stamps)
        inputs.push_back({stamp.seal, "the seal " + stamp.seal});
    std::vector<RunFile> written;
    for (const fs::path& output : outputs)
        written.push_back({output, "the stamped page " + output.string(), "choose another output folder"});
    if (!o.preview.empty())
        written.push_back({o.preview, "the preview sheet " + o.preview, "choose another preview name"});
    refuseOverlaps(inputs, written);
    for (const fs::path& output : outputs) {
        std::error_code ec;
        if (!o.force && fs::symlink_status(output, ec).type() != fs::file_type::not_found)
            throw StampError(output.string() + ": exists; use --force to replace it");
    }
}

// A name that looks like a file's: a folder of that name is surely a slip.
bool looksLikeFileName(const fs::path& path)
{
    std::string ext = path.extension().string();
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".pdf" || ext == ".jpg" || ext == ".jpeg" || ext == ".png";
}

std::string replaced(std::string text, const std::string& name)
{
    const size_t at = text.find("$P");
    if (at != std::string::npos)
        text.replace(at, 2, name);
    return text;
}

// The folders create_directories would make for `folder`, outermost first.
std::vector<fs::path> missingFolders(const fs::path& folder)
{
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path p = folder; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        missing.insert(missing.begin(), p);
        if (p == p.parent_path())
            break;
    }
    return missing;
}

} // namespace

namespace {

// One run over a batch of page pictures, step by step: which pages get
// which seal, the seals made ready, every page examined, the riding seal's
// slices cut and placed, the ordinary seals placed, the pages stamped and
// held hidden, then all written at once, the preview sheet last.
class PictureBatch {
public:
    // `layOutOnly`: the run stops once every seal is placed, before a page
    // is decoded, and its report gives where they go.
    PictureBatch(const Options& options, const Progress& progress, const PageCollector& collect,
                 bool layOutOnly = false)
        : o(options)
        , m_progress(progress)
        , m_collect(layOutOnly ? PageCollector([](std::vector<StampedPage>&&) {}) : collect)
        , m_layOutOnly(layOutOnly)
        , m_total(static_cast<int>(options.inputs.size()))
        , m_riding(!options.seal.empty())
        , m_folder(options.output)
        , m_budget(img::memoryBudget())
    {
        report.kind = "pictures";
        report.seal = o.seal;
        report.output = o.output;
        report.preview = o.preview;
        report.edge = o.edge;
    }

    Report run()
    {
        if (!choosePages())
            return report;
        checkOutputs();
        readySeals();
        examinePages();
        if (mustStop())
            return refuseAll(nothingWritten(refusalCount()));
        cutSlices();
        refuseUnfittingSlices();
        if (mustStop())
            return refuseAll(nothingWritten(refusalCount()));
        placeRidingSeal();
        placeOrdinary(o, m_ordinarySeals, m_stampPages, m_facts, m_outputs, m_jobs, m_refused);
        if (mustStop())
            return refuseAll(nothingWritten(refusalCount()));
        if (m_layOutOnly) {
            collectSeals(false);
            return report;
        }
        reserveSheet();
        makeFolder();
        stampPages();
        if (m_stopReason) {
            // The caller's progress stopped the run: what waits is dropped
            // and the stop reaches the caller as it was thrown.
            m_waiting.clear();
            m_collected.clear();
            removeMadeFolders();
            std::rethrow_exception(m_stopReason);
        }
        if (refusalCount() > 0 && !o.keepGoing) {
            m_waiting.clear(); // their temporaries go
            removeMadeFolders();
            return refuseAll(nothingWritten(refusalCount()));
        }
        markFailures();
        if (m_collect) {
            if (!handOverPages())
                return report;
        } else if (!o.keepGoing && !commitPages()) {
            return report;
        }
        warnOfNarrowSlices();
        if (!o.preview.empty())
            writeSheet();
        collectSeals(true);
        report.memoryPeak = m_budget.peak();
        return report;
    }

private:
    // The riding seal's plan, the pages each ordinary seal goes on, and
    // every page written: those with a slice or an ordinary seal. False
    // when there is rightly nothing to do (one page, no ordinary seal).
    bool choosePages()
    {
        if (m_riding && m_total == 1)
            report.notes.push_back("only one page; it gets no riding seal");
        else if (m_riding)
            m_plan = o.maxSlices > 0 ? assignAtMost(o.pages.resolve(m_total, "the batch"), o.maxSlices)
                                     : assignSlices(o.pages.resolve(m_total, "the batch"), o.group);
        std::set<int> touched;
        for (const Assignment& a : m_plan)
            touched.insert(a.page);
        for (const Options::Ordinary& stamp : o.stamps) {
            m_stampPages.push_back(stamp.pages.resolve(m_total, "the batch"));
            touched.insert(m_stampPages.back().begin(), m_stampPages.back().end());
        }
        m_chosen.assign(touched.begin(), touched.end());
        if (m_chosen.empty() && !report.notes.empty())
            return false;
        if (m_chosen.empty())
            throw UsageError("no page to stamp");
        return true;
    }

    void checkOutputs()
    {
        std::error_code ec;
        if (m_collect) {
            // Pages handed over are named by their inputs alone.
            m_outputs.resize(static_cast<size_t>(m_total));
            for (int p : m_chosen)
                m_outputs[static_cast<size_t>(p)] = fs::path(o.inputs[static_cast<size_t>(p)]).filename();
            if (!o.preview.empty() && !o.force &&
                fs::symlink_status(o.preview, ec).type() != fs::file_type::not_found)
                throw StampError(o.preview + ": exists; use --force to replace it");
            return;
        }
        if (fs::exists(m_folder, ec) && !fs::is_directory(m_folder, ec))
            throw UsageError(o.output + ": is a file; pictures are written to a folder (-o DIR)");
        if (!fs::exists(m_folder, ec) && looksLikeFileName(m_folder))
            throw UsageError(o.output + ": page pictures are written into a folder (-o DIR), not into one file");
        m_outputs.resize(static_cast<size_t>(m_total));
        std::vector<fs::path> written;
        for (int p : m_chosen) {
            m_outputs[static_cast<size_t>(p)] = m_folder / fs::path(o.inputs[static_cast<size_t>(p)]).filename();
            written.push_back(m_outputs[static_cast<size_t>(p)]);
        }
        stamp::checkOutputs(o, written);
        if (!o.preview.empty() && !o.force && fs::symlink_status(o.preview, ec).type() != fs::file_type::not_found)
            throw StampError(o.preview + ": exists; use --force to replace it");
    }

    img::RgbaImage ready(const std::string& path, img::Reservation& held)
    {
        img::RgbaImage seal;
        try {
            seal = loadSeal(readWholeFile(path, path), path);
            held = m_budget.reserveNow(seal.rgba.size(), path, "the seal's pixels");
        } catch (const img::ImgError& e) {
            throw StampError(e.what());
        } catch (const std::bad_alloc& e) {
            throw StampError(failureText(path, e));
        }
        if (o.whiteToAlpha)
            whiteToAlpha(seal);
        else if (sealIsOpaque(seal))
            report.warnings.push_back(opaqueSealWarning(path));
        if (o.trim)
            seal = trimSeal(std::move(seal));
        fadeSeal(seal, o.opacity);
        return seal;
    }

    // The riding seal turned as a whole, so that its slices reassemble; the
    // ordinary seals as drawn.
    void readySeals()
    {
        m_ridingVary = o.jitter ? ridingVariation(o.seed.value_or(0), 0) : Variation {};
        m_ridingDegrees = o.rotate + m_ridingVary.degrees;
        if (m_riding) {
            m_seal = ready(o.seal, m_sealHeld);
            if (m_ridingDegrees != 0) {
                const int uprightWidth = m_seal.width;
                m_seal = turnSeal(m_seal, m_ridingDegrees);
                if (o.trim)
                    m_seal = trimSeal(std::move(m_seal));
                m_turnedRatio = static_cast<double>(m_seal.width) / uprightWidth;
            }
        }
        m_ordinarySeals.resize(o.stamps.size());
        m_ordinaryHeld.resize(o.stamps.size());
        for (size_t i = 0; i < o.stamps.size(); ++i)
            m_ordinarySeals[i] = ready(o.stamps[i].seal, m_ordinaryHeld[i]);
        if (o.jitter)
            report.seed = o.seed.value_or(0);
        for (int p = 0; p < m_total; ++p) {
            PageReport page;
            page.input = o.inputs[static_cast<size_t>(p)];
            page.page = p + 1;
            report.pages.push_back(page);
        }
    }

    // Every chosen page's headers, before anything is written.
    void examinePages()
    {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        m_threads = o.jobs > 0 ? static_cast<size_t>(o.jobs) : cores;
        m_facts.resize(static_cast<size_t>(m_total));
        m_refused.resize(static_cast<size_t>(m_total));
        const uint64_t readShare = m_budget.total() - m_budget.held();
        forEach(m_chosen.size(), m_threads, [&](size_t i) {
            const size_t p = static_cast<size_t>(m_chosen[i]);
            try {
                m_facts[p] = examine(o, o.inputs[p], m_outputs[p], m_budget, readShare);
            } catch (const Refusal& r) {
                m_refused[p] = r;
            }
        });
    }

    int refusalCount() const
    {
        int n = 0;
        for (int p : m_chosen)
            n += m_refused[static_cast<size_t>(p)].has_value();
        return n;
    }

    // Only what the command line got wrong, the same for every page, makes
    // a usage error of one line; true when a page is refused and the batch
    // is not to go on without it.
    bool mustStop() const
    {
        if (refusalCount() == static_cast<int>(m_chosen.size()) && !m_chosen.empty()) {
            const Reason first = m_refused[static_cast<size_t>(m_chosen.front())]->reason;
            bool same = true;
            for (int p : m_chosen)
                same = same && m_refused[static_cast<size_t>(p)]->reason == first;
            if (same && first == Reason::NoResolution)
                throw NoResolutionError("no page states its resolution; give --dpi to size the seal with --seal-mm");
            if (same && first == Reason::DoesNotFit)
                throw UsageError(std::string("the seal does not fit on any page; ") +
                                 (o.sealMm ? "choose a smaller --seal-mm" : "give --seal-mm, or use a smaller seal"));
        }
        return refusalCount() > 0 && !o.keepGoing;
    }

    std::string nothingWritten(int failed) const
    {
        return std::to_string(failed) + " of " + std::to_string(m_chosen.size()) +
               " pages cannot be stamped; nothing is written (--keep-going writes the others)";
    }

    // Nothing is written when a page cannot be stamped, unless asked to go on.
    Report refuseAll(const std::string& why)
    {
        for (int p : m_chosen) {
            PageReport& page = report.pages[static_cast<size_t>(p)];
            if (m_refused[static_cast<size_t>(p)]) {
                page.status = PageReport::Status::Failed;
                page.error = m_refused[static_cast<size_t>(p)]->text;
                page.needsResolution = m_refused[static_cast<size_t>(p)]->reason == Reason::NoResolution;
            } else {
                page.status = PageReport::Status::Unwritten;
            }
            page.output.clear();
        }
        report.error = why;
        report.memoryPeak = m_budget.peak();
        if (!o.preview.empty()) {
            report.warnings.push_back(o.preview + ": not written: no page was written");
            report.preview.clear();
        }
        return report;
    }

    // The slices for every resolution and run length the pages need, made
    // once, and then the seal let go.
    void cutSlices()
    {
        for (const Assignment& a : m_plan) {
            const size_t p = static_cast<size_t>(a.page);
            if (m_refused[p])
                continue;
            const SliceKey key = sliceKey(o, m_facts[p], a.runLength);
            auto it = m_sliceSets.find(key);
            if (it == m_sliceSets.end()) {
                try {
                    it = m_sliceSets
                             .emplace(key, makeSlices(o, m_seal, m_facts[p].density, a.runLength, m_budget, m_turnedRatio))
                             .first;
                } catch (const img::ImgError& e) {
                    throw StampError(e.what());
                }
            }
            if (it->second.refused) {
                m_refused[p] = Refusal {Reason::File, replaced(*it->second.refused, o.inputs[p])};
                continue;
            }
            Job job;
            job.assignment = a;
            job.output = m_outputs[p];
            job.facts = &m_facts[p];
            job.slice = &it->second.slices[static_cast<size_t>(sliceForPage(o.edge, a.slice, a.runLength))];
            m_jobs.push_back(job);
        }
        m_sealWidth = m_seal.width;
        m_sealHeight = m_seal.height;
        m_seal = img::RgbaImage();
        m_sealHeld.release();
    }

    void refuseUnfittingSlices()
    {
        std::vector<Job> fitting;
        for (const Job& job : m_jobs) {
            const PageFacts& f = *job.facts;
            if (job.slice && (job.slice->width > f.shown.width || job.slice->height > f.shown.height)) {
                char sizes[160];
                std::snprintf(sizes, sizeof sizes,
                              ": its slice of the seal, %d x %d pixels, does not fit on the page, %d x %d pixels",
                              job.slice->width, job.slice->height, f.shown.width, f.shown.height);
                m_refused[static_cast<size_t>(job.assignment.page)] =
                    Refusal {Reason::DoesNotFit, o.inputs[static_cast<size_t>(job.assignment.page)] + sizes};
                continue;
            }
            fitting.push_back(job);
        }
        m_jobs = std::move(fitting);
    }

    // Every slice on its page, at one distance from the edges the pages are
    // stacked by, in millimetres when the seal has a printed size; along
    // the page for the right and left edges, across it for the top and
    // bottom.
    void placeRidingSeal()
    {
        if (m_jobs.empty() || !m_riding)
            return;
        const bool physical = o.sealMm.has_value();
        const bool across = slicesAcross(o.edge);
        auto width = [&](const PageFacts& f) { return physical ? f.shown.width / f.density->x * 25.4 : f.shown.width; };
        auto height = [&](const PageFacts& f) {
            return physical ? f.shown.height / f.density->y * 25.4 : static_cast<double>(f.shown.height);
        };
        std::vector<double> lengths;
        std::vector<PageSize> sizes;
        for (const Job& job : m_jobs)
            if (job.slice) {
                lengths.push_back(across ? width(*job.facts) : height(*job.facts));
                sizes.push_back({width(*job.facts), height(*job.facts)});
            }
        const double sealUnitWidth = physical ? *o.sealMm * m_turnedRatio : static_cast<double>(m_sealWidth);
        const double sealUnitHeight =
            physical ? sealUnitWidth * m_sealHeight / m_sealWidth : static_cast<double>(m_sealHeight);
        const SlicePlacement placement(lengths, across ? sealUnitWidth : sealUnitHeight, o.position, o.align);
        if (auto warning = sizesDifferWarning(sizes, physical ? 1.0 : 0.0, o.align, across))
            report.warnings.push_back(*warning);
        for (Job& job : m_jobs) {
            if (!job.slice)
                continue;
            const PageFacts& f = *job.facts;
            double along = placement.top(across ? width(f) : height(f));
            if (o.jitter && physical)
                along += m_ridingVary.dy;
            else if (o.jitter && f.density)
                along += m_ridingVary.dy / 25.4 * (across ? f.density->x : f.density->y);
            const double pixels = physical ? along / 25.4 * (across ? f.density->x : f.density->y) : along;
            const int room = across ? f.shown.width - job.slice->width : f.shown.height - job.slice->height;
            const int at = static_cast<int>(std::clamp(std::nearbyint(pixels), 0.0, static_cast<double>(room)));
            const Box box = ridingBox(o.edge, f.shown.width, f.shown.height, job.slice->width, job.slice->height, at);
            job.x = static_cast<int>(box.x);
            job.y = static_cast<int>(box.y);
            SealReport r = pixelSealReport("riding", o.seal, job.assignment.page, box, m_ridingDegrees, f);
            r.slice = sliceForPage(o.edge, job.assignment.slice, job.assignment.runLength) + 1;
            r.slices = job.assignment.runLength;
            job.seals.push_back(r);
        }
    }

    // The preview's strips and sheet, held to the end.
    void reserveSheet()
    {
        if (o.preview.empty())
            return;
        const bool across = slicesAcross(o.edge);
        uint64_t sheet = 0;
        for (const Job& job : m_jobs) {
            if (!job.slice)
                continue;
            // A strip as wide as the slice is thick, at the sheet's height for the page's side across.
            const int thick = across ? job.slice->height : job.slice->width;
            const int side = across ? job.facts->shown.width : job.facts->shown.height;
            sheet += (static_cast<uint64_t>(thick) * kSheetHeight / std::max(1, side) + 2) * kSheetHeight * 4 * 2;
        }
        try {
            m_sheetHeld = m_budget.reserveNow(sheet, o.preview, "the preview sheet");
        } catch (const img::ImgError& e) {
            throw StampError(e.what());
        }
    }

    void makeFolder()
    {
        if (m_collect)
            return;
        m_madeFolders = missingFolders(m_folder);
        std::error_code ec;
        fs::create_directories(m_folder, ec);
        if (ec)
            throw StampError(o.output + ": cannot create the folder: " + ec.message());
    }

    void removeMadeFolders()
    {
        std::error_code ec;
        for (auto it = m_madeFolders.rbegin(); it != m_madeFolders.rend(); ++it)
            fs::remove(*it, ec); // only while empty
    }

    // Stamped pages wait, closed and hidden, until every page is done.
    void stampPages()
    {
        const bool wantEdges = !o.preview.empty();
        m_waiting.resize(m_jobs.size());
        m_edges.resize(m_jobs.size());
        // Kept in memory when handed over: compressed pages, far smaller than
        // the pixels each is stamped through. They are not held against the
        // limit, which pages still stamping wait on and would then wait for
        // forever; instead they may take half of it, as the document made of
        // them holds them a second time.
        m_collected.resize(m_collect ? m_jobs.size() : 0);
        const uint64_t pageShare = m_budget.total() - m_budget.held();
        int done = 0;
        std::mutex progressMutex;
        forEach(m_jobs.size(), m_threads, [&](size_t i) {
            if (m_stopped)
                return;
            const Job& job = m_jobs[i];
            const size_t p = static_cast<size_t>(job.assignment.page);
            PageReport& page = report.pages[p];
            const std::string& input = o.inputs[p];
            try {
                uint64_t bytes = stampingBytes(*job.facts, wantEdges);
                for (const Overlay& overlay : job.ordinary)
                    bytes += overlay.bytes();
                img::Reservation share = m_budget.reserve(std::min(bytes, pageShare), input, "stamping it");
                const img::ThreadShare limit(share.bytes());
                std::vector<uint8_t> stamped;
                m_edges[i] = stampOne(job, input, stamped, wantEdges, o.edge, m_ordinarySeals);
                if (m_collect) {
                    if ((m_collectedBytes += stamped.size()) > m_budget.total() / 2)
                        throw StampError(input + ": the stamped pages held for one PDF pass half of " +
                                         std::to_string(m_budget.total() >> 20) +
                                         " MiB, the memory limit (NORVEL_IMG_MEMORY_LIMIT); write the pages into a "
                                         "folder (-o DIR) or raise the limit");
                    m_collected[i] = {input, std::move(stamped), job.assignment.page};
                } else if (o.keepGoing) {
                    writeOutput(job.output, stamped, o.force);
                } else {
                    auto out = std::make_unique<img::AtomicOutput>(job.output, job.output.string());
                    if (std::fwrite(stamped.data(), 1, stamped.size(), out->stream()) != stamped.size())
                        throw StampError(job.output.string() + ": cannot write the file");
                    out->close();
                    m_waiting[i] = std::move(out);
                }
                page.status = PageReport::Status::Stamped;
                page.output = m_collect ? o.output : job.output.string();
                page.slice = job.slice != nullptr;
                page.run = job.assignment.run;
                page.sliceOf = sliceForPage(o.edge, job.assignment.slice, job.assignment.runLength);
                page.pageWidth = job.facts->shown.width;
                page.pageHeight = job.facts->shown.height;
                if (job.slice) {
                    page.x = job.x;
                    page.y = job.y;
                    page.width = job.slice->width;
                    page.height = job.slice->height;
                    if (job.facts->density)
                        page.sliceMm = job.slice->width / job.facts->density->x * 25.4;
                }
            } catch (const std::exception& e) {
                m_refused[p] = Refusal {Reason::File, failureText(input, e)};
                m_edges[i] = img::RgbaImage();
            }
            // Counted and shown in one step, so the count never goes back.
            std::lock_guard lock(progressMutex);
            ++done;
            if (m_progress && !m_stopped) {
                try {
                    m_progress(done, static_cast<int>(m_jobs.size()));
                } catch (...) {
                    // Taken back to the calling thread; pages not begun are
                    // left alone.
                    m_stopReason = std::current_exception();
                    m_stopped = true;
                }
            }
        });
    }

    void markFailures()
    {
        for (int p : m_chosen)
            if (m_refused[static_cast<size_t>(p)]) {
                PageReport& page = report.pages[static_cast<size_t>(p)];
                page.status = PageReport::Status::Failed;
                page.error = m_refused[static_cast<size_t>(p)]->text;
                page.needsResolution = m_refused[static_cast<size_t>(p)]->reason == Reason::NoResolution;
                page.output.clear();
            }
    }

    // The pages stamped, in page order, those that failed (--keep-going)
    // left out. False, with the report saying why, when the collector
    // refused them.
    bool handOverPages()
    {
        std::vector<StampedPage> pages;
        for (size_t i = 0; i < m_collected.size(); ++i)
            if (!m_refused[static_cast<size_t>(m_jobs[i].assignment.page)])
                pages.push_back(std::move(m_collected[i]));
        m_collected.clear();
        std::stable_sort(pages.begin(), pages.end(),
                         [](const StampedPage& a, const StampedPage& b) { return a.page < b.page; });
        try {
            m_collect(std::move(pages));
        } catch (const std::exception& e) {
            for (const Job& job : m_jobs) {
                PageReport& page = report.pages[static_cast<size_t>(job.assignment.page)];
                if (page.status == PageReport::Status::Stamped)
                    page.status = PageReport::Status::Unwritten;
                page.output.clear();
            }
            report.error = failureText(o.output, e);
            report.memoryPeak = m_budget.peak();
            report.preview.clear();
            return false;
        }
        return true;
    }

    // Every waiting page takes its name; a file that appeared since the run
    // began is not replaced. False, with the report saying why, when the
    // batch could not be written.
    bool commitPages()
    {
        size_t committed = 0;
        try {
            std::error_code ec;
            if (!o.force)
                for (const Job& job : m_jobs)
                    if (fs::symlink_status(job.output, ec).type() != fs::file_type::not_found)
                        throw StampError(job.output.string() + ": exists; use --force to replace it");
            for (; committed < m_waiting.size(); ++committed)
                m_waiting[committed]->commit();
        } catch (const std::exception& e) {
            m_waiting.clear();
            if (committed == 0)
                removeMadeFolders();
            for (size_t i = committed; i < m_jobs.size(); ++i) {
                PageReport& page = report.pages[static_cast<size_t>(m_jobs[i].assignment.page)];
                page.status = PageReport::Status::Unwritten;
                page.output.clear();
            }
            report.error = e.what();
            report.memoryPeak = m_budget.peak();
            report.preview.clear(); // no sheet for a batch not written
            return false;
        }
        return true;
    }

    // Where the pages tell their resolution, say when slices come out too
    // thin to recognise.
    void warnOfNarrowSlices()
    {
        double narrowest = 0;
        for (const PageReport& p : report.pages)
            if (p.status == PageReport::Status::Stamped && p.sliceMm > 0 && (narrowest == 0 || p.sliceMm < narrowest))
                narrowest = p.sliceMm;
        if (narrowest > 0 && narrowest < kNarrowSliceMm)
            report.warnings.push_back(narrowSliceWarning(narrowest));
    }

    // The strips in the seal's order, left to right, run after run; the top
    // and bottom edges' strips are turned a quarter clockwise, which puts
    // the seal's last slice first.
    void writeSheet()
    {
        std::vector<size_t> order;
        for (size_t i = 0; i < m_jobs.size(); ++i)
            if (!m_edges[i].rgba.empty())
                order.push_back(i);
        auto place = [&](size_t i) {
            const Assignment& a = m_jobs[i].assignment;
            const int which = sliceForPage(o.edge, a.slice, a.runLength);
            return std::make_pair(a.run, slicesAcross(o.edge) ? -which : which);
        };
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return place(a) < place(b); });
        std::vector<img::RgbaImage> strips;
        std::vector<PageReport> across; // the top and bottom edges lay the pages' widths across the sheet
        std::vector<const PageReport*> shown;
        across.reserve(order.size());
        for (size_t i : order) {
            strips.push_back(std::move(m_edges[i]));
            const PageReport& page = report.pages[static_cast<size_t>(m_jobs[i].assignment.page)];
            if (slicesAcross(o.edge)) {
                across.push_back(page);
                across.back().pageHeight = page.pageWidth;
                shown.push_back(&across.back());
            } else {
                shown.push_back(&page);
            }
        }
        if (strips.empty()) {
            report.warnings.push_back(o.preview + ": not written: no page was stamped");
            report.preview.clear();
            return;
        }
        try {
            toCommonScale(strips, sheetHeights(shown));
            writeOutput(o.preview, sheetPng(strips), o.force);
        } catch (const std::exception& e) {
            report.error = failureText(o.preview, e);
        }
    }

    // The seals of the pages written, the riding seal's first.
    // The seals of the pages stamped (`stampedOnly`), or of every page placed.
    void collectSeals(bool stampedOnly)
    {
        for (const Job& job : m_jobs)
            if (!stampedOnly ||
                report.pages[static_cast<size_t>(job.assignment.page)].status == PageReport::Status::Stamped)
                report.seals.insert(report.seals.end(), job.seals.begin(), job.seals.end());
        std::stable_sort(report.seals.begin(), report.seals.end(), [](const SealReport& a, const SealReport& b) {
            return a.kind == "riding" && b.kind != "riding";
        });
    }

    const Options& o;
    Progress m_progress;
    std::atomic<bool> m_stopped {false};
    std::exception_ptr m_stopReason; // what the progress threw
    PageCollector m_collect;
    const bool m_layOutOnly;
    std::vector<StampedPage> m_collected;
    std::atomic<uint64_t> m_collectedBytes {0};
    Report report;
    const int m_total;
    const bool m_riding;
    const fs::path m_folder;
    img::MemoryBudget m_budget;
    std::vector<Assignment> m_plan;
    std::vector<std::vector<int>> m_stampPages;
    std::vector<int> m_chosen; // every page that gets a seal, ascending
    std::vector<fs::path> m_outputs;
    img::RgbaImage m_seal;
    img::Reservation m_sealHeld;
    Variation m_ridingVary;
    double m_ridingDegrees = 0;
    double m_turnedRatio = 1;
    int m_sealWidth = 0, m_sealHeight = 0;
    std::vector<img::RgbaImage> m_ordinarySeals;
    std::vector<img::Reservation> m_ordinaryHeld;
    size_t m_threads = 1;
    std::vector<PageFacts> m_facts;
    std::vector<std::optional<Refusal>> m_refused;
    std::map<SliceKey, SliceSet> m_sliceSets;
    std::vector<Job> m_jobs;
    img::Reservation m_sheetHeld;
    std::vector<fs::path> m_madeFolders;
    std::vector<std::unique_ptr<img::AtomicOutput>> m_waiting;
    std::vector<img::RgbaImage> m_edges;
};

} // namespace

Report stampPictures(const Options& o, const Progress& progress)
{
    return PictureBatch(o, progress, {}).run();
}

Report stampPictures(const Options& o, const Progress& progress, const PageCollector& collect)
{
    return PictureBatch(o, progress, collect).run();
}

Report layOutPictures(const Options& o)
{
    return PictureBatch(o, {}, {}, true).run();
}

} // namespace stamp
