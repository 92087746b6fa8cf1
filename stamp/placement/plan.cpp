/*
 * Chooses the pages a riding seal spans, splits them into runs and places the slices along the
 * edge. PageChoice::parse reads --pages text as odd, even or a list of ranges; resolve turns that
 * into ascending 0-based pages for a document. assignSlices cuts the chosen pages into runs,
 * giving each page its run, its place in the run and the run's length. placeOnPdfPages checks that
 * each page holds its slice, warns when pages differ in size and returns a SlicePlacement that
 * gives the distance along the edge for any page.
 */
#include "stamp/placement/plan.h"

#include "stamp/core/error.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace stamp {

namespace {

// A whole decimal number in 1..limit, or -1.
int pageNumber(const std::string& text)
{
    // Nine digits at most keeps n within int; "0" gives 0 and is rejected below.
    if (text.empty() || text.size() > 9)
        return -1;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    return n >= 1 ? n : -1;
}

} // namespace

PageChoice PageChoice::parse(const std::string& text)
{
    PageChoice choice;
    if (text == "odd") {
        choice.m_kind = Kind::Odd;
        return choice;
    }
    if (text == "even") {
        choice.m_kind = Kind::Even;
        return choice;
    }
    // Anything else is a comma-separated list; an empty item, as in "" or "1,,3", fails pageNumber
    // and throws.
    choice.m_kind = Kind::List;
    const std::string bad = "--pages: '" + text + "' is not odd, even or a list like 1-3,7";
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        Range r;
        const size_t dash = item.find('-');
        if (dash == std::string::npos) {
            r.first = r.last = pageNumber(item);
            if (r.first < 0)
                throw UsageError(bad);
        } else {
            r.first = pageNumber(item.substr(0, dash));
            const std::string tail = item.substr(dash + 1);
            // "5-" is open-ended: last 0 means through the document's last page. "-5" fails
            // because its first part is empty.
            r.last = tail.empty() ? 0 : pageNumber(tail);
            // A reversed range such as "7-3" is rejected.
            if (r.first < 0 || r.last < 0 || (r.last != 0 && r.last < r.first))
                throw UsageError(bad);
        }
        choice.m_ranges.push_back(r);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return choice;
}

std::vector<int> PageChoice::resolve(int total, const std::string& label) const
{
    std::vector<int> pages;
    switch (m_kind) {
    case Kind::All:
    case Kind::Odd:
    case Kind::Even:
        for (int p = 0; p < total; ++p)
            if (m_kind == Kind::All || (m_kind == Kind::Odd) == (p % 2 == 0))
                pages.push_back(p);
        return pages;
    case Kind::List:
        break;
    }
    // The max keeps a negative total from sizing the vector.
    std::vector<bool> chosen(static_cast<size_t>(std::max(total, 0)), false);
    for (const Range& r : m_ranges) {
        // "3-" on a 10-page document covers pages 3 to 10.
        const int last = r.last == 0 ? total : r.last;
        // Checked before marking, so every index written is in range; the message names the larger
        // page asked for.
        if (r.first > total || last > total)
            throw StampError(label + ": has " + std::to_string(total) + " pages; --pages asks for page " +
                             std::to_string(std::max(r.first, last)));
        for (int p = r.first; p <= last; ++p)
            chosen[static_cast<size_t>(p - 1)] = true;
    }
    // The flags merge overlapping and repeated ranges and give the pages in ascending order.
    for (int p = 0; p < total; ++p)
        if (chosen[static_cast<size_t>(p)])
            pages.push_back(p);
    return pages;
}

std::vector<Assignment> assignSlices(const std::vector<int>& chosen, int groupSize)
{
    const int n = static_cast<int>(chosen.size());
    if (n < 2)
        throw UsageError(n == 0 ? "no page to stamp" : "a cross-page seal needs at least two pages; only one is chosen");
    // A group size of 0 or less puts every chosen page in one run.
    const int size = groupSize <= 0 ? n : groupSize;
    std::vector<Assignment> out;
    int start = 0;
    for (int run = 0; start < n; ++run) {
        int length = std::min(size, n - start);
        // Seven pages in groups of 3: the second run would leave one page, so it takes 4, giving
        // runs of 3 and 4.
        if (n - start - length == 1)
            ++length; // the single page left over joins this run
        for (int i = 0; i < length; ++i)
            out.push_back({chosen[static_cast<size_t>(start + i)], run, i, length});
        start += length;
    }
    return out;
}

int32_t sliceTop(int pageHeight, int sliceHeight, int percent)
{
    // A 1000-high page, a 200-high slice and 50 percent give 400. The clamp keeps the cast within
    // int32's range.
    double r = std::nearbyint((static_cast<double>(pageHeight) - static_cast<double>(sliceHeight)) * percent * 0.01);
    r = std::clamp(r, static_cast<double>(std::numeric_limits<int32_t>::min()), static_cast<double>(std::numeric_limits<int32_t>::max()));
    return static_cast<int32_t>(r);
}

SlicePlacement::SlicePlacement(const std::vector<double>& heights, double sealHeight, int percent, Align align)
    : m_align(align)
{
    // The shortest page among those planned; no pages gives 0.
    m_shortest = heights.empty() ? 0 : *std::min_element(heights.begin(), heights.end());
    // As the window computes it, so that equal pages get its very place.
    m_fromTop = (m_shortest - sealHeight) * percent * 0.01;
}

double SlicePlacement::top(double pageHeight) const
{
    // The same distance from the top edge, the centre line or the bottom
    // edge as on the shortest page.
    switch (m_align) {
    case Align::Top:
        break;
    case Align::Centre:
        // On a page 1000 long with a shortest of 842, the slice sits 79 further along so the
        // centre lines match.
        return m_fromTop + (pageHeight - m_shortest) / 2;
    case Align::Bottom:
        return m_fromTop + (pageHeight - m_shortest);
    }
    return m_fromTop;
}

namespace {

const char* alignName(Align align, bool across)
{
    switch (align) {
    case Align::Top:
        return across ? "left edges" : "top edges";
    case Align::Centre:
        return "centre lines";
    case Align::Bottom:
        return across ? "right edges" : "bottom edges";
    }
    // Reached only for a value outside the three cases.
    return "top edges";
}

std::string sizeText(PageSize s, double mmPerUnit)
{
    char text[64];
    // A positive mmPerUnit means sizes in millimetres; otherwise they are given in pixels.
    if (mmPerUnit > 0)
        std::snprintf(text, sizeof text, "%.0f x %.0f mm", s.width * mmPerUnit, s.height * mmPerUnit);
    else
        std::snprintf(text, sizeof text, "%.0f x %.0f pixels", s.width, s.height);
    return text;
}

} // namespace

std::optional<std::string> sizesDifferWarning(const std::vector<PageSize>& pages, double mmPerUnit, Align align,
                                              bool across)
{
    if (pages.empty())
        return std::nullopt;
    PageSize low = pages.front(), high = pages.front();
    const PageSize* shortest = &pages.front();
    const PageSize* tallest = &pages.front();
    for (const PageSize& p : pages) {
        low.width = std::min(low.width, p.width);
        low.height = std::min(low.height, p.height);
        high.width = std::max(high.width, p.width);
        high.height = std::max(high.height, p.height);
        if (p.height < shortest->height)
            shortest = &p;
        // On equal heights the wider page counts as the tallest.
        if (p.height > tallest->height || (p.height == tallest->height && p.width > tallest->width))
            tallest = &p;
    }
    // Sizes within 1 percent count as equal: 595 and 600 wide give no warning.
    if (high.width <= low.width * 1.01 && high.height <= low.height * 1.01)
        return std::nullopt;
    // With all heights equal, tallest becomes the last page whose width differs, so the message
    // shows two different sizes.
    if (tallest == shortest) // the heights agree; the widths differ
        for (const PageSize& p : pages)
            if (p.width != shortest->width)
                tallest = &p;
    return "pages differ in size (" + sizeText(*shortest, mmPerUnit) + " to " + sizeText(*tallest, mmPerUnit) +
           "); every slice is placed at the same distance from the pages' " + alignName(align, across) +
           (across ? ", measured on the narrowest page (--align top, centre or bottom: the left edges, the centre "
                     "lines or the right edges line up)"
                   : ", measured on the shortest page (--align top, centre or bottom says which edges line up)");
}

SlicePlacement placeOnPdfPages(const std::vector<Assignment>& plan, const std::function<PageSize(int)>& sizeOf,
                               double sealWidth, double sealHeight, int percent, Align align,
                               const std::string& label, std::vector<std::string>& warnings, bool across)
{
    constexpr double mmPerPoint = 25.4 / 72;
    std::vector<PageSize> sizes;
    std::vector<double> heights;
    for (const Assignment& a : plan) {
        const PageSize s = sizeOf(a.page);
        // Vertical slices split the seal's width among the run's pages; horizontal ones split its
        // height.
        const double sliceWidth = across ? sealWidth : sealWidth / a.runLength;
        const double sliceHeight = across ? sealHeight / a.runLength : sealHeight;
        // A hundredth of a point is far below what any viewer shows.
        if (sliceWidth > s.width + 0.01 || sliceHeight > s.height + 0.01) {
            char text[200];
            std::snprintf(text, sizeof text,
                          ": page %d (%.0f x %.0f mm) is too small for its slice of the seal (%.0f x %.0f mm); "
                          "choose a smaller --seal-mm",
                          a.page + 1, s.width * mmPerPoint, s.height * mmPerPoint, sliceWidth * mmPerPoint,
                          sliceHeight * mmPerPoint);
            throw UsageError(label + text);
        }
        sizes.push_back(s);
        // For horizontal slices the length along the edge is the page's width, so widths go into
        // heights.
        heights.push_back(across ? s.width : s.height);
    }
    if (auto warning = sizesDifferWarning(sizes, mmPerPoint, align, across))
        warnings.push_back(*warning);
    // SlicePlacement gets the seal's length along the edge, width or height by the same rule.
    return SlicePlacement(heights, across ? sealWidth : sealHeight, percent, align);
}

} // namespace stamp
