#include "stamp/pdf.h"

#include "stamp/error.h"
#include "stamp/files.h"
#include "stamp/pdf_page.h"
#include "stamp/pdf_preview.h"
#include "stamp/seal.h"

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

std::string openError(const std::string& label, const std::exception& e)
{
    if (const auto* q = dynamic_cast<const QPDFExc*>(&e)) {
        if (q->getErrorCode() == qpdf_e_password)
            return label + ": is encrypted with a password; cannot open it to stamp it";
        return label + ": damaged beyond repair: " + q->getMessageDetail();
    }
    return label + ": damaged beyond repair: " + e.what();
}

} // namespace

Report stampPdf(const Options& o, const Progress& progress)
{
    const std::string& input = o.inputs.front();
    Report report;
    report.kind = "pdf";
    report.seal = o.seal;
    report.output = o.output;
    report.preview = o.preview;

    std::vector<RunFile> outputs {{o.output, "the stamped document " + o.output, "choose another output name"}};
    if (!o.preview.empty())
        outputs.push_back({o.preview, "the preview sheet " + o.preview, "choose another preview name"});
    refuseOverlaps({{input, "the document " + input}, {o.seal, "the seal " + o.seal}}, outputs);
    std::error_code ec;
    if (!o.force && fs::symlink_status(o.output, ec).type() != fs::file_type::not_found)
        throw StampError(o.output + ": exists; use --force to replace it");
    if (!o.force && !o.preview.empty() && fs::symlink_status(o.preview, ec).type() != fs::file_type::not_found)
        throw StampError(o.preview + ": exists; use --force to replace it");

    img::RgbaImage seal = readySeal(o.seal, o.trim, o.opacity);
    const double sealMm = o.sealMm.value_or(kDefaultPdfSealMm);
    const double pointsPerPixel = sealMm / 25.4 * 72 / seal.width;

    QPDF pdf;
    pdf.setSuppressWarnings(true);
    try {
        pdf.processFile(input.c_str(), "");
    } catch (const std::bad_alloc& e) {
        throw StampError(failureText(input, e));
    } catch (const std::exception& e) {
        throw StampError(openError(input, e));
    }
    if (pdf.anyWarnings()) {
        report.warnings.push_back(input + ": damaged; stamped the document as qpdf repaired it");
        // The writer gives /Size its value but adds no key the trailer
        // lacks, and a trailer without /Size is itself damage.
        QPDFObjectHandle trailer = pdf.getTrailer();
        if (!trailer.hasKey("/Size"))
            trailer.replaceKey("/Size", QPDFObjectHandle::newInteger(0));
    }
    if (pdf.isEncrypted()) {
        if (!pdf.allowModifyOther() && !o.force)
            throw StampError(input + ": its encryption forbids changes; use --force to stamp it anyway "
                                     "(it stays encrypted)");
        report.warnings.push_back(input + ": encrypted; the stamped document keeps the same encryption");
    }
    if (isSigned(pdf)) {
        if (!o.force)
            throw StampError(input + ": is digitally signed; stamping would invalidate the signature "
                                     "(use --force to stamp it anyway)");
        report.warnings.push_back(input + ": its digital signature is no longer valid after stamping");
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
        const uint64_t contentLimit = img::memoryBudget();

        // Every object the stamp changed (the stamped pages) or made (images,
        // masks, content streams), page by page: all an update needs to write.
        std::vector<PageEdit> edits;
        // Runs of the same length share their slices' images.
        std::map<int, std::vector<img::RgbaImage>> slices;
        std::map<std::pair<int, int>, QPDFObjectHandle> images;
        const double sealHeight = seal.height * pointsPerPixel;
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
            const double top = (shownHeight - h) * o.position / 100.0;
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

        OutputFile out(o.output, o.force);
        QPDFWriter writer(pdf, out.tempPath().c_str());
        writer.setMinimumPDFVersion(style.minimumVersion); // what the slice's objects need
        writer.write();
        if (!o.preview.empty()) {
            const std::vector<uint8_t> sheet = pdfPreviewSheet(out.tempPath(), report);
            out.commit();
            writeOutput(o.preview, sheet, o.force);
        } else {
            out.commit();
        }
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

} // namespace stamp
