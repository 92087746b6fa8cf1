// Signing and verifying: a test CA and signers made here with libcrypto;
// the signed documents checked by poppler's pdfsig (with the CA in an NSS
// database made by certutil), by qpdf --check, by OpenSSL reading the CMS
// back, and by --verify, also on a document signed here by `openssl cms`.

#include "tests/stamp/support.h"

#include "stamp/core/error.h"
#include "stamp/core/options.h"
#include "stamp/sign/credentials.h"
#include "stamp/sign/pdf_sign.h"
#include "stamp/sign/sign_run.h"
#include "stamp/sign/verify.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <cstring>

using namespace stamptest;

namespace {

using stamp::CertPtr;
using stamp::KeyPtr;

// ---- a CA and its signers, made with libcrypto -------------------------

void addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    // The context is made without a configuration database, so each value must be a literal such
    // as "critical,CA:TRUE"; issuer and subject are set so that identifier extensions like "hash"
    // and "keyid:always" can be computed from the certificates themselves.
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // ASSERT_ is allowed here only because the function returns void; on failure it returns early
    // and the certificate simply lacks this extension.
    ASSERT_NE(ext, nullptr);
    // X509_add_ext appends its own copy to the certificate's list, which is why the extension made
    // above is freed right after.
    ASSERT_EQ(X509_add_ext(cert, ext, -1), 1);
    X509_EXTENSION_free(ext);
}

// A certificate for `key` named `cn`, signed by `issuerKey` as `issuer`
// (itself when null), valid from a day ago for a year.
CertPtr makeCert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuerKey, bool ca)
{
    // The CertPtr owns the new certificate and hands that ownership to the caller on return; `x`
    // is only a borrowed view for the OpenSSL calls.
    CertPtr cert(X509_new());
    X509* x = cert.get();
    X509_set_version(x, X509_VERSION_3);
    // One counter for the whole test process, so each certificate gets a distinct serial: the
    // first call gives 1001, the next 1002, and so on across tests.
    static long serial = 1000;
    ASN1_INTEGER_set(X509_get_serialNumber(x), ++serial);
    // X509_gmtime_adj offsets from the current time: notBefore is 86400 seconds (one day) back,
    // notAfter 365 × 86400 seconds ahead, so a fresh certificate is already valid when the test
    // signs.
    X509_gmtime_adj(X509_getm_notBefore(x), -86400);
    X509_gmtime_adj(X509_getm_notAfter(x), 365L * 86400);
    X509_NAME* name = X509_get_subject_name(x);
    // Length -1 takes the string up to its terminating NUL; position -1 appends the entry to the
    // end of the name.
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Norvel Test"), -1, -1, 0);
    // With no issuer the certificate names itself as issuer, which is what makes the CA
    // self-signed.
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(x, key);
    // The certificate that plays issuer in the extension context: the real issuer for a signer,
    // the certificate itself for the CA.
    X509* signer = issuer ? issuer : x;
    addExtension(x, signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    addExtension(x, signer, NID_key_usage, ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,nonRepudiation");
    // The subject key identifier is added before the authority key identifier, so that
    // "keyid:always" can find an identifier on the issuer in the context, which for the
    // self-signed CA is this very certificate.
    addExtension(x, signer, NID_subject_key_identifier, "hash");
    addExtension(x, signer, NID_authority_key_identifier, "keyid:always");
    // EXPECT rather than ASSERT because ASSERT_ cannot be used in a function that returns a value;
    // X509_sign returns the signature length, so any value above zero means it signed.
    EXPECT_GT(X509_sign(x, issuerKey ? issuerKey : key, EVP_sha256()), 0);
    return cert;
}

// One trust chain per fixture: the CA's key signs the signer's certificate, and all four objects
// are owned here and freed with the Pki.
struct Pki {
    KeyPtr caKey, signerKey;
    CertPtr ca, signer;
};

Pki makePki(bool rsaSigner = false)
{
    Pki p;
    // The CA comes first because the signer's certificate needs both the CA certificate (for its
    // issuer name and key identifier) and the CA key to be signed.
    p.caKey.reset(EVP_EC_gen("P-256"));
    p.ca = makeCert(p.caKey.get(), "Norvel Test CA", nullptr, nullptr, true);
    // By default both keys are EC P-256; rsaSigner swaps only the signer to a 2048-bit RSA key,
    // the CA stays EC.
    p.signerKey.reset(rsaSigner ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256"));
    p.signer = makeCert(p.signerKey.get(), "Wang Wu", p.ca.get(), p.caKey.get(), false);
    return p;
}

void writePem(const fs::path& path, X509* cert)
{
    // Text mode is enough for PEM; an existing file is overwritten, and the return values of the
    // write and close are not checked.
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    PEM_write_X509(f, cert);
    std::fclose(f);
}

void writePemKey(const fs::path& path, EVP_PKEY* key)
{
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // No cipher and no password, so the key is written unencrypted for the `openssl` command-line
    // tools that read it back.
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
}

// A PKCS#12 file with the key (unless null), the certificate and the CA.
void writeP12(const fs::path& path, const Pki& p, const char* password, bool withKey = true)
{
    // The stack only borrows the CA certificate, which stays owned by the Pki; PKCS12_create
    // encodes what it is given, so freeing the stack (not its certificate) right after is enough.
    STACK_OF(X509)* ca = sk_X509_new_null();
    sk_X509_push(ca, p.ca.get());
    // The zeros leave the key and certificate encryption, iteration counts and MAC to the
    // library's defaults; a null key gives a file with certificates only, used to test the "no
    // private key" refusal.
    PKCS12* p12 = PKCS12_create(password, "signer", withKey ? p.signerKey.get() : nullptr, p.signer.get(), ca, 0, 0,
                                0, 0, 0);
    // Freed before the assertion so that a failed PKCS12_create does not leak the stack.
    sk_X509_free(ca);
    ASSERT_NE(p12, nullptr);
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // DER in binary mode, the form that `--sign` and loadPkcs12 read.
    i2d_PKCS12_fp(f, p12);
    std::fclose(f);
    PKCS12_free(p12);
}

// ---- documents and tools -------------------------------------------------

std::string pdfBytes(QPDF& pdf)
{
    // Writes to memory with a static /ID, so the same document always gives the same bytes and no
    // random ID differs between runs.
    QPDFWriter w(pdf);
    w.setOutputMemory();
    w.setStaticID(true);
    w.write();
    std::shared_ptr<Buffer> b = w.getBufferSharedPointer();
    // The buffer's bytes are copied into the returned string; the writer and its buffer go away on
    // return.
    return {reinterpret_cast<const char*>(b->getBuffer()), b->getSize()};
}

// `pages` A4 pages with a line of text each.
void makePdf(const fs::path& path, int pages = 2)
{
    QPDF pdf;
    // emptyPDF starts from a catalog with no pages; a single indirect font object is then shared
    // by every page through its resources.
    pdf.emptyPDF();
    QPDFObjectHandle font = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    QPDFPageDocumentHelper doc(pdf);
    for (int i = 1; i <= pages; ++i) {
        QPDFObjectHandle page = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595 842] /Resources << /Font << >> >> >>"));
        // The handles returned by getKey refer to the page's own resource dictionaries, so
        // replaceKey here changes the page itself.
        page.getKey("/Resources").getKey("/Font").replaceKey("/F1", font);
        // Each page shows its own text, "page 1", "page 2" and so on, drawn 24 points high at
        // 72,720 from the bottom-left corner.
        page.replaceKey("/Contents",
                        QPDFObjectHandle::newStream(&pdf, "BT /F1 24 Tf 72 720 Td (page " + std::to_string(i) + ") Tj ET"));
        // false appends the page after the existing ones, keeping the pages in loop order.
        doc.addPage(QPDFPageObjectHelper(page), false);
    }
    const std::string bytes = pdfBytes(pdf);
    // Going through pdfBytes gives the input its static /ID before it is written to disk.
    writeBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

bool haveTool(const std::string& name)
{
    // `command -v` exits 0 only when the name resolves on PATH; the shell is needed because it is
    // a shell builtin.
    return run({"sh", "-c", "command -v " + name}).status == 0;
}

// GTEST_SKIP returns from the enclosing function, so this macro only skips the test when used
// directly in a test body; it stops at the first missing tool.
#define REQUIRE_TOOLS(...)                                                   \
    for (const char* tool : {__VA_ARGS__})                                   \
        if (!haveTool(tool))                                                 \
            GTEST_SKIP() << tool << " is not installed (test-only tool)";

// Counts every occurrence, overlapping ones included, since the search resumes one byte after each
// hit: "aa" occurs twice in "aaa".
int count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// An NSS database that trusts `caPem` for signing.
fs::path nssTrusting(const TempDir& dir, const fs::path& caPem)
{
    // A new database per call, inside the test's temporary directory, so nothing from the user's
    // own NSS setup is read or changed.
    const fs::path db = dir / "nss";
    fs::create_directories(db);
    // The "sql:" prefix selects NSS's SQLite database format; the database gets an empty password
    // so pdfsig can open it without a prompt.
    EXPECT_EQ(run({"certutil", "-N", "-d", "sql:" + db.string(), "--empty-password"}).status, 0);
    // Adds the test CA under a fixed nickname with the trust flags given; EXPECT_ because the
    // function returns a value.
    EXPECT_EQ(run({"certutil", "-A", "-d", "sql:" + db.string(), "-n", "norvel-test-ca", "-t", "CT,C,C", "-i",
                   caPem.string()})
                  .status,
              0);
    return db;
}

RunResult pdfsig(const fs::path& file, const fs::path& nss = {})
{
    std::vector<std::string> args {"pdfsig"};
    // Without -nssdir pdfsig falls back to its default database, where the test CA is absent,
    // which is how the tests see "not trusted".
    if (!nss.empty())
        args.insert(args.end(), {"-nssdir", "sql:" + nss.string()});
    args.push_back(file.string());
    return run(args);
}

// The signature values of `file`, in the order of their fields.
std::vector<QPDFObjectHandle> signatureValues(QPDF& pdf)
{
    std::vector<QPDFObjectHandle> out;
    // getFormFields gives the document's fields in order; only those of type /Sig are kept, and
    // getValue returns each one's /V, the signature dictionary.
    for (QPDFFormFieldObjectHelper f : QPDFAcroFormDocumentHelper(pdf).getFormFields())
        if (f.getFieldType() == "/Sig")
            out.push_back(f.getValue());
    return out;
}

std::vector<uint8_t> flipped(std::vector<uint8_t> bytes, size_t at)
{
    // The vector arrives by value, so the caller's bytes stay intact; XOR with 1 flips the lowest
    // bit, turning '2' into '3' or 's' into 'r', and at() throws rather than write past the end.
    bytes.at(at) ^= 0x01;
    return bytes;
}

// The same password is written to the password file with a trailing newline, so these tests expect
// that newline to be dropped when the file is read.
const char* kPassword = "correct horse";

// A fresh fixture per test: new temporary directory, new keys and certificates, new files; members
// initialise in declaration order, so `dir` exists before the paths built from it.
struct Signed : ::testing::Test {
    TempDir dir;
    Pki pki = makePki();
    fs::path in = dir / "in.pdf";
    fs::path p12 = dir / "signer.p12";
    fs::path password = dir / "password.txt";
    fs::path caPem = dir / "ca.pem";

    void SetUp() override
    {
        // The input, the key file, the password file and the CA in PEM are all written before each
        // test body runs.
        makePdf(in);
        writeP12(p12, pki, kPassword);
        // The bytes of kPassword followed by a newline.
        writeBytes(password, std::vector<uint8_t>({'c', 'o', 'r', 'r', 'e', 'c', 't', ' ', 'h', 'o', 'r', 's', 'e', '\n'}));
        writePem(caPem, pki.ca.get());
    }

    // Runs the tool with the fixture's key file and password file; the extra options go before the
    // input and "-o" output, as a user would type them.
    RunResult sign(const fs::path& from, const fs::path& to, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args {"--sign", p12.string(), "--sign-password-file", password.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {from.string(), "-o", to.string()});
        return runStamp(args);
    }
};

TEST_F(Signed, PdfsigFindsItValidAndTrustedQpdfFindsNoDamage)
{
    REQUIRE_TOOLS("pdfsig", "certutil", "qpdf");
    const fs::path out = dir / "out.pdf";
    // A non-ASCII reason checks that text fields survive as UTF-8 all the way to pdfsig.
    const RunResult r = sign(in, out, {"--sign-reason", "骑缝章", "--sign-location", "Shanghai", "--sign-contact",
                                       "legal@example.org"});
    ASSERT_EQ(r.status, 0) << r.err;

    // First without any NSS database: the signature must verify, yet the certificate must not show
    // as trusted.
    const RunResult plain = pdfsig(out);
    EXPECT_EQ(count(plain.out, "Signature is Valid"), 1) << plain.out;
    EXPECT_NE(plain.out.find("Total document signed"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("ETSI.CAdES.detached"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("SHA-256"), std::string::npos) << plain.out;
    EXPECT_EQ(plain.out.find("Certificate is Trusted"), std::string::npos) << "no CA trusted yet:\n" << plain.out;
    // Then with a database that trusts the test CA, where the same signature must become trusted.
    const RunResult trusted = pdfsig(out, nssTrusting(dir, caPem));
    EXPECT_NE(trusted.out.find("Certificate is Trusted"), std::string::npos) << trusted.out << trusted.err;

    // qpdf --check exits 0 only when it finds no damage in the signed file's structure.
    const RunResult check = run({"qpdf", "--check", out.string()});
    EXPECT_EQ(check.status, 0) << check.out << check.err;

    // The original's bytes come first, unchanged: the signature is appended.
    const std::vector<uint8_t> original = readBytes(in), signedBytes = readBytes(out);
    // Signing only appends, so the output must be longer and begin with the input byte for byte.
    ASSERT_GT(signedBytes.size(), original.size());
    EXPECT_TRUE(std::equal(original.begin(), original.end(), signedBytes.begin()));

    // --verify exits 0 only when trusted; without --trust it exits 1 but still reports that the
    // digest matches and names the lack of trust.
    EXPECT_EQ(runStamp({"--verify", out.string(), "--trust", caPem.string()}).status, 0);
    const RunResult untrusted = runStamp({"--verify", out.string()});
    EXPECT_EQ(untrusted.status, 1) << "the test CA is no system CA:\n" << untrusted.out;
    EXPECT_NE(untrusted.out.find("digest:      matches the signed bytes"), std::string::npos) << untrusted.out;
    EXPECT_NE(untrusted.out.find("not trusted"), std::string::npos) << untrusted.out;
}

// Inputs as writers make them: a cross-reference table, a stream with
// object streams, linearized, a stamped output.
TEST_F(Signed, EveryKindOfCrossReferenceTakesAValidSignature)
{
    REQUIRE_TOOLS("pdfsig", "qpdf");
    // Each case turns in.pdf into one more cross-reference layout before signing.
    struct Case {
        const char* name;
        std::vector<std::string> qpdfArgs; // to make the input from in.pdf; empty: stamped by us
        const char* warning;
    };
    // Only the linearized input is expected to warn: appending a signature leaves a file whose
    // linearization no longer holds.
    const Case cases[] = {
        {"table", {"--object-streams=disable"}, nullptr},
        {"stream", {"--object-streams=generate"}, nullptr},
        {"linearized", {"--linearize"}, "no longer linearized"},
        {"stamped", {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path input = dir / (std::string(c.name) + ".pdf"), out = dir / (std::string(c.name) + "-signed.pdf");
        // The "stamped" case uses the tool's own --seal output as the input to be signed.
        if (c.qpdfArgs.empty()) {
            ASSERT_EQ(runStamp({"--seal", (kShipped / "seal.png").string(), in.string(), "-o", input.string()}).status, 0);
        } else {
            std::vector<std::string> args {"qpdf"};
            args.insert(args.end(), c.qpdfArgs.begin(), c.qpdfArgs.end());
            args.insert(args.end(), {in.string(), input.string()});
            ASSERT_EQ(run(args).status, 0);
        }
        const RunResult r = sign(input, out);
        ASSERT_EQ(r.status, 0) << r.err;
        // A warning must appear exactly when the case expects one; any warning in another case
        // fails here.
        EXPECT_EQ(r.err.find("warning") != std::string::npos, c.warning != nullptr) << r.err;
        if (c.warning) {
            EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
        }
        // Each layout must give exactly one valid signature covering the whole file, pass qpdf
        // --check and verify as trusted.
        const RunResult sig = pdfsig(out);
        EXPECT_EQ(count(sig.out, "Signature is Valid"), 1) << sig.out;
        EXPECT_NE(sig.out.find("Total document signed"), std::string::npos) << sig.out;
        EXPECT_EQ(run({"qpdf", "--check", out.string()}).status, 0);
        EXPECT_EQ(runStamp({"--verify", out.string(), "--trust", caPem.string()}).status, 0);
    }
}

// What the signature holds, read back with qpdf and OpenSSL.
TEST_F(Signed, CarriesPadesBaselineContent)
{
    const fs::path out = dir / "out.pdf";
    // --certify adds the DocMDP entries checked below.
    ASSERT_EQ(sign(in, out, {"--sign-reason", "骑缝章", "--certify"}).status, 0);
    QPDF pdf;
    pdf.processFile(out.c_str());
    const std::vector<QPDFObjectHandle> values = signatureValues(pdf);
    ASSERT_EQ(values.size(), 1u);
    QPDFObjectHandle v = values[0];
    EXPECT_EQ(v.getKey("/SubFilter").getName(), "/ETSI.CAdES.detached");
    EXPECT_EQ(v.getKey("/Reason").getUTF8Value(), "骑缝章");
    // The /M value must be 23 characters: "D:" (2), fourteen digits (positions 2 to 15, so the
    // first non-digit is at 16), then "+00'00'" (7), a UTC time.
    const std::string when = v.getKey("/M").getUTF8Value();
    EXPECT_EQ(when.size(), 23u) << when;
    EXPECT_EQ(when.substr(0, 2), "D:") << when;
    EXPECT_EQ(when.find_first_not_of("0123456789", 2), 16u) << when;
    EXPECT_EQ(when.substr(16), "+00'00'") << when;
    // Certified: DocMDP, form filling and signing allowed.
    EXPECT_EQ(pdf.getRoot().getKey("/Perms").getKey("/DocMDP").getObjGen(), v.getObjGen());
    EXPECT_EQ(v.getKey("/Reference").getArrayItem(0).getKey("/TransformParams").getKey("/P").getIntValue(), 2);
    EXPECT_EQ(pdf.getRoot().getKey("/AcroForm").getKey("/SigFlags").getIntValue(), 3);

    // getStringValue gives the raw bytes of /Contents, its zero padding included; d2i reads one
    // DER object and ignores what follows.
    const std::string der = v.getKey("/Contents").getStringValue();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    // d2i advances `p` past the parsed object; the length is passed as long as the API requires.
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(cms, nullptr);
    EXPECT_EQ(OBJ_obj2nid(CMS_get0_type(cms)), NID_pkcs7_signed);
    EXPECT_EQ(CMS_is_detached(cms), 1) << "detached: the content is the byte range, not in the CMS";
    // Only the first signer info is checked; the document is signed by one signer.
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
    X509_ALGOR* digest = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digest, nullptr);
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, digest);
    EXPECT_EQ(OBJ_obj2nid(oid), NID_sha256);
    // A non-negative index means the signed attribute is present: signing-certificate-v2 and the
    // message digest.
    EXPECT_GE(CMS_signed_get_attr_by_NID(si, NID_id_smime_aa_signingCertificateV2, -1), 0);
    EXPECT_GE(CMS_signed_get_attr_by_NID(si, NID_pkcs9_messageDigest, -1), 0);
    // CMS_get1_certs returns a new stack holding references, hence sk_X509_pop_free below to
    // release both.
    STACK_OF(X509)* certs = CMS_get1_certs(cms);
    ASSERT_NE(certs, nullptr);
    EXPECT_EQ(sk_X509_num(certs), 2) << "the signer and its CA";
    bool hasCa = false;
    // X509_cmp returns 0 on a match, so hasCa turns true once any certificate in the CMS equals
    // the test CA.
    for (int i = 0; i < sk_X509_num(certs); ++i)
        hasCa = hasCa || X509_cmp(sk_X509_value(certs, i), pki.ca.get()) == 0;
    EXPECT_TRUE(hasCa);
    sk_X509_pop_free(certs, X509_free);
    CMS_ContentInfo_free(cms);
    // The room left for the CMS is not much more than it needs.
    EXPECT_LT(der.size(), 2 * static_cast<size_t>(i2d_X509(pki.signer.get(), nullptr) + i2d_X509(pki.ca.get(), nullptr)) + 1024);
}

// One byte changed in either part of the signed range breaks it for both
// pdfsig and --verify.
TEST_F(Signed, OneFlippedByteInTheSignedRangeIsCaught)
{
    // Two flips, one on each side of the /Contents gap, so both halves of the byte range are shown
    // to be covered.
    REQUIRE_TOOLS("pdfsig");
    const fs::path out = dir / "out.pdf";
    ASSERT_EQ(sign(in, out).status, 0);
    const std::vector<uint8_t> good = readBytes(out);
    const std::string text(good.begin(), good.end());
    struct Case {
        const char* name;
        size_t at;
    };
    // rfind finds the last /Contents in the file, the signature's, since it was appended last; the
    // signing time is searched from there.
    const size_t contents = text.rfind("/Contents <");
    const size_t date = text.find("(D:", contents);
    ASSERT_NE(contents, std::string::npos);
    ASSERT_NE(date, std::string::npos);
    const Case cases[] = {
        {"the page text, before the signature", text.find("(page 1)") + 1},
        {"the signing time, after /Contents", date + 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path bad = dir / "bad.pdf";
        // The same bad.pdf is overwritten for each case, each time from the untouched good bytes.
        writeBytes(bad, flipped(good, c.at));
        const RunResult sig = pdfsig(bad);
        // pdfsig must report no valid signature, and --verify must exit 1 and say both INVALID and
        // why.
        EXPECT_EQ(count(sig.out, "Signature is Valid"), 0) << sig.out;
        const RunResult v = runStamp({"--verify", bad.string(), "--trust", caPem.string()});
        EXPECT_EQ(v.status, 1) << v.out;
        EXPECT_NE(v.out.find("INVALID"), std::string::npos) << v.out;
        EXPECT_NE(v.out.find("the signed bytes were changed"), std::string::npos) << v.out;
    }
}

TEST_F(Signed, ASecondSignatureKeepsTheFirstValid)
{
    REQUIRE_TOOLS("pdfsig", "qpdf");
    const fs::path once = dir / "once.pdf", twice = dir / "twice.pdf";
    // The first signature certifies; the second, made on the certified file, is an ordinary one.
    ASSERT_EQ(sign(in, once, {"--certify"}).status, 0);
    const RunResult r = sign(once, twice);
    ASSERT_EQ(r.status, 0) << r.err;
    const RunResult sig = pdfsig(twice);
    // Both must verify, yet only the latest covers the whole document; the first covers its own
    // revision.
    EXPECT_EQ(count(sig.out, "Signature is Valid"), 2) << sig.out;
    EXPECT_EQ(count(sig.out, "Total document signed"), 1) << sig.out;
    EXPECT_EQ(run({"qpdf", "--check", twice.string()}).status, 0);
    {
        // Signatures without a seal give no reason unless asked.
        QPDF pdf;
        pdf.processFile(twice.c_str());
        // Neither the certifying nor the ordinary signature carries /Reason, since no
        // --sign-reason was given.
        for (QPDFObjectHandle v : signatureValues(pdf))
            EXPECT_FALSE(v.hasKey("/Reason"));
    }
    const std::vector<uint8_t> first = readBytes(once), second = readBytes(twice);
    // The first signed file must be a prefix of the second: the second signature only appends.
    EXPECT_TRUE(std::equal(first.begin(), first.end(), second.begin()));
    const RunResult v = runStamp({"--verify", twice.string(), "--trust", caPem.string()});
    EXPECT_EQ(v.status, 0) << v.out;
    EXPECT_EQ(count(v.out, ": valid"), 2) << v.out;
    // --verify must find both valid and say that the first is followed by appended bytes.
    EXPECT_NE(v.out.find("bytes were appended after it"), std::string::npos) << v.out;

    // A certified document takes no second certification.
    const RunResult again = sign(once, dir / "recertified.pdf", {"--certify"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("signed already"), std::string::npos) << again.err;
    EXPECT_FALSE(fs::exists(dir / "recertified.pdf"));
}

TEST_F(Signed, StampedAndSignedInOneRun)
{
    REQUIRE_TOOLS("pdfsig", "qpdf");
    const fs::path out = dir / "out.pdf";
    // testsupport::run is called directly to pass a Chinese locale in the environment, which the
    // expected /Reason text depends on.
    const RunResult r = testsupport::run({NORVEL_STAMP_EXE, "--seal", (kShipped / "seal.png").string(), "--sign",
                                          p12.string(), "--sign-password-file", password.string(), in.string(), "-o",
                                          out.string()},
                                         {"LC_ALL=zh_CN.UTF-8"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count(pdfsig(out).out, "Signature is Valid"), 1);
    EXPECT_EQ(run({"qpdf", "--check", out.string()}).status, 0);
    EXPECT_EQ(runStamp({"--verify", out.string(), "--trust", caPem.string()}).status, 0);
    // The stamp is there: each page draws a slice of the seal; the reason
    // names it, in the locale's language.
    QPDF pdf;
    pdf.processFile(out.c_str());
    // The seal and the signature come from one run, so there must be a single signature field.
    ASSERT_EQ(signatureValues(pdf).size(), 1u);
    EXPECT_EQ(signatureValues(pdf)[0].getKey("/Reason").getUTF8Value(), "骑缝章");
    // Every page must draw at least one image, the slice of the seal laid on it.
    for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(pdf).getAllPages())
        EXPECT_FALSE(page.getImages().empty());
}

// --sign-on-stamp: the company seal on the last page is the signature's
// appearance, its widget exactly over the seal the report places.
TEST_F(Signed, TheOrdinarySealIsTheSignaturesAppearance)
{
    REQUIRE_TOOLS("pdfsig", "qpdf");
    const fs::path out = dir / "out.pdf";
    // An ordinary stamp on the last page at 60,80, rotated 12 degrees, becomes the signature's
    // appearance; --json makes the report readable below.
    const RunResult r = sign(in, out, {"--stamp", (kShipped / "seal.png").string(), "--stamp-pages", "last",
                                       "--stamp-at", "60,80", "--rotate", "12", "--sign-on-stamp", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count(pdfsig(out).out, "Signature is Valid"), 1);
    EXPECT_EQ(run({"qpdf", "--check", out.string()}).status, 0);

    // The report's ordinary-stamp entry is located first, then its "box" object; all numbers are
    // read from there onwards.
    const size_t seal = r.out.find("\"kind\": \"ordinary\"");
    ASSERT_NE(seal, std::string::npos) << r.out;
    const std::string box = r.out.substr(r.out.find("\"box\"", seal));
    // Reads the number after `"key": `; the skip is key.size() + 4 for the two quotes, the colon
    // and the space, so for "x" it lands 5 bytes past the match; -1 is returned when missing so
    // the comparisons below fail too.
    auto number = [&](const std::string& key) {
        const size_t at = box.find("\"" + key + "\": ");
        EXPECT_NE(at, std::string::npos) << key;
        return at == std::string::npos ? -1.0 : std::strtod(box.c_str() + at + key.size() + 4, nullptr);
    };
    QPDF pdf;
    pdf.processFile(out.c_str());
    const std::vector<QPDFFormFieldObjectHelper> fields = QPDFAcroFormDocumentHelper(pdf).getFormFields();
    ASSERT_EQ(fields.size(), 1u);
    QPDFObjectHandle widget = fields[0].getObjectHandle();
    // The widget's /P must be the last page, where the stamp was laid.
    EXPECT_EQ(widget.getKey("/P").getObjGen(), pdf.getAllPages().back().getObjGen());
    const QPDFObjectHandle::Rectangle rect = widget.getKey("/Rect").getArrayAsRectangle();
    EXPECT_NEAR(rect.llx, number("x"), 0.01);
    // The report measures y from the top of the page, PDF from the bottom: a widget whose top edge
    // is at 700 points matches a report y of 842 − 700 = 142.
    EXPECT_NEAR(842 - rect.ury, number("y"), 0.01);
    EXPECT_NEAR(rect.urx - rect.llx, number("width"), 0.01);
    EXPECT_NEAR(rect.ury - rect.lly, number("height"), 0.01);
    // The widget must have a normal appearance stream, the seal drawn as the signature's picture.
    EXPECT_TRUE(widget.getKey("/AP").getKey("/N").isStream());
}

TEST_F(Signed, SelfSignedKeptUnderAPasswordAndUsedAgain)
{
    REQUIRE_TOOLS("pdfsig");
    const fs::path out = dir / "self.pdf", kept = dir / "me.p12";
    // With no password given anywhere, the run must refuse and create neither the signed file nor
    // the key file.
    const RunResult r = runStamp({"--sign-self", "赵六 Trading", "--sign-self-out", kept.string(), in.string(), "-o",
                                  out.string()});
    EXPECT_EQ(r.status, 1) << "no password to keep the key under";
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(kept));

    // The password comes from the environment this time, which is enough for both keeping the key
    // and signing.
    const RunResult ok = testsupport::run({NORVEL_STAMP_EXE, "--sign-self", "赵六 Trading", "--sign-self-out",
                                           kept.string(), in.string(), "-o", out.string()},
                                          {"NORVEL_SIGN_PASSWORD=s3cret"});
    ASSERT_EQ(ok.status, 0) << ok.err;
    // The tool must warn on stderr that a self-signed certificate is untrusted until its recipient
    // trusts it.
    EXPECT_NE(ok.err.find("not trusted until the recipient trusts"), std::string::npos) << ok.err;
    const RunResult sig = pdfsig(out);
    EXPECT_EQ(count(sig.out, "Signature is Valid"), 1) << sig.out;
    EXPECT_NE(sig.out.find("赵六 Trading"), std::string::npos) << sig.out;

    // The key file: its owner's only, and useless without the password.
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    // Only the owner may read and write the kept key file: mode bits 0600, nothing for group or
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Loading with the right password gives back the name and an EC key; the wrong password must
    // throw.
    stamp::Credentials back = stamp::loadPkcs12(kept, stamp::Secret("s3cret"));
    EXPECT_EQ(back.commonName(), "赵六 Trading");
    EXPECT_EQ(EVP_PKEY_get_base_id(back.key.get()), EVP_PKEY_EC);
    EXPECT_THROW(stamp::loadPkcs12(kept, stamp::Secret("wrong")), stamp::StampError);
    // ASN1_TIME_diff splits the validity period into days and seconds; only the days are checked,
    // and they must be exactly 365.
    const int days = [&] {
        int d = 0, s = 0;
        ASN1_TIME_diff(&d, &s, X509_get0_notBefore(back.cert.get()), X509_get0_notAfter(back.cert.get()));
        return d;
    }();
    EXPECT_EQ(days, 365);
    // The private key is nowhere in the clear: neither in the key file nor
    // in the signed document.
    BIGNUM* priv = nullptr;
    // The raw private scalar, taken as a big-endian byte string to search for in the files below.
    ASSERT_EQ(EVP_PKEY_get_bn_param(back.key.get(), "priv", &priv), 1);
    std::string scalar(static_cast<size_t>(BN_num_bytes(priv)), '\0');
    BN_bn2bin(priv, reinterpret_cast<unsigned char*>(scalar.data()));
    // BN_clear_free wipes the number's memory before freeing it.
    BN_clear_free(priv);
    // BN_num_bytes drops leading zero bytes, so the scalar can be shorter than the key size; at
    // least 30 bytes keeps a short string from matching by chance.
    ASSERT_GE(scalar.size(), 30u);
    // The scalar's bytes must appear in neither file, so neither stores the key unencrypted.
    for (const fs::path& file : {kept, out}) {
        const std::vector<uint8_t> bytes = readBytes(file);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find(scalar), std::string::npos) << file;
    }

    // Signing again as the same signer; trusting the kept certificate makes
    // both signatures trusted.
    const fs::path again = dir / "again.pdf", certPem = dir / "me.pem";
    // The kept file signs again as the same signer; trusting its certificate then makes both
    // signatures on again.pdf valid and trusted.
    const RunResult second = testsupport::run({NORVEL_STAMP_EXE, "--sign", kept.string(), out.string(), "-o",
                                               again.string()},
                                              {"NORVEL_SIGN_PASSWORD=s3cret"});
    ASSERT_EQ(second.status, 0) << second.err;
    writePem(certPem, back.cert.get());
    const RunResult v = runStamp({"--verify", again.string(), "--trust", certPem.string()});
    EXPECT_EQ(v.status, 0) << v.out;
    EXPECT_EQ(count(v.out, ": valid"), 2) << v.out;
}

// A key file as older software exports it (RC2 and 3DES, a SHA-1 MAC),
// made here by `openssl pkcs12 -legacy`, signs as well.
TEST_F(Signed, LegacyPkcs12Signs)
{
    REQUIRE_TOOLS("openssl", "pdfsig");
    const fs::path legacy = dir / "legacy.p12", keyPem = dir / "signer.key", signerPem = dir / "signer.pem";
    writePemKey(keyPem, pki.signerKey.get());
    writePem(signerPem, pki.signer.get());
    // -legacy makes openssl write the older algorithms named above; where this openssl cannot, the
    // test is skipped rather than failed.
    const RunResult made = run({"openssl", "pkcs12", "-export", "-legacy", "-inkey", keyPem.string(), "-in",
                                signerPem.string(), "-certfile", caPem.string(), "-passout",
                                std::string("pass:") + kPassword, "-out", legacy.string()});
    if (made.status != 0)
        GTEST_SKIP() << "openssl cannot write a legacy PKCS#12 file here: " << made.err;
    const fs::path out = dir / "out.pdf";
    // The fixture's password file unlocks the legacy file too, since it was exported with the same
    // password.
    const RunResult r = runStamp({"--sign", legacy.string(), "--sign-password-file", password.string(), in.string(),
                                  "-o", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count(pdfsig(out).out, "Signature is Valid"), 1);
    EXPECT_EQ(runStamp({"--verify", out.string(), "--trust", caPem.string()}).status, 0);
}

// Each refusal: exit 1, a message naming the cause, nothing written and
// no temporary left behind.
TEST_F(Signed, BadKeysAreRefusedWithNothingWritten)
{
    const fs::path noKey = dir / "nokey.p12", wrongPassword = dir / "wrong.txt", notP12 = dir / "not.p12";
    // A key file holding only the certificates, for the "no private key" case.
    writeP12(noKey, pki, kPassword, false);
    writeBytes(wrongPassword, {'n', 'o', 'p', 'e', '\n'});
    writeBytes(notP12, {'h', 'e', 'l', 'l', 'o'});
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {"wrong password", {"--sign", p12.string(), "--sign-password-file", wrongPassword.string()}, "wrong password"},
        {"no key in the file", {"--sign", noKey.string(), "--sign-password-file", password.string()}, "no private key"},
        {"not PKCS#12", {"--sign", notP12.string(), "--sign-password-file", password.string()}, "not a PKCS#12 file"},
        {"missing password file", {"--sign", p12.string(), "--sign-password-file", (dir / "none").string()}, "none"},
    };
    // A snapshot of the directory's names; after each refusal it must be unchanged, so neither
    // output nor temporary file is left.
    const std::vector<std::string> before = dir.names();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {in.string(), "-o", (dir / "out.pdf").string()});
        const RunResult r = runStamp(args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(dir.names(), before) << "something was written";
    }
    // Stamping too: the key is checked before the seal is laid.
    const RunResult stamped = runStamp({"--seal", (kShipped / "seal.png").string(), "--sign", noKey.string(),
                                        "--sign-password-file", password.string(), in.string(), "-o",
                                        (dir / "out.pdf").string()});
    EXPECT_EQ(stamped.status, 1);
    EXPECT_EQ(dir.names(), before);
    // No output replaces the key or the password file, even with --force.
    for (const fs::path& keyFile : {p12, password}) {
        const RunResult over = runStamp({"--seal", (kShipped / "seal.png").string(), "--sign", p12.string(),
                                         "--sign-password-file", password.string(), "--force", in.string(), "-o",
                                         keyFile.string()});
        EXPECT_EQ(over.status, 2) << over.err;
        EXPECT_NE(over.err.find("itself"), std::string::npos) << over.err;
    }
    EXPECT_EQ(dir.names(), before);
    // Reloading the key file afterwards shows it is still intact and readable.
    EXPECT_EQ(stamp::loadPkcs12(p12, stamp::Secret(kPassword)).commonName(), "Wang Wu");
    // Several documents in one run are not signed.
    const fs::path outDir = dir / "sealed";
    // Two inputs with a directory output must be refused as usage when signing.
    const RunResult several = runStamp({"--seal", (kShipped / "seal.png").string(), "--sign", p12.string(),
                                        "--sign-password-file", password.string(), in.string(), in.string(), "-o",
                                        outDir.string() + "/"});
    EXPECT_EQ(several.status, 2) << several.err;
    EXPECT_NE(several.err.find("one PDF at a time"), std::string::npos) << several.err;
    EXPECT_EQ(dir.names(), before);
    // A password on the command line is refused as bad usage.
    EXPECT_EQ(runStamp({"--sign", p12.string(), "--sign-password=x", in.string(), "-o", (dir / "o.pdf").string()}).status, 2);
}

// Documents that cannot take a signature: exit 1, the reason, nothing
// written.
TEST_F(Signed, DocumentsThatCannotTakeOneAreRefused)
{
    REQUIRE_TOOLS("qpdf");
    const fs::path encrypted = dir / "encrypted.pdf", damaged = dir / "damaged.pdf", text = dir / "notes.pdf";
    // qpdf encrypts with an empty user password, owner password "owner" and a 256-bit key; "--"
    // ends the encryption options.
    ASSERT_EQ(run({"qpdf", "--encrypt", "", "owner", "256", "--", in.string(), encrypted.string()}).status, 0);
    std::vector<uint8_t> bytes = readBytes(in);
    std::string broken(bytes.begin(), bytes.end());
    // Replaces the first digit of the startxref offset with '9', so, for instance, an offset of
    // 1187 becomes 9187.
    broken.replace(broken.rfind("startxref\n") + 10, 1, "9"); // the tail points at nothing
    writeBytes(damaged, std::vector<uint8_t>(broken.begin(), broken.end()));
    writeBytes(text, {'n', 'o', 't', 'e', 's', '\n'});
    struct Case {
        fs::path input;
        const char* message;
    };
    const Case cases[] = {
        {encrypted, "encrypted"},
        {damaged, "damaged"},
        {text, "is not a PDF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.filename().string());
        // The snapshot is taken per case; each refusal must leave the directory exactly as it
        // found it.
        const std::vector<std::string> before = dir.names();
        const RunResult r = sign(c.input, dir / "out.pdf");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(dir.names(), before);
    }
}

// A document signed by another stack: the byte range placed by hand, the
// CMS made by `openssl cms` over it.
TEST_F(Signed, VerifiesWhatOpensslCmsSigned)
{
    REQUIRE_TOOLS("openssl", "pdfsig");
    // 8192 bytes of room means 16384 hex digits reserved inside /Contents.
    const size_t room = 8192; // bytes for the CMS
    std::string pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    // Objects get numbers 1, 2, 3… in call order, and each start offset is recorded for the xref;
    // the "N 0 R" references in the bodies rely on this order.
    auto object = [&](const std::string& body) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    const std::string content = "BT /F1 24 Tf 72 720 Td (signed elsewhere) Tj ET";
    object("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] /SigFlags 3 >> >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Annots [5 0 R] "
           "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>");
    object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    // The signature field is object 5, its value object 6; the empty /Rect makes it an invisible
    // signature.
    object("<< /Type /Annot /Subtype /Widget /FT /Sig /T (Elsewhere) /Rect [0 0 0 0] /F 132 /P 3 0 R /V 6 0 R >>");
    // The placeholder has the same width as the final range, each number padded to ten digits, so
    // filling it in moves no byte and the xref offsets stay right.
    const std::string rangePlaceholder = "/ByteRange [0 0000000000 0000000000 0000000000]";
    object("<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /M (D:20260101120000Z) " +
           rangePlaceholder + " /Contents <" + std::string(2 * room, '0') + "> >>");
    const size_t xref = pdf.size();
    // Entry 0 is the free-list head with generation 65535; each entry is exactly 20 bytes, offset,
    // generation, type and CR LF.
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f\r\n";
    for (size_t o : offsets) {
        char line[24];
        // Ten-digit offset, five-digit generation, "n" and CR LF: 20 characters plus the NUL fit
        // the 24-byte buffer.
        std::snprintf(line, sizeof line, "%010zu 00000 n\r\n", o);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    // "/Contents " is 10 characters, so b is the offset of '<'; c = b + 16384 + 2 is just past
    // '>', leaving the hex string with its brackets out of the range.
    const size_t b = pdf.find("/Contents <") + 10, c = b + 2 * room + 2;
    char range[64];
    // The third number is the length of the second range, from c to the end of file; the size is
    // unchanged by the replacement, since the widths match.
    std::snprintf(range, sizeof range, "/ByteRange [0 %010zu %010zu %010zu]", b, c, pdf.size() - c);
    pdf.replace(pdf.find(rangePlaceholder), rangePlaceholder.size(), range);

    const fs::path data = dir / "range.bin", cmsFile = dir / "sig.der", signerPem = dir / "signer.pem",
                   keyPem = dir / "signer.key", out = dir / "elsewhere.pdf";
    // The signed data is the two ranges joined, exactly what a verifier hashes.
    const std::string ranged = pdf.substr(0, b) + pdf.substr(c);
    writeBytes(data, std::vector<uint8_t>(ranged.begin(), ranged.end()));
    writePem(signerPem, pki.signer.get());
    writePemKey(keyPem, pki.signerKey.get());
    // -binary keeps line endings untouched; openssl cms makes a detached signature by default,
    // with SHA-256 and the CA added from -certfile.
    const RunResult cms = run({"openssl", "cms", "-sign", "-binary", "-md", "sha256", "-in", data.string(),
                               "-signer", signerPem.string(), "-inkey", keyPem.string(), "-certfile", caPem.string(),
                               "-outform", "DER", "-out", cmsFile.string()});
    ASSERT_EQ(cms.status, 0) << cms.err;
    const std::vector<uint8_t> der = readBytes(cmsFile);
    // The DER must fit the reserved room, or it would overwrite the closing '>'.
    ASSERT_LE(der.size(), room);
    static const char hex[] = "0123456789abcdef";
    // Hex digits are written from just after '<'; the zeros left after them are padding inside the
    // DER's room.
    for (size_t i = 0; i < der.size(); ++i) {
        pdf[b + 1 + 2 * i] = hex[der[i] >> 4];
        pdf[b + 2 + 2 * i] = hex[der[i] & 15];
    }
    writeBytes(out, std::vector<uint8_t>(pdf.begin(), pdf.end()));
    // pdfsig checks the hand-made document first, so a later --verify failure cannot come from a
    // badly built file.
    ASSERT_EQ(count(pdfsig(out).out, "Signature is Valid"), 1) << "the hand-made document itself is wrong";

    const RunResult v = runStamp({"--verify", out.string(), "--trust", caPem.string()});
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    EXPECT_NE(v.out.find("CN=Wang Wu"), std::string::npos) << v.out;
    // The /M value must come back printed as UTC.
    EXPECT_NE(v.out.find("2026-01-01 12:00:00 UTC"), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("covers the whole file"), std::string::npos) << v.out;

    const fs::path bad = dir / "bad.pdf";
    // Flips the 's' of "signed elsewhere" to 'r' in the content stream, inside the first signed
    // range.
    writeBytes(bad, flipped(std::vector<uint8_t>(pdf.begin(), pdf.end()), pdf.find("signed elsewhere")));
    EXPECT_EQ(runStamp({"--verify", bad.string(), "--trust", caPem.string()}).status, 1);

    // And our signature over theirs keeps theirs valid.
    const fs::path both = dir / "both.pdf";
    // Signing the other stack's document appends a revision, so their signature must stay valid
    // next to ours.
    ASSERT_EQ(sign(out, both).status, 0);
    const RunResult sig = pdfsig(both);
    EXPECT_EQ(count(sig.out, "Signature is Valid"), 2) << sig.out;
    EXPECT_EQ(runStamp({"--verify", both.string(), "--trust", caPem.string()}).status, 0);
}

// --verify --json: the checks as JSON, read here by Python's json module;
// the lines it prints name each field and its value.
RunResult readVerifyJson(const std::string& json, const fs::path& where)
{
    // Python reads the JSON back, so the test checks that it parses as well as its values; the
    // "sig" line prints, in order: field named, signer, valid, range ok, whole file, digest ok,
    // trusted, both byte counts adding up to the size, anything appended, problem, chain problem
    // present.
    writeBytes(where, std::vector<uint8_t>(json.begin(), json.end()));
    return run({"python3", "-c",
                "import json, sys\n"
                "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                "print('kind', d['kind']); print('input', d['input']); print('valid', d['valid'])\n"
                "print('error', d.get('error', '-')); print('count', len(d['signatures']))\n"
                "for s in d['signatures']:\n"
                "    print('sig', s['field'] != '', s['signer'], s['valid'], s['rangeOk'], s['wholeFile'],\n"
                "          s['digestOk'], s['trusted'], s['signedBytes'] + s['appendedBytes'] == d['size'],\n"
                "          s['appendedBytes'] > 0, s.get('problem', '-'), 'chainProblem' in s)\n",
                where.string()});
}

TEST_F(Signed, VerifyJsonGivesEachSignaturesChecks)
{
    REQUIRE_TOOLS("python3");
    const fs::path once = dir / "once.pdf", twice = dir / "twice.pdf";
    ASSERT_EQ(sign(in, once).status, 0);
    ASSERT_EQ(sign(once, twice).status, 0);

    // Two valid signatures: the first covers the revision before the second.
    RunResult v = runStamp({"--verify", twice.string(), "--trust", caPem.string(), "--json"});
    EXPECT_EQ(v.status, 0) << v.err;
    RunResult read = readVerifyJson(v.out, dir / "two.json");
    ASSERT_EQ(read.status, 0) << read.err << v.out;
    EXPECT_EQ(read.out, "kind verify\ninput " + twice.string() +
                            "\nvalid True\nerror -\ncount 2\n"
                            "sig True CN=Wang Wu, O=Norvel Test True True False True True True True - False\n"
                            "sig True CN=Wang Wu, O=Norvel Test True True True True True True False - False\n")
        << v.out;

    // Without the CA: the same checks, but not trusted, and why.
    v = runStamp({"--verify", once.string(), "--json"});
    EXPECT_EQ(v.status, 1);
    read = readVerifyJson(v.out, dir / "untrusted.json");
    ASSERT_EQ(read.status, 0) << read.err << v.out;
    EXPECT_EQ(read.out, "kind verify\ninput " + once.string() +
                            "\nvalid False\nerror -\ncount 1\n"
                            "sig True CN=Wang Wu, O=Norvel Test False True True True False True False - True\n")
        << v.out;

    // A signed byte changed: the digest fails, with its reason.
    std::vector<uint8_t> bytes = readBytes(once);
    const std::string text(bytes.begin(), bytes.end());
    const size_t at = text.find("/MediaBox");
    ASSERT_NE(at, std::string::npos);
    // Replaces the 'M' of "/MediaBox" with 'W', a change inside the signed range that makes the
    // digest fail.
    bytes[at + 1] = 'W';
    const fs::path bad = dir / "bad.pdf";
    writeBytes(bad, bytes);
    v = runStamp({"--verify", bad.string(), "--trust", caPem.string(), "--json"});
    EXPECT_EQ(v.status, 1);
    read = readVerifyJson(v.out, dir / "bad.json");
    ASSERT_EQ(read.status, 0) << read.err << v.out;
    EXPECT_NE(read.out.find("\nvalid False\nerror -\ncount 1\nsig True CN=Wang Wu, O=Norvel Test False True True False "),
              std::string::npos)
        << read.out;
    // " - False" would mean no problem given and no chain problem; a failed digest must state a
    // problem, so the pattern must be absent.
    EXPECT_EQ(read.out.find(" - False\n"), std::string::npos) << "a failed digest says why:\n" << read.out;

    // No signatures, and no file: still a report, "valid" false; the
    // latter's reason as its "error".
    v = runStamp({"--verify", in.string(), "--json"});
    EXPECT_EQ(v.status, 1);
    read = readVerifyJson(v.out, dir / "none.json");
    EXPECT_EQ(read.out, "kind verify\ninput " + in.string() + "\nvalid False\nerror -\ncount 0\n") << v.out;
    const fs::path missing = dir / "missing.pdf";
    v = runStamp({"--verify", missing.string(), "--json"});
    EXPECT_EQ(v.status, 1);
    read = readVerifyJson(v.out, dir / "missing.json");
    ASSERT_EQ(read.status, 0) << read.err << v.out;
    EXPECT_NE(read.out.find("\nvalid False\nerror " + missing.string() + ": cannot open"), std::string::npos)
        << read.out;
    EXPECT_NE(v.err.find("cannot open"), std::string::npos) << v.err;
}

TEST_F(Signed, VerifyWithoutSignaturesOrWithABrokenRangeFails)
{
    RunResult v = runStamp({"--verify", in.string()});
    EXPECT_EQ(v.status, 1);
    EXPECT_NE(v.out.find("no signatures"), std::string::npos) << v.out;

    // A byte range that leaves out more than /Contents.
    const fs::path out = dir / "out.pdf";
    ASSERT_EQ(sign(in, out).status, 0);
    std::vector<uint8_t> bytes = readBytes(out);
    std::string text(bytes.begin(), bytes.end());
    // `open` points at the '[' of the last /ByteRange, the signature's.
    const size_t open = text.rfind("/ByteRange [") + std::strlen("/ByteRange ");
    const size_t close = text.find(']', open);
    ASSERT_NE(close, std::string::npos);
    unsigned long long b = 0, c = 0, d = 0;
    ASSERT_EQ(std::sscanf(text.c_str() + open, "[0 %llu %llu %llu", &b, &c, &d), 3);
    // The first range is shortened by 2, so the gap left out is 2 bytes wider than /Contents: a
    // first length of 5000 becomes 4998.
    std::string widened = "[0 " + std::to_string(b - 2) + " " + std::to_string(c) + " " + std::to_string(d);
    ASSERT_LE(widened.size(), close - open);
    // Padded with spaces to the old width, up to but not including ']', so no byte after it moves.
    widened.resize(close - open, ' ');
    text.replace(open, widened.size(), widened);
    const fs::path bad = dir / "bad.pdf";
    writeBytes(bad, std::vector<uint8_t>(text.begin(), text.end()));
    v = runStamp({"--verify", bad.string(), "--trust", caPem.string()});
    EXPECT_EQ(v.status, 1);
    EXPECT_NE(v.out.find("leaves out more than"), std::string::npos) << v.out;
}

// The hand-over for --sign-on-stamp: the step that lays the seal names it,
// and the signature shows there; without one the run stops.
TEST(SignOnStamp, TheNamedSealBecomesTheAppearance)
{
    TempDir dir;
    const fs::path in = dir / "in.pdf";
    makePdf(in, 2);
    // The run is shared: signingStep holds it, and showOnSeal later fills in where the signature
    // should show; with onStamp set, finishing without a named seal must fail.
    auto run = std::make_shared<stamp::SigningRun>();
    run->credentials = stamp::makeSelfSigned("Seal Co", std::chrono::system_clock::now());
    run->onStamp = true;
    const stamp::PdfFinish finish = stamp::signingStep(run);
    std::vector<uint8_t> document = readBytes(in);
    const std::vector<uint8_t> original = document;
    stamp::Report report;
    EXPECT_THROW(finish(document, "in.pdf", report), stamp::StampError);
    // A failed finish must leave the document unchanged.
    EXPECT_EQ(document, original);

    // Page index 0, x 100, y 200 from the top, 120 × 120 points, and the picture to show.
    stamp::showOnSeal(*run, 0, 100, 200, 120, 120, solid(32, 32, 200, 0, 0));
    stamp::showOnSeal(*run, 1, 0, 0, 10, 10, solid(8, 8, 0, 0, 200)); // only the first is shown
    finish(document, "in.pdf", report);
    QPDF pdf;
    pdf.processMemoryFile("signed", reinterpret_cast<const char*>(document.data()), document.size());
    QPDFFormFieldObjectHelper field = QPDFAcroFormDocumentHelper(pdf).getFormFields().at(0);
    QPDFObjectHandle widget = field.getObjectHandle();
    EXPECT_EQ(widget.getKey("/P").getObjGen(), pdf.getAllPages().at(0).getObjGen());
    const QPDFObjectHandle::Rectangle rect = widget.getKey("/Rect").getArrayAsRectangle();
    // x is kept, y becomes 842 − 200 = 642 for the top edge, and the width is 120 as given.
    EXPECT_DOUBLE_EQ(rect.llx, 100);
    EXPECT_DOUBLE_EQ(rect.ury, 842 - 200);
    EXPECT_DOUBLE_EQ(rect.urx - rect.llx, 120);
    EXPECT_TRUE(widget.getKey("/AP").getKey("/N").isStream());
}

// The command line's signing choices, read and checked against each other.
TEST(SignOptions, UsageMistakesAreNamed)
{
    struct Case {
        std::vector<std::string> args;
        const char* error; // nullptr: accepted
    };
    const Case cases[] = {
        {{"--sign", "a.p12", "--sign-self", "X", "in.pdf", "-o", "o.pdf"}, "give one of them"},
        {{"--sign-self-out", "k.p12", "in.pdf", "-o", "o.pdf"}, "give --sign-self NAME too"},
        {{"--certify", "--seal", "s.png", "in.pdf", "-o", "o.pdf"}, "need --sign or --sign-self"},
        {{"--sign-on-stamp", "--sign-self", "X", "in.pdf", "-o", "o.pdf"}, "needs a seal"},
        {{"--sign-on-stamp", "--sign-self", "X", "--seal", "s.png", "in.pdf", "-o", "o.pdf"}, "give --stamp"},
        {{"--verify", "a.pdf", "-o", "o.pdf"}, "writes nothing"},
        {{"--verify", "a.pdf", "--sign-self", "X"}, "neither stamps nor signs"},
        {{"--trust", "ca.pem", "--sign-self", "X", "in.pdf", "-o", "o.pdf"}, "--trust is for --verify"},
        {{"--sign-self", "X", "a.pdf", "b.pdf", "-o", "o.pdf"}, "takes one PDF"},
        {{"--sign-self", "X", "a.pdf"}, "no output"},
        {{"--sign-self", "X", "--certify=yes", "a.pdf", "-o", "o.pdf"}, "takes no value"},
        {{"--sign-self", "", "a.pdf", "-o", "o.pdf"}, "needs a value"},
        {{"--sign-password", "x", "--sign", "a.p12", "a.pdf", "-o", "o.pdf"}, "never given on the command line"},
        {{"--sign-self=X", "a.pdf", "-o", "o.pdf"}, nullptr},
        {{"--seal", "s.png", "--sign", "a.p12", "--certify", "a.pdf", "-o", "o.pdf"}, nullptr},
        {{"--verify", "a.pdf", "--trust", "a.pem", "--trust=b.pem"}, nullptr},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args)
            line += a + " ";
        SCOPED_TRACE(line);
        if (c.error) {
            try {
                stamp::parseOptions(c.args);
                ADD_FAILURE() << "accepted";
            } catch (const stamp::UsageError& e) {
                EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            }
        } else {
            EXPECT_NO_THROW(stamp::parseOptions(c.args));
        }
    }
    // --trust may repeat, in either the separate or the "=" form, and the paths are kept in order.
    const stamp::Options verify = stamp::parseOptions(std::vector<std::string> {"--verify", "a.pdf", "--trust", "a.pem",
                                                                                 "--trust=b.pem"});
    EXPECT_EQ(verify.sign.verify, "a.pdf");
    EXPECT_EQ(verify.sign.trust, (std::vector<std::string> {"a.pem", "b.pem"}));
    const stamp::Options self = stamp::parseOptions(std::vector<std::string> {"--sign-self=X", "a.pdf", "-o", "o.pdf"});
    EXPECT_EQ(self.sign.selfName, "X");
    // No --seal means no seal path is set.
    EXPECT_TRUE(self.seal.empty());
}

// The visible signature: a picture at a page and box as the page is shown;
// pdfsig lists the field and the page shows the picture there, upright,
// on a page turned by /Rotate too.
TEST(VisibleSignature, ShowsItsPictureUprightWhereAsked)
{
    REQUIRE_TOOLS("pdfsig", "pdftoppm");
    struct Case {
        const char* name;
        int rotate;
        double x, y; // points from the shown page's top-left corner
    };
    // Each box of 144 points fits the shown page: 400 + 144 ≤ 595 and 598 + 144 ≤ 842 upright;
    // turned pages show 842 wide and 595 tall.
    const Case cases[] = {
        {"upright", 0, 400, 598},
        {"turned 90", 90, 600, 100},
        {"turned 270", 270, 100, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path in = dir / "in.pdf", out = dir / "out.pdf";
        makePdf(in, 2);
        {
            QPDF pdf;
            pdf.processFile(in.c_str());
            QPDFObjectHandle second = pdf.getAllPages().at(1);
            // Only the second page is turned, and the signature goes on that page (index 1).
            second.replaceKey("/Rotate", QPDFObjectHandle::newInteger(c.rotate));
            const std::string bytes = pdfBytes(pdf);
            writeBytes(in, std::vector<uint8_t>(bytes.begin(), bytes.end()));
        }
        std::vector<uint8_t> document = readBytes(in);
        stamp::Credentials credentials = stamp::makeSelfSigned("Visible Co", std::chrono::system_clock::now());
        stamp::SignatureRequest request;
        request.reason = "approved";
        // Red on the left, blue on the right, as shown.
        request.visible = stamp::VisibleSignature {1, c.x, c.y, 144, 144, bands(64, 64, {0xdc0000, 0x0000dc})};
        stamp::appendSignature(document, "in.pdf", credentials, request);
        writeBytes(out, document);
        const RunResult sig = pdfsig(out);
        EXPECT_EQ(count(sig.out, "Signature is Valid"), 1) << sig.out;
        EXPECT_NE(sig.out.find("Signature1"), std::string::npos) << sig.out;
        // 72 dpi: a point a pixel, the page as it is shown.
        ASSERT_EQ(run({"pdftoppm", "-r", "72", "-f", "2", "-l", "2", "-png", "-singlefile", out.string(),
                       (dir / "page").string()})
                      .status,
                  0);
        const img::RgbaImage page = readPicture(dir / "page.png");
        // A page turned by 90 or 270 degrees shows 595 points tall instead of 842.
        ASSERT_EQ(page.height, c.rotate == 0 ? 842 : 595);
        auto colour = [&](double x, double y) {
            const uint8_t* p = page.pixel(static_cast<int>(x), static_cast<int>(y));
            return std::array<int, 3> {p[0], p[1], p[2]};
        };
        // Samples a quarter and three quarters across the box, halfway down: red left and blue
        // right means the picture is upright; 10 points above and left of the box must be white.
        EXPECT_EQ(colour(c.x + 36, c.y + 72), (std::array<int, 3> {220, 0, 0}));
        EXPECT_EQ(colour(c.x + 108, c.y + 72), (std::array<int, 3> {0, 0, 220}));
        EXPECT_EQ(colour(c.x + 72, c.y - 10), (std::array<int, 3> {255, 255, 255}));
        EXPECT_EQ(colour(c.x - 10, c.y + 72), (std::array<int, 3> {255, 255, 255}));
    }
}

} // namespace
