#pragma once

// A signer's key and certificate chain, from a PKCS#12 file or made on the
// spot, and the CMS signature they make. Every cryptographic step is
// OpenSSL's; the key stays in OpenSSL's memory and is only ever written
// out encrypted in a PKCS#12 file.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace stamp {

struct OpenSslFree {
    void operator()(EVP_PKEY* key) const;
    void operator()(X509* cert) const;
};
using KeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree>;
using CertPtr = std::unique_ptr<X509, OpenSslFree>;

// A password held in memory that is wiped when it goes.
class Secret {
public:
    Secret() = default;
    explicit Secret(std::string text)
        : m_text(std::move(text))
    {
    }
    ~Secret();
    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&& other) noexcept;
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

struct Credentials {
    KeyPtr key;
    CertPtr cert;
    std::vector<CertPtr> chain; // the issuers, nearest first, without `cert`
    bool selfMade = false;

    // The certificate's subject, "CN=..., O=...".
    std::string subject() const;
    // Its common name, or the subject when it has none.
    std::string commonName() const;
};

// The password for a PKCS#12 file: the first line of `file` when given,
// else the environment variable NORVEL_SIGN_PASSWORD. Throws StampError
// when `file` cannot be read, or when `required` and there is none.
Secret signingPassword(const std::string& file, bool required);

// Reads key, certificate and chain from the PKCS#12 file `path`. Throws
// StampError for a file that is not PKCS#12, a wrong password, or one
// without a private key or a certificate matching it.
Credentials loadPkcs12(const std::filesystem::path& path, const Secret& password);

// A new ECDSA P-256 key and a certificate for it, signed by itself, valid
// for a year from `now`, naming `name` as its CN and O. Throws StampError
// for a name a certificate cannot hold.
Credentials makeSelfSigned(const std::string& name, std::chrono::system_clock::time_point now);

// The credentials as a PKCS#12 file encrypted with `password` (AES-256,
// PBKDF2), written to `path` readable by its owner only. Throws StampError;
// nothing is left under `path` then. An existing file is replaced only when
// `replace`.
void savePkcs12(const Credentials& credentials, const Secret& password, const std::filesystem::path& path,
                bool replace);

// A detached CMS SignedData (DER) over the concatenation of `parts`:
// SHA-256, the signing time `when`, the ESS signing-certificate-v2
// attribute, and the signer's certificate with its chain.
std::vector<uint8_t> signDetached(const Credentials& credentials, std::span<const std::span<const uint8_t>> parts,
                                  std::chrono::system_clock::time_point when);

// OpenSSL's reason for the last failure, or `fallback`; clears its queue.
std::string openSslError(const std::string& fallback);

} // namespace stamp
