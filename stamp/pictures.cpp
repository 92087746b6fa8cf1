/*
 * Stamps a batch of picture pages, each with its slice of the seal, into an output folder.
 * stampPictures plans which slice goes on which page, refuses clashing or existing outputs before
 * anything is written, and then lets a pool of threads take jobs from a shared atomic counter.
 * Each job runs stampOne, which reads the page, finds its resolution, takes its slices from the
 * mutex-guarded SliceCache, places the slice at the right edge of the page as shown, and writes
 * the result. Afterwards the run warns about slices that come out too narrow and, if asked, builds
 * a preview sheet from the edges the workers kept.
 */
#include "stamp/pictures.h"

#include "img/codecs/picture_codec.h"
#include "img/codecs/png_io.h"
#include "img/core/error.h"
#include "img/stamping/stamp.h"
#include "picsize/exif_orientation.h"
#include "picsize/mdLSPicSize.h"
#include "stamp/density.h"
#include "stamp/error.h"
#include "stamp/files.h"
#include "stamp/orientation.h"
#include "stamp/preview.h"
#include "stamp/seal.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>

namespace stamp {

namespace fs = std::filesystem;

namespace {

// The prepared seal, and its slices for each page resolution and run length
// met so far, made once and shared by the workers.
class SliceCache {
public:
    // Holds `options` by reference, so the Options must outlive the cache.
    SliceCache(img::RgbaImage seal, const Options& options)
        : m_seal(std::move(seal))
        , m_options(options)
    {
    }

    // Slices of a run of `count` pages at `dpi` (ignored without --seal-mm).
    std::shared_ptr<const std::vector<img::RgbaImage>> slices(double dpi, int count)
    {
        // The resolution is keyed in thousandths of a dpi, so 300.0004 and 300 share one entry.
        // Without --seal-mm the key is always 0, so every resolution shares the slices of one run
        // length.
        const auto key = std::make_pair(m_options.sealMm ? std::lround(dpi * 1000) : 0L, count);
        // The lock is held while the slices are made, so each key is made once and other workers
        // wait for it rather than making it again.
        std::lock_guard lock(m_mutex);
        auto& entry = m_made[key];
        if (!entry) {
            img::RgbaImage seal = m_seal;
            if (m_options.sealMm) {
                // The seal is scaled to the asked width in pixels at this resolution, and its
                // height follows the aspect ratio. For example, 20 mm at 300 dpi gives
                // round(236.22) = 236 pixels wide, and a 500x300 seal then becomes round(141.6) =
                // 142 pixels high.
                const int w = std::max(1, static_cast<int>(std::lround(*m_options.sealMm / 25.4 * dpi)));
                const int h = std::max(1, static_cast<int>(std::lround(static_cast<double>(seal.height) * w / seal.width)));
                seal = scaleSeal(seal, w, h);
            }
            entry = std::make_shared<const std::vector<img::RgbaImage>>(splitSeal(seal, count, m_options.seal));
        }
        // Entries are never erased, and the shared pointer keeps a vector alive for as long as a
        // worker uses it.
        return entry;
    }

private:
    img::RgbaImage m_seal;
    const Options& m_options;
    std::mutex m_mutex;
    std::map<std::pair<long, int>, std::shared_ptr<const std::vector<img::RgbaImage>>> m_made;
};

// The format the output's name asks for; a name that tells none (no or an
// unknown extension) keeps the page's own.
img::Format outputFormat(const fs::path& output, img::Format page)
{
    try {
        // Any ImgError from the name is taken to mean that the name asks for no format.
        return img::formatFromName(output, output.string());
    } catch (const img::ImgError&) {
        return page;
    }
}

struct Job {
    Assignment assignment;
    fs::path output;
};

// Stamps one page; fills the report's slice box. Throws StampError.
img::RgbaImage stampOne(const Options& o, SliceCache& cache, const Job& job, PageReport& report, bool wantEdge)
{
    const std::string& input = report.input;
    const std::vector<uint8_t> file = readWholeFile(input, input);
    img::Format format = img::Format::Jpeg;
    try {
        format = img::sniffFormat(file, input);
    } catch (const img::ImgError& e) {
        throw StampError(e.what());
    }
    // libjpeg fills a cut-short page with grey and calls it a warning.
    if (!jpegComplete(file))
        throw StampError(input + ": damaged picture, the JPEG data ends early");
    // The page's size as the window measures it, from the header.
    int32_t pw = 0, ph = 0;
    // A result without ':' or a size that is not positive is taken to mean the header gave no
    // size.
    const std::string size = mdLSPicSize::readPicSizeFromBytes(file, pw, ph);
    if (size.find(':') == std::string::npos || pw <= 0 || ph <= 0)
        throw StampError(input + ": damaged picture, no size in its header");

    // dpi stays 0 when the picture states none, no --dpi is given and no --seal-mm needs one; the
    // slices then keep the seal's own size and no width in mm is reported.
    double dpi = 0;
    if (const auto stated = statedDpi(file))
        dpi = *stated;
    else if (o.dpi)
        dpi = *o.dpi;
    else if (o.sealMm)
        throw StampError(input + ": the picture states no resolution; give --dpi");
    const auto slices = cache.slices(dpi, job.assignment.runLength);
    const img::RgbaImage& slice = (*slices)[static_cast<size_t>(job.assignment.slice)];
    if (dpi > 0)
        report.sliceMm = slice.width / dpi * 25.4;

    // Placed on the page as it is shown; a page stored turned gets the slice
    // turned likewise, on the stored picture, and keeps its orientation tag.
    // A PNG written from it carries no tag and shows as stored.
    const img::Format outFormat = outputFormat(job.output, format);
    // The orientation tag is only honoured when a JPEG is written as a JPEG; any other pair is
    // placed as stored, with orientation 0.
    const int orientation =
        format == img::Format::Jpeg && outFormat == img::Format::Jpeg ? picsize::exifOrientation(file) : 0;
    const Size shown = shownSize(orientation, {pw, ph});
    // The slice sits flush with the right edge of the page as shown: on a page 2000 wide, a slice
    // 120 wide starts at x = 1880.
    const int x = shown.width - slice.width;
    const int y = sliceTop(shown.height, slice.height, o.position);
    const std::string outLabel = job.output.string();
    std::vector<uint8_t> stamped;
    img::RgbaImage edge;
    try {
        if (orientation > 1) {
            const StoredOverlay turned = toStored(orientation, {pw, ph}, slice, x, y);
            stamped = img::stampPage(file, input, turned.overlay, {turned.x, turned.y, outFormat, outLabel}).bytes;
        } else {
            stamped = img::stampPage(file, input, slice, {x, y, outFormat, outLabel}).bytes;
        }
        if (wantEdge)
            edge = pageEdge(stamped, orientation, slice.width, kSheetHeight, outLabel);
        report.pageWidth = shown.width;
        report.pageHeight = shown.height;
    } catch (const img::ImgError& e) {
        throw StampError(e.what());
    }
    // The slice box is only filled in once the output is written, so a page that fails to write
    // reports no box.
    writeOutput(job.output, stamped, o.force);
    report.x = x;
    report.y = y;
    report.width = slice.width;
    report.height = slice.height;
    return edge;
}

// Refuses, before anything is written, outputs that would clash with each
// other, replace an input, or replace a file without --force.
void checkOutputs(const Options& o, const std::vector<Job>& jobs)
{
    std::set<fs::path> names;
    // Two inputs with the same file name in different folders map to the same output in the one
    // folder; the paths are compared as given.
    for (const Job& job : jobs)
        if (!names.insert(job.output).second)
            throw UsageError("two pages would both be written to " + job.output.string() +
                             "; pages need different names");
    std::vector<RunFile> inputs;
    for (const std::string& input : o.inputs)
        inputs.push_back({input, "the page " + input});
    inputs.push_back({o.seal, "the seal " + o.seal});
    std::vector<RunFile> outputs;
    for (const Job& job : jobs)
        outputs.push_back({job.output, "the stamped page " + job.output.string(), "choose another output folder"});
    if (!o.preview.empty())
        outputs.push_back({o.preview, "the preview sheet " + o.preview, "choose another preview name"});
    refuseOverlaps(inputs, outputs);
    for (const Job& job : jobs) {
        std::error_code ec;
        // symlink_status treats a dangling link as existing, and any other failure to read the
        // status yields a type other than not_found, so doubt refuses the run rather than
        // replacing a file.
        if (!o.force && fs::symlink_status(job.output, ec).type() != fs::file_type::not_found)
            throw StampError(job.output.string() + ": exists; use --force to replace it");
    }
}

} // namespace

Report stampPictures(const Options& o, const Progress& progress)
{
    Report report;
    report.kind = "pictures";
    report.seal = o.seal;
    report.output = o.output;
    report.preview = o.preview;

    const int total = static_cast<int>(o.inputs.size());
    // One assignment per page that is to be stamped; each one carries its slice index and the
    // length of its run.
    const std::vector<Assignment> plan = assignSlices(o.pages.resolve(total, "the batch"), o.group);

    img::RgbaImage seal = readySeal(o.seal, o.trim, o.opacity);

    const fs::path folder = o.output;
    std::error_code ec;
    // A path that exists but is not a folder is refused; if the folder is missing, it is only
    // created after every other check has passed, so a refused run leaves nothing behind.
    if (fs::exists(folder, ec) && !fs::is_directory(folder, ec))
        throw UsageError(o.output + ": is a file; pictures are written to a folder (-o DIR)");

    std::vector<Job> jobs;
    for (const Assignment& a : plan)
        jobs.push_back({a, folder / fs::path(o.inputs[static_cast<size_t>(a.page)]).filename()});
    checkOutputs(o, jobs);
    if (!o.preview.empty()) {
        if (!o.force && fs::symlink_status(o.preview, ec).type() != fs::file_type::not_found)
            throw StampError(o.preview + ": exists; use --force to replace it");
    }
    fs::create_directories(folder, ec);
    if (ec)
        throw StampError(o.output + ": cannot create the folder: " + ec.message());

    // Every input gets a report up front, and the vector is never resized while the workers run,
    // so a worker can write into its own element without locking.
    for (int p = 0; p < total; ++p) {
        PageReport page;
        page.input = o.inputs[static_cast<size_t>(p)];
        page.page = p + 1;
        report.pages.push_back(page);
    }

    SliceCache cache(std::move(seal), o);
    std::vector<img::RgbaImage> edges(jobs.size());
    std::atomic<size_t> next{0};
    std::atomic<int> done{0};
    std::mutex progressMutex;
    const bool wantEdges = !o.preview.empty();
    auto work = [&] {
        // Each worker keeps claiming the next unclaimed job index until all are taken, so the jobs
        // are spread dynamically over the threads.
        for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
            const Job& job = jobs[i];
            PageReport& page = report.pages[static_cast<size_t>(job.assignment.page)];
            page.output = job.output.string();
            try {
                edges[i] = stampOne(o, cache, job, page, wantEdges);
                page.status = PageReport::Status::Stamped;
            } catch (const std::exception& e) {
                page.status = PageReport::Status::Failed;
                page.error = failureText(page.input, e);
                page.output.clear();
            }
            const int n = ++done;
            // The lock keeps progress calls from overlapping, but `n` is taken before the lock, so
            // two workers may report their counts out of order.
            if (progress) {
                std::lock_guard lock(progressMutex);
                progress(n, static_cast<int>(jobs.size()));
            }
        }
    };
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // The calling thread is one of the workers, hence the loop from 1: with 8 cores and 3 jobs, 2
    // threads are started. With no jobs no thread starts, and work returns at once.
    const size_t threads = std::min<size_t>(o.jobs > 0 ? static_cast<size_t>(o.jobs) : cores, jobs.size());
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

    // Where the pages tell their resolution, say when slices come out too
    // thin to recognise.
    double narrowest = 0;
    // Only pages that were stamped with a known resolution have a positive width in mm; the
    // narrowest of them decides whether to warn.
    for (const PageReport& p : report.pages)
        if (p.status == PageReport::Status::Stamped && p.sliceMm > 0 && (narrowest == 0 || p.sliceMm < narrowest))
            narrowest = p.sliceMm;
    if (narrowest > 0 && narrowest < kNarrowSliceMm)
        report.warnings.push_back(narrowSliceWarning(narrowest));

    if (wantEdges) {
        std::vector<img::RgbaImage> strips;
        std::vector<const PageReport*> shown;
        for (size_t i = 0; i < jobs.size(); ++i)
            if (!edges[i].rgba.empty()) {
                strips.push_back(std::move(edges[i]));
                shown.push_back(&report.pages[static_cast<size_t>(jobs[i].assignment.page)]);
            }
        // With nothing to show, no sheet is written, and the report drops its preview name.
        if (strips.empty()) {
            report.warnings.push_back(o.preview + ": not written: no page was stamped");
            report.preview.clear();
            return report;
        }
        toCommonScale(strips, sheetHeights(shown));
        try {
            writeOutput(o.preview, sheetPng(strips), o.force);
        } catch (const img::ImgError& e) {
            throw StampError(o.preview + ": " + e.what());
        } catch (const std::bad_alloc& e) {
            throw StampError(failureText(o.preview, e));
        }
    }
    return report;
}

} // namespace stamp
