#pragma once

// The command line's signing and verifying choices, read apart from the
// stamping ones.

#include <functional>
#include <string>
#include <vector>

namespace stamp {

struct SignOptions {
    std::string p12;          // --sign: key and certificate chain
    std::string passwordFile; // --sign-password-file; else NORVEL_SIGN_PASSWORD
    std::string selfName;     // --sign-self: a key and certificate made for this signer
    std::string selfOut;      // --sign-self-out: where to keep them
    std::string reason;       // empty: the default reason
    std::string location;
    std::string contact;
    bool certify = false;     // a certification signature (form filling and signing allowed)
    bool onStamp = false;     // the seal on a page is the signature's appearance
    std::string verify;       // --verify: the document to check
    std::vector<std::string> trust; // --trust: CA certificates (PEM) trusted besides the system's

    bool signing() const { return !p12.empty() || !selfName.empty(); }
};

// Takes `arg` when it is a signing or verifying option, reading its value
// through `value`; false for any other option. `inlineValue` says the
// argument came as --name=value. Throws UsageError for a bad value.
bool parseSignOption(const std::string& arg, const std::function<std::string()>& value, bool inlineValue,
                     SignOptions& options);

// Checks the choices against each other once all are read: `hasSeal` is
// whether a seal is given. Throws UsageError.
void checkSignOptions(const SignOptions& options, bool hasSeal);

} // namespace stamp
