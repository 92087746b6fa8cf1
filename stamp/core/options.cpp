/*
 * Turns the argument list into an Options value in one pass, then checks how the choices combine.
 * Each argument is an input, the "--" marker, or an option. An option takes its value inline
 * (--name=value, -j4) or from the next argument, through the value and flag lambdas that every
 * parser shares. Sign options go to parseSignOption first, then placement options to
 * placementOption, and the rest are matched here. Each --stamp-* changes the last --stamp given,
 * so their order on the line matters. After the loop, help or version returns at once; otherwise
 * the checks settle on one mode: verifying, signing without a seal, or stamping, which needs a
 * seal, inputs and exactly one of -o or --beside.
 */
#include "stamp/core/options.h"

#include "stamp/core/error.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace stamp {

namespace {

double number(const std::string& option, const std::string& text, double min, double max, bool whole = false)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(begin, &end);
    // strtod alone would let bad text through, so four tests are needed. The empty string reads as
    // 0 with nothing left over, so emptiness is tested apart. A leftover such as "40mm" stops at
    // 'm'. "1e999" sets errno to ERANGE. "inf" and "nan" parse but are not finite.
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(v))
        throw UsageError(option + ": '" + text + "' is not a number");
    if (v < min || v > max) {
        char range[96];
        // Whole-number options show their bounds without exponents: --max-slices prints "2 to
        // 1000000" where %g would give "2 to 1e+06".
        if (whole)
            std::snprintf(range, sizeof range, "%.0f to %.0f", min, max);
        else
            std::snprintf(range, sizeof range, "%g to %g", min, max);
        throw UsageError(option + ": " + text + " is out of range (" + range + ")");
    }
    return v;
}

int whole(const std::string& option, const std::string& text, int min, int max)
{
    const double v = number(option, text, min, max, true);
    // number() has already checked the bounds, so "2.5" passes there and is refused here, and the
    // cast stays within int's range.
    if (v != std::floor(v))
        throw UsageError(option + ": '" + text + "' is not a whole number");
    return static_cast<int>(v);
}

Align parseAlign(const std::string& text)
{
    if (text == "top")
        return Align::Top;
    if (text == "centre" || text == "center")
        return Align::Centre;
    if (text == "bottom")
        return Align::Bottom;
    throw UsageError("--align: '" + text + "' is not top, centre or bottom");
}

// The words added to each output's name: not empty, no folder in them.
std::string besideSuffix(const std::string& text)
{
    if (text.empty() || text.find_first_not_of(' ') == std::string::npos)
        throw UsageError("--beside: give the words added to each name, such as \"stamped\"");
    // A '/' would put the output in another folder, and a NUL byte cannot be part of a file name.
    if (text.find('/') != std::string::npos || text.find('\0') != std::string::npos)
        throw UsageError("--beside: '" + text + "' names a folder; give only the words added to each name");
    return text;
}
// ---- Placement: --edge, --stamp and its --stamp-* options, --rotate,
// --jitter, --seed, --max-slices. True when `arg` is one of them.
template <class Value, class Flag>
bool placementOption(const std::string& arg, Value value, Flag flag, Options& o)
{
    // current() gives the most recent --stamp, so each --stamp-* option changes the seal named
    // just before it. For example, "--stamp-mm 30" before any --stamp is refused.
    auto current = [&]() -> Options::Ordinary& {
        if (o.stamps.empty())
            throw UsageError(arg + " applies to the --stamp before it; give --stamp SEAL.png first");
        return o.stamps.back();
    };
    if (arg == "--edge")
        o.edge = parseEdge(value());
    else if (arg == "--stamp")
        o.stamps.push_back({value(), {}, {}, {}, {}});
    else if (arg == "--stamp-pages")
        current().pages = StampPages::parse(value());
    else if (arg == "--stamp-at")
        current().at = parseStampAt(value());
    else if (arg == "--stamp-mm")
        current().mm = number(arg, value(), 1, 500);
    else if (arg == "--stamp-rotate")
        current().rotate = number(arg, value(), -360, 360);
    else if (arg == "--rotate")
        o.rotate = number(arg, value(), -360, 360);
    else if (arg == "--jitter") {
        bool on = false;
        // flag() refuses an inline value, so "--jitter=yes" is an error rather than a switch.
        flag(on, true);
        o.jitter = on;
    } else if (arg == "--seed")
        o.seed = static_cast<uint64_t>(number(arg, value(), 0, 9007199254740991.0, true));
    else if (arg == "--max-slices")
        o.maxSlices = whole(arg, value(), 2, 1000000);
    else
        return false;
    return true;
}
// ---- end of placement options

} // namespace

Options parseOptions(std::span<const std::string> args)
{
    Options o;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        // Inputs are an empty argument, a lone "-", anything not starting with '-', and everything
        // after "--". A file named "-x.png" can therefore be given after "--".
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            o.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // --name=value and --name value both work, and -j4 as -j 4.
        std::optional<std::string> inlineValue;
        // A long option is split at its first '=': "--dpi=300" becomes "--dpi" with the value
        // "300". "--seal=" gives an empty value rather than taking the next argument.
        if (arg.rfind("--", 0) == 0) {
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                inlineValue = arg.substr(eq + 1);
                arg.resize(eq);
            }
        } else if (arg.size() > 2 && (arg[1] == 'j' || arg[1] == 'o' || arg[1] == 's')) {
            inlineValue = arg.substr(2);
            arg.resize(2);
        }
        auto value = [&]() -> std::string {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= args.size())
                throw UsageError(arg + " needs a value");
            // Taking the next argument advances i, so the value is not read again as an input or
            // an option.
            return args[++i];
        };
        auto flag = [&](bool& target, bool v) {
            if (inlineValue)
                throw UsageError(arg + " takes no value");
            target = v;
        };

        // Signing and verifying choices are read on their own.
        if (parseSignOption(arg, value, inlineValue.has_value(), o.sign))
            continue;

        // An argument taken by neither the sign nor the placement parser falls to the chain below,
        // which ends by refusing it as unknown.
        if (placementOption(arg, value, flag, o))
            continue;
        if (arg == "--seal" || arg == "-s")
            o.seal = value();
        else if (arg == "--output" || arg == "-o")
            o.output = value();
        else if (arg == "--position")
            o.position = whole(arg, value(), 0, 100);
        else if (arg == "--align")
            o.align = parseAlign(value());
        else if (arg == "--keep-going")
            flag(o.keepGoing, true);
        else if (arg == "--trim")
            flag(o.trim, true);
        else if (arg == "--no-trim")
            flag(o.trim, false);
        else if (arg == "--seal-mm")
            o.sealMm = number(arg, value(), 1, 500);
        else if (arg == "--dpi")
            o.dpi = number(arg, value(), 10, 10000);
        else if (arg == "--pages")
            o.pages = PageChoice::parse(value());
        else if (arg == "--group")
            o.group = whole(arg, value(), 2, 1000000);
        else if (arg == "--opacity")
            o.opacity = whole(arg, value(), 1, 100);
        else if (arg == "--preview")
            o.preview = value();
        else if (arg == "--jobs" || arg == "-j")
            o.jobs = whole(arg, value(), 1, 256);
        else if (arg == "--force" || arg == "-f")
            flag(o.force, true);
        else if (arg == "--json")
            flag(o.json, true);
        else if (arg == "--help" || arg == "-h")
            flag(o.help, true);
        else if (arg == "--version" || arg == "-V")
            flag(o.version, true);
        // Several documents, protected PDFs, seals scanned on paper.
        else if (arg == "--beside")
            o.beside = besideSuffix(value());
        else if (arg == "--password-file")
            o.passwordFile = value();
        else if (arg == "--password")
            throw UsageError("--password: a password on the command line is seen by every user of the machine; "
                             "give --password-file FILE or the environment variable NORVEL_PDF_PASSWORD");
        else if (arg == "--white-to-alpha")
            flag(o.whiteToAlpha, true);
        else
            throw UsageError("unknown option " + arg);
    }
    // --help and --version skip every check, so they work on an otherwise incomplete command line.
    if (o.help || o.version)
        return o;
    // The sign checks are told whether any seal, riding or ordinary, was given.
    checkSignOptions(o.sign, !o.seal.empty() || !o.stamps.empty());
    if (o.sign.onStamp && o.stamps.empty())
        throw UsageError("--sign-on-stamp shows the signature on an ordinary seal; give --stamp SEAL.png");
    // Verifying reads only the named file, so pages or an output on the same line are refused and
    // the stamping checks are not run.
    if (!o.sign.verify.empty()) {
        if (!o.inputs.empty() || !o.output.empty())
            throw UsageError("--verify FILE.pdf checks one document and writes nothing");
        return o;
    }
    // Signing with no seal at all needs exactly one input and an output; the stamping checks below
    // are skipped.
    if (o.seal.empty() && o.stamps.empty() && o.sign.signing()) {
        if (o.inputs.size() != 1)
            throw UsageError("signing without a seal takes one PDF");
        if (o.output.empty())
            throw UsageError("no output: give -o SIGNED.pdf");
        return o;
    }
    if (o.seal.empty() && o.stamps.empty())
        throw UsageError("no seal: give --seal SEAL.png, or --stamp SEAL.png for ordinary seals");
    if (o.seal.empty() && !o.preview.empty())
        throw UsageError("--preview shows how the riding seal reassembles; it needs --seal");
    if (o.maxSlices > 0 && o.group > 0)
        throw UsageError("--max-slices and --group both split the pages; give one of them");
    if (o.seed && !o.jitter)
        throw UsageError("--seed is for --jitter");
    // With --jitter but no --seed, a fresh seed is drawn from two random_device values combined
    // into one 64-bit number.
    if (o.jitter && !o.seed) {
        std::random_device random;
        o.seed = (static_cast<uint64_t>(random()) << 21) ^ random(); // a run's --json tells it
    }
    if (o.inputs.empty())
        throw UsageError("no pages: give the pictures or one PDF to stamp");
    // -o and --beside are two ways of naming outputs, so exactly one must be given: both are
    // refused here, and neither just below.
    if (!o.beside.empty() && !o.output.empty())
        throw UsageError("--beside writes each output next to its input; give it or -o, not both");
    if (o.output.empty() && o.beside.empty())
        throw UsageError("no output: give -o DIR for pictures or -o STAMPED.pdf for a PDF");
    return o;
}

} // namespace stamp
