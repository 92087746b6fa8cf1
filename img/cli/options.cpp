/*
 * Turns the img tool's argument list into Options for one of two modes, crop or composite.
 * parseOptions first drops every -v, takes the last argument as the output, and lets readOperands
 * walk the rest, sorting plain words into files and taking the value that follows -crop, -geometry
 * or -compose. A seen -crop picks takeCrop, otherwise a seen -composite picks takeComposite; each
 * checks the file count and the mix of options, then parses the geometry text into a tile size, or
 * into an overlay size and offsets. Every rejection throws ImgError with a message naming the
 * problem.
 */
#include "img/cli/options.h"

#include "img/core/error.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

namespace img {

namespace {

// A lone "-" is not an option, so it is sorted as a file.
bool isOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

// Unsigned decimal with an optional fraction: "60", "42.8571428571429".
std::optional<double> parseDecimal(std::string_view text)
{
    // Rejects ".5" and "5."; the loop below then allows only digits and at most one point, so
    // signs, exponents and spaces fail before from_chars sees them.
    if (text.empty() || text.front() == '.' || text.back() == '.')
        return std::nullopt;
    int points = 0;
    for (char c : text) {
        if (c == '.')
            ++points;
        else if (c < '0' || c > '9')
            return std::nullopt;
    }
    if (points > 1)
        return std::nullopt;
    double value = 0;
    // from_chars must consume the whole text; an out-of-range value sets ec, so for example
    // "42.8571428571429" gives 42.8571428571429.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Splits "WxH" (or "WXH") at the separator.
bool splitSize(std::string_view text, std::string_view& w, std::string_view& h)
{
    // Splits at the first x or X: "10x20x3" gives w "10" and h "20x3", which parseDecimal then
    // rejects, and "x5" gives an empty w that it rejects too.
    size_t x = text.find_first_of("xX");
    if (x == std::string_view::npos)
        return false;
    w = text.substr(0, x);
    h = text.substr(x + 1);
    return true;
}

[[noreturn]] void badGeometry(const std::string& text, const char* why)
{
    throw ImgError("bad geometry '" + text + "': " + why);
}

// Tile sizes may be fractional, as in "42.8571428571429x60"; both sides must lie between 1 and
// 1e9.
void parseCropGeometry(const std::string& text, Options& o)
{
    std::string_view w, h;
    if (!splitSize(text, w, h))
        badGeometry(text, "expected WIDTHxHEIGHT");
    auto tw = parseDecimal(w);
    auto th = parseDecimal(h);
    if (!tw || !th)
        badGeometry(text, "expected WIDTHxHEIGHT with decimal numbers");
    // A tile narrower than a pixel would make empty tiles.
    if (*tw < 1 || *th < 1)
        badGeometry(text, "tile width and height must be at least 1");
    if (*tw > 1e9 || *th > 1e9)
        badGeometry(text, "tile size is too large");
    o.tileWidth = *tw;
    o.tileHeight = *th;
}

// One offset: "+20", "-20" or "+-20" (what the window writes for a negative).
std::optional<int> parseOffset(std::string_view text)
{
    // Needs a sign and at least one more character. "+-20" reads as -20, "--20" is refused, and
    // "-+20" fails because from_chars does not accept a leading plus.
    if (text.size() < 2 || (text[0] != '+' && text[0] != '-'))
        return std::nullopt;
    bool negative = text[0] == '-';
    text.remove_prefix(1);
    if (text[0] == '-') {
        if (negative)
            return std::nullopt;
        negative = true;
        text.remove_prefix(1);
    }
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The sign checks refuse a third sign such as "+--20"; "+-" leaves empty text, which
    // from_chars already refuses.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || text[0] == '+' || text[0] == '-')
        return std::nullopt;
    // The 1e9 cap keeps both the negation and the cast to int in range.
    if (value > 1'000'000'000)
        return std::nullopt;
    return static_cast<int>(negative ? -value : value);
}

void parseCompositeGeometry(const std::string& text, Options& o)
{
    // The size part is everything before the first sign; "100x50" with no sign takes all of the
    // text.
    size_t sign = text.find_first_of("+-");
    std::string_view size = std::string_view(text).substr(0, sign);
    std::string_view w, h;
    if (!splitSize(size, w, h))
        badGeometry(text, "expected WIDTHxHEIGHT+X+Y");
    auto gw = parseDecimal(w);
    auto gh = parseDecimal(h);
    // Whole numbers only: "12.0" passes as 12, while "12.5" fails.
    if (!gw || !gh || *gw != std::floor(*gw) || *gh != std::floor(*gh) || *gw < 1 || *gh < 1 || *gw > 1e9 || *gh > 1e9)
        badGeometry(text, "width and height must be whole numbers of at least 1");
    o.geometryWidth = static_cast<int>(*gw);
    o.geometryHeight = static_cast<int>(*gh);
    // Offsets are reset before the early return, so "100x50" places the overlay at 0,0.
    o.offsetX = 0;
    o.offsetY = 0;
    if (sign == std::string::npos)
        return;

    // The second offset starts at the first sign that does not open the first.
    std::string_view offsets = std::string_view(text).substr(sign);
    // Example: "100x50+-20+30" gives offsets "+-20+30"; the search from index 1 finds the minus at
    // 1, so it searches again from 2 and finds the plus at 4, which splits the text into "+-20"
    // (-20) and "+30" (30).
    size_t second = offsets.find_first_of("+-", 1);
    if (second == 1) // "+-20": the minus belongs to the first offset
        second = offsets.find_first_of("+-", 2);
    // "100x50+20" has only one sign and is refused here.
    if (second == std::string_view::npos)
        badGeometry(text, "expected both X and Y offsets");
    auto x = parseOffset(offsets.substr(0, second));
    auto y = parseOffset(offsets.substr(second));
    if (!x || !y)
        badGeometry(text, "offsets must be whole numbers such as +20 or +-20");
    o.offsetX = *x;
    o.offsetY = *y;
}

// The value after option args[i]; the output file, always last, cannot be one.
const std::string& operandOf(std::span<const std::string> args, size_t& i)
{
    // The value may not be the last argument, which is the output. With
    // {"in","-crop","10x10","out"} and i=1, 3 < 4 holds, so "10x10" is returned and i moves to 2,
    // past the value.
    if (i + 2 >= args.size())
        throw ImgError("option " + args[i] + " needs a value");
    return args[++i];
}

// The arguments without -v, which may stand anywhere, even last.
std::vector<std::string> withoutVerbose(std::span<const std::string> args, bool& verbose)
{
    // Every -v is removed and sets verbose; repeats are harmless.
    std::vector<std::string> rest;
    for (const std::string& arg : args) {
        if (arg == "-v")
            verbose = true;
        else
            rest.push_back(arg);
    }
    return rest;
}

// Files keep the order they were given in; a repeated option keeps only its last value, because
// each one overwrites the last.
struct Operands {
    std::vector<std::string> files;
    std::optional<std::string> crop, geometry, compose;
    bool composite = false;
};

// Sorts the arguments before the output into files and options.
Operands readOperands(std::span<const std::string> args)
{
    Operands ops;
    // Stops before the last argument, which is the output; operandOf moves i past each value it
    // takes.
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!isOption(arg)) {
            ops.files.push_back(arg);
        } else if (arg == "-crop") {
            ops.crop = operandOf(args, i);
        } else if (arg == "-geometry") {
            ops.geometry = operandOf(args, i);
        } else if (arg == "-compose") {
            ops.compose = operandOf(args, i);
        } else if (arg == "-composite") {
            ops.composite = true;
        } else {
            // Any other word starting with '-' is refused, including something like "-5" meant as
            // a file name.
            throw ImgError("unknown option " + arg);
        }
    }
    return ops;
}

void takeCrop(const Operands& ops, Options& o)
{
    // Crop mode refuses the composite options, even -compose or -geometry given without
    // -composite.
    if (ops.composite || ops.geometry || ops.compose)
        throw ImgError("-crop cannot be combined with -compose, -geometry or -composite");
    if (ops.files.size() != 1)
        throw ImgError("-crop takes exactly one input file and one output file");
    o.mode = Options::Mode::Crop;
    o.input = ops.files[0];
    parseCropGeometry(*ops.crop, o);
}

void takeComposite(const Operands& ops, Options& o)
{
    if (ops.files.size() != 2)
        throw ImgError("-composite takes a page, an overlay and an output file");
    // -compose is optional; when it is absent, "over" is assumed.
    if (ops.compose && *ops.compose != "over")
        throw ImgError("unsupported compose operator '" + *ops.compose + "' (only 'over')");
    if (!ops.geometry)
        throw ImgError("-composite needs -geometry WxH+X+Y");
    o.mode = Options::Mode::Composite;
    o.input = ops.files[0];
    o.overlay = ops.files[1];
    parseCompositeGeometry(*ops.geometry, o);
}

} // namespace

Options parseOptions(std::span<const std::string> allArgs)
{
    const char* usage = "usage: img SEAL -crop WxH OUT | img PAGE -compose over OVERLAY -geometry WxH+X+Y -composite OUT";
    Options o;
    const std::vector<std::string> args = withoutVerbose(allArgs, o.verbose);
    // Counted after removing -v, so "img -v out" fails here with the usage text.
    if (args.size() < 2)
        throw ImgError(usage);

    o.output = args.back();
    // Catches a command such as "img page -composite", where an option stands in the output's
    // place.
    if (isOption(o.output))
        throw ImgError("the last argument must be the output file, not " + o.output);
    const Operands ops = readOperands(args);
    // -crop is checked first, so a command with both -crop and -composite goes to takeCrop and is
    // refused there.
    if (ops.crop)
        takeCrop(ops, o);
    else if (ops.composite)
        takeComposite(ops, o);
    else
        throw ImgError(usage);
    return o;
}

} // namespace img
