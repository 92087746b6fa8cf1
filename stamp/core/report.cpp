/*
 * Builds and prints the run's report. placedSeal fills a SealReport from a box in page units,
 * adding millimetres when a scale is known. toJson writes the whole Report by hand in a fixed
 * order of fields, passing every text through jsonString and every measure through num. jsonString
 * walks the bytes with utf8Length: well-formed UTF-8 passes through, and any other byte becomes a
 * lone-surrogate escape, so file names in other encodings survive.
 */
#include "stamp/core/report.h"

#include "stamp/core/options.h"

#include <cstdio>
#include <string_view>

namespace stamp {

SealReport placedSeal(const std::string& kind, const std::string& seal, int page, const Box& box, double degrees,
                      std::optional<std::pair<double, double>> mmPerUnit)
{
    SealReport r;
    r.kind = kind;
    r.seal = seal;
    // page arrives 0-based and is reported 1-based: page 0 becomes 1.
    r.page = page + 1;
    r.x = box.x;
    r.y = box.y;
    r.width = box.width;
    r.height = box.height;
    r.degrees = degrees;
    if (mmPerUnit) {
        r.hasMm = true;
        // The first factor scales across and the second down. At 300 dpi a factor of 25.4 / 300 is
        // about 0.0847 mm per pixel, so a box 600 pixels wide is 50.8 mm.
        r.xMm = box.x * mmPerUnit->first;
        r.yMm = box.y * mmPerUnit->second;
        r.widthMm = box.width * mmPerUnit->first;
        r.heightMm = box.height * mmPerUnit->second;
    }
    return r;
}

int Report::failures() const
{
    int n = 0;
    for (const PageReport& p : pages)
        n += p.status == PageReport::Status::Failed;
    return n;
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of `s`
// (RFC 3629: no overlong forms, no surrogates, nothing past U+10FFFF), or 0.
size_t utf8Length(std::string_view s)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto follows = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return i < s.size() && byte(i) >= lo && byte(i) <= hi;
    };
    // Callers pass a non-empty view, since byte(0) is read unchecked; follows() checks its index
    // against the end before reading.
    const unsigned char c = byte(0);
    if (c < 0x80)
        return 1;
    // Lead bytes 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF)
        return follows(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        // After 0xE0 the second byte must be at least 0xA0, else the form is overlong. After 0xED
        // it must be at most 0x9F, else it encodes a surrogate. So "\xE2\x82\xAC" gives 3 and
        // "\xED\xA0\x80" gives 0.
        const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
        return follows(1, lo, hi) && follows(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        // After 0xF0 the second byte must be at least 0x90, else the form is overlong. After 0xF4
        // it must be at most 0x8F, which keeps the value at or below U+10FFFF.
        const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
        return follows(1, lo, hi) && follows(2) && follows(3) ? 4 : 0;
    }
    // Stray continuation bytes 0x80 to 0xBF and lead bytes from 0xF5 up start nothing.
    return 0;
}

void appendEscape(std::string& out, unsigned code)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", code);
    out += buf;
}

} // namespace

std::string jsonString(std::string_view s)
{
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t length = utf8Length(s.substr(i));
        if (length == 0) {
            // A byte of a name that is not UTF-8: kept losslessly as a lone
            // low surrogate, U+DC80 to U+DCFF for bytes 0x80 to 0xFF (what
            // Python's "surrogateescape" decodes it to, and os.fsencode()
            // turns back into the byte).
            appendEscape(out, 0xDC00u + c);
            ++i;
            continue;
        }
        if (length > 1) {
            // Multi-byte characters are copied unescaped, which JSON allows.
            out.append(s.substr(i, length));
            i += length;
            continue;
        }
        ++i;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (c < 0x20)
                appendEscape(out, c);
            else
                out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

namespace {

std::string num(double v)
{
    char buf[32];
    // %.6g keeps six significant digits, so 1234.5678 prints as 1234.57 and 0.00001 as 1e-05, both
    // valid JSON numbers.
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

const char* statusName(PageReport::Status s)
{
    switch (s) {
    case PageReport::Status::Stamped:
        return "stamped";
    case PageReport::Status::Skipped:
        return "skipped";
    case PageReport::Status::Failed:
        return "failed";
    case PageReport::Status::Unwritten:
        return "unwritten";
    }
    return "failed";
}

} // namespace

std::string narrowSliceWarning(double mm)
{
    char text[200];
    std::snprintf(text, sizeof text,
                  "slices are %.1f mm wide, narrower than about %.0f mm; --group N gives every N pages a seal of "
                  "their own",
                  mm, kNarrowSliceMm);
    return text;
}

std::string toJson(const Report& r)
{
    const bool pdf = r.kind == "pdf";
    std::string out = "{\n  \"kind\": " + jsonString(r.kind) + ",\n  \"seal\": " + jsonString(r.seal) +
                      ",\n  \"output\": " + jsonString(r.output) + ",\n";
    if (!r.preview.empty())
        out += "  \"preview\": " + jsonString(r.preview) + ",\n";
    // Every box below is in this unit: points for a PDF, pixels for pictures.
    out += "  \"unit\": " + jsonString(pdf ? "pt" : "px") + ",\n";
    if (!r.error.empty())
        out += "  \"error\": " + jsonString(r.error) + ",\n";
    out += "  \"failed\": " + std::to_string(r.failures()) + ",\n  \"warnings\": [";
    for (size_t i = 0; i < r.warnings.size(); ++i)
        out += (i ? ", " : "") + jsonString(r.warnings[i]);
    out += "],\n  \"pages\": [";
    for (size_t i = 0; i < r.pages.size(); ++i) {
        const PageReport& p = r.pages[i];
        // Entries after the first are preceded by a comma, and each sits on its own line.
        out += i ? ",\n    {" : "\n    {";
        out += "\"input\": " + jsonString(p.input) + ", \"page\": " + std::to_string(p.page) + ", \"status\": " +
               jsonString(statusName(p.status));
        if (!p.output.empty())
            out += ", \"output\": " + jsonString(p.output);
        // A slice box is written only for stamped pages that carry a slice of the riding seal. A
        // picture's size is written only when it is known.
        if (p.status == PageReport::Status::Stamped && p.slice)
            out += ", \"slice\": {\"x\": " + num(p.x) + ", \"y\": " + num(p.y) + ", \"width\": " + num(p.width) +
                   ", \"height\": " + num(p.height) + "}";
        if (p.status == PageReport::Status::Stamped && !pdf && p.pageWidth > 0)
            out += ", \"size\": {\"width\": " + std::to_string(p.pageWidth) + ", \"height\": " +
                   std::to_string(p.pageHeight) + "}";
        if (!p.error.empty())
            out += ", \"error\": " + jsonString(p.error);
        out += "}";
    }
    out += r.pages.empty() ? "]" : "\n  ]";
    out += ",\n  \"notes\": [";
    for (size_t i = 0; i < r.notes.size(); ++i)
        out += (i ? ", " : "") + jsonString(r.notes[i]);
    out += "]";
    if (r.seed)
        out += ",\n  \"seed\": " + std::to_string(*r.seed);
    out += ",\n  \"seals\": [";
    for (size_t i = 0; i < r.seals.size(); ++i) {
        const SealReport& s = r.seals[i];
        out += i ? ",\n    {" : "\n    {";
        out += "\"kind\": " + jsonString(s.kind) + ", \"seal\": " + jsonString(s.seal) + ", \"page\": " +
               std::to_string(s.page);
        // Only riding seals carry slice numbers, and millimetres follow only when the page states
        // its size.
        if (s.kind == "riding")
            out += ", \"slice\": " + std::to_string(s.slice) + ", \"slices\": " + std::to_string(s.slices);
        out += ", \"degrees\": " + num(s.degrees) + ", \"box\": {\"x\": " + num(s.x) + ", \"y\": " + num(s.y) +
               ", \"width\": " + num(s.width) + ", \"height\": " + num(s.height) + "}";
        if (s.hasMm)
            out += ", \"mm\": {\"x\": " + num(s.xMm) + ", \"y\": " + num(s.yMm) + ", \"width\": " +
                   num(s.widthMm) + ", \"height\": " + num(s.heightMm) + "}";
        out += "}";
    }
    out += r.seals.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

} // namespace stamp
