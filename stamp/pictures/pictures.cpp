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

SliceSet makeSlices(const Options& o, const img::RgbaImage& seal, const std::optional<Density>& density,
                    int runLength, img::MemoryBudget& budget)
{
    SliceSet set;
    if (!o.sealMm) {
        set.held = budget.reserveNow(seal.rgba.size(), o.seal, "the seal's " + std::to_string(runLength) + " slices");
        set.slices = splitSeal(seal, runLength, o.seal);
        return set;
    }
    // The seal's printed width at the page's resolution across, its height
    // in proportion at the resolution down.
    const double w = std::max(1.0, std::round(*o.sealMm / 25.4 * density->x));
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
    set.slices = splitSeal(scaleSeal(seal, wi, hi), runLength, o.seal);
    scaling.release();
    set.held = budget.reserveNow(result, o.seal, "the seal's slices");
    return set;
}

struct Job {
    Assignment assignment;
    fs::path output;
    const PageFacts* facts = nullptr;
    const img::RgbaImage* slice = nullptr;
    int x = 0, y = 0;
};

// Stamps one page into `stamped`; the preview's strip when asked for.
// Throws StampError.
img::RgbaImage stampOne(const Job& job, const std::string& input, std::vector<uint8_t>& stamped, bool wantEdge)
{
    const PageFacts& f = *job.facts;
    const std::vector<uint8_t> file = readWholeFile(input, input);
    const auto header = readPageHeader(file);
    if (!header || header->width != f.header.width || header->height != f.header.height)
        throw StampError(input + ": changed while it was being stamped");
    const img::RgbaImage& slice = *job.slice;
    const std::string outLabel = job.output.string();
    img::RgbaImage edge;
    try {
        // Placed on the page as it is shown; a page stored turned gets the
        // slice turned likewise, on the stored picture, and keeps its
        // orientation tag. A PNG written from it carries no tag and shows as
        // stored.
        if (f.orientation > 1) {
            const StoredOverlay turned =
                toStored(f.orientation, {f.header.width, f.header.height}, slice, job.x, job.y);
            stamped = img::stampPage(file, input, turned.overlay, {turned.x, turned.y, f.outFormat, outLabel}).bytes;
        } else {
            stamped = img::stampPage(file, input, slice, {job.x, job.y, f.outFormat, outLabel}).bytes;
        }
        if (wantEdge)
            edge = pageEdge(stamped, f.orientation, slice.width, kSheetHeight, outLabel);
    } catch (const img::ImgError& e) {
        throw StampError(e.what());
    }
    return edge;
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
    inputs.push_back({o.seal, "the seal " + o.seal});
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

Report stampPictures(const Options& o, const Progress& progress) { return stampPictures(o, progress, {}); }

Report stampPictures(const Options& o, const Progress& progress, const PageCollector& collect)
{
    Report report;
    report.kind = "pictures";
    report.seal = o.seal;
    report.output = o.output;
    report.preview = o.preview;

    const int total = static_cast<int>(o.inputs.size());
    const std::vector<int> chosen = o.pages.resolve(total, "the batch");
    std::vector<Assignment> plan = assignSlices(chosen, o.group);
    const fs::path folder = o.output;
    std::error_code ec;
    if (!collect && fs::exists(folder, ec) && !fs::is_directory(folder, ec))
        throw UsageError(o.output + ": is a file; pictures are written to a folder (-o DIR)");
    if (!collect && !fs::exists(folder, ec) && looksLikeFileName(folder))
        throw UsageError(o.output + ": page pictures are written into a folder (-o DIR), not into one file");
    std::vector<fs::path> outputs(static_cast<size_t>(total));
    for (int p : chosen)
        outputs[static_cast<size_t>(p)] =
            (collect ? fs::path() : folder) / fs::path(o.inputs[static_cast<size_t>(p)]).filename();
    if (!collect) {
        std::vector<fs::path> chosenOutputs;
        for (int p : chosen)
            chosenOutputs.push_back(outputs[static_cast<size_t>(p)]);
        checkOutputs(o, chosenOutputs);
    }
    if (!o.preview.empty()) {
        if (!o.force && fs::symlink_status(o.preview, ec).type() != fs::file_type::not_found)
            throw StampError(o.preview + ": exists; use --force to replace it");
    }

    img::MemoryBudget budget(img::memoryBudget());
    img::RgbaImage seal;
    img::Reservation sealHeld;
    try {
        seal = loadSeal(readWholeFile(o.seal, o.seal), o.seal);
        sealHeld = budget.reserveNow(seal.rgba.size(), o.seal, "the seal's pixels");
    } catch (const img::ImgError& e) {
        throw StampError(e.what());
    } catch (const std::bad_alloc& e) {
        throw StampError(failureText(o.seal, e));
    }
    if (o.whiteToAlpha)
        whiteToAlpha(seal);
    else if (sealIsOpaque(seal))
        report.warnings.push_back(opaqueSealWarning(o.seal));
    if (o.trim)
        seal = trimSeal(std::move(seal));
    fadeSeal(seal, o.opacity);

    for (int p = 0; p < total; ++p) {
        PageReport page;
        page.input = o.inputs[static_cast<size_t>(p)];
        page.page = p + 1;
        report.pages.push_back(page);
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t threads = o.jobs > 0 ? static_cast<size_t>(o.jobs) : cores;

    // Every chosen page's headers, before anything is written.
    std::vector<PageFacts> facts(static_cast<size_t>(total));
    std::vector<std::optional<Refusal>> refused(static_cast<size_t>(total));
    const uint64_t readShare = budget.total() - budget.held();
    forEach(chosen.size(), threads, [&](size_t i) {
        const size_t p = static_cast<size_t>(chosen[i]);
        try {
            facts[p] = examine(o, o.inputs[p], outputs[p], budget, readShare);
        } catch (const Refusal& r) {
            refused[p] = r;
        }
    });

    auto refusalCount = [&] {
        int n = 0;
        for (int p : chosen)
            n += refused[static_cast<size_t>(p)].has_value();
        return n;
    };
    // Only what the command line got wrong, the same for every page: one line.
    auto usageFromRefusals = [&] {
        if (refusalCount() != static_cast<int>(chosen.size()) || chosen.empty())
            return;
        const Reason first = refused[static_cast<size_t>(chosen.front())]->reason;
        for (int p : chosen)
            if (refused[static_cast<size_t>(p)]->reason != first)
                return;
        if (first == Reason::NoResolution)
            throw UsageError("no page states its resolution; give --dpi to size the seal with --seal-mm");
        if (first == Reason::DoesNotFit)
            throw UsageError(std::string("the seal does not fit on any page; ") +
                             (o.sealMm ? "choose a smaller --seal-mm" : "give --seal-mm, or use a smaller seal"));
    };
    // Nothing is written when a page cannot be stamped, unless asked to go on.
    auto refuseAll = [&](const std::string& why) {
        for (int p : chosen) {
            PageReport& page = report.pages[static_cast<size_t>(p)];
            if (refused[static_cast<size_t>(p)]) {
                page.status = PageReport::Status::Failed;
                page.error = refused[static_cast<size_t>(p)]->text;
            } else {
                page.status = PageReport::Status::Unwritten;
            }
            page.output.clear();
        }
        report.error = why;
        report.memoryPeak = budget.peak();
        if (!o.preview.empty()) {
            report.warnings.push_back(o.preview + ": not written: no page was written");
            report.preview.clear();
        }
        return report;
    };
    auto nothingWritten = [&](int failed) {
        return std::to_string(failed) + " of " + std::to_string(chosen.size()) +
               " pages cannot be stamped; nothing is written (--keep-going writes the others)";
    };
    usageFromRefusals();
    if (refusalCount() > 0 && !o.keepGoing)
        return refuseAll(nothingWritten(refusalCount()));

    // The slices for every resolution and run length the pages need, made
    // once, and then the seal let go.
    std::map<SliceKey, SliceSet> sliceSets;
    std::vector<Job> jobs;
    for (const Assignment& a : plan) {
        const size_t p = static_cast<size_t>(a.page);
        if (refused[p])
            continue;
        const SliceKey key = sliceKey(o, facts[p], a.runLength);
        auto it = sliceSets.find(key);
        if (it == sliceSets.end()) {
            try {
                it = sliceSets.emplace(key, makeSlices(o, seal, facts[p].density, a.runLength, budget)).first;
            } catch (const img::ImgError& e) {
                throw StampError(e.what());
            }
        }
        if (it->second.refused) {
            refused[p] = Refusal {Reason::File, replaced(*it->second.refused, o.inputs[p])};
            continue;
        }
        Job job;
        job.assignment = a;
        job.output = outputs[p];
        job.facts = &facts[p];
        job.slice = &it->second.slices[static_cast<size_t>(a.slice)];
        jobs.push_back(job);
    }
    const int sealWidth = seal.width, sealHeight = seal.height;
    seal = img::RgbaImage();
    sealHeld.release();

    // Every slice on its page, at one distance from the edges the pages are
    // stacked by, in millimetres when the seal has a printed size.
    const bool physical = o.sealMm.has_value();
    auto toUnit = [&](const PageFacts& f, double pixels) { return physical ? pixels / f.density->y * 25.4 : pixels; };
    std::vector<Job> fitting;
    for (const Job& job : jobs) {
        const PageFacts& f = *job.facts;
        if (job.slice->width > f.shown.width || job.slice->height > f.shown.height) {
            std::string text = job.assignment.page >= 0 ? o.inputs[static_cast<size_t>(job.assignment.page)] : "";
            char sizes[160];
            std::snprintf(sizes, sizeof sizes,
                          ": its slice of the seal, %d x %d pixels, does not fit on the page, %d x %d pixels", job.slice->width,
                          job.slice->height, f.shown.width, f.shown.height);
            refused[static_cast<size_t>(job.assignment.page)] = Refusal {Reason::DoesNotFit, text + sizes};
            continue;
        }
        fitting.push_back(job);
    }
    jobs = std::move(fitting);
    usageFromRefusals();
    if (refusalCount() > 0 && !o.keepGoing)
        return refuseAll(nothingWritten(refusalCount()));

    if (!jobs.empty()) {
        std::vector<double> heights;
        std::vector<PageSize> sizes;
        for (const Job& job : jobs) {
            const PageFacts& f = *job.facts;
            heights.push_back(toUnit(f, f.shown.height));
            sizes.push_back({physical ? f.shown.width / f.density->x * 25.4 : f.shown.width, heights.back()});
        }
        const double sealUnitHeight =
            physical ? *o.sealMm * sealHeight / sealWidth : static_cast<double>(sealHeight);
        const SlicePlacement placement(heights, sealUnitHeight, o.position, o.align);
        if (auto warning = sizesDifferWarning(sizes, physical ? 1.0 : 0.0, o.align))
            report.warnings.push_back(*warning);
        for (Job& job : jobs) {
            const PageFacts& f = *job.facts;
            const double top = placement.top(toUnit(f, f.shown.height));
            const double pixels = physical ? top / 25.4 * f.density->y : top;
            job.x = f.shown.width - job.slice->width;
            job.y = static_cast<int>(std::clamp(std::nearbyint(pixels), 0.0,
                                                static_cast<double>(f.shown.height - job.slice->height)));
        }
    }

    // The preview's strips and sheet, held to the end.
    const bool wantEdges = !o.preview.empty();
    img::Reservation sheetHeld;
    if (wantEdges) {
        uint64_t sheet = 0;
        for (const Job& job : jobs)
            sheet += (static_cast<uint64_t>(job.slice->width) * kSheetHeight / std::max(1, job.facts->shown.height) + 2) *
                     kSheetHeight * 4 * 2;
        try {
            sheetHeld = budget.reserveNow(sheet, o.preview, "the preview sheet");
        } catch (const img::ImgError& e) {
            throw StampError(e.what());
        }
    }

    const std::vector<fs::path> madeFolders = collect ? std::vector<fs::path>() : missingFolders(folder);
    if (!collect)
        fs::create_directories(folder, ec);
    if (ec)
        throw StampError(o.output + ": cannot create the folder: " + ec.message());
    // Kept in memory for `collect`: compressed pages, far smaller than the
    // pixels each is stamped through. They are not held against the limit,
    // which pages still stamping wait on and would then wait for forever.
    std::vector<StampedPage> collected(collect ? jobs.size() : 0);
    auto removeMadeFolders = [&] {
        for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it)
            fs::remove(*it, ec); // only while empty
    };

    // Stamped pages wait, closed and hidden, until every page is done.
    std::vector<std::unique_ptr<img::AtomicOutput>> waiting(jobs.size());
    std::vector<img::RgbaImage> edges(jobs.size());
    const uint64_t pageShare = budget.total() - budget.held();
    int done = 0;
    std::mutex progressMutex;
    forEach(jobs.size(), threads, [&](size_t i) {
        const Job& job = jobs[i];
        const size_t p = static_cast<size_t>(job.assignment.page);
        PageReport& page = report.pages[p];
        const std::string& input = o.inputs[p];
        try {
            img::Reservation share = budget.reserve(std::min(stampingBytes(*job.facts, wantEdges), pageShare), input,
                                                    "stamping it");
            const img::ThreadShare limit(share.bytes());
            std::vector<uint8_t> stamped;
            edges[i] = stampOne(job, input, stamped, wantEdges);
            if (collect) {
                collected[i] = {input, std::move(stamped), job.assignment.page};
            } else if (o.keepGoing) {
                writeOutput(job.output, stamped, o.force);
            } else {
                auto out = std::make_unique<img::AtomicOutput>(job.output, job.output.string());
                if (std::fwrite(stamped.data(), 1, stamped.size(), out->stream()) != stamped.size())
                    throw StampError(job.output.string() + ": cannot write the file");
                out->close();
                waiting[i] = std::move(out);
            }
            page.status = PageReport::Status::Stamped;
            page.output = collect ? o.output : job.output.string();
            page.x = job.x;
            page.y = job.y;
            page.width = job.slice->width;
            page.height = job.slice->height;
            page.pageWidth = job.facts->shown.width;
            page.pageHeight = job.facts->shown.height;
            if (job.facts->density)
                page.sliceMm = job.slice->width / job.facts->density->x * 25.4;
        } catch (const std::exception& e) {
            refused[p] = Refusal {Reason::File, failureText(input, e)};
            edges[i] = img::RgbaImage();
        }
        // Counted and shown in one step, so the count never goes back.
        std::lock_guard lock(progressMutex);
        ++done;
        if (progress)
            progress(done, static_cast<int>(jobs.size()));
    });

    if (refusalCount() > 0 && !o.keepGoing) {
        waiting.clear(); // their temporaries go
        removeMadeFolders();
        return refuseAll(nothingWritten(refusalCount()));
    }
    for (int p : chosen)
        if (refused[static_cast<size_t>(p)]) {
            PageReport& page = report.pages[static_cast<size_t>(p)];
            page.status = PageReport::Status::Failed;
            page.error = refused[static_cast<size_t>(p)]->text;
            page.output.clear();
        }
    if (collect) {
        // The pages stamped, in order; those that failed (--keep-going) left out.
        std::vector<StampedPage> pages;
        for (size_t i = 0; i < collected.size(); ++i)
            if (!refused[static_cast<size_t>(jobs[i].assignment.page)])
                pages.push_back(std::move(collected[i]));
        collected.clear();
        try {
            collect(std::move(pages));
        } catch (const std::exception& e) {
            for (const Job& job : jobs) {
                PageReport& page = report.pages[static_cast<size_t>(job.assignment.page)];
                if (page.status == PageReport::Status::Stamped)
                    page.status = PageReport::Status::Unwritten;
                page.output.clear();
            }
            report.error = failureText(o.output, e);
            report.memoryPeak = budget.peak();
            report.preview.clear();
            return report;
        }
    } else if (!o.keepGoing) {
        // A file that appeared since the run began is not replaced.
        size_t committed = 0;
        try {
            if (!o.force)
                for (const Job& job : jobs)
                    if (fs::symlink_status(job.output, ec).type() != fs::file_type::not_found)
                        throw StampError(job.output.string() + ": exists; use --force to replace it");
            for (; committed < waiting.size(); ++committed)
                waiting[committed]->commit();
        } catch (const std::exception& e) {
            waiting.clear();
            if (committed == 0)
                removeMadeFolders();
            for (size_t i = committed; i < jobs.size(); ++i) {
                PageReport& page = report.pages[static_cast<size_t>(jobs[i].assignment.page)];
                page.status = PageReport::Status::Unwritten;
                page.output.clear();
            }
            report.error = e.what();
            report.memoryPeak = budget.peak();
            report.preview.clear(); // no sheet for a batch not written
            return report;
        }
    }

    // Where the pages tell their resolution, say when slices come out too
    // thin to recognise.
    double narrowest = 0;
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
        if (strips.empty()) {
            report.warnings.push_back(o.preview + ": not written: no page was stamped");
            report.preview.clear();
        } else {
            try {
                toCommonScale(strips, sheetHeights(shown));
                writeOutput(o.preview, sheetPng(strips), o.force);
            } catch (const std::exception& e) {
                report.error = failureText(o.preview, e);
            }
        }
    }
    report.memoryPeak = budget.peak();
    return report;
}

} // namespace stamp
