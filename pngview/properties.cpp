/*
 * Formats a loader's public properties as "Name: value" lines in a fixed order: header fields
 * first, then one line per text pair, then time, gamma, background colour and flags. textPairs
 * splits the NUL-joined Text and zText values into pieces and pairs them up, and oneLine keeps
 * each text on a single output line.
 */
#include "pngview/properties.h"

#include <cstdio>

namespace pngview {

namespace {

std::string yesNo(bool value)
{
    return value ? "True" : "False";
}

// Carriage returns are dropped and line feeds shown as a backslash and n, so "a\r\nb" comes out as
// a\nb on one line.
std::string oneLine(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c != '\r')
            out.push_back(c);
    }
    return out;
}

} // namespace

std::vector<std::pair<std::string, std::string>> textPairs(const std::string& joined)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < joined.size()) {
        const size_t nul = joined.find('\0', start);
        const size_t end = nul == std::string::npos ? joined.size() : nul;
        pieces.push_back(joined.substr(start, end - start));
        // A trailing NUL ends the loop without adding an empty piece, while two NULs in a row give
        // an empty piece: "k\0v\0" gives k and v.
        start = end + 1;
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    // An odd number of pieces pairs the last keyword with an empty text.
    for (size_t i = 0; i < pieces.size(); i += 2)
        pairs.emplace_back(pieces[i], i + 1 < pieces.size() ? pieces[i + 1] : std::string());
    return pairs;
}

std::vector<std::string> propertyLines(const png::LoadPNG& p)
{
    std::vector<std::string> lines;
    auto add = [&](const std::string& name, const std::string& value) { lines.push_back(name + ": " + value); };
    add("ErrorNumber", std::to_string(p.ErrorNumber()));
    add("Width", std::to_string(p.Width()));
    add("Height", std::to_string(p.Height()));
    add("Bitdepht", std::to_string(p.Bitdepht()));
    add("ColorType", std::to_string(p.ColorType()));
    add("Compression", std::to_string(p.Compression()));
    add("Filter", std::to_string(p.Filter()));
    add("Interlacing", std::to_string(p.Interlacing()));
    for (const auto& [keyword, text] : textPairs(p.Text()))
        add("Text", oneLine(keyword) + ": " + oneLine(text));
    for (const auto& [keyword, text] : textPairs(p.zText()))
        add("zText", oneLine(keyword) + ": " + oneLine(text));
    add("ModiTime", p.ModiTime());
    char gamma[32];
    // %.10g keeps up to ten significant digits, so 0.45455 prints as 0.45455 with no trailing
    // zeros.
    std::snprintf(gamma, sizeof gamma, "%.10g", p.gama());
    add("gama", gamma);
    const png::Colour c = p.BkgdColor();
    char colour[48];
    // The colour holds red in its low byte, so 255 prints as "255 (#FF0000)".
    std::snprintf(colour, sizeof colour, "%u (#%02X%02X%02X)", c, c & 0xFFu, (c >> 8) & 0xFFu, (c >> 16) & 0xFFu);
    add("BkgdColor", colour);
    add("HasBKGDChunk", yesNo(p.HasBKGDChunk()));
    add("HaveAlpha", yesNo(p.HaveAlpha()));
    add("HaveTransparence", yesNo(p.HaveTransparence()));
    return lines;
}

} // namespace pngview
