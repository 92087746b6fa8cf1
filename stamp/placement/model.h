#pragma once

// Where every seal goes on a page as it is shown: the riding seal's slices
// on one of the four edges, ordinary seals at a point, both possibly turned
// and varied a little. Every box is on the page as it is shown (top-left
// origin, y down, in the caller's unit); pageToUser turns such a box into
// a PDF page's own user space whatever its boxes and /Rotate, and
// orientation.h does the same for pictures stored turned.

#include "stamp/placement/plan.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace stamp {

// The edge of the page as shown that the riding seal straddles.
enum class Edge { Right, Left, Top, Bottom };

// "right", "left", "top", "bottom"; throws UsageError for anything else.
Edge parseEdge(const std::string& text);
const char* edgeName(Edge edge);

// Right and left edges take vertical slices; top and bottom horizontal ones.
inline bool slicesAcross(Edge edge) { return edge == Edge::Top || edge == Edge::Bottom; }

// Which slice of the seal, counted left to right (or top to bottom for
// horizontal slices), the page at `indexInRun` of a run of `runLength` gets.
// The pages fan out with the first on top: toward the right (or the
// bottom) the first page shows the slice nearest the seal's start; toward
// the left (or the top) the first page shows the last slice.
int sliceForPage(Edge edge, int indexInRun, int runLength);

// A rectangle on the page as shown: top-left corner, y down.
struct Box {
    double x = 0, y = 0, width = 0, height = 0;
};

// The slice's box on a page `pageWidth` by `pageHeight`: flush with the
// edge, `along` from the top (right, left edges) or from the left (top,
// bottom edges) of the page.
Box ridingBox(Edge edge, double pageWidth, double pageHeight, double sliceWidth, double sliceHeight, double along);

// The page's length along the edge and the seal's length along it.
inline double lengthAlong(Edge edge, double width, double height) { return slicesAcross(edge) ? width : height; }

// A point on the page as shown, from its top-left, y down.
struct Point {
    double x = 0, y = 0;
};

// The named places an ordinary seal may take.
enum class Place { At, TopLeft, Top, TopRight, Left, Centre, Right, BottomLeft, Bottom, BottomRight };

// An ordinary seal's place: a point in millimetres or a named place whose
// seal box keeps kPlaceMarginMm from the page's edges.
struct StampAt {
    Place place = Place::BottomRight;
    Point mm; // for Place::At: the seal's centre
};
constexpr double kPlaceMarginMm = 15.0;

// "X,Y" in millimetres or a named place ("bottom-right", "centre", ...).
// Throws UsageError.
StampAt parseStampAt(const std::string& text);

// The seal's centre, in millimetres from the page's top-left, for a page
// and a seal (upright, before turning) of these sizes in millimetres.
Point stampCentre(const StampAt& at, double pageWidthMm, double pageHeightMm, double sealWidthMm,
                  double sealHeightMm);

// The box around a seal `width` by `height` centred on `centre` and turned
// `degrees` clockwise.
Box turnedBox(Point centre, double width, double height, double degrees);

// True when `box` lies on the page, give or take `slack`.
bool boxOnPage(const Box& box, double pageWidth, double pageHeight, double slack);

// Which pages an ordinary seal goes on.
class StampPages {
public:
    StampPages() = default; // the last page
    // "last", "first", "all", "not-first", "not-last" or a list as --pages
    // takes. Throws UsageError.
    static StampPages parse(const std::string& text);
    // 0-based, ascending; a listed page past the end throws StampError
    // naming `label`.
    std::vector<int> resolve(int total, const std::string& label) const;

private:
    enum class Kind { Last, First, All, NotFirst, NotLast, List };
    Kind m_kind = Kind::Last;
    PageChoice m_list;
};

// Hand-stamped variation: a few millimetres and degrees, the same for the
// same seed, whatever else the run does.
struct Variation {
    double dx = 0, dy = 0; // millimetres
    double degrees = 0;
};
constexpr double kJitterMm = 2.0;
constexpr double kJitterDegrees = 3.0;

// For ordinary seal `seal` (0-based in the order given) on page `page`.
Variation stampVariation(uint64_t seed, int seal, int page);
// For the riding seal of a document as a whole: dy is along the edge,
// dx unused (slices stay flush with the edge).
Variation ridingVariation(uint64_t seed, int run);

// Splits `chosen` into as few runs of at most `maxSlices` pages as can
// be, their lengths differing by one at most, so that no run is left with
// a single page; with maxSlices 2 and an odd count the last run takes 3.
std::vector<Assignment> assignAtMost(const std::vector<int>& chosen, int maxSlices);

// What a PDF page shows: its CropBox clipped to its MediaBox, in the
// page's own units, the rotation it is shown at and the size of one unit
// in points.
struct PageBox {
    double llx = 0, lly = 0, width = 0, height = 0;
    int rotate = 0;  // 0, 90, 180 or 270, clockwise as shown
    double unit = 1; // /UserUnit: points per unit of the page's user space
    double shownWidthPt() const { return (rotate == 90 || rotate == 270 ? height : width) * unit; }
    double shownHeightPt() const { return (rotate == 90 || rotate == 270 ? width : height) * unit; }
};

// An affine map [a b c d e f] as a PDF cm takes it: (x, y) goes to
// (a x + c y + e, b x + d y + f).
using Matrix = std::array<double, 6>;
Matrix multiply(const Matrix& first, const Matrix& then);
Point apply(const Matrix& m, Point p);

// The matrix from the shown page (origin at its lower left, y up, before
// rotation, in the page's units) to the page's user space.
Matrix shownToUser(const PageBox& box);

// The matrix that draws an image (the unit square, its bottom-left at the
// origin) turned `degrees` clockwise about the centre of `box`, which is
// in points on the page as shown (top-left origin, y down), into the
// page's user space. The box is the image's upright size and place.
Matrix imageToUser(const PageBox& page, const Box& box, double degrees);

} // namespace stamp
