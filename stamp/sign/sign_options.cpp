/*
 * Reads signing and verifying options one argument at a time into SignOptions, then checks how
 * they combine once all arguments are read. Options this code does not know are handed back to the
 * caller untouched, with their value not read.
 */
#include "stamp/sign/sign_options.h"

#include "stamp/core/error.h"

namespace stamp {

bool parseSignOption(const std::string& arg, const std::function<std::string()>& value, bool inlineValue,
                     SignOptions& o)
{
    // A flag given as --name=value is refused rather than having its value ignored.
    auto flag = [&](bool& target) {
        if (inlineValue)
            throw UsageError(arg + " takes no value");
        target = true;
    };
    // value() is called only for options that take one; an empty value is refused.
    auto text = [&](std::string& target) {
        target = value();
        if (target.empty())
            throw UsageError(arg + " needs a value");
    };
    if (arg == "--sign")
        text(o.p12);
    else if (arg == "--sign-password-file")
        text(o.passwordFile);
    else if (arg == "--sign-self")
        text(o.selfName);
    else if (arg == "--sign-self-out")
        text(o.selfOut);
    else if (arg == "--sign-reason")
        text(o.reason);
    else if (arg == "--sign-location")
        text(o.location);
    else if (arg == "--sign-contact")
        text(o.contact);
    else if (arg == "--certify")
        flag(o.certify);
    else if (arg == "--sign-on-stamp")
        flag(o.onStamp);
    else if (arg == "--verify")
        text(o.verify);
    else if (arg == "--trust")
        text(o.trust.emplace_back());
    else if (arg == "--sign-password")
        throw UsageError("--sign-password: a password is never given on the command line; use "
                         "--sign-password-file FILE or the environment variable NORVEL_SIGN_PASSWORD");
    else
        return false;
    return true;
}

void checkSignOptions(const SignOptions& o, bool hasSeal)
{
    // --sign and --sign-self cannot be given together.
    if (!o.p12.empty() && !o.selfName.empty())
        throw UsageError("--sign and --sign-self: give one of them");
    if (!o.selfOut.empty() && o.selfName.empty())
        throw UsageError("--sign-self-out keeps the key --sign-self makes; give --sign-self NAME too");
    if (!o.passwordFile.empty() && !o.signing())
        throw UsageError("--sign-password-file is for --sign or --sign-self-out");
    if (!o.signing()) {
        if (o.certify || o.onStamp || !o.reason.empty() || !o.location.empty() || !o.contact.empty())
            throw UsageError("--certify, --sign-on-stamp and --sign-reason/-location/-contact need --sign or "
                             "--sign-self");
    }
    if (o.onStamp && !hasSeal)
        throw UsageError("--sign-on-stamp needs a seal on a page to show the signature");
    if (!o.trust.empty() && o.verify.empty())
        throw UsageError("--trust is for --verify");
    // --verify is refused alongside any signing option or seal.
    if (!o.verify.empty() && (o.signing() || hasSeal))
        throw UsageError("--verify checks a document; it neither stamps nor signs");
}

} // namespace stamp
