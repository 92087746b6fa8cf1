#pragma once

// Which pages get which slice: the page choice (--pages), the runs of pages
// that share one seal (--group), and where a slice sits on its page.

#include <cstdint>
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
// the window places it.
int32_t sliceTop(int pageHeight, int sliceHeight, int percent);

} // namespace stamp
