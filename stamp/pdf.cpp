/*
 * Stamps one slice of a seal onto each chosen page of a PDF, using qpdf. stampPdf checks the
 * output names, prepares the seal, opens the PDF, and refuses one whose encryption forbids changes
 * or that is signed unless --force is given. It then plans which slice goes on which page. For
 * each assignment it adds the slice as an image XObject and wraps the page's content so the stamp
 * draws in a fresh graphics state. The result is written through OutputFile, and a preview sheet,
 * when asked for, is built from the written temporary before commit.
 */
#include "stamp/pdf.h"

#include "stamp/error.h"
#include "stamp/files.h"
#include "stamp/pdf_preview.h"
#include "stamp/seal.h"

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

namespace stamp {

namespace fs = std::filesystem;

bool looksLikePdf(std::span<const uint8_t> head)
{
    // Only the first 1024 bytes are searched, and the header need not come first: "xx%PDF-1.7"
    // matches at offset 2.
    const size_t n = std::min<size_t>(head.size(), 1024);
    static const char magic[] = "%PDF-";
    for (size_t i = 0; i + 5 <= n; ++i)
        if (std::memcmp(head.data() + i, magic, 5) == 0)
            return true;
    return false;
}

namespace {

std::string fmt(double v)
{
    char buf[32];
    // Magnitudes under 5e-5 print as 0.0000, so "-0.0000" never reaches the content stream.
    std::snprintf(buf, sizeof buf, "%.4f", std::fabs(v) < 5e-5 ? 0.0 : v);
    return buf;
}

// An image XObject of the slice: RGB samples with the alpha as a soft mask.
QPDFObjectHandle makeImage(QPDF& pdf, const img::RgbaImage& slice)
{
    // slice.rgba holds 4 bytes per pixel; these are split into a 3-byte RGB stream and a 1-byte
    // alpha stream.
    const size_t pixels = static_cast<size_t>(slice.width) * slice.height;
    std::string rgb(pixels * 3, '\0'), alpha(pixels, '\0');
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = &slice.rgba[i * 4];
        rgb[i * 3] = static_cast<char>(p[0]);
        rgb[i * 3 + 1] = static_cast<char>(p[1]);
        rgb[i * 3 + 2] = static_cast<char>(p[2]);
        alpha[i] = static_cast<char>(p[3]);
    }
    auto describe = [&](QPDFObjectHandle stream, const char* space) {
        QPDFObjectHandle d = stream.getDict();
        d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        d.replaceKey("/Width", QPDFObjectHandle::newInteger(slice.width));
        d.replaceKey("/Height", QPDFObjectHandle::newInteger(slice.height));
        d.replaceKey("/ColorSpace", QPDFObjectHandle::newName(space));
        d.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
        return stream;
    };
    // The mask is given the same width, height and 8 bits as the image, so it lines up pixel for
    // pixel with it through /SMask.
    QPDFObjectHandle mask = describe(QPDFObjectHandle::newStream(&pdf, alpha), "/DeviceGray");
    QPDFObjectHandle image = describe(QPDFObjectHandle::newStream(&pdf, rgb), "/DeviceRGB");
    image.getDict().replaceKey("/SMask", mask);
    return image;
}

// A digital signature that holds a value: stamping would break it.
bool isSigned(QPDF& pdf)
{
    QPDFAcroFormDocumentHelper forms(pdf);
    if (!forms.hasAcroForm())
        return false;
    // Only /Sig fields whose value is a dictionary count, so an unsigned signature field does not
    // block stamping.
    for (QPDFFormFieldObjectHelper field : forms.getFormFields())
        if (field.getFieldType() == "/Sig" && field.getValue().isDictionary())
            return true;
    return false;
}

// A name for the stamp's image not yet used in `xobjects`.
std::string freeName(QPDFObjectHandle xobjects)
{
    std::string name = "/NorvelSeal";
    // When the base name is taken, the suffixes 1, 2 and so on are tried until one is free, so a
    // page stamped twice keeps both images.
    for (int i = 1; xobjects.hasKey(name); ++i)
        name = "/NorvelSeal" + std::to_string(i);
    return name;
}

// Gives the page its own /Resources and /XObject dictionaries (others may
// share them) and returns the latter.
QPDFObjectHandle ownXObjects(QPDFPageObjectHelper& page)
{
    QPDFObjectHandle pageObject = page.getObjectHandle();
    QPDFObjectHandle resources = pageObject.getKey("/Resources");
    // shallowCopy keeps this page's new image out of dictionaries that other pages may share. A
    // missing or non-dictionary entry becomes a new empty one.
    resources = resources.isDictionary() ? resources.shallowCopy() : QPDFObjectHandle::newDictionary();
    QPDFObjectHandle xobjects = resources.getKey("/XObject");
    xobjects = xobjects.isDictionary() ? xobjects.shallowCopy() : QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    pageObject.replaceKey("/Resources", resources);
    return xobjects;
}

// Counts the q operators a page's content leaves without their Q. Viewers
// forgive such content; the stamp must close them too, or their state
// would move it.
class OpenSaves : public QPDFObjectHandle::TokenFilter {
public:
    void handleToken(QPDFTokenizer::Token const& token) override
    {
        // A Q with no open q is ignored, so depth never goes below zero.
        if (token.isWord("q"))
            ++depth;
        else if (token.isWord("Q") && depth > 0)
            --depth;
    }
    int depth = 0;
};

struct PageBox {
    double llx = 0, lly = 0, width = 0, height = 0;
    int rotate = 0; // 0, 90, 180 or 270, clockwise as shown
};

PageBox shownBox(QPDFPageObjectHelper& page)
{
    PageBox box;
    QPDFObjectHandle media = page.getMediaBox();
    if (!media.isRectangle())
        throw StampError("page has no MediaBox");
    // Corners may be given in any order; normal puts the lower-left corner first.
    auto normal = [](QPDFObjectHandle::Rectangle r) {
        return QPDFObjectHandle::Rectangle(std::min(r.llx, r.urx), std::min(r.lly, r.ury), std::max(r.llx, r.urx),
                                           std::max(r.lly, r.ury));
    };
    QPDFObjectHandle::Rectangle r = normal(media.getArrayAsRectangle());
    // What is shown is the CropBox clipped to the MediaBox.
    QPDFObjectHandle crop = page.getCropBox();
    if (crop.isRectangle()) {
        const QPDFObjectHandle::Rectangle c = normal(crop.getArrayAsRectangle());
        const QPDFObjectHandle::Rectangle both(std::max(r.llx, c.llx), std::max(r.lly, c.lly), std::min(r.urx, c.urx),
                                               std::min(r.ury, c.ury));
        // A CropBox that does not overlap the MediaBox is ignored, and the whole MediaBox is
        // shown.
        if (both.llx < both.urx && both.lly < both.ury)
            r = both;
    }
    box.llx = r.llx;
    box.lly = r.lly;
    box.width = r.urx - r.llx;
    box.height = r.ury - r.lly;
    QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
    if (rotate.isInteger()) {
        // /Rotate is brought into 0..359, so -90 gives 270. A value that is not a multiple of 90
        // leaves rotate at 0.
        const long long deg = ((rotate.getIntValue() % 360) + 360) % 360;
        if (deg % 90 == 0)
            box.rotate = static_cast<int>(deg);
    }
    return box;
}

// The matrix from the shown page (origin at its lower left, y up, before
// rotation) to the page's user space.
std::array<double, 6> shownToUser(const PageBox& b)
{
    // The matrix [a b c d e f] maps (x, y) to (a x + c y + e, b x + d y + f). With rotate 90 and
    // box 0 0 612 792, the shown origin maps to user point (612, 0).
    switch (b.rotate) {
    case 90:
        return {0, 1, -1, 0, b.llx + b.width, b.lly};
    case 180:
        return {-1, 0, 0, -1, b.llx + b.width, b.lly + b.height};
    case 270:
        return {0, -1, 1, 0, b.llx, b.lly + b.height};
    default:
        return {1, 0, 0, 1, b.llx, b.lly};
    }
}

std::string openError(const std::string& label, const std::exception& e)
{
    if (const auto* q = dynamic_cast<const QPDFExc*>(&e)) {
        // qpdf_e_password marks a PDF that the given password does not open.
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

    // All name checks come before the seal or the PDF is read. Without --force, an existing output
    // is refused here; commit() refuses again if one appears later.
    if (sameFile(o.output, input) || sameFile(o.output, o.seal))
        throw UsageError(o.output + ": would replace an input; choose another output name");
    if (!o.preview.empty() && (sameFile(o.preview, input) || sameFile(o.preview, o.output)))
        throw UsageError(o.preview + ": would replace an input; choose another preview name");
    std::error_code ec;
    // symlink_status makes a dangling symlink count as existing.
    if (!o.force && fs::symlink_status(o.output, ec).type() != fs::file_type::not_found)
        throw StampError(o.output + ": exists; use --force to replace it");
    if (!o.force && !o.preview.empty() && fs::symlink_status(o.preview, ec).type() != fs::file_type::not_found)
        throw StampError(o.preview + ": exists; use --force to replace it");

    img::RgbaImage seal = loadSeal(readWholeFile(o.seal, o.seal), o.seal);
    if (o.trim)
        seal = trimSeal(seal);
    fadeSeal(seal, o.opacity);
    const double sealMm = o.sealMm.value_or(kDefaultPdfSealMm);
    // Points per seal pixel: a 40 mm seal 800 pixels wide gives 40 / 25.4 * 72 / 800, about
    // 0.1417.
    const double pointsPerPixel = sealMm / 25.4 * 72 / seal.width;

    QPDF pdf;
    pdf.setSuppressWarnings(true);
    try {
        pdf.processFile(input.c_str(), "");
    } catch (const std::exception& e) {
        throw StampError(openError(input, e));
    }
    // Any warning means qpdf repaired the file while reading it.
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
        QPDFPageDocumentHelper pages(pdf);
        // Copies inherited attributes such as /Resources, /MediaBox and /Rotate onto each page, so
        // the per-page reads and edits below see the page's own values.
        pages.pushInheritedAttributesToPage();
        std::vector<QPDFPageObjectHelper> all = pages.getAllPages();
        const int total = static_cast<int>(all.size());
        const std::vector<int> chosen = o.pages.resolve(total, input);
        if (chosen.size() < 2)
            throw StampError(input + (total < 2 ? ": has only one page" : ": only one page is chosen") +
                             "; a cross-page seal needs at least two");
        const std::vector<Assignment> plan = assignSlices(chosen, o.group);

        // The longest run has the narrowest slices: a 40 mm seal over 5 pages gives 8 mm slices.
        int longest = 0;
        for (const Assignment& a : plan)
            longest = std::max(longest, a.runLength);
        if (sealMm / longest < kNarrowSliceMm)
            report.warnings.push_back(narrowSliceWarning(sealMm / longest));

        // Every page is listed, stamped or not; the stamped ones are marked in the loop below.
        for (int p = 0; p < total; ++p) {
            PageReport page;
            page.input = input;
            page.page = p + 1;
            report.pages.push_back(page);
        }

        // Runs of the same length share their slices' images.
        std::map<int, std::vector<img::RgbaImage>> slices;
        // Images are keyed by run length and slice index, so the same slice on pages of different
        // runs reuses one XObject.
        std::map<std::pair<int, int>, QPDFObjectHandle> images;
        const double sealHeight = seal.height * pointsPerPixel;
        const SlicePlacement placement = placeOnPdfPages(
            plan,
            [&](int p) {
                const PageBox b = shownBox(all[static_cast<size_t>(p)]);
                // A page turned by 90 or 270 degrees shows its height as its width.
                return b.rotate % 180 ? PageSize {b.height, b.width} : PageSize {b.width, b.height};
            },
            seal.width * pointsPerPixel, sealHeight, o.position, o.align, input, report.warnings);
        int done = 0;
        for (const Assignment& a : plan) {
            auto& cut = slices[a.runLength];
            if (cut.empty())
                cut = splitSeal(seal, a.runLength, o.seal);
            const img::RgbaImage& slice = cut[static_cast<size_t>(a.slice)];
            QPDFObjectHandle& image = images[{a.runLength, a.slice}];
            if (!image.isInitialized())
                image = makeImage(pdf, slice);

            QPDFPageObjectHelper& page = all[static_cast<size_t>(a.page)];
            const PageBox box = shownBox(page);
            const bool turned = box.rotate == 90 || box.rotate == 270;
            const double shownWidth = turned ? box.height : box.width;
            const double shownHeight = turned ? box.width : box.height;
            const double w = slice.width * pointsPerPixel;
            const double h = sealHeight;
            // The slice sits flush with the shown right edge. The top edge comes from the
            // placement and is turned into a bottom edge because PDF y grows upward.
            const double left = shownWidth - w;
            const double top = placement.top(shownHeight);
            const double bottom = shownHeight - top - h;

            QPDFObjectHandle xobjects = ownXObjects(page);
            const std::string name = freeName(xobjects);
            xobjects.replaceKey(name, image);
            const auto m = shownToUser(box);
            OpenSaves saves;
            // The filter only reads the tokens here and leaves the content as it is.
            page.filterContents(&saves);
            std::string draw = "\n";
            // With depth 2 this gives "Q Q Q": two close the page's unmatched saves and the third
            // closes the q prepended below, before the stamp opens its own q.
            for (int i = 0; i < saves.depth; ++i)
                draw += "Q ";
            draw += "Q\nq\n";
            draw += fmt(m[0]) + " " + fmt(m[1]) + " " + fmt(m[2]) + " " + fmt(m[3]) + " " + fmt(m[4]) + " " +
                    fmt(m[5]) + " cm\n";
            // An image fills the unit square, so it is scaled to w by h and moved to its place in
            // shown coordinates.
            draw += fmt(w) + " 0 0 " + fmt(h) + " " + fmt(left) + " " + fmt(bottom) + " cm\n";
            draw += name + " Do\nQ\n";
            // The page's own content runs inside q ... Q, so whatever
            // graphics state it leaves cannot move or tint the stamp.
            page.addPageContents(QPDFObjectHandle::newStream(&pdf, "q\n"), true);
            // The drawing is appended after the page's content, so the stamp is painted on top of
            // it.
            page.addPageContents(QPDFObjectHandle::newStream(&pdf, draw), false);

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

        // The preview sheet is made from the temporary before commit, so a preview failure leaves
        // no output. The output is committed before the preview is written.
        OutputFile out(o.output, o.force);
        QPDFWriter writer(pdf, out.tempPath().c_str());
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
    } catch (const std::exception& e) {
        throw StampError(input + ": cannot stamp it: " + e.what());
    }
    return report;
}

} // namespace stamp
