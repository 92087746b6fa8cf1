/*
 * Turns option text into placement settings and does the geometry that lays seals on pages: a
 * seal's centre from a named place or millimetres, the box a turned seal covers, which pages get a
 * seal, how chosen pages group into runs of slices riding an edge, and seeded jitter. Matrices are
 * [a b c d e f] mapping x' = a·x + c·y + e and y' = b·x + d·y + f. multiply(m1, m2) applies m1
 * first, then m2. imageToUser chains such steps from a unit image square out to the page's user
 * space.
 */
#include "stamp/placement/model.h"

#include "stamp/core/error.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace stamp {

Edge parseEdge(const std::string& text)
{
    if (text == "right")
        return Edge::Right;
    if (text == "left")
        return Edge::Left;
    if (text == "top")
        return Edge::Top;
    if (text == "bottom")
        return Edge::Bottom;
    throw UsageError("--edge: '" + text + "' is not right, left, top or bottom");
}

const char* edgeName(Edge edge)
{
    switch (edge) {
    case Edge::Right:
        return "right";
    case Edge::Left:
        return "left";
    case Edge::Top:
        return "top";
    case Edge::Bottom:
        return "bottom";
    }
    return "right";
}

// On the left and top edges slices are counted from the far end of the run: in a run of 3, page 0
// gets slice 2 and page 2 gets slice 0. The right and bottom edges keep the run's order.
int sliceForPage(Edge edge, int indexInRun, int runLength)
{
    if (edge == Edge::Left || edge == Edge::Top)
        return runLength - 1 - indexInRun;
    return indexInRun;
}

// along is the offset along the edge, y for left and right and x for top and bottom. The slice
// sits flush against that edge: on the right edge, a page 210 wide with a slice 5 wide gives x =
// 205.
Box ridingBox(Edge edge, double pageWidth, double pageHeight, double sliceWidth, double sliceHeight, double along)
{
    switch (edge) {
    case Edge::Right:
        return {pageWidth - sliceWidth, along, sliceWidth, sliceHeight};
    case Edge::Left:
        return {0, along, sliceWidth, sliceHeight};
    case Edge::Top:
        return {along, 0, sliceWidth, sliceHeight};
    case Edge::Bottom:
        return {along, pageHeight - sliceHeight, sliceWidth, sliceHeight};
    }
    return {};
}

namespace {

struct NamedPlace {
    const char* name;
    Place place;
};
// Both spellings, "centre" and "center", give Place::Centre. Names must match exactly.
constexpr NamedPlace kPlaces[] = {
    {"top-left", Place::TopLeft},       {"top", Place::Top},         {"top-right", Place::TopRight},
    {"left", Place::Left},              {"centre", Place::Centre},   {"center", Place::Centre},
    {"right", Place::Right},            {"bottom-left", Place::BottomLeft}, {"bottom", Place::Bottom},
    {"bottom-right", Place::BottomRight},
};

// The whole text must be a number. Trailing text, overflow, infinity, NaN, negatives and values
// above 10000 are refused, and out may already be written when false is returned.
bool millimetres(const std::string& text, double& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtod(text.c_str(), &end);
    return *end == '\0' && errno == 0 && std::isfinite(out) && out >= 0 && out <= 10000;
}

} // namespace

StampAt parseStampAt(const std::string& text)
{
    for (const NamedPlace& p : kPlaces)
        if (text == p.name)
            return {p.place, {}};
    // The text is split at the first comma, so "10,20,30" leaves "20,30" for y, which millimetres
    // refuses.
    const size_t comma = text.find(',');
    StampAt at;
    at.place = Place::At;
    if (comma == std::string::npos || !millimetres(text.substr(0, comma), at.mm.x) ||
        !millimetres(text.substr(comma + 1), at.mm.y))
        throw UsageError("--stamp-at: '" + text +
                         "' is neither X,Y (millimetres from the top-left, 0 to 10000) nor a place such as "
                         "bottom-right, bottom, centre or top-left");
    return at;
}

// The result is in millimetres from the page's top-left. An X,Y position is returned as given and
// is not checked against the page. A named place keeps kPlaceMarginMm between the seal's edge and
// the page's edge: on a page 210 wide with a seal 40 wide, the right side gives 210 −
// kPlaceMarginMm − 20.
Point stampCentre(const StampAt& at, double pageWidthMm, double pageHeightMm, double sealWidthMm, double sealHeightMm)
{
    if (at.place == Place::At)
        return at.mm;
    // -1: the start (left or top), 0: the middle, 1: the end.
    int h = 0, v = 0;
    switch (at.place) {
    case Place::TopLeft: h = -1; v = -1; break;
    case Place::Top: v = -1; break;
    case Place::TopRight: h = 1; v = -1; break;
    case Place::Left: h = -1; break;
    case Place::Right: h = 1; break;
    case Place::BottomLeft: h = -1; v = 1; break;
    case Place::Bottom: v = 1; break;
    case Place::BottomRight: h = 1; v = 1; break;
    case Place::Centre:
    case Place::At: break;
    }
    auto along = [](int side, double page, double seal) {
        if (side < 0)
            return kPlaceMarginMm + seal / 2;
        if (side > 0)
            return page - kPlaceMarginMm - seal / 2;
        return page / 2;
    };
    return {along(h, pageWidthMm, sealWidthMm), along(v, pageHeightMm, sealHeightMm)};
}

// Gives the upright box around a width×height rectangle turned about centre. At 90° a 40×20 seal
// gives 20×40, and at 45° both sides become 60 × 0.7071 ≈ 42.4.
Box turnedBox(Point centre, double width, double height, double degrees)
{
    const double r = degrees * std::numbers::pi / 180;
    const double c = std::abs(std::cos(r)), s = std::abs(std::sin(r));
    const double w = width * c + height * s, h = width * s + height * c;
    return {centre.x - w / 2, centre.y - h / 2, w, h};
}

// slack lets the box stand out by up to that much past each edge.
bool boxOnPage(const Box& box, double pageWidth, double pageHeight, double slack)
{
    return box.x >= -slack && box.y >= -slack && box.x + box.width <= pageWidth + slack &&
           box.y + box.height <= pageHeight + slack;
}

// Keywords are matched first; any other text goes to PageChoice::parse, whose UsageError is
// replaced by one naming every accepted form.
StampPages StampPages::parse(const std::string& text)
{
    StampPages pages;
    if (text == "last")
        pages.m_kind = Kind::Last;
    else if (text == "first")
        pages.m_kind = Kind::First;
    else if (text == "all")
        pages.m_kind = Kind::All;
    else if (text == "not-first")
        pages.m_kind = Kind::NotFirst;
    else if (text == "not-last")
        pages.m_kind = Kind::NotLast;
    else {
        pages.m_kind = Kind::List;
        try {
            pages.m_list = PageChoice::parse(text);
        } catch (const UsageError&) {
            throw UsageError("--stamp-pages: '" + text +
                             "' is not last, first, all, not-first, not-last or a list like 1-3,7");
        }
    }
    return pages;
}

// Keywords give 0-based indices in ascending order, and a total of 0 gives none. With a total of
// 1, not-first and not-last both give no pages.
std::vector<int> StampPages::resolve(int total, const std::string& label) const
{
    std::vector<int> pages;
    switch (m_kind) {
    case Kind::Last:
        if (total > 0)
            pages.push_back(total - 1);
        break;
    case Kind::First:
        if (total > 0)
            pages.push_back(0);
        break;
    case Kind::All:
    case Kind::NotFirst:
    case Kind::NotLast:
        for (int p = 0; p < total; ++p)
            if (!(m_kind == Kind::NotFirst && p == 0) && !(m_kind == Kind::NotLast && p == total - 1))
                pages.push_back(p);
        break;
    case Kind::List:
        try {
            pages = m_list.resolve(total, label);
        } catch (const StampError&) {
            throw StampError(label + ": has " + std::to_string(total) + " pages; --stamp-pages asks for more");
        }
        break;
    }
    return pages;
}

namespace {

// Fixed 64-bit unsigned arithmetic, so the same input gives the same output on every machine.
uint64_t mix(uint64_t x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// A number in [-1, 1) from the seed and three small numbers, the same on
// every machine.
double spread(uint64_t seed, uint64_t a, uint64_t b, uint64_t c)
{
    const uint64_t h = mix(mix(mix(mix(seed) ^ a) ^ b) ^ c);
    // The top 53 bits times 2^-52 fall in [0, 2), and subtracting 1 gives [-1, 1).
    return static_cast<double>(h >> 11) * 0x1.0p-52 - 1.0;
}

} // namespace

// The seal index is shifted by one, so a non-negative seal never uses ridingVariation's 0. The
// last argument, 1, 2 or 3, gives the across offset, down offset and turn separate values within
// ±kJitterMm and ±kJitterDegrees.
Variation stampVariation(uint64_t seed, int seal, int page)
{
    const auto s = static_cast<uint64_t>(seal) + 1, p = static_cast<uint64_t>(page);
    return {kJitterMm * spread(seed, s, p, 1), kJitterMm * spread(seed, s, p, 2),
            kJitterDegrees * spread(seed, s, p, 3)};
}

// There is no across offset. The down offset and turn use streams 2 and 3 with the run in the
// page's place.
Variation ridingVariation(uint64_t seed, int run)
{
    const auto r = static_cast<uint64_t>(run);
    return {0, kJitterMm * spread(seed, 0, r, 2), kJitterDegrees * spread(seed, 0, r, 3)};
}

std::vector<Assignment> assignAtMost(const std::vector<int>& chosen, int maxSlices)
{
    const int n = static_cast<int>(chosen.size());
    if (n < 2 || maxSlices < 2)
        return assignSlices(chosen, 0); // says why
    // Runs are ceil(n / maxSlices), but with maxSlices 2 there are n / 2 runs, so an odd count
    // leaves the last run with three pages: 5 pages give runs of 2 and 3. For 7 pages and
    // maxSlices 3 there are 3 runs of 2, 2 and 3.
    const int runs = maxSlices == 2 ? n / 2 : (n + maxSlices - 1) / maxSlices;
    std::vector<Assignment> out;
    int start = 0;
    for (int run = 0; run < runs; ++run) {
        // The last n % runs runs take one page more.
        const int length = n / runs + (run >= runs - n % runs ? 1 : 0);
        for (int i = 0; i < length; ++i)
            out.push_back({chosen[static_cast<size_t>(start + i)], run, i, length});
        start += length;
    }
    return out;
}

Matrix multiply(const Matrix& m1, const Matrix& m2)
{
    return {m2[0] * m1[0] + m2[2] * m1[1],
            m2[1] * m1[0] + m2[3] * m1[1],
            m2[0] * m1[2] + m2[2] * m1[3],
            m2[1] * m1[2] + m2[3] * m1[3],
            m2[0] * m1[4] + m2[2] * m1[5] + m2[4],
            m2[1] * m1[4] + m2[3] * m1[5] + m2[5]};
}

Point apply(const Matrix& m, Point p)
{
    return {m[0] * p.x + m[2] * p.y + m[4], m[1] * p.x + m[3] * p.y + m[5]};
}

// Maps a point on the page as shown, with y up from the shown lower-left corner, into the box's
// user space. Any rotate other than 90, 180 or 270 is treated as 0. With rotate 90, the shown
// point (x, y) goes to (llx + width − y, lly + x).
Matrix shownToUser(const PageBox& b)
{
    switch (b.rotate) {
    case 90:
        return {0, 1, -1, 0, b.llx + b.width, b.lly};
    case 180:
        return {-1, 0, 0, -1, b.llx + b.width, b.lly + b.height};
    case 270:
        return {0, -1, 1, 0, b.llx, b.lly + b.height};
    default:
        return {1, 0, 0, 1, b.llx, b.lly};
    }
}

// The unit square, centred on the origin, is scaled to the box and turned. It is then moved to the
// box's centre with y flipped, since box.y runs down from the top while shownHeightPt counts
// upward. Last it is divided by the page unit and taken through shownToUser.
Matrix imageToUser(const PageBox& page, const Box& box, double degrees)
{
    const double r = degrees * std::numbers::pi / 180;
    const double c = std::cos(r), s = std::sin(r);
    const double u = page.unit;
    Matrix m {1, 0, 0, 1, -0.5, -0.5};
    m = multiply(m, {box.width, 0, 0, box.height, 0, 0});
    // Clockwise as shown, y up.
    if (degrees != 0)
        m = multiply(m, {c, -s, s, c, 0, 0});
    m = multiply(m, {1, 0, 0, 1, box.x + box.width / 2, page.shownHeightPt() - (box.y + box.height / 2)});
    m = multiply(m, {1 / u, 0, 0, 1 / u, 0, 0});
    return multiply(m, shownToUser(page));
}

} // namespace stamp
