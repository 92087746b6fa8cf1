/*
 * Wraps OpenSSL for signing. signingPassword reads the password into a Secret, which wipes its
 * text when destroyed or moved from. loadPkcs12 or makeSelfSigned gives Credentials holding the
 * key, its certificate and any issuers; savePkcs12 writes them to a password-protected file, and
 * signDetached makes a detached CMS signature over byte parts. The unique_ptr deleters tie each
 * OpenSSL object to its free function, and openSslError turns the last queued error into text and
 * empties the queue.
 */
#include "stamp/sign/credentials.h"

#include "stamp/core/error.h"
#include "stamp/core/files.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace stamp {

namespace fs = std::filesystem;

// Deleter for the key and certificate pointers of Credentials; each overload calls the matching
// OpenSSL free function.
void OpenSslFree::operator()(EVP_PKEY* key) const
{
    EVP_PKEY_free(key);
}

void OpenSslFree::operator()(X509* cert) const
{
    X509_free(cert);
}

namespace {

struct BioFree {
    void operator()(BIO* b) const { BIO_free_all(b); }
};
struct CmsFree {
    void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); }
};
struct P12Free {
    void operator()(PKCS12* p) const { PKCS12_free(p); }
};
struct TimeFree {
    void operator()(ASN1_TIME* t) const { ASN1_TIME_free(t); }
};

// "CN=..., O=..." in the certificate's order, UTF-8 as it is.
constexpr unsigned long kNameFlags =
    (ASN1_STRFLGS_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) | XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_FN_SN | XN_FLAG_DUMP_UNKNOWN_FIELDS;

// Prints into a memory BIO, whose data is not NUL-terminated, so the length it reports sizes the
// string. Returns "?" when printing fails and an empty string for an empty name.
std::string nameText(const X509_NAME* name)
{
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, kNameFlags) < 0)
        return "?";
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

// OPENSSL_cleanse overwrites the bytes in a way the optimiser keeps, before clear drops them.
void wipe(std::string& s)
{
    if (!s.empty())
        OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

} // namespace

std::string openSslError(const std::string& fallback)
{
    // Uses the last queued error, preferring its reason text alone and falling back to the full
    // error string; fallback stands when the queue is empty.
    const unsigned long code = ERR_peek_last_error();
    std::string text = fallback;
    if (code != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (const char* reason = ERR_reason_error_string(code))
            text = reason;
        else
            text = buffer;
    }
    // Clearing keeps stale errors from being reported by a later call.
    ERR_clear_error();
    return text;
}

Secret::~Secret()
{
    wipe(m_text);
}

Secret::Secret(Secret&& other) noexcept
    : m_text(std::move(other.m_text))
{
    // A moved string may leave its characters in the source, since short strings are copied rather
    // than handed over, so the source is wiped too.
    wipe(other.m_text);
}

Secret& Secret::operator=(Secret&& other) noexcept
{
    if (this != &other) {
        wipe(m_text);
        m_text = std::move(other.m_text);
        wipe(other.m_text);
    }
    return *this;
}

std::string Credentials::subject() const
{
    return cert ? nameText(X509_get_subject_name(cert.get())) : std::string();
}

std::string Credentials::commonName() const
{
    if (!cert)
        return {};
    const X509_NAME* name = X509_get_subject_name(cert.get());
    // Takes the first commonName entry. When there is none, or it cannot be turned into UTF-8, the
    // whole subject line stands in.
    const int at = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (at < 0)
        return subject();
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
    if (n < 0)
        return subject();
    std::string out(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
    // ASN1_STRING_to_UTF8 allocated the buffer, so it is freed once copied.
    OPENSSL_free(utf8);
    return out;
}

Secret signingPassword(const std::string& file, bool required)
{
    // A password file wins over the environment. Only its first line counts, and both the raw
    // bytes and the cut-off tail are cleansed.
    if (!file.empty()) {
        std::vector<uint8_t> bytes = readWholeFile(file, "the password file " + file);
        std::string text(bytes.begin(), bytes.end());
        OPENSSL_cleanse(bytes.data(), bytes.size());
        const size_t end = text.find_first_of("\r\n");
        if (end != std::string::npos) {
            OPENSSL_cleanse(text.data() + end, text.size() - end);
            text.resize(end);
        }
        return Secret(std::move(text));
    }
    if (const char* env = std::getenv("NORVEL_SIGN_PASSWORD"))
        return Secret(env);
    if (required)
        throw StampError("no password for the key: give --sign-password-file FILE or set NORVEL_SIGN_PASSWORD");
    // Neither source and not required: an empty Secret, which savePkcs12 refuses.
    return Secret();
}

Credentials loadPkcs12(const fs::path& path, const Secret& password)
{
    const std::string label = path.string();
    const std::vector<uint8_t> bytes = readWholeFile(path, label);
    // Capped at 16 MiB (1 << 24 = 16,777,216 bytes), which also keeps the size within the int that
    // BIO_new_mem_buf takes.
    if (bytes.size() > (1u << 24))
        throw StampError(label + ": not a PKCS#12 file (too large for one)");
    // Cleared so that openSslError later reports only this file's errors.
    ERR_clear_error();
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    std::unique_ptr<PKCS12, P12Free> p12(bio ? d2i_PKCS12_bio(bio.get(), nullptr) : nullptr);
    if (!p12) {
        ERR_clear_error();
        throw StampError(label + ": not a PKCS#12 file (.p12 or .pfx with a key and its certificate)");
    }
    const char* pass = password.text().c_str();
    // Checking the MAC first tells a wrong password apart from a damaged file; a file without a
    // MAC skips the check.
    if (PKCS12_mac_present(p12.get()) && !PKCS12_verify_mac(p12.get(), pass, -1)) {
        ERR_clear_error();
        throw StampError(label + ": wrong password for this PKCS#12 file");
    }
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    bool parsed = PKCS12_parse(p12.get(), pass, &key, &cert, &ca) == 1;
    if (!parsed) {
        // Files exported by older software encrypt with RC2 or 3DES, which
        // OpenSSL 3 keeps in its legacy provider.
        ERR_clear_error();
        if (OSSL_PROVIDER* legacy = OSSL_PROVIDER_try_load(nullptr, "legacy", 1)) {
            parsed = PKCS12_parse(p12.get(), pass, &key, &cert, &ca) == 1;
            OSSL_PROVIDER_unload(legacy);
        }
    }
    if (!parsed)
        throw StampError(label + ": cannot read the PKCS#12 file: " + openSslError("wrong password or damaged"));
    // The Credentials take ownership of the key, the certificate and each chain certificate;
    // sk_X509_free then frees only the stack.
    Credentials c;
    c.key.reset(key);
    c.cert.reset(cert);
    for (int i = 0; ca && i < sk_X509_num(ca); ++i)
        c.chain.emplace_back(sk_X509_value(ca, i));
    sk_X509_free(ca);
    if (!c.key)
        throw StampError(label + ": holds no private key; signing needs the key with its certificate");
    if (!c.cert)
        throw StampError(label + ": holds no certificate for its private key");
    // Refuses a file whose certificate's public key does not match the private key.
    if (X509_check_private_key(c.cert.get(), c.key.get()) != 1) {
        ERR_clear_error();
        throw StampError(label + ": its certificate does not belong to its private key");
    }
    // The issuers nearest first, without the signer's own certificate.
    std::erase_if(c.chain, [&](const CertPtr& x) { return X509_cmp(x.get(), c.cert.get()) == 0; });
    return c;
}

Credentials makeSelfSigned(const std::string& name, std::chrono::system_clock::time_point now)
{
    // size() counts bytes, so a name in multi-byte UTF-8 reaches the limit of 64 with fewer
    // characters.
    if (name.empty() || name.size() > 64)
        throw StampError("--sign-self: the signer's name must have 1 to 64 characters");
    Credentials c;
    c.selfMade = true;
    c.key.reset(EVP_EC_gen("P-256"));
    c.cert.reset(X509_new());
    if (!c.key || !c.cert)
        throw StampError("cannot make a key: " + openSslError("OpenSSL failed"));
    X509* x = c.cert.get();
    std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), BN_free);
    // A random, non-negative serial of up to 127 bits. The && chain stops at the first failing
    // call, and ok records that failure for the check below.
    bool ok = serial && BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) &&
              BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(x)) && X509_set_version(x, X509_VERSION_3);
    time_t t = std::chrono::system_clock::to_time_t(now);
    // Valid from now for 365 days.
    ok = ok && X509_time_adj_ex(X509_getm_notBefore(x), 0, 0, &t) && X509_time_adj_ex(X509_getm_notAfter(x), 365, 0, &t);
    X509_NAME* subject = X509_get_subject_name(x);
    const auto* text = reinterpret_cast<const unsigned char*>(name.c_str());
    // The name serves as both common name and organisation; the issuer is set to the subject
    // because the certificate signs itself.
    ok = ok && X509_NAME_add_entry_by_NID(subject, NID_commonName, MBSTRING_UTF8, text, -1, -1, 0) &&
         X509_NAME_add_entry_by_NID(subject, NID_organizationName, MBSTRING_UTF8, text, -1, -1, 0) &&
         X509_set_issuer_name(x, subject) && X509_set_pubkey(x, c.key.get());
    if (!ok)
        throw StampError("--sign-self: cannot make a certificate for '" + name + "': " + openSslError("bad name"));
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Issuer and subject are both x, so the extensions below read this certificate. The subject
    // key identifier is added before the authority one, which with keyid:always takes the issuer's
    // key identifier.
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    const std::pair<int, const char*> extensions[] = {
        {NID_basic_constraints, "critical,CA:FALSE"},
        {NID_key_usage, "critical,digitalSignature,nonRepudiation"},
        {NID_subject_key_identifier, "hash"},
        {NID_authority_key_identifier, "keyid:always"},
    };
    for (const auto& [nid, value] : extensions) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        ok = ext && X509_add_ext(x, ext, -1);
        // X509_add_ext keeps its own copy, so the extension is freed here whether or not adding it
        // worked.
        X509_EXTENSION_free(ext);
        if (!ok)
            throw StampError("--sign-self: cannot make a certificate: " + openSslError("extension"));
    }
    // Signed last, because any later change to the certificate would invalidate the signature.
    if (X509_sign(x, c.key.get(), EVP_sha256()) <= 0)
        throw StampError("--sign-self: cannot sign the certificate: " + openSslError("OpenSSL failed"));
    return c;
}

void savePkcs12(const Credentials& c, const Secret& password, const fs::path& path, bool replace)
{
    const std::string label = path.string();
    // The key is never written unencrypted: an empty password is refused.
    if (password.text().empty())
        throw StampError(label + ": the key is kept only under a password; give --sign-password-file FILE or "
                                 "set NORVEL_SIGN_PASSWORD");
    // The common name becomes the friendly name stored with the key.
    const std::string friendly = c.commonName();
    // The stack only borrows the chain's certificates; sk_X509_free afterwards frees the stack
    // alone.
    STACK_OF(X509)* ca = sk_X509_new_null();
    for (const CertPtr& x : c.chain)
        sk_X509_push(ca, x.get());
    // AES-256-CBC with PBKDF2 for key and certificates, a SHA-256 MAC:
    // OpenSSL 3's choice when none is named.
    std::unique_ptr<PKCS12, P12Free> p12(PKCS12_create(password.text().c_str(), friendly.c_str(), c.key.get(),
                                                       c.cert.get(), ca, 0, 0, 0, 0, 0));
    sk_X509_free(ca);
    if (!p12)
        throw StampError(label + ": cannot make the PKCS#12 file: " + openSslError("OpenSSL failed"));
    unsigned char* der = nullptr;
    // i2d_PKCS12 allocates der when given a null pointer; hold frees it on every path from here
    // on.
    const int n = i2d_PKCS12(p12.get(), &der);
    if (n <= 0)
        throw StampError(label + ": cannot make the PKCS#12 file: " + openSslError("OpenSSL failed"));
    struct DerFree {
        void operator()(unsigned char* p) const { OPENSSL_free(p); }
    };
    std::unique_ptr<unsigned char, DerFree> hold(der);
    OutputFile out(path, replace);
    // Only its owner reads the key file, from before its first byte.
    if (::chmod(out.tempPath().c_str(), 0600) != 0)
        throw StampError(label + ": cannot make the file private: " + std::strerror(errno));
    out.write({der, static_cast<size_t>(n)});
    out.commit();
}

std::vector<uint8_t> signDetached(const Credentials& c, std::span<const std::span<const uint8_t>> parts,
                                  std::chrono::system_clock::time_point when)
{
    // The lambda always throws; its return type only lets each failure read as return fail(...).
    auto fail = [](const char* what) -> std::vector<uint8_t> {
        throw StampError(std::string("cannot make the signature (") + what + "): " + openSslError("OpenSSL failed"));
    };
    ERR_clear_error();
    // DETACHED leaves the content out of the signature and BINARY stops MIME line-ending
    // translation. PARTIAL defers signing until the signer and data are added, and NOSMIMECAP
    // omits the S/MIME capabilities attribute.
    const unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
    std::unique_ptr<CMS_ContentInfo, CmsFree> cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    if (!cms)
        return fail("CMS");
    // CMS_CADES adds the signing-certificate attribute that CAdES signatures carry.
    CMS_SignerInfo* si = CMS_add1_signer(cms.get(), c.cert.get(), c.key.get(), EVP_sha256(), flags | CMS_CADES);
    if (!si)
        return fail("signer");
    for (const CertPtr& x : c.chain)
        if (!CMS_add1_cert(cms.get(), x.get()))
            return fail("chain");
    // The claimed signing time, the same as the signature dictionary's /M.
    std::unique_ptr<ASN1_TIME, TimeFree> time(ASN1_TIME_set(nullptr, std::chrono::system_clock::to_time_t(when)));
    if (!time || !CMS_signed_add1_attr_by_NID(si, NID_pkcs9_signingTime, time->type, time.get(), -1))
        return fail("signing time");
    // The BIO from CMS_dataInit digests whatever is written to it; the parts are fed in order, as
    // one byte string.
    std::unique_ptr<BIO, BioFree> data(CMS_dataInit(cms.get(), nullptr));
    if (!data)
        return fail("data");
    for (std::span<const uint8_t> part : parts) {
        size_t at = 0;
        while (at < part.size()) {
            // BIO_write takes an int length, so each part goes in pieces of at most 1 << 30 bytes.
            const int chunk = static_cast<int>(std::min<size_t>(part.size() - at, 1 << 30));
            if (BIO_write(data.get(), part.data() + at, chunk) != chunk)
                return fail("digest");
            at += static_cast<size_t>(chunk);
        }
    }
    // Finishes the digest and signs the signed attributes that include it.
    if (!CMS_dataFinal(cms.get(), data.get()))
        return fail("sign");
    unsigned char* der = nullptr;
    const int n = i2d_CMS_ContentInfo(cms.get(), &der);
    if (n <= 0)
        return fail("encode");
    // Copied out so that OpenSSL's buffer can be freed at once.
    std::vector<uint8_t> out(der, der + n);
    OPENSSL_free(der);
    return out;
}

} // namespace stamp
