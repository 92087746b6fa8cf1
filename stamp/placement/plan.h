#pragma once

// Which pages get which slice: the page choice (--pages), the runs of pages
// that share one seal (--group), and where a slice sits on its page.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace stamp {

// "odd", "even" or a list of pages and ranges ("1-3,7", "5-"), 1-based.
class PageChoice {
public:
    PageChoice() = default; // every page
    // Throws UsageError for text that is none of these.
    static PageChoice parse(const std::string& text);

    // The chosen pages of a document of `total` pages, 0-based, ascending,
    // each once. Throws StampError naming `label` when a listed page is
    // past the end.
    std::vector<int> resolve(int total, const std::string& label) const;

    bool everyPage() const { return m_kind == Kind::All; }

private:
    enum class Kind { All, Odd, Even, List };
    Kind m_kind = Kind::All;
    struct Range {
        int first = 1;
        int last = 0; // 0: to the end
    };
    std::vector<Range> m_ranges;
};

// One stamped page: its index in the batch and its slice of its run's seal.
struct Assignment {
    int page = 0;      // 0-based
    int run = 0;       // which seal, 0-based
    int slice = 0;     // 0-based within the run
    int runLength = 0; // slices in the run
};

// Splits the chosen pages into runs of `groupSize` (0: one run of all).
// A last run of a single page joins the run before it, since a slice alone
// is no cross-page seal. Throws UsageError with fewer than two pages.
std::vector<Assignment> assignSlices(const std::vector<int>& chosen, int groupSize);

// The slice's top edge on the page: (page height - slice height) times
// percent / 100, rounded to the nearest whole number, halves to even, as
// the window places it on each page.
int32_t sliceTop(int pageHeight, int sliceHeight, int percent);

// Which edges of pages of different heights line up when they are stacked:
// the top edges, the centre lines or the bottom edges.
enum class Align { Top, Centre, Bottom };

// A page as it is shown, in the one unit a run measures every page in.
struct PageSize {
    double width = 0, height = 0;
};

// Where the slices go down a stack of pages that may differ in height: every
// slice at the same distance from the edge `align` names, so that the seal
// reassembles when the pages are stacked that way. The distance is taken on
// the shortest page, as the position percent of what the seal leaves free
// there, so the slice fits on every page. On pages of one height it is the
// window's place on each page.
class SlicePlacement {
public:
    // `heights`: the pages stamped (at least one); `sealHeight` in the same
    // unit, at most the shortest of them.
    SlicePlacement(const std::vector<double>& heights, double sealHeight, int percent, Align align);

    // The slice's top on a page `pageHeight` high, unrounded.
    double top(double pageHeight) const;
    double shortest() const { return m_shortest; }

private:
    double m_shortest = 0;
    double m_fromTop = 0; // on the shortest page
    Align m_align = Align::Top;
};

// "pages differ in size ..." when the pages' widths or heights differ by
// more than 1 %; `mmPerUnit` turns the unit into millimetres (0: pixels
// with no known size, said as such).
// `across`: the seal runs along the pages' widths (top and bottom edges),
// so the edges named are the left and right ones.
std::optional<std::string> sizesDifferWarning(const std::vector<PageSize>& pages, double mmPerUnit, Align align,
                                              bool across = false);

// The placement for a document whose page p (0-based) shows `sizeOf(p)`
// points, seal `sealWidth` by `sealHeight` points split as `plan` says.
// Adds the warning above to `warnings`. Throws UsageError naming `label`
// and the page when a slice does not fit on its page. `across`: the seal is
// cut into horizontal slices for the top or bottom edge, and the position
// runs along the pages' widths.
SlicePlacement placeOnPdfPages(const std::vector<Assignment>& plan, const std::function<PageSize(int)>& sizeOf,
                               double sealWidth, double sealHeight, int percent, Align align,
                               const std::string& label, std::vector<std::string>& warnings, bool across = false);

} // namespace stamp
