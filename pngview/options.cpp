/*
 * Turns pngview's argument list into an Options value in one left-to-right pass, throwing
 * UsageError with a message that quotes the bad argument. Options that take a value consume the
 * next argument through a shared helper. The --color and --at values are checked in full by
 * from_chars helpers. A later repeat of a valued option overwrites the earlier one, while a second
 * bare argument is refused. The check that needs the whole line runs only after the pass.
 */
#include "pngview/options.h"

#include <charconv>

namespace pngview {

const char* const kUsage =
    "usage: pngview [FILE]\n"
    "       pngview --save OUT.png [--alpha] [--trans] [--color RRGGBB] [--bgpic FILE] [--at X,Y] FILE\n"
    "       pngview --help | --version\n";

namespace {

uint32_t parseColour(const std::string& text)
{
    uint32_t rrggbb = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), rrggbb, 16);
    if (text.size() != 6 || ec != std::errc() || end != text.data() + text.size())
        throw UsageError("--color wants six hex digits RRGGBB, not \"" + text + "\"");
    const uint32_t red = rrggbb >> 16;
    const uint32_t green = (rrggbb >> 8) & 0xFF;
    const uint32_t blue = rrggbb & 0xFF;
    // Reorders the parsed RRGGBB so that red is the low byte: "FF8000" gives red 255, green 128
    // and blue 0, returned as 255 + 256 * 128 = 33023.
    return red + 256 * green + 65536 * blue;
}

// Parses a signed decimal that must fill all of `text`; `whole` is used only in the message, so
// that it quotes the full --at value.
int32_t parseInt(std::string_view text, const std::string& whole)
{
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        throw UsageError("--at wants X,Y in pixels, not \"" + whole + "\"");
    return value;
}

} // namespace

Options parseOptions(const std::vector<std::string>& args)
{
    Options o;
    // Returns the argument after index i and moves i past it, so the loop never reads a value as
    // an option; it throws when the option is the last argument.
    auto value = [&](size_t& i) -> const std::string& {
        if (i + 1 >= args.size())
            throw UsageError(args[i] + " wants a value");
        return args[++i];
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--save") {
            o.save = value(i);
        } else if (a == "--alpha") {
            o.alpha = true;
        } else if (a == "--trans") {
            o.trans = true;
        } else if (a == "--color") {
            o.color = parseColour(value(i));
        } else if (a == "--bgpic") {
            o.bgpic = value(i);
        } else if (a == "--at") {
            const std::string& at = value(i);
            const auto comma = at.find(',');
            if (comma == std::string::npos)
                throw UsageError("--at wants X,Y in pixels, not \"" + at + "\"");
            // "10,-5" splits at the first comma into X 10 and Y -5; a second comma ends up in Y's
            // text and is refused there.
            o.x = parseInt(std::string_view(at).substr(0, comma), at);
            o.y = parseInt(std::string_view(at).substr(comma + 1), at);
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            throw UsageError("unknown option " + a);
        } else if (o.file) {
            throw UsageError("one file at a time: " + *o.file + " and " + a);
        } else {
            o.file = a;
        }
    }
    // Help and version skip the --save check, so "--help --save out.png" succeeds without a file.
    if (o.help || o.version)
        return o;
    if (o.save && !o.file)
        throw UsageError("--save wants a PNG file to read");
    return o;
}

} // namespace pngview
