#pragma once

// norvel-stamp's signing and verifying runs: the credentials read or made
// before anything is stamped, the signature appended to the finished
// document just before it is written, and --verify.

#include "stamp/core/options.h"
#include "stamp/core/report.h"
#include "stamp/pdf/pdf.h"
#include "stamp/sign/pdf_sign.h"

#include <cstdio>
#include <memory>

namespace stamp {

// What a signing run signs with and how. Made before the document is
// touched, so that a wrong password or a key file without a key stops the
// run with nothing written.
struct SigningRun {
    Credentials credentials;
    SignatureRequest request;
    std::string selfOut; // where to keep self-made credentials, or empty
    Secret selfOutPassword;
    bool replace = false;
    bool onStamp = false; // --sign-on-stamp: request.visible must be set by the time it signs
    // How the run readies its seals, to draw the one the signature shows.
    bool trim = true;
    int opacity = 100;
    bool whiteToAlpha = false;
};

// --sign-on-stamp: the ordinary seal laid on page `page` (0-based) in `box`
// (points on the page as shown, from its top-left corner, as its report
// gives it), drawn from `picture`, becomes the signature's appearance. The
// signing step calls it with the first ordinary seal the stamp's report
// lists; the first seal named is the one shown.
void showOnSeal(SigningRun& run, int page, double x, double y, double width, double height,
                const img::RgbaImage& picture);

// Reads the PKCS#12 file or makes a self-signed certificate as `options`
// say. Throws StampError (wrong password, no key) or UsageError.
std::shared_ptr<SigningRun> prepareSigning(const Options& options);

// The step stampPdf runs on the finished document: appends the signature,
// keeps self-made credentials when asked (before the document is written)
// and adds the run's warnings.
PdfFinish signingStep(std::shared_ptr<SigningRun> run);

// Signing alone: options.inputs[0] signed into options.output. Throws
// StampError or UsageError; nothing is written then.
Report signPdf(const Options& options);

// --verify: prints every signature's checks to `out` (as JSON with `json`)
// and returns 0 when there are signatures and all are valid, 1 otherwise.
// Throws StampError for a file that cannot be checked (its words go to
// stderr, and with `json` also to `out` as the report's "error").
int verifyPdf(const SignOptions& options, FILE* out, bool json = false);

} // namespace stamp
