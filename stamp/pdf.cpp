#include "stamp/pdf.h"

#include "stamp/error.h"
#include "stamp/files.h"
#include "stamp/pdf_incremental.h"
#include "stamp/pdf_sink.h"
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

std::string fmt(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", std::fabs(v) < 5e-5 ? 0.0 : v);
    return buf;
}

// An image XObject of the slice: RGB samples with the alpha as a soft mask.
QPDFObjectHandle makeImage(QPDF& pdf, const img::RgbaImage& slice)
{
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
    for (QPDFFormFieldObjectHelper field : forms.getFormFields())
        if (field.getFieldType() == "/Sig" && field.getValue().isDictionary())
            return true;
    return false;
}

// A name for the stamp's image not yet used in `xobjects`.
std::string freeName(QPDFObjectHandle xobjects)
{
    std::string name = "/NorvelSeal";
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
        if (both.llx < both.urx && both.lly < both.ury)
            r = both;
    }
    box.llx = r.llx;
    box.lly = r.lly;
    box.width = r.urx - r.llx;
    box.height = r.ury - r.lly;
    QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
    if (rotate.isInteger()) {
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
    try {
        pdf.processMemoryFile(input.c_str(), reinterpret_cast<const char*>(document.data()), document.size());
    } catch (const std::exception& e) {
        throw StampError(openError(input, e));
    }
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
        QPDFPageDocumentHelper pages(pdf);
        pages.pushInheritedAttributesToPage();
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

        // Runs of the same length share their slices' images.
        std::map<int, std::vector<img::RgbaImage>> slices;
        std::map<std::pair<int, int>, QPDFObjectHandle> images;
        const double sealHeight = seal.height * pointsPerPixel;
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
            const double left = shownWidth - w;
            const double top = (shownHeight - h) * o.position / 100.0;
            const double bottom = shownHeight - top - h;

            QPDFObjectHandle xobjects = ownXObjects(page);
            const std::string name = freeName(xobjects);
            xobjects.replaceKey(name, image);
            const auto m = shownToUser(box);
            OpenSaves saves;
            page.filterContents(&saves);
            std::string draw = "\n";
            for (int i = 0; i < saves.depth; ++i)
                draw += "Q ";
            draw += "Q\nq\n";
            draw += fmt(m[0]) + " " + fmt(m[1]) + " " + fmt(m[2]) + " " + fmt(m[3]) + " " + fmt(m[4]) + " " +
                    fmt(m[5]) + " cm\n";
            draw += fmt(w) + " 0 0 " + fmt(h) + " " + fmt(left) + " " + fmt(bottom) + " cm\n";
            draw += name + " Do\nQ\n";
            // The page's own content runs inside q ... Q, so whatever
            // graphics state it leaves cannot move or tint the stamp.
            page.addPageContents(QPDFObjectHandle::newStream(&pdf, "q\n"), true);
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
    } catch (const std::exception& e) {
        throw StampError(input + ": cannot stamp it: " + e.what());
    }
    return report;
}

Report stampPdf(const Options& o, const Progress& progress)
{
    const std::string& input = o.inputs.front();
    if (sameFile(o.output, input) || sameFile(o.output, o.seal))
        throw UsageError(o.output + ": would replace an input; choose another output name");
    if (!o.preview.empty() && (sameFile(o.preview, input) || sameFile(o.preview, o.output)))
        throw UsageError(o.preview + ": would replace an input; choose another preview name");
    std::error_code ec;
    if (!o.force && fs::symlink_status(o.output, ec).type() != fs::file_type::not_found)
        throw StampError(o.output + ": exists; use --force to replace it");
    if (!o.force && !o.preview.empty() && fs::symlink_status(o.preview, ec).type() != fs::file_type::not_found)
        throw StampError(o.preview + ": exists; use --force to replace it");

    img::RgbaImage seal = loadSeal(readWholeFile(o.seal, o.seal), o.seal);
    if (o.trim)
        seal = trimSeal(seal);
    fadeSeal(seal, o.opacity);

    const std::vector<uint8_t> document = readWholeFile(input, input);
    // The output file is made when the first byte is ready; every write to
    // it and its closing are checked before it takes the output's name.
    std::optional<OutputFile> out;
    Report report = stampPdfBytes(document, input, seal, o, progress, [&](std::span<const uint8_t> bytes) {
        if (!out)
            out.emplace(o.output, o.force);
        out->write(bytes);
    });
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
