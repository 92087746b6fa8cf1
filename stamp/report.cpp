/*
 * Builds the run's JSON report by hand. toJson writes the run's fields, then its warnings, then
 * one object per page, passing every text through quote and every slice coordinate through num.
 * failures supplies the top-level count of failed pages. narrowSliceWarning and the private
 * helpers only format text, so nothing here keeps state.
 */
#include "stamp/report.h"

#include "stamp/options.h"

#include <cstdio>

namespace stamp {

// Only pages with status Failed count; skipped and unwritten pages add nothing.
int Report::failures() const
{
    int n = 0;
    for (const PageReport& p : pages)
        n += p.status == PageReport::Status::Failed;
    return n;
}

namespace {

std::string quote(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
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
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c); // UTF-8 passes through
            }
        }
    }
    return out + "\"";
}

std::string num(double v)
{
    char buf[32];
    // Six significant digits: 1234.5678 becomes "1234.57" and 0.5 stays "0.5".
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
    // Reached only by a value outside the four named ones, which is then reported as failed.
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
    std::string out = "{\n  \"kind\": " + quote(r.kind) + ",\n  \"seal\": " + quote(r.seal) +
                      ",\n  \"output\": " + quote(r.output) + ",\n";
    if (!r.preview.empty())
        out += "  \"preview\": " + quote(r.preview) + ",\n";
    // Slice coordinates are in PDF points for a PDF run and in pixels for pictures.
    out += "  \"unit\": " + quote(pdf ? "pt" : "px") + ",\n";
    if (!r.error.empty())
        out += "  \"error\": " + quote(r.error) + ",\n";
    out += "  \"failed\": " + std::to_string(r.failures()) + ",\n  \"warnings\": [";
    for (size_t i = 0; i < r.warnings.size(); ++i)
        out += (i ? ", " : "") + quote(r.warnings[i]);
    out += "],\n  \"pages\": [";
    for (size_t i = 0; i < r.pages.size(); ++i) {
        const PageReport& p = r.pages[i];
        out += i ? ",\n    {" : "\n    {";
        out += "\"input\": " + quote(p.input) + ", \"page\": " + std::to_string(p.page) + ", \"status\": " +
               quote(statusName(p.status));
        if (!p.output.empty())
            out += ", \"output\": " + quote(p.output);
        // Only a stamped page has a slice; other pages carry just input, page, status and, when
        // present, output and error.
        if (p.status == PageReport::Status::Stamped)
            out += ", \"slice\": {\"x\": " + num(p.x) + ", \"y\": " + num(p.y) + ", \"width\": " + num(p.width) +
                   ", \"height\": " + num(p.height) + "}";
        // The pixel size is given only for pictures, and only when a positive width is known.
        if (p.status == PageReport::Status::Stamped && !pdf && p.pageWidth > 0)
            out += ", \"size\": {\"width\": " + std::to_string(p.pageWidth) + ", \"height\": " +
                   std::to_string(p.pageHeight) + "}";
        if (!p.error.empty())
            out += ", \"error\": " + quote(p.error);
        out += "}";
    }
    // With no pages the array closes right after "[", giving "pages": [].
    out += r.pages.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

} // namespace stamp
