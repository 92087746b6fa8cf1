/*
 * Sets up a signing run from the parsed options and hands out a step to apply to each finished
 * PDF. prepareSigning refuses outputs that overlap inputs, then loads or makes the credentials and
 * fills in the request. The run is shared between calls, so the visible box chosen from the first
 * ordinary seal is kept for later documents. signPdf signs a single PDF with no seal. verifyPdf
 * prints the checks and turns them into an exit status.
 */
#include "stamp/sign/sign_run.h"

#include "stamp/core/error.h"
#include "stamp/core/files.h"
#include "stamp/seal/seal.h"
#include "stamp/sign/verify.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace stamp {

namespace fs = std::filesystem;

namespace {

void refuseExisting(const std::string& path, bool force)
{
    std::error_code ec;
    // symlink_status makes a dangling link count as existing. Any error other than a missing path
    // also reports a status other than not_found, so the path is refused.
    if (!force && fs::symlink_status(path, ec).type() != fs::file_type::not_found)
        throw StampError(path + ": exists; use --force to replace it");
}

} // namespace

std::shared_ptr<SigningRun> prepareSigning(const Options& o)
{
    const SignOptions& s = o.sign;
    // No output, not even with --force, replaces the key or the password
    // file, nor the documents.
    std::vector<RunFile> inputs;
    for (const std::string& input : o.inputs)
        inputs.push_back({input, "the document " + input});
    if (!o.seal.empty())
        inputs.push_back({o.seal, "the seal " + o.seal});
    for (const Options::Ordinary& stamp : o.stamps)
        inputs.push_back({stamp.seal, "the seal " + stamp.seal});
    if (!s.p12.empty())
        inputs.push_back({s.p12, "the key file " + s.p12});
    if (!s.passwordFile.empty())
        inputs.push_back({s.passwordFile, "the password file " + s.passwordFile});
    std::vector<RunFile> outputs {{o.output, "the signed document " + o.output, "choose another output name"}};
    if (!o.preview.empty())
        outputs.push_back({o.preview, "the preview sheet " + o.preview, "choose another preview name"});
    if (!s.selfOut.empty())
        outputs.push_back({s.selfOut, "the key file " + s.selfOut, "choose another name for the key file"});
    refuseOverlaps(inputs, outputs);

    auto run = std::make_shared<SigningRun>();
    run->replace = o.force;
    if (!s.p12.empty()) {
        // A password is not required here, since a key file may open without one. `given` counts
        // the variable as set even when it is empty.
        const Secret password = signingPassword(s.passwordFile, false);
        const bool given = !s.passwordFile.empty() || std::getenv("NORVEL_SIGN_PASSWORD");
        try {
            run->credentials = loadPkcs12(s.p12, password);
        } catch (const StampError& e) {
            // A wrong-password failure with no password supplied becomes a hint on how to give
            // one.
            if (!given && std::string(e.what()).find("wrong password") != std::string::npos)
                throw StampError(s.p12 + ": is protected by a password; give --sign-password-file FILE or set "
                                         "NORVEL_SIGN_PASSWORD");
            throw;
        }
    } else {
        if (!s.selfOut.empty()) {
            // The output for the kept key is refused early, before any key is made. Its password
            // is required and must not be empty.
            refuseExisting(s.selfOut, o.force);
            run->selfOut = s.selfOut;
            run->selfOutPassword = signingPassword(s.passwordFile, true);
            if (run->selfOutPassword.text().empty())
                throw StampError(s.selfOut + ": the key is kept only under a password, and the one given is "
                                             "empty");
        }
        // The certificate's year of validity starts at the request's signing time.
        run->credentials = makeSelfSigned(s.selfName, run->request.when);
    }
    // The default reason names the seal; a signature alone gives none.
    run->request.reason = !s.reason.empty()                    ? s.reason
                           : o.seal.empty() && o.stamps.empty() ? std::string()
                                                                : defaultSignReason();
    run->request.location = s.location;
    run->request.contact = s.contact;
    run->request.certify = s.certify;
    run->onStamp = s.onStamp;
    run->trim = o.trim;
    run->opacity = o.opacity;
    run->whiteToAlpha = o.whiteToAlpha;
    return run;
}

void showOnSeal(SigningRun& run, int page, double x, double y, double width, double height,
                const img::RgbaImage& picture)
{
    // Only the first box offered is taken, and only under --sign-on-stamp.
    if (run.onStamp && !run.request.visible)
        run.request.visible = VisibleSignature {page, x, y, width, height, picture};
}

PdfFinish signingStep(std::shared_ptr<SigningRun> run)
{
    // The closure holds the run through a shared_ptr. Once a box is set, every later call reuses
    // it instead of looking at that document's seals.
    return [run](std::vector<uint8_t>& document, const std::string& label, Report& report) {
        if (run->onStamp && !run->request.visible) {
            // The first ordinary seal laid, drawn as it was laid: readied
            // the same way and turned as it lies on its page.
            const auto seal = std::find_if(report.seals.begin(), report.seals.end(),
                                           [](const SealReport& s) { return s.kind == "ordinary"; });
            if (seal != report.seals.end()) {
                // The seal is readied with the run's trim, opacity and white-to-alpha settings,
                // then turned as it lies; the report's page number is 1-based.
                img::RgbaImage picture = readySeal(seal->seal, run->trim, run->opacity, run->whiteToAlpha);
                if (seal->degrees != 0)
                    picture = turnSeal(picture, seal->degrees);
                showOnSeal(*run, seal->page - 1, seal->x, seal->y, seal->width, seal->height, picture);
            }
        }
        if (run->onStamp && !run->request.visible)
            throw StampError(label + ": --sign-on-stamp: no ordinary seal was laid to show the signature on");
        for (std::string& note : appendSignature(document, label, run->credentials, run->request))
            report.warnings.push_back(std::move(note));
        // The key is saved only after the signature has been appended, so a failed signing leaves
        // no key file.
        if (!run->selfOut.empty())
            savePkcs12(run->credentials, run->selfOutPassword, run->selfOut, run->replace);
        if (run->credentials.selfMade)
            report.warnings.push_back(
                "signed with a self-made certificate for " + run->credentials.commonName() +
                ": readers show the signature as not trusted until the recipient trusts this certificate" +
                (run->selfOut.empty() ? std::string(" (keep it with --sign-self-out to sign again as the same signer)")
                                      : " (it is kept in " + run->selfOut + ")"));
    };
}

Report signPdf(const Options& o)
{
    if (o.inputs.size() != 1)
        throw UsageError("signing without a seal takes one PDF");
    const std::string& input = o.inputs.front();
    // The output is refused before any key is loaded or made.
    refuseExisting(o.output, o.force);

    std::shared_ptr<SigningRun> run = prepareSigning(o);
    std::vector<uint8_t> document = readWholeFile(input, input);
    if (!looksLikePdf(document))
        throw StampError(input + ": is not a PDF (no %PDF- header in its first kilobyte)");
    Report report;
    report.kind = "pdf";
    report.output = o.output;
    // The document is written only after the signature succeeded, and only in full.
    signingStep(run)(document, input, report);
    writeOutput(o.output, document, o.force);
    return report;
}

int verifyPdf(const SignOptions& o, FILE* out, bool json)
{
    std::vector<uint8_t> document;
    std::vector<SignatureCheck> checks;
    try {
        document = readWholeFile(o.verify, o.verify);
        checks = verifySignatures(document, o.verify, o.trust);
    } catch (const std::exception& e) {
        // In JSON mode, a report carrying the error is printed before the exception goes on.
        if (json)
            std::fputs(verifyJson({}, o.verify, 0, e.what()).c_str(), out);
        throw;
    }
    const std::string text = json ? verifyJson(checks, o.verify, document.size())
                                  : describe(checks, o.verify, document.size());
    std::fputs(text.c_str(), out);
    // The status is 1 when there are no signatures or any of them is invalid, and 0 otherwise.
    if (checks.empty())
        return 1;
    for (const SignatureCheck& c : checks)
        if (!c.valid())
            return 1;
    return 0;
}

} // namespace stamp
