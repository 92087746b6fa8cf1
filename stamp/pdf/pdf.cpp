#include "stamp/pdf/pdf.h"

#include "stamp/core/error.h"
#include "stamp/core/files.h"
#include "stamp/pdf/pdf_incremental.h"
#include "stamp/pdf/pdf_page.h"
#include "stamp/preview/pdf_preview.h"
#include "stamp/pdf/pdf_sink.h"
#include "stamp/pdf/pdf_xref.h"
#include "stamp/placement/pdf_layout.h"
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

// The seals where the layout puts them: each seal's image made once and
// drawn on its pages, and the pages' reports filled in.
void placeSeals(QPDF& pdf, std::vector<QPDFPageObjectHelper>& all, const SealImages& seals, const Options& o,
                const std::string& input, const SliceStyle& style, uint64_t seed, Drawing& drawing, Report& report)
{
    std::vector<PageBox> boxes(all.size());
    std::vector<bool> read(all.size(), false);
    const PageBoxOf boxOf = [&](int p) {
        const size_t i = static_cast<size_t>(p);
        if (!read[i]) {
            boxes[i] = shownBox(all[i], input, p + 1);
            read[i] = true;
        }
        return boxes[i];
    };
    const PdfLayout layout =
        layOutPdf(static_cast<int>(all.size()), boxOf, seals.riding, seals.ordinary, o, input, seed);
    for (const std::string& w : layout.warnings)
        report.warnings.push_back(w);
    for (const std::string& n : layout.notes)
        report.notes.push_back(n);

    // Runs of the same length share their slices' images.
    std::map<std::pair<int, int>, QPDFObjectHandle> images;
    for (const LaidSlice& laid : layout.slices) {
        const Assignment& a = laid.assignment;
        QPDFObjectHandle& image = images[{a.runLength, laid.which}];
        if (!image.isInitialized())
            image = makeSliceImage(pdf, layout.cuts.at(a.runLength)[static_cast<size_t>(laid.which)], style,
                                   drawing.made.created);
        drawing.pages[a.page].push_back({image, imageToUser(boxOf(a.page), laid.box, 0)});
        PageReport& r = report.pages[static_cast<size_t>(a.page)];
        r.status = PageReport::Status::Stamped;
        r.slice = true;
        r.run = a.run;
        r.sliceOf = laid.which;
        r.output = o.output;
        r.x = laid.box.x;
        r.y = laid.box.y;
        r.width = laid.box.width;
        r.height = laid.box.height;
    }
    std::map<size_t, QPDFObjectHandle> stampImages;
    for (const LaidStamp& laid : layout.stamps) {
        QPDFObjectHandle& image = stampImages[laid.seal];
        if (!image.isInitialized())
            image = makeSliceImage(pdf, seals.ordinary[laid.seal], style, drawing.made.created);
        drawing.pages[laid.page].push_back({image, imageToUser(boxOf(laid.page), laid.upright, laid.degrees)});
        PageReport& r = report.pages[static_cast<size_t>(laid.page)];
        r.status = PageReport::Status::Stamped;
        r.output = o.output;
    }
    for (const SealReport& s : layout.seals)
        report.seals.push_back(s);
}

// Every page's seals drawn over its content.
void drawPages(QPDF& pdf, std::vector<QPDFPageObjectHelper>& all, Drawing& drawing, const SliceStyle& style,
               const std::string& input, const Progress& progress)
{
    const uint64_t contentLimit = img::memoryBudget();
    int done = 0;
    for (auto& [p, images] : drawing.pages) {
        QPDFPageObjectHelper& page = all[static_cast<size_t>(p)];
        const std::vector<QPDFObjectHandle> contents = page.getPageContents();
        const ContentEnds ends = scanContentStreams(contents, contentLimit, input, p + 1);
        drawImages(pdf, page, contents, ends, images, style, drawing.made);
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
        placeSeals(pdf, all, seals, o, input, style, seed, drawing, report);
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
