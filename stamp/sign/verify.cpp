/*
 * Checks every signature field of a PDF held in memory. verifySignatures builds one OpenSSL
 * certificate store from the system's default paths and the --trust files, opens the bytes with
 * qpdf and passes each signed /Sig field's value dictionary to checkOne. checkOne fills a
 * SignatureCheck in a fixed order: byte range shape, the gap holding exactly the /Contents hex
 * string, the signature kind, CMS parsing, a single signer, the digest and then the chain. A
 * failure in the range or format steps returns at once, so the later flags keep their false
 * defaults. The checks are sorted by where each signed revision ends, and describe or verifyJson
 * turn them, with the label and file size, into text or JSON.
 */
#include "stamp/sign/verify.h"

#include "stamp/core/error.h"
#include "stamp/core/report.h"
#include "stamp/sign/credentials.h"
#include "stamp/sign/pdf_sign.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFExc.hh>

#include <algorithm>
#include <limits>
#include <memory>

namespace stamp {

namespace {

// Deleters for unique_ptr over OpenSSL handles, so that each early return in checkOne and
// verifySignatures frees what was made before it.
struct StoreFree {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct CtxFree {
    void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
struct CmsFree {
    void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
// CMS_get1_certs hands back a stack the caller owns, so both the stack and each certificate in it
// are freed.
struct CertsFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};

// Maps one hex digit in either case to its value and any other byte to -1; for example 'b' gives
// 11 and 'G' gives -1.
int hexValue(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "D:20261213152000+08'00'" as "2026-12-13 15:20:00 +08:00".
std::string readableDate(const std::string& pdfDate)
{
    // Drops a leading "D:" and counts at most 14 leading digits; with fewer than 8 (no full date)
    // the input comes back unchanged, so "D:2026" stays "D:2026".
    std::string d = pdfDate.rfind("D:", 0) == 0 ? pdfDate.substr(2) : pdfDate;
    size_t digits = 0;
    while (digits < d.size() && digits < 14 && std::isdigit(static_cast<unsigned char>(d[digits])))
        ++digits;
    if (digits < 8)
        return pdfDate;
    std::string out = d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2);
    // Hours and minutes need 12 digits and seconds need 14; for example "D:202612131520Z" gives
    // "2026-12-13 15:20" and then takes the UTC branch for "Z".
    if (digits >= 12)
        out += " " + d.substr(8, 2) + ":" + d.substr(10, 2) + (digits >= 14 ? ":" + d.substr(12, 2) : "");
    const std::string zone = d.substr(digits);
    // No zone text, "Z" or a zero offset in either sign is shown as UTC.
    if (zone.empty() || zone[0] == 'Z' || zone.rfind("+00'00", 0) == 0 || zone.rfind("-00'00", 0) == 0)
        return out + " UTC";
    // An offset keeps its sign and hours, and gets minutes only when an apostrophe follows the
    // hours: "-05" stays "-05" and "+05'30'" becomes "+05:30".
    if ((zone[0] == '+' || zone[0] == '-') && zone.size() >= 3) {
        std::string z = zone.substr(0, 3);
        if (zone.size() >= 6 && zone[3] == '\'')
            z += ":" + zone.substr(4, 2);
        return out + " " + z;
    }
    // Any other trailing text after the digits is dropped.
    return out;
}

// Fills `check` for one signature dictionary. Each failure sets problem or chainProblem and
// returns, except a failed digest, which still goes on to the chain check so that both results are
// reported.
void checkOne(std::span<const uint8_t> doc, QPDFObjectHandle value, X509_STORE* store, SignatureCheck& check)
{
    QPDFObjectHandle subFilter = value.getKey("/SubFilter");
    check.subFilter = subFilter.isName() ? subFilter.getName().substr(1) : "";
    QPDFObjectHandle m = value.getKey("/M");
    check.time = m.isString() ? readableDate(m.getUTF8Value()) : "not stated";

    QPDFObjectHandle range = value.getKey("/ByteRange");
    long long r[4] = {};
    // The range must be exactly four non-negative integers; any other entry leaves `numbers` false
    // and stops the loop.
    bool numbers = range.isArray() && range.getArrayNItems() == 4;
    for (int i = 0; numbers && i < 4; ++i) {
        QPDFObjectHandle item = range.getArrayItem(i);
        numbers = item.isInteger() && item.getIntValue() >= 0;
        if (numbers)
            r[i] = item.getIntValue();
    }
    const long long size = static_cast<long long>(doc.size());
    // First range starts at 0 and is not empty, the second starts at least two bytes after the
    // first ends (room for '<' and '>'), and the second ends inside the file; r[2] > size - r[3]
    // is tested in place of r[2] + r[3] > size. Example: for a 1000-byte file, [0, 100, 300, 700]
    // passes and signedEnd is 1000.
    if (!numbers || r[0] != 0 || r[1] < 1 || r[2] < r[1] + 2 || r[3] > size || r[2] > size - r[3]) {
        check.problem = "its byte range is malformed or reaches past the end of the file";
        return;
    }
    check.signedEnd = r[2] + r[3];
    check.wholeFile = check.signedEnd == size;
    // The gap is [b, c); the bounds above put both b and c - 1 inside the file, with c - 1 at
    // least one past b.
    const size_t b = static_cast<size_t>(r[1]), c = static_cast<size_t>(r[2]);
    // The gap holds the /Contents string and nothing else.
    if (doc[b] != '<' || doc[c - 1] != '>') {
        check.problem = "its byte range leaves out more than the signature's value";
        return;
    }
    std::vector<uint8_t> der;
    der.reserve((c - b) / 2);
    // `high` holds a pending high nibble; each second digit completes a byte, so "<3082>" decodes
    // to 0x30 0x82. Whitespace or any other non-hex byte in the gap fails.
    int high = -1;
    for (size_t i = b + 1; i + 1 < c; ++i) {
        const int v = hexValue(doc[i]);
        if (v < 0) {
            check.problem = "its byte range leaves out more than the signature's value";
            return;
        }
        if (high < 0) {
            high = v;
        } else {
            der.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    // The gap is this signature's own value, not another's.
    QPDFObjectHandle contents = value.getKey("/Contents");
    // qpdf's decoded /Contents must equal the gap's decoded bytes one for one.
    if (!contents.isString() || contents.getStringValue() != std::string(der.begin(), der.end())) {
        check.problem = "its byte range does not leave out its own value";
        return;
    }
    // The signed bytes go to BIO_new_mem_buf with an int length, so larger files stop here.
    if (doc.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        check.problem = "the file is too large to check";
        return;
    }
    // Set before the kind and CMS checks, so a signature of an unchecked kind still reports a
    // sound range.
    check.rangeOk = true;

    // Only the two detached kinds are parsed as CMS; the signed bytes are then the content outside
    // the gap.
    if (check.subFilter != "ETSI.CAdES.detached" && check.subFilter != "adbe.pkcs7.detached") {
        check.problem = "signatures of the kind " + check.subFilter + " are not checked";
        return;
    }
    const unsigned char* p = der.data();
    std::unique_ptr<CMS_ContentInfo, CmsFree> cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
    if (!cms) {
        // Clears the parse failure's queued errors so that later OpenSSL reports do not pick them
        // up.
        ERR_clear_error();
        check.problem = "its value is not a CMS signature";
        return;
    }
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
    if (!signers || sk_CMS_SignerInfo_num(signers) != 1) {
        check.problem = "its CMS does not hold exactly one signer";
        return;
    }
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, 0);
    // `signer` points into `certs`, which owns it until checkOne returns; the match uses the
    // SignerInfo's issuer and serial or key identifier.
    std::unique_ptr<STACK_OF(X509), CertsFree> certs(CMS_get1_certs(cms.get()));
    X509* signer = nullptr;
    for (int i = 0; certs && i < sk_X509_num(certs.get()); ++i)
        if (CMS_SignerInfo_cert_cmp(si, sk_X509_value(certs.get(), i)) == 0)
            signer = sk_X509_value(certs.get(), i);
    if (!signer) {
        check.problem = "its CMS does not carry the signer's certificate";
        return;
    }
    // A duplicate is handed to `named`, so its certificate is not the one that `certs` owns and
    // frees.
    Credentials named;
    named.cert.reset(X509_dup(signer));
    check.signer = named.subject();

    // The signed data is the two ranges joined: in the example above, bytes 0 to 99 followed by
    // bytes 300 to 999.
    std::vector<uint8_t> data(doc.begin(), doc.begin() + r[1]);
    data.insert(data.end(), doc.begin() + r[2], doc.begin() + r[2] + r[3]);
    std::unique_ptr<BIO, BioFree> content(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    ERR_clear_error();
    // CMS_NO_SIGNER_CERT_VERIFY leaves the chain out here because it is checked below against the
    // trust store; CMS_BINARY keeps the bytes unchanged.
    check.digestOk = content && CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr,
                                           CMS_DETACHED | CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) == 1;
    if (!check.digestOk)
        check.problem = "the signed bytes were changed (" + openSslError("signature does not verify") + ")";

    std::unique_ptr<X509_STORE_CTX, CtxFree> ctx(X509_STORE_CTX_new());
    // The certificates carried in the CMS are offered as untrusted intermediates for building the
    // chain.
    if (!ctx || !X509_STORE_CTX_init(ctx.get(), store, signer, certs.get())) {
        check.chainProblem = openSslError("cannot check the chain");
        return;
    }
    check.trusted = X509_verify_cert(ctx.get()) == 1;
    if (!check.trusted)
        check.chainProblem = X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));
    // Drops whatever the chain check queued so it cannot show up in a later error message.
    ERR_clear_error();
}

} // namespace

std::vector<SignatureCheck> verifySignatures(std::span<const uint8_t> document, const std::string& label,
                                             const std::vector<std::string>& trustFiles)
{
    // Any --trust file that does not load throws before the PDF is opened.
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    if (!store || !X509_STORE_set_default_paths(store.get()))
        throw StampError("cannot read the system's certificate store: " + openSslError("OpenSSL failed"));
    for (const std::string& file : trustFiles)
        if (X509_STORE_load_file(store.get(), file.c_str()) != 1)
            throw StampError(file + ": --trust needs a file of PEM certificates (" + openSslError("unreadable") + ")");

    QPDF pdf;
    openForSignatures(pdf, document, label, "check its signatures");

    std::vector<SignatureCheck> checks;
    // qpdf errors while walking the fields become a StampError that names the file.
    try {
        QPDFAcroFormDocumentHelper forms(pdf);
        for (QPDFFormFieldObjectHelper field : forms.getFormFields()) {
            // Signature fields whose value is not a dictionary (unsigned ones) are skipped and
            // give no check.
            if (field.getFieldType() != "/Sig" || !field.getValue().isDictionary())
                continue;
            // Added before checkOne, so a signature that fails early is still listed.
            SignatureCheck& check = checks.emplace_back();
            check.field = field.getFullyQualifiedName();
            checkOne(document, field.getValue(), store.get(), check);
        }
    } catch (const std::exception& e) {
        throw StampError(label + ": cannot read its signatures: " + e.what());
    }
    // Stable, so equal ends keep field order; for example, checks whose range failed have
    // signedEnd 0 and come first in field order.
    std::stable_sort(checks.begin(), checks.end(),
                     [](const SignatureCheck& a, const SignatureCheck& b) { return a.signedEnd < b.signedEnd; });
    return checks;
}

std::string describe(const std::vector<SignatureCheck>& checks, const std::string& label, size_t fileSize)
{
    std::string out;
    if (checks.empty())
        return label + ": no signatures\n";
    // Header line first, with "signature" or "signatures" by count, then one block per check.
    out += label + ": " + std::to_string(checks.size()) + (checks.size() == 1 ? " signature\n" : " signatures\n");
    int n = 0;
    for (const SignatureCheck& c : checks) {
        out += "signature " + std::to_string(++n) + " (field " + c.field + "): " + (c.valid() ? "valid" : "INVALID") +
               "\n";
        out += "  signer:      " + (c.signer.empty() ? std::string("unknown") : c.signer) + "\n";
        out += "  signed at:   " + c.time + "\n";
        // Only a range that passed has a nonzero signedEnd. For a 1500-byte file and signedEnd
        // 1000, the line reads "bytes 0-1000; 500 bytes were appended".
        if (c.signedEnd > 0) {
            if (c.wholeFile)
                out += "  byte range:  covers the whole file\n";
            else
                out += "  byte range:  covers the revision of bytes 0-" + std::to_string(c.signedEnd) + "; " +
                       std::to_string(static_cast<long long>(fileSize) - c.signedEnd) +
                       " bytes were appended after it, which this signature does not cover\n";
        }
        // A failed digest shows `problem`, which may be a range, kind or CMS failure that stopped
        // before the digest was checked.
        out += "  digest:      " +
               (c.digestOk ? std::string("matches the signed bytes") : c.problem.empty() ? "not checked" : c.problem) +
               "\n";
        // An empty chainProblem here means checkOne returned before reaching the chain.
        out += "  certificate: " +
               (c.trusted ? std::string("trusted") : "not trusted (" + (c.chainProblem.empty() ? std::string("not checked") : c.chainProblem) + ")") +
               "\n";
    }
    return out;
}

std::string verifyJson(const std::vector<SignatureCheck>& checks, const std::string& label, size_t fileSize,
                       const std::string& error)
{
    auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    std::string out = "{\n  \"kind\": \"verify\",\n  \"input\": " + jsonString(label) + ",\n";
    // With an error the object has no "size" and an empty signature list.
    if (!error.empty())
        return out + "  \"valid\": false,\n  \"error\": " + jsonString(error) + ",\n  \"signatures\": []\n}\n";
    const bool valid =
        !checks.empty() && std::all_of(checks.begin(), checks.end(), [](const SignatureCheck& c) { return c.valid(); });
    out += "  \"size\": " + std::to_string(fileSize) + ",\n  \"valid\": " + flag(valid) + ",\n  \"signatures\": [";
    for (size_t i = 0; i < checks.size(); ++i) {
        const SignatureCheck& c = checks[i];
        // A check whose range failed has signedEnd 0 and reports 0 appended bytes.
        const long long appended = c.signedEnd > 0 ? static_cast<long long>(fileSize) - c.signedEnd : 0;
        // A comma goes before every object but the first.
        out += i ? ",\n    {" : "\n    {";
        out += "\"field\": " + jsonString(c.field) + ", \"subFilter\": " + jsonString(c.subFilter) +
               ", \"signer\": " + jsonString(c.signer) + ", \"time\": " + jsonString(c.time) +
               ", \"valid\": " + flag(c.valid()) + ", \"rangeOk\": " + flag(c.rangeOk) +
               ", \"wholeFile\": " + flag(c.wholeFile) + ", \"signedBytes\": " + std::to_string(c.signedEnd) +
               ", \"appendedBytes\": " + std::to_string(appended) + ", \"digestOk\": " + flag(c.digestOk) +
               ", \"trusted\": " + flag(c.trusted);
        if (!c.problem.empty())
            out += ", \"problem\": " + jsonString(c.problem);
        if (!c.chainProblem.empty())
            out += ", \"chainProblem\": " + jsonString(c.chainProblem);
        out += "}";
    }
    // An empty list closes as "[]" on the same line.
    out += checks.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

} // namespace stamp
