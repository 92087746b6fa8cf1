#pragma once

// Checking the signatures a PDF carries: for each, whether the bytes it
// signs are unchanged (the CMS digest and signature), what part of the file
// it covers, and whether its certificate chains to a trusted CA.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace stamp {

struct SignatureCheck {
    std::string field;       // the signature field's full name
    std::string subFilter;   // "ETSI.CAdES.detached", "adbe.pkcs7.detached", ...
    std::string signer;      // the signer certificate's subject
    std::string time;        // /M, else the CMS signing time, as "YYYY-MM-DD HH:MM:SS UTC"
    long long signedEnd = 0; // where the signed revision ends
    bool wholeFile = false;  // the byte range reaches the end of the file
    bool rangeOk = false;    // starts at 0 and leaves out exactly the /Contents string
    bool digestOk = false;   // the CMS signature holds over the signed bytes
    bool trusted = false;    // the certificate chains to a trusted CA
    std::string problem;     // why the range or the digest fails, empty when they hold
    std::string chainProblem; // why the chain fails, empty when trusted

    bool valid() const { return rangeOk && digestOk && trusted; }
};

// Every signature of `document` (named `label`), in the order of the
// bytes they sign. Chains are checked against the system's CA store and
// the PEM certificates in `trustFiles`. Throws StampError for a file that
// is no readable PDF or a trust file that holds no certificate.
std::vector<SignatureCheck> verifySignatures(std::span<const uint8_t> document, const std::string& label,
                                             const std::vector<std::string>& trustFiles);

// The checks as lines for a person to read.
std::string describe(const std::vector<SignatureCheck>& checks, const std::string& label, size_t fileSize);

// The checks as a JSON object, for --verify --json:
//   {"kind": "verify", "input": LABEL, "size": BYTES, "valid": BOOL,
//    "signatures": [{"field", "subFilter", "signer", "time", "valid",
//      "rangeOk", "wholeFile", "signedBytes", "appendedBytes", "digestOk",
//      "trusted", and "problem" / "chainProblem" when there is one}, ...]}
// "valid" is true only when there are signatures and all are valid. With a
// non-empty `error` (the file could not be checked) the object is
// {"kind": "verify", "input": LABEL, "valid": false, "error": ERROR,
// "signatures": []}.
std::string verifyJson(const std::vector<SignatureCheck>& checks, const std::string& label, size_t fileSize,
                       const std::string& error = {});

} // namespace stamp
