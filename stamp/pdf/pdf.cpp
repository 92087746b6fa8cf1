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

Report stampPdfBytes(std::span<const uint8_t> document, const std::string& input, const img::RgbaImage& seal,
                     const Options& o, const Progress& progress, const ByteSink& write)
{
    Report report;
    report.kind = "pdf";
    report.seal = o.seal;
    report.output = o.output;
    report.preview = o.preview;
    const double sealMm = o.sealMm.value_or(kDefaultPdfSealMm);
    const double pointsPerPixel = sealMm / 25.4 * 72 / seal.width;

    QPDF pdf;
    pdf.setSuppressWarnings(true);
    DamageLog damage(input);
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
    const bool readClean = damage.empty();
    if (pdf.isEncrypted()) {
        if (!pdf.allowModifyOther() && !o.force)
            throw StampError(input + ": its encryption forbids changes; use --force to stamp it anyway "
                                     "(it stays encrypted)");
        report.warnings.push_back(input + ": encrypted; the stamped document keeps the same encryption");
    }
    // A signed document takes the stamp as an update after the signed
    // bytes, which keeps the signature valid for the revision it signed.
    bool update = false;
    // The PDF version the stamped document needs, when above the input's
    // (say "1.4" for a soft mask); both writers raise it.
    std::string minimumVersion;
    if (isSigned(pdf)) {
        if (!o.force)
            throw StampError(input + ": is digitally signed; stamping would invalidate the signature "
                                     "(use --force to stamp it anyway)");
        if (pdf.isEncrypted() || !readClean) {
            report.warnings.push_back(input + ": its digital signature is no longer valid after stamping");
        } else {
            update = true;
            report.warnings.push_back(input + ": is digitally signed; the stamp is added as an update after the "
                                              "signed revision, which the signature does not cover");
            if (pdf.isLinearized())
                report.warnings.push_back(input + ": is linearized; the stamp, appended after its signed bytes, "
                                                  "leaves it no longer linearized");
        }
    }

    try {
        // Pages read what they inherit where they are: only the stamped
        // pages change.
        QPDFPageDocumentHelper pages(pdf);
        std::vector<QPDFPageObjectHelper> all = pages.getAllPages();
        const int total = static_cast<int>(all.size());
        const std::vector<int> chosen = o.pages.resolve(total, input);
        if (chosen.size() < 2)
            throw StampError(input + (total < 2 ? ": has only one page" : ": only one page is chosen") +
                             "; a cross-page seal needs at least two");
        const std::vector<Assignment> plan = assignSlices(chosen, o.group);

        int longest = 0;
        for (const Assignment& a : plan)
            longest = std::max(longest, a.runLength);
        if (sealMm / longest < kNarrowSliceMm)
            report.warnings.push_back(narrowSliceWarning(sealMm / longest));

        for (int p = 0; p < total; ++p) {
            PageReport page;
            page.input = input;
            page.page = p + 1;
            report.pages.push_back(page);
        }

        const PdfClaims claims = readClaims(pdf);
        const SliceStyle style = sliceStyle(claims, input, report.warnings);
        minimumVersion = style.minimumVersion;
        const uint64_t contentLimit = img::memoryBudget();

        // Every object the stamp changed (the stamped pages) or made (images,
        // masks, content streams), page by page: all an update needs to write.
        std::vector<PageEdit> edits;
        // Runs of the same length share their slices' images.
        std::map<int, std::vector<img::RgbaImage>> slices;
        std::map<std::pair<int, int>, QPDFObjectHandle> images;
        const double sealHeight = seal.height * pointsPerPixel;
        const SlicePlacement placement = placeOnPdfPages(
            plan,
            [&](int p) {
                const PageBox b = shownBox(all[static_cast<size_t>(p)], input, p + 1);
                return PageSize {b.shownWidthPt(), b.shownHeightPt()};
            },
            seal.width * pointsPerPixel, sealHeight, o.position, o.align, input, report.warnings);
        int done = 0;
        for (const Assignment& a : plan) {
            PageEdit& edit = edits.emplace_back();
            auto& cut = slices[a.runLength];
            if (cut.empty())
                cut = splitSeal(seal, a.runLength, o.seal);
            const img::RgbaImage& slice = cut[static_cast<size_t>(a.slice)];
            QPDFObjectHandle& image = images[{a.runLength, a.slice}];
            if (!image.isInitialized())
                image = makeSliceImage(pdf, slice, style, edit.created);

            QPDFPageObjectHelper& page = all[static_cast<size_t>(a.page)];
            const PageBox box = shownBox(page, input, a.page + 1);
            // Points on the page as it is shown, whatever its unit.
            const double shownWidth = box.shownWidthPt();
            const double shownHeight = box.shownHeightPt();
            const double w = slice.width * pointsPerPixel;
            const double h = sealHeight;
            const double left = shownWidth - w;
            const double top = placement.top(shownHeight);
            const double bottom = shownHeight - top - h;

            const ContentEnds ends = scanPageContent(page, contentLimit, input, a.page + 1);
            drawSlice(pdf, page, box, ends, image, Placement{left, bottom, w, h}, style, edit);

            PageReport& r = report.pages[static_cast<size_t>(a.page)];
            r.status = PageReport::Status::Stamped;
            r.output = o.output;
            r.x = left;
            r.y = top;
            r.width = w;
            r.height = h;
            if (progress)
                progress(++done, static_cast<int>(plan.size()));
        }

        SinkPipeline sink(write);
        if (update) {
            writeIncrementalUpdate(document, pdf, sink, input, minimumVersion);
        } else {
            // The writer gives /Size its value but adds no key the trailer
            // lacks, and a trailer without /Size is itself damage.
            QPDFObjectHandle trailer = pdf.getTrailer();
            if (!trailer.hasKey("/Size"))
                trailer.replaceKey("/Size", QPDFObjectHandle::newInteger(0));
            QPDFWriter writer(pdf);
            writer.setOutputPipeline(&sink);
            writer.setLinearization(pdf.isLinearized());
            if (!minimumVersion.empty())
                writer.setMinimumPDFVersion(minimumVersion);
            writer.write();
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

Report stampPdf(const Options& o, const Progress& progress, const PdfFinish& finish)
{
    const std::string& input = o.inputs.front();
    std::vector<RunFile> outputs {{o.output, "the stamped document " + o.output, "choose another output name"}};
    if (!o.preview.empty())
        outputs.push_back({o.preview, "the preview sheet " + o.preview, "choose another preview name"});
    refuseOverlaps({{input, "the document " + input}, {o.seal, "the seal " + o.seal}}, outputs);
    std::error_code ec;
    if (!o.force && fs::symlink_status(o.output, ec).type() != fs::file_type::not_found)
        throw StampError(o.output + ": exists; use --force to replace it");
    if (!o.force && !o.preview.empty() && fs::symlink_status(o.preview, ec).type() != fs::file_type::not_found)
        throw StampError(o.preview + ": exists; use --force to replace it");

    const img::RgbaImage seal = readySeal(o.seal, o.trim, o.opacity, o.whiteToAlpha);

    const std::vector<uint8_t> document = readWholeFile(input, input);
    // The output file is made when the first byte is ready; every write to
    // it and its closing are checked before it takes the output's name.
    std::optional<OutputFile> out;
    Report report;
    if (finish) {
        // The finishing step needs the whole stamped document first.
        std::vector<uint8_t> stamped;
        stamped.reserve(document.size() + document.size() / 4 + (1 << 20));
        report = stampPdfBytes(document, input, seal, o, progress, [&](std::span<const uint8_t> bytes) {
            stamped.insert(stamped.end(), bytes.begin(), bytes.end());
        });
        finish(stamped, o.output, report);
        out.emplace(o.output, o.force);
        out->write(stamped);
    } else {
        report = stampPdfBytes(document, input, seal, o, progress, [&](std::span<const uint8_t> bytes) {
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
