#include "stamp/pdf/pdf.h"

#include "stamp/core/error.h"
#include "stamp/core/files.h"
#include "stamp/pdf/pdf_incremental.h"
#include "stamp/pdf/pdf_page.h"
#include "stamp/preview/pdf_preview.h"
#include "stamp/pdf/pdf_sink.h"
#include "stamp/pdf/pdf_xref.h"
#include "stamp/seal/seal.h"

#include "img/core/budget.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <optional>

namespace stamp {

namespace fs = std::filesystem;

bool looksLikePdf(std::span<const uint8_t> head)
{
    const size_t n = std::min<size_t>(head.size(), 1024);
    static const char magic[] = "%PDF-";
    for (size_t i = 0; i + 5 <= n; ++i)
        if (std::memcmp(head.data() + i, magic, 5) == 0)
            return true;
    return false;
}

namespace {

// A digital signature that holds a value: stamping would break it.
bool isSigned(QPDF& pdf)
{
    QPDFAcroFormDocumentHelper forms(pdf);
    if (!forms.hasAcroForm())
        return false;
    for (QPDFFormFieldObjectHelper field : forms.getFormFields())
        if (field.getFieldType() == "/Sig" && field.getValue().isDictionary())
            return true;
    return false;
}

// True for qpdf's warnings about damage it repairs without losing anything:
// a cross-reference table rebuilt, a stream's length found again, a
// misplaced keyword. Any other warning may stand for lost data (a value
// read as null, a key made up, a stream it could not decode).
bool repairedWhole(const std::string& detail)
{
    static const char* const whole[] = {
        "file is damaged",
        "Attempting to reconstruct cross-reference table",
        "xref not found",
        "can't find startxref",
        "can't find PDF header",
        "invalid xref entry",
        "xref syntax invalid",
        "accepting invalid xref table entry",
        "reported number of objects",
        "extraneous whitespace seen before xref",
        "expected n n obj", // an object not where the table says: looked for, or lost below
        "attempting to recover stream length",
        "recovered stream length",
        "expected endstream",
        "stream dictionary lacks /Length key",
        "/Length key in stream dictionary is not an integer",
        "stream keyword followed by carriage return only",
        "stream keyword not followed by proper line terminator",
        "expected endobj",
        "EOF after endobj",
        "/Type key should be /Page but is not; overriding",
        "/Type key should be /Pages but is not; overriding",
    };
    for (const char* prefix : whole)
        if (detail.rfind(prefix, 0) == 0)
            return true;
    return detail.find("is direct; converting to indirect") != std::string::npos;
}

// The warnings qpdf gives while it reads, repairs and writes a document.
// It finds most damage only when it reaches the damaged object, so they are
// taken after the read and again after the write.
class DamageLog {
public:
    explicit DamageLog(std::string label)
        : m_label(std::move(label))
    {
    }

    void take(QPDF& pdf)
    {
        for (const QPDFExc& e : pdf.getWarnings()) {
            if (++m_count <= kShown)
                m_shown.push_back(e.what());
            if (m_lost.empty() && !repairedWhole(e.getMessageDetail()))
                m_lost = e.getMessageDetail();
        }
    }

    bool empty() const { return m_count == 0; }

    // Refuses a document whose repair lost part of it unless forced;
    // otherwise adds the warnings to `report`.
    void report(bool force, Report& report) const
    {
        if (m_count == 0)
            return;
        if (!m_lost.empty() && !force)
            throw StampError(m_label + ": damaged; qpdf's repair loses part of it (" + m_lost +
                             "); use --force to stamp it as repaired");
        for (const std::string& w : m_shown)
            report.warnings.push_back(w);
        if (m_count > kShown)
            report.warnings.push_back(m_label + ": " + std::to_string(m_count - kShown) + " more warnings from qpdf");
        report.warnings.push_back(m_lost.empty() ? m_label + ": damaged; stamped the document as qpdf repaired it"
                                                 : m_label + ": damaged; stamped the document as qpdf repaired it, "
                                                             "without what it could not read");
    }

private:
    static constexpr size_t kShown = 10;
    std::string m_label;
    std::vector<std::string> m_shown;
    std::string m_lost; // the first warning that may stand for lost data
    size_t m_count = 0;
};

std::string openError(const std::string& label, const std::exception& e, bool passwordGiven)
{
    if (const auto* q = dynamic_cast<const QPDFExc*>(&e)) {
        if (q->getErrorCode() == qpdf_e_password)
            return passwordGiven ? label + ": the password given does not open it"
                                 : label + ": needs a password to open; give it in a file with --password-file "
                                           "FILE or in the environment variable NORVEL_PDF_PASSWORD";
        return label + ": damaged beyond repair: " + q->getMessageDetail();
    }
    return label + ": damaged beyond repair: " + e.what();
}

// qpdf opens an RC4 document whose key length is not a whole number of
// bytes with a 128-bit key, but writes the length back rounded down to
// bytes, and then cannot open what it wrote. The document is written with
// the length its key was read with.
void keepKeyLengthAsRead(QPDF& pdf)
{
    QPDFObjectHandle encrypt = pdf.getTrailer().getKey("/Encrypt");
    if (!encrypt.isDictionary())
        return;
    QPDFObjectHandle v = encrypt.getKey("/V");
    QPDFObjectHandle length = encrypt.getKey("/Length");
    if (v.isInteger() && (v.getIntValue() == 2 || v.getIntValue() == 3) && length.isInteger() &&
        length.getIntValue() % 8 != 0)
        encrypt.replaceKey("/Length", QPDFObjectHandle::newInteger(128));
}

// Whether the document opens with the empty user password, as most
// documents that only restrict what may be done with them do.
bool opensWithoutPassword(std::span<const uint8_t> document)
{
    QPDF probe;
    probe.setSuppressWarnings(true);
    probe.setAttemptRecovery(false);
    try {
        probe.processMemoryFile("probe", reinterpret_cast<const char*>(document.data()), document.size());
        return true;
    } catch (const QPDFExc& e) {
        return e.getErrorCode() != qpdf_e_password;
    } catch (const std::exception&) {
        return true;
    }
}

} // namespace

namespace {

constexpr double kMmPerPoint = 25.4 / 72;

// Reads the document; throws StampError when it cannot be opened.
void openDocument(QPDF& pdf, std::span<const uint8_t> document, const std::string& input, const Options& o,
                  DamageLog& damage)
{
    pdf.setSuppressWarnings(true);
    checkCrossReferenceCost(document, input, img::memoryBudget());
    // qpdf tries only the password it is given: one that only restricts
    // what may be done opens without, whatever password the run was given.
    const bool usePassword = !o.password.empty() && !opensWithoutPassword(document);
    try {
        pdf.processMemoryFile(input.c_str(), reinterpret_cast<const char*>(document.data()), document.size(),
                              usePassword ? o.password.c_str() : nullptr);
    } catch (const std::bad_alloc& e) {
        throw StampError(failureText(input, e));
    } catch (const std::exception& e) {
        throw StampError(openError(input, e, usePassword));
    }
    // The preview's renderer is given no password.
    if (!o.preview.empty() && usePassword)
        throw StampError(input + ": needs a password to open, and the preview sheet cannot show such a document; "
                                 "leave out --preview");
    damage.take(pdf);
}

// Refuses what its encryption or signature forbids; true when the stamp
// is to be written as an update after the signed bytes, which keeps the
// signature valid for the revision it signed.
bool writeAsUpdate(QPDF& pdf, bool readClean, const Options& o, const std::string& input, Report& report)
{
    if (pdf.isEncrypted()) {
        if (!pdf.allowModifyOther() && !o.force)
            throw StampError(input + ": its encryption forbids changes; use --force to stamp it anyway "
                                     "(it stays encrypted)");
        report.warnings.push_back(input + ": encrypted; the stamped document keeps the same encryption");
    }
    if (!isSigned(pdf))
        return false;
    if (!o.force)
        throw StampError(input + ": is digitally signed; stamping would invalidate the signature "
                                 "(use --force to stamp it anyway)");
    if (pdf.isEncrypted() || !readClean) {
        report.warnings.push_back(input + ": its digital signature is no longer valid after stamping");
        return false;
    }
    report.warnings.push_back(input + ": is digitally signed; the stamp is added as an update after the "
                                      "signed revision, which the signature does not cover");
    if (pdf.isLinearized())
        report.warnings.push_back(input + ": is linearized; the stamp, appended after its signed bytes, "
                                          "leaves it no longer linearized");
    return true;
}

// What the stamp draws on each page (by 0-based index), and every object it made.
struct Drawing {
    std::map<int, std::vector<PlacedImage>> pages;
    PageEdit made;
};

SealReport sealReport(const std::string& kind, const std::string& seal, int page, const Box& box, double degrees)
{
    return placedSeal(kind, seal, page, box, degrees, std::pair {kMmPerPoint, kMmPerPoint});
}

// The riding seal: cut over the chosen pages and placed along the edge.
void placeRidingSeal(QPDF& pdf, std::vector<QPDFPageObjectHelper>& all, const img::RgbaImage& upright,
                     const Options& o, const std::string& input, const SliceStyle& style, uint64_t seed,
                     Drawing& drawing, Report& report)
{
    const int total = static_cast<int>(all.size());
    if (total == 1) {
        report.notes.push_back(input + ": has only one page; it gets no riding seal");
        return;
    }
    const std::vector<int> chosen = o.pages.resolve(total, input);
    if (chosen.size() < 2)
        throw StampError(input + ": only one page is chosen; a cross-page seal needs at least two");
    const std::vector<Assignment> plan = o.maxSlices > 0 ? assignAtMost(chosen, o.maxSlices) : assignSlices(chosen, o.group);

    const double sealMm = o.sealMm.value_or(kDefaultPdfSealMm);
    // --seal-mm is the seal's width as drawn; turned, it keeps its scale.
    const double pointsPerPixel = sealMm / 25.4 * 72 / upright.width;
    const Variation vary = o.jitter ? ridingVariation(seed, 0) : Variation {};
    const double degrees = o.rotate + vary.degrees;
    img::RgbaImage seal = degrees != 0 ? turnSeal(upright, degrees) : upright;
    if (degrees != 0 && o.trim)
        seal = trimSeal(std::move(seal));
    const bool across = slicesAcross(o.edge);

    int longest = 0;
    for (const Assignment& a : plan)
        longest = std::max(longest, a.runLength);
    const double narrowest = (across ? seal.height : seal.width) * pointsPerPixel * kMmPerPoint / longest;
    if (narrowest < kNarrowSliceMm)
        report.warnings.push_back(narrowSliceWarning(narrowest));

    const double sealWidth = seal.width * pointsPerPixel, sealHeight = seal.height * pointsPerPixel;
    std::vector<PageBox> boxes(all.size());
    for (const Assignment& a : plan)
        boxes[static_cast<size_t>(a.page)] = shownBox(all[static_cast<size_t>(a.page)], input, a.page + 1);
    const SlicePlacement placement = placeOnPdfPages(
        plan,
        [&](int p) {
            const PageBox& b = boxes[static_cast<size_t>(p)];
            return PageSize {b.shownWidthPt(), b.shownHeightPt()};
        },
        sealWidth, sealHeight, o.position, o.align, input, report.warnings, across);

    // Runs of the same length share their slices' images.
    std::map<int, std::vector<img::RgbaImage>> slices;
    std::map<std::pair<int, int>, QPDFObjectHandle> images;
    for (const Assignment& a : plan) {
        auto& cut = slices[a.runLength];
        if (cut.empty())
            cut = across ? splitSealRows(seal, a.runLength, o.seal) : splitSeal(seal, a.runLength, o.seal);
        const int which = sliceForPage(o.edge, a.slice, a.runLength);
        const img::RgbaImage& slice = cut[static_cast<size_t>(which)];
        QPDFObjectHandle& image = images[{a.runLength, which}];
        if (!image.isInitialized())
            image = makeSliceImage(pdf, slice, style, drawing.made.created);

        const PageBox& box = boxes[static_cast<size_t>(a.page)];
        const double pageWidth = box.shownWidthPt(), pageHeight = box.shownHeightPt();
        const double w = slice.width * pointsPerPixel, h = slice.height * pointsPerPixel;
        const double pageAlong = lengthAlong(o.edge, pageWidth, pageHeight);
        const double sealAlong = across ? w : h;
        // The variation moves the whole seal, kept on the page.
        const double along = std::clamp(placement.top(pageAlong) + vary.dy / kMmPerPoint, 0.0,
                                        std::max(0.0, pageAlong - sealAlong));
        const Box where = ridingBox(o.edge, pageWidth, pageHeight, w, h, along);
        drawing.pages[a.page].push_back({image, imageToUser(box, where, 0)});

        PageReport& r = report.pages[static_cast<size_t>(a.page)];
        r.status = PageReport::Status::Stamped;
        r.slice = true;
        r.run = a.run;
        r.sliceOf = which;
        r.output = o.output;
        r.x = where.x;
        r.y = where.y;
        r.width = where.width;
        r.height = where.height;
        SealReport s = sealReport("riding", o.seal, a.page, where, degrees);
        s.slice = which + 1;
        s.slices = a.runLength;
        report.seals.push_back(s);
    }
}

// The ordinary seals, each on its pages at its point.
void placeOrdinarySeals(QPDF& pdf, std::vector<QPDFPageObjectHelper>& all, const std::vector<img::RgbaImage>& seals,
                        const Options& o, const std::string& input, const SliceStyle& style, uint64_t seed,
                        Drawing& drawing, Report& report)
{
    const int total = static_cast<int>(all.size());
    for (size_t i = 0; i < o.stamps.size() && i < seals.size(); ++i) {
        const Options::Ordinary& stamp = o.stamps[i];
        const img::RgbaImage& seal = seals[i];
        const double widthMm = stamp.mm.value_or(kDefaultPdfSealMm);
        const double heightMm = widthMm * seal.height / seal.width;
        QPDFObjectHandle image;
        for (int p : stamp.pages.resolve(total, input)) {
            const PageBox box = shownBox(all[static_cast<size_t>(p)], input, p + 1);
            const double pageWidthMm = box.shownWidthPt() * kMmPerPoint;
            const double pageHeightMm = box.shownHeightPt() * kMmPerPoint;
            Point centre = stampCentre(stamp.at, pageWidthMm, pageHeightMm, widthMm, heightMm);
            double degrees = stamp.rotate.value_or(o.rotate);
            if (o.jitter) {
                const Variation v = stampVariation(seed, static_cast<int>(i), p);
                centre.x += v.dx;
                centre.y += v.dy;
                degrees += v.degrees;
            }
            const Box turnedMm = turnedBox(centre, widthMm, heightMm, degrees);
            if (!boxOnPage(turnedMm, pageWidthMm, pageHeightMm, 0.5)) {
                char text[240];
                std::snprintf(text, sizeof text,
                              ": page %d (%.0f x %.0f mm): the seal %.0f mm wide centred at %.0f,%.0f mm does not "
                              "fit on the page; choose another --stamp-at or a smaller --stamp-mm",
                              p + 1, pageWidthMm, pageHeightMm, widthMm, centre.x, centre.y);
                throw UsageError(input + " (" + stamp.seal + ")" + text);
            }
            if (!image.isInitialized())
                image = makeSliceImage(pdf, seal, style, drawing.made.created);
            const Box upright {(centre.x - widthMm / 2) / kMmPerPoint, (centre.y - heightMm / 2) / kMmPerPoint,
                               widthMm / kMmPerPoint, heightMm / kMmPerPoint};
            drawing.pages[p].push_back({image, imageToUser(box, upright, degrees)});
            PageReport& r = report.pages[static_cast<size_t>(p)];
            r.status = PageReport::Status::Stamped;
            r.output = o.output;
            const Box turned {turnedMm.x / kMmPerPoint, turnedMm.y / kMmPerPoint, turnedMm.width / kMmPerPoint,
                              turnedMm.height / kMmPerPoint};
            report.seals.push_back(sealReport("ordinary", stamp.seal, p, turned, degrees));
        }
    }
}

// Every page's seals drawn over its content.
void drawPages(QPDF& pdf, std::vector<QPDFPageObjectHelper>& all, Drawing& drawing, const SliceStyle& style,
               const std::string& input, const Progress& progress)
{
    const uint64_t contentLimit = img::memoryBudget();
    int done = 0;
    for (auto& [p, images] : drawing.pages) {
        QPDFPageObjectHelper& page = all[static_cast<size_t>(p)];
        const ContentEnds ends = scanPageContent(page, contentLimit, input, p + 1);
        drawImages(pdf, page, ends, images, style, drawing.made);
        if (progress)
            progress(++done, static_cast<int>(drawing.pages.size()));
    }
}

// The whole document, or the update after its signed bytes.
void writeDocument(QPDF& pdf, std::span<const uint8_t> document, bool update, const std::string& input,
                   const std::string& minimumVersion, const ByteSink& write)
{
    GatheringSinkPipeline sink(write);
    if (update) {
        writeIncrementalUpdate(document, pdf, sink, input, minimumVersion);
        sink.handOnRest();
        return;
    }
    // The writer gives /Size its value but adds no key the trailer
    // lacks, and a trailer without /Size is itself damage.
    QPDFObjectHandle trailer = pdf.getTrailer();
    if (!trailer.hasKey("/Size"))
        trailer.replaceKey("/Size", QPDFObjectHandle::newInteger(0));
    keepKeyLengthAsRead(pdf);
    QPDFWriter writer(pdf);
    writer.setOutputPipeline(&sink);
    writer.setLinearization(pdf.isLinearized());
    if (!minimumVersion.empty())
        writer.setMinimumPDFVersion(minimumVersion);
    writer.write();
    sink.handOnRest();
}

} // namespace

Report stampPdfBytes(std::span<const uint8_t> document, const std::string& input, const SealImages& seals,
                     const Options& o, const Progress& progress, const ByteSink& write)
{
    Report report;
    report.kind = "pdf";
    report.seal = o.seal;
    report.output = o.output;
    report.preview = o.preview;
    report.edge = o.edge;
    const uint64_t seed = o.jitter ? o.seed.value_or(0) : 0;
    if (o.jitter)
        report.seed = seed;

    QPDF pdf;
    DamageLog damage(input);
    openDocument(pdf, document, input, o, damage);
    const bool update = writeAsUpdate(pdf, damage.empty(), o, input, report);

    try {
        // Pages read what they inherit where they are: only the stamped
        // pages change.
        QPDFPageDocumentHelper pages(pdf);
        std::vector<QPDFPageObjectHelper> all = pages.getAllPages();
        for (int p = 0; p < static_cast<int>(all.size()); ++p) {
            PageReport page;
            page.input = input;
            page.page = p + 1;
            report.pages.push_back(page);
        }
        const PdfClaims claims = readClaims(pdf);
        const SliceStyle style = sliceStyle(claims, input, report.warnings);
        // The PDF version the stamped document needs, when above the
        // input's (say "1.4" for a soft mask); both writers raise it.
        const std::string minimumVersion = style.minimumVersion;

        Drawing drawing;
        if (seals.riding)
            placeRidingSeal(pdf, all, *seals.riding, o, input, style, seed, drawing, report);
        placeOrdinarySeals(pdf, all, seals.ordinary, o, input, style, seed, drawing, report);
        drawPages(pdf, all, drawing, style, input, progress);
        if (update) {
            // Damage qpdf finds only while writing leaves the signed revision
            // unable to take an update: the document is then written whole.
            std::vector<uint8_t> appended;
            writeDocument(pdf, document, true, input, minimumVersion, [&](std::span<const uint8_t> bytes) {
                appended.insert(appended.end(), bytes.begin(), bytes.end());
            });
            damage.take(pdf);
            if (damage.empty()) {
                write(appended);
            } else {
                std::erase_if(report.warnings, [&](const std::string& w) {
                    return w.rfind(input + ": is digitally signed; the stamp is added as an update", 0) == 0 ||
                           w.rfind(input + ": is linearized; the stamp, appended", 0) == 0;
                });
                report.warnings.push_back(input + ": its digital signature is no longer valid after stamping");
                writeDocument(pdf, document, false, input, minimumVersion, write);
            }
        } else {
            writeDocument(pdf, document, false, input, minimumVersion, write);
        }
        damage.take(pdf);
        damage.report(o.force, report);
    } catch (const StampError&) {
        throw;
    } catch (const UsageError&) {
        throw;
    } catch (const std::bad_alloc& e) {
        throw StampError(failureText(input, e));
    } catch (const std::exception& e) {
        throw StampError(input + ": cannot stamp it: " + e.what());
    }
    return report;
}

Report stampPdfBytes(std::span<const uint8_t> document, const std::string& input, const img::RgbaImage& seal,
                     const Options& options, const Progress& progress, const ByteSink& write)
{
    return stampPdfBytes(document, input, SealImages {&seal, {}}, options, progress, write);
}

Report stampPdf(const Options& o, const Progress& progress, const PdfFinish& finish)
{
    const std::string& input = o.inputs.front();
    std::vector<RunFile> outputs {{o.output, "the stamped document " + o.output, "choose another output name"}};
    if (!o.preview.empty())
        outputs.push_back({o.preview, "the preview sheet " + o.preview, "choose another preview name"});
    std::vector<RunFile> inputs {{input, "the document " + input}};
    if (!o.seal.empty())
        inputs.push_back({o.seal, "the seal " + o.seal});
    for (const Options::Ordinary& stamp : o.stamps)
        inputs.push_back({stamp.seal, "the seal " + stamp.seal});
    refuseOverlaps(inputs, outputs);
    std::error_code ec;
    if (!o.force && fs::symlink_status(o.output, ec).type() != fs::file_type::not_found)
        throw StampError(o.output + ": exists; use --force to replace it");
    if (!o.force && !o.preview.empty() && fs::symlink_status(o.preview, ec).type() != fs::file_type::not_found)
        throw StampError(o.preview + ": exists; use --force to replace it");

    std::optional<img::RgbaImage> riding;
    if (!o.seal.empty())
        riding = readySeal(o.seal, o.trim, o.opacity, o.whiteToAlpha);
    SealImages seals {riding ? &*riding : nullptr, {}};
    for (const Options::Ordinary& stamp : o.stamps)
        seals.ordinary.push_back(readySeal(stamp.seal, o.trim, o.opacity, o.whiteToAlpha));

    const std::vector<uint8_t> document = readWholeFile(input, input);
    // The output file is made when the first byte is ready; every write to
    // it and its closing are checked before it takes the output's name.
    std::optional<OutputFile> out;
    Report report;
    if (finish) {
        // The finishing step needs the whole stamped document first.
        std::vector<uint8_t> stamped;
        stamped.reserve(document.size() + document.size() / 4 + (1 << 20));
        report = stampPdfBytes(document, input, seals, o, progress, [&](std::span<const uint8_t> bytes) {
            stamped.insert(stamped.end(), bytes.begin(), bytes.end());
        });
        finish(stamped, o.output, report);
        out.emplace(o.output, o.force);
        out->write(stamped);
    } else {
        report = stampPdfBytes(document, input, seals, o, progress, [&](std::span<const uint8_t> bytes) {
            if (!out)
                out.emplace(o.output, o.force);
            out->write(bytes);
        });
    }
    if (!out)
        out.emplace(o.output, o.force);
    if (!o.preview.empty()) {
        std::vector<uint8_t> sheet;
        try {
            sheet = pdfPreviewSheet(out->tempPath(), report);
        } catch (const StampError&) {
            throw;
        } catch (const std::exception& e) {
            throw StampError(input + ": cannot stamp it: " + e.what());
        }
        out->commit();
        writeOutput(o.preview, sheet, o.force);
    } else {
        out->commit();
    }
    return report;
}

} // namespace stamp
