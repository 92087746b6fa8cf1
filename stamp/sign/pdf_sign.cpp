/*
 * Appends a signature to a PDF held in memory. The document is opened with qpdf, and one that
 * cannot take a signature is refused. A trial CMS sizes a zero-filled /Contents, and a signature
 * dictionary with a placeholder /ByteRange is built along with a widget field that points at it.
 * Only the changed objects are written, as an incremental update appended to the original bytes.
 * The byte range and the real CMS are then patched into those appended bytes in place. The
 * patching must come after the append, because its offsets count from the start of the whole file.
 */
#include "stamp/sign/pdf_sign.h"

#include "stamp/core/error.h"
#include "stamp/pdf/pdf_incremental.h"
#include "stamp/pdf/pdf_page.h"
#include "stamp/pdf/pdf_sink.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string_view>

namespace stamp {

namespace {

// Written in /ByteRange's place first: wide enough for any real offset.
constexpr long long kRangePlaceholder = 1000000000000LL;
// The room for the CMS beyond the size a trial signature has: an ECDSA
// signature's length varies by a few bytes.
constexpr size_t kContentsSlack = 64;

std::string pdfDate(std::chrono::system_clock::time_point when)
{
    const time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm {};
    // UTC is used so that the fixed "+00'00'" offset in the PDF date string is true.
    gmtime_r(&t, &tm);
    char text[40];
    std::strftime(text, sizeof text, "D:%Y%m%d%H%M%S+00'00'", &tm);
    return text;
}

// The P of a DocMDP certification already on the document, 0 when none.
int certificationLevel(QPDF& pdf)
{
    QPDFObjectHandle perms = pdf.getRoot().getKey("/Perms");
    if (!perms.isDictionary())
        return 0;
    QPDFObjectHandle sig = perms.getKey("/DocMDP");
    if (!sig.isDictionary())
        return 0;
    QPDFObjectHandle refs = sig.getKey("/Reference");
    // A DocMDP entry with no /Reference array counts as level 2, which allows form filling and
    // signing, so the document is not refused for it.
    if (!refs.isArray())
        return 2;
    // Only the first reference whose /TransformMethod is /DocMDP decides the level: its /P when
    // that is an integer, else 2.
    for (QPDFObjectHandle ref : refs.getArrayAsVector()) {
        if (!ref.isDictionary() || !ref.getKey("/TransformMethod").isNameAndEquals("/DocMDP"))
            continue;
        QPDFObjectHandle p = ref.getKey("/TransformParams").isDictionary() ? ref.getKey("/TransformParams").getKey("/P")
                                                                            : QPDFObjectHandle::newNull();
        return p.isInteger() ? static_cast<int>(p.getIntValue()) : 2;
    }
    return 2;
}

// Requires from <= to <= v.size(); no bounds are checked.
std::span<const uint8_t> bytes(const std::vector<uint8_t>& v, size_t from, size_t to)
{
    return {v.data() + from, to - from};
}

// The bytes are viewed as characters, so binary data is searched verbatim; returns npos when
// `what` is absent.
size_t find(const std::vector<uint8_t>& v, std::string_view what, size_t from)
{
    const std::string_view all(reinterpret_cast<const char*>(v.data()), v.size());
    return all.find(what, from);
}

// Patches the signature dictionary, written after `from` and headed by
// `header`, in place: first its byte range, then the CMS over those bytes
// into its /Contents placeholder of `room` bytes.
void patchSignature(std::vector<uint8_t>& out, size_t from, const std::string& header, size_t room,
                    const Credentials& credentials, std::chrono::system_clock::time_point when,
                    const std::string& label)
{
    auto broken = [&]() {
        throw StampError(label + ": cannot sign it: the signature dictionary was not written as expected");
    };
    // The search starts at the appended part, so a matching text inside the original revision's
    // bytes is never taken. It starts one byte early because the header begins with "\n", which
    // may be the original's last byte.
    const size_t object = find(out, header, from > 0 ? from - 1 : 0);
    if (object == std::string::npos)
        broken();
    // The `room` NUL bytes of /Contents are looked for as a hex string of 2 × room zeros; written
    // any other way, the search fails and the call throws.
    const std::string contentsText = "/Contents <" + std::string(2 * room, '0') + ">";
    const size_t contents = find(out, contentsText, object);
    const size_t rangeStart = find(out, "/ByteRange [", object);
    // Both keys must lie in the same object as the header, with /ByteRange before /Contents. The
    // first "endobj" after the header has to come after /Contents.
    if (contents == std::string::npos || rangeStart == std::string::npos || rangeStart > contents ||
        find(out, "endobj", object) < contents)
        broken();
    // b is the offset of '<' and c is just past '>', so the hex string, delimiters included, is
    // all that is left unsigned. For room 3000, c − b = 6002.
    const size_t b = contents + std::strlen("/Contents ");
    const size_t c = contents + contentsText.size();
    // rangeOpen is the '[' itself. The new text replaces everything up to, but not including, the
    // ']', and is padded with spaces, so the file keeps its length and b and c stay valid.
    const size_t rangeOpen = rangeStart + std::strlen("/ByteRange ");
    const size_t rangeClose = find(out, "]", rangeOpen);
    if (rangeClose == std::string::npos || rangeClose > contents)
        broken();
    char ranges[96];
    // The third range runs from just past '>' to the end of the file. The placeholder's 44
    // characters leave room for offsets of up to 13 digits each.
    const int w = std::snprintf(ranges, sizeof ranges, "[0 %zu %zu %zu", b, c, out.size() - c);
    if (w <= 0 || static_cast<size_t>(w) > rangeClose - rangeOpen)
        broken();
    std::memset(out.data() + rangeOpen, ' ', rangeClose - rangeOpen);
    std::memcpy(out.data() + rangeOpen, ranges, static_cast<size_t>(w));

    // The byte range lies inside the signed bytes, so it must be patched before signing; writing
    // /Contents afterwards changes no signed byte.
    const std::span<const uint8_t> signedParts[] = {bytes(out, 0, b), bytes(out, c, out.size())};
    const std::vector<uint8_t> cms = signDetached(credentials, signedParts, when);
    // c − b − 2 equals 2 × room, so this refuses a CMS longer than `room` bytes.
    if (2 * cms.size() > c - b - 2)
        throw StampError(label + ": cannot sign it: the signature came out larger than the room made for it");
    static const char hex[] = "0123456789ABCDEF";
    // The hex digits start just after '<'. When the CMS is shorter than room, the remaining zeros
    // stay after it as padding.
    for (size_t i = 0; i < cms.size(); ++i) {
        out[b + 1 + 2 * i] = static_cast<uint8_t>(hex[cms[i] >> 4]);
        out[b + 2 + 2 * i] = static_cast<uint8_t>(hex[cms[i] & 15]);
    }
}

} // namespace

// The first non-empty variable among LC_ALL, LC_MESSAGES and LANG decides. With LC_ALL=C and
// LANG=zh_CN.UTF-8 the reason is English, because "C" is found first.
std::string defaultSignReason()
{
    const char* locale = nullptr;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) {
            locale = v;
            break;
        }
    }
    if (locale && std::strncmp(locale, "zh", 2) == 0)
        return "骑缝章";
    return "Cross-page seal";
}

void openForSignatures(QPDF& pdf, std::span<const uint8_t> document, const std::string& label,
                       const std::string& purpose)
{
    // Warnings are only kept from being printed; getWarnings() still collects them.
    pdf.setSuppressWarnings(true);
    try {
        pdf.processMemoryFile(label.c_str(), reinterpret_cast<const char*>(document.data()), document.size());
    } catch (const QPDFExc& e) {
        if (e.getErrorCode() == qpdf_e_password)
            throw StampError(label + ": is encrypted with a password; cannot " + purpose);
        throw StampError(label + ": damaged beyond repair: " + e.getMessageDetail());
    } catch (const std::exception& e) {
        throw StampError(label + ": damaged beyond repair: " + e.what());
    }
}

std::vector<std::string> appendSignature(std::vector<uint8_t>& document, const std::string& label, const Credentials& credentials,
                     const SignatureRequest& request)
{
    QPDF pdf;
    openForSignatures(pdf, document, label, "sign it");
    // A document qpdf could open without being given a password is still refused when it is
    // encrypted.
    if (pdf.isEncrypted())
        throw StampError(label + ": is encrypted; cannot sign it");
    // getWarnings() hands the warnings over and forgets them.
    const std::vector<QPDFExc> warnings = pdf.getWarnings();
    if (!warnings.empty())
        throw StampError(label + ": damaged (" + warnings.front().getMessageDetail() +
                         "); a signature appended to it would not hold. Have it repaired first (qpdf "
                         "in.pdf out.pdf), then sign the repaired copy");

    std::vector<std::string> notes;
    if (pdf.isLinearized())
        notes.push_back(label + ": is linearized; the signature, appended after it, leaves it no longer "
                                "linearized (readers open it whole before showing it)");

    QPDFAcroFormDocumentHelper forms(pdf);
    std::set<std::string> names;
    bool signedBefore = false;
    // The fully qualified names are gathered to pick an unused field name. Any /Sig field that has
    // a dictionary value marks the document as signed already.
    for (QPDFFormFieldObjectHelper field : forms.getFormFields()) {
        names.insert(field.getFullyQualifiedName());
        if (field.getFieldType() == "/Sig" && field.getValue().isDictionary())
            signedBefore = true;
    }
    if (certificationLevel(pdf) == 1)
        throw StampError(label + ": is certified with no changes allowed; another signature would break it");
    if (request.certify && signedBefore)
        throw StampError("--certify: " + label + " is signed already; only the first signature can certify a "
                                                 "document");

    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    if (pages.empty())
        throw StampError(label + ": has no pages; cannot sign it");
    // An invisible signature still needs a page, for its widget's /P and /Annots, so it goes on
    // the first page. The message counts pages from 1.
    const int pageIndex = request.visible ? request.visible->page : 0;
    if (pageIndex < 0 || static_cast<size_t>(pageIndex) >= pages.size())
        throw StampError(label + ": has no page " + std::to_string(pageIndex + 1) + " for the signature");

    // The CMS has the same size whatever bytes it signs, give or take the
    // few of an ECDSA signature: a trial one sizes /Contents.
    const std::span<const uint8_t> none[] = {{}};
    // The parts hold a single empty span. The result also sizes the buffer reserved for the
    // update.
    const size_t room = signDetached(credentials, none, request.when).size() + kContentsSlack;

    using OH = QPDFObjectHandle;
    // The dictionary is indirect so that the widget's /V and /Perms /DocMDP can share it, and so
    // that patchSignature can find it by its "N G obj" header.
    OH sig = pdf.makeIndirectObject(OH::newDictionary());
    sig.replaceKey("/Type", OH::newName("/Sig"));
    sig.replaceKey("/Filter", OH::newName("/Adobe.PPKLite"));
    sig.replaceKey("/SubFilter", OH::newName("/ETSI.CAdES.detached"));
    OH range = OH::newArray();
    range.appendItem(OH::newInteger(0));
    for (int i = 0; i < 3; ++i)
        range.appendItem(OH::newInteger(kRangePlaceholder));
    sig.replaceKey("/ByteRange", range);
    // The value is `room` NUL bytes; patchSignature expects them written out as hex zeros.
    sig.replaceKey("/Contents", OH::newString(std::string(room, '\0')));
    sig.replaceKey("/M", OH::newString(pdfDate(request.when)));
    sig.replaceKey("/Name", OH::newUnicodeString(credentials.commonName()));
    if (!request.reason.empty())
        sig.replaceKey("/Reason", OH::newUnicodeString(request.reason));
    if (!request.location.empty())
        sig.replaceKey("/Location", OH::newUnicodeString(request.location));
    if (!request.contact.empty())
        sig.replaceKey("/ContactInfo", OH::newUnicodeString(request.contact));
    // The same signature dictionary is both the DocMDP reference with /P 2 and the catalog's
    // /Perms /DocMDP entry.
    if (request.certify) {
        sig.replaceKey("/Reference",
                       OH::parse("[ << /Type /SigRef /TransformMethod /DocMDP "
                                 "/TransformParams << /Type /TransformParams /P 2 /V /1.2 >> >> ]"));
        OH perms = pdf.getRoot().getKey("/Perms");
        if (!perms.isDictionary()) {
            perms = OH::newDictionary();
            pdf.getRoot().replaceKey("/Perms", perms);
        }
        perms.replaceKey("/DocMDP", sig);
    }

    // The smallest free number is used: with Signature1 and Signature2 taken, the field is
    // Signature3.
    int n = 1;
    while (names.count("Signature" + std::to_string(n)))
        ++n;
    QPDFPageObjectHelper page = pages[static_cast<size_t>(pageIndex)];
    OH widget = pdf.makeIndirectObject(OH::newDictionary());
    widget.replaceKey("/Type", OH::newName("/Annot"));
    widget.replaceKey("/Subtype", OH::newName("/Widget"));
    widget.replaceKey("/FT", OH::newName("/Sig"));
    widget.replaceKey("/T", OH::newUnicodeString("Signature" + std::to_string(n)));
    widget.replaceKey("/V", sig);
    // 132 is 4 (Print) plus 128 (Locked).
    widget.replaceKey("/F", OH::newInteger(132)); // printed, locked
    widget.replaceKey("/P", page.getObjectHandle());
    std::string minimumVersion;
    if (request.visible) {
        const VisibleSignature& v = *request.visible;
        // The negated comparison also refuses NaN sizes.
        if (!(v.width > 0 && v.height > 0) || v.picture.width <= 0 || v.picture.height <= 0)
            throw StampError(label + ": the signature's picture or box is empty");
        // The box on the shown page, in the page's units from its lower
        // left, then in its user space; the appearance turns with the page.
        const PageBox box = shownBox(page, label, pageIndex + 1);
        const double u = box.unit;
        // The box is converted from top-left points to bottom-left page units. For unit 1, shown
        // height 842, y 100 and height 50, bottom is 692.
        const double left = v.x / u, bottom = (box.shownHeightPt() - v.y - v.height) / u;
        const double w = v.width / u, h = v.height / u;
        const std::array<double, 6> m = shownToUser(box);
        // All four corners are mapped into user space and their bounds become /Rect, so on a
        // rotated page the rectangle covers the turned box.
        double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
        for (const auto& [cx, cy] : {std::pair {left, bottom}, {left + w, bottom}, {left, bottom + h}, {left + w, bottom + h}}) {
            const double ux = m[0] * cx + m[2] * cy + m[4], uy = m[1] * cx + m[3] * cy + m[5];
            x0 = std::min(x0, ux);
            y0 = std::min(y0, uy);
            x1 = std::max(x1, ux);
            y1 = std::max(y1, uy);
        }
        widget.replaceKey("/Rect", OH::newArray(QPDFObjectHandle::Rectangle(x0, y0, x1, y1)));
        std::vector<OH> created;
        const SliceStyle style;
        OH image = makeSliceImage(pdf, v.picture, style, created);
        minimumVersion = style.minimumVersion;
        char draw[128];
        // The form draws the image over w × h in its own space. Its /Matrix keeps only the
        // rotation part of m, and the reader fits the turned /BBox into /Rect.
        std::snprintf(draw, sizeof draw, "q %.4f 0 0 %.4f 0 0 cm /Im0 Do Q\n", w, h);
        OH form = OH::newStream(&pdf, draw);
        OH dict = form.getDict();
        dict.replaceKey("/Type", OH::newName("/XObject"));
        dict.replaceKey("/Subtype", OH::newName("/Form"));
        dict.replaceKey("/BBox", OH::newArray(QPDFObjectHandle::Rectangle(0, 0, w, h)));
        dict.replaceKey("/Matrix", OH::newFromMatrix(QPDFObjectHandle::Matrix(m[0], m[1], m[2], m[3], 0, 0)));
        OH xobjects = OH::newDictionary();
        xobjects.replaceKey("/Im0", image);
        OH resources = OH::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        dict.replaceKey("/Resources", resources);
        OH ap = OH::newDictionary();
        ap.replaceKey("/N", form);
        widget.replaceKey("/AP", ap);
    } else {
        // An invisible signature has a zero-area rectangle and no appearance.
        widget.replaceKey("/Rect", OH::parse("[0 0 0 0]"));
    }

    // The widget serves as both the page's annotation and the form's field. Each array is created
    // when it is missing.
    OH pageObject = page.getObjectHandle();
    OH annots = pageObject.getKey("/Annots");
    if (!annots.isArray()) {
        annots = OH::newArray();
        pageObject.replaceKey("/Annots", annots);
    }
    annots.appendItem(widget);
    OH root = pdf.getRoot();
    OH acroForm = root.getKey("/AcroForm");
    if (!acroForm.isDictionary()) {
        acroForm = pdf.makeIndirectObject(OH::newDictionary());
        root.replaceKey("/AcroForm", acroForm);
    }
    OH fields = acroForm.getKey("/Fields");
    if (!fields.isArray()) {
        fields = OH::newArray();
        acroForm.replaceKey("/Fields", fields);
    }
    fields.appendItem(widget);
    acroForm.replaceKey("/SigFlags", OH::newInteger(3)); // signatures exist; append only

    // The objects of the document changed here: the catalog, the page, and
    // whichever of its annotations, form, fields and permissions were
    // objects of their own already. The new ones they reach go with them.
    std::vector<QPDFObjGen> changed {root.getObjGen(), pageObject.getObjGen()};
    for (const OH& h : {annots, acroForm, fields, root.getKey("/Perms")})
        if (h.isIndirect())
            changed.push_back(h.getObjGen());

    // The update alone: the writer hands over the original's bytes first,
    // which are already in `document`.
    std::vector<uint8_t> update;
    update.reserve(2 * room + (1 << 16));
    // The first document.size() bytes the sink receives are dropped, even across chunks. For a
    // 10000-byte document sent as 8192 then 4000 bytes, the second chunk keeps its last 2192.
    size_t skip = document.size();
    SinkPipeline sink([&](std::span<const uint8_t> b) {
        const size_t skipped = std::min(skip, b.size());
        skip -= skipped;
        update.insert(update.end(), b.begin() + static_cast<std::ptrdiff_t>(skipped), b.end());
    });
    try {
        writeIncrementalUpdate(document, pdf, sink, label, minimumVersion, &changed);
    } catch (const StampError&) {
        throw;
    } catch (const std::exception& e) {
        throw StampError(label + ": cannot sign it: " + e.what());
    }
    // The header matches how the writer opens the signature object; patchSignature looks for it.
    const std::string header = "\n" + std::to_string(sig.getObjectID()) + " " +
                               std::to_string(sig.getGeneration()) + " obj\n";

    const size_t originalSize = document.size();
    document.insert(document.end(), update.begin(), update.end());
    try {
        patchSignature(document, originalSize, header, room, credentials, request.when, label);
    } catch (...) {
        document.resize(originalSize);
        throw;
    }
    return notes;
}

} // namespace stamp
