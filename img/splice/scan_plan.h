#pragma once

// The first step of the splice: what can be known before the scan's blocks
// are read. The headers are checked, the tables built, and the MCUs the
// stamp changes found; the scan data is unstuffed and room is made for the
// coefficients of the stamped rows.

#include "img/codecs/jpeg_io.h"
#include "img/core/rgba_image.h"
#include "img/dct/dct_stamp.h"
#include "img/splice/bit_io.h"
#include "img/splice/block_codec.h"
#include "img/splice/huffman.h"
#include "img/splice/refusal.h"
#include "img/splice/scan_walk.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace img {

inline bool failed(SpliceRefusal r) { return r != SpliceRefusal::None; }

// A baseline frame has at most four components (ITU-T T.81 B.2.2).
constexpr int kMaxComponents = 4;

// One block of an MCU.
struct Slot {
    int comp;   // frame index
    int bx, by; // block within the MCU
};

struct McuGrid {
    int width = 8, height = 8; // in pixels
    int perRow = 0, rows = 0;
    size_t count = 0;

    int row(size_t m) const { return static_cast<int>(m / static_cast<size_t>(perRow)); }
    int column(size_t m) const { return static_cast<int>(m % static_cast<size_t>(perRow)); }
    size_t index(int row, int column) const
    {
        return static_cast<size_t>(row) * static_cast<size_t>(perRow) + static_cast<size_t>(column);
    }
};

// MCUs [first, last] are coded again: the box's, and the one after it,
// whose DC difference changes. Nothing when the stamp misses the page.
struct StampRange {
    bool stamping = false;
    size_t first = 0, last = 0;
    int storeRow0 = 0, storeRow1 = -1; // MCU rows whose coefficients are kept
    int boxCol0 = 0, boxCol1 = 0, boxRow0 = 0, boxRow1 = 0;

    bool contains(size_t m) const { return m >= first && m <= last; }
    bool stored(int row) const { return row >= storeRow0 && row <= storeRow1; }
    bool inBox(const McuGrid& grid, size_t m) const
    {
        const int my = grid.row(m), mx = grid.column(m);
        return mx >= boxCol0 && mx < boxCol1 && my >= boxRow0 && my < boxRow1;
    }
};

// The Huffman tables the scan is read and written with.
struct ScanCoding {
    std::array<HuffDecoder, 4> dcDec, acDec;
    std::array<HuffEncoder, 4> dcEnc, acEnc; // the page's, extended as needed
    std::array<HuffEncoder, 2> stdDc, stdAc; // luma's, then chroma's
    std::array<Recoding, kMaxComponents> components; // by frame index
    std::vector<std::unique_ptr<AcTranscoder>> transcoders;
};

// A long code in bits the splice copies whose code the table fitted for the
// stamp changed: the copy writes the new code in its place.
struct Patch {
    size_t pos = 0; // where the page's code starts
    uint8_t oldLength = 0, newLength = 0;
    uint16_t code = 0;
    uint8_t table = 0, symbol = 0;
};

// Coefficients of the stored MCU rows, per component, as block rows.
class StoredRows {
public:
    // Rows row0..row1 of MCUs, zeroed; refused past the memory limit.
    SpliceRefusal allocate(const std::vector<CoefComponent>& comps, int row0, int row1);

    int16_t* block(int ci, int blockX, int blockY) const
    {
        const CoefComponent& c = (*m_comps)[static_cast<size_t>(ci)];
        const size_t row = static_cast<size_t>(blockY - m_row0 * c.vSamp);
        return m_rows[static_cast<size_t>(ci)].get() +
               (row * static_cast<size_t>(c.allocWidth) + static_cast<size_t>(blockX)) * 64;
    }

    // Block row `row` for the stamp, which asks only for rows in its box.
    int16_t* row(int ci, int row) const;

private:
    const std::vector<CoefComponent>* m_comps = nullptr;
    int m_row0 = 0, m_row1 = -1;
    std::vector<std::unique_ptr<int16_t[]>> m_rows;
};

// Cb and Cr of a grey page written in colour: neutral (all zero) but for
// the block rows of the stamp's box, which are kept here.
struct ChromaRows {
    int row0 = 0, row1 = -1; // block rows kept
    int width = 0;           // blocks per row
    std::array<std::vector<int16_t>, 2> rows; // Cb, Cr

    void allocate(int firstRow, int lastRow, int blocksPerRow)
    {
        row0 = firstRow;
        row1 = lastRow;
        width = blocksPerRow;
        for (std::vector<int16_t>& r : rows)
            r.assign(static_cast<size_t>(lastRow - firstRow + 1) * static_cast<size_t>(width) * 64, 0);
    }
    void clear()
    {
        for (std::vector<int16_t>& r : rows)
            std::fill(r.begin(), r.end(), int16_t {0});
    }
    // Block row `row` of component 1 (Cb) or 2 (Cr); the stamp asks only for
    // rows in its box.
    int16_t* row(int ci, int row);
    // The block, or nothing where it is neutral.
    const int16_t* block(int ci, int bx, int by) const
    {
        if (by < row0 || by > row1 || bx >= width)
            return nullptr;
        return rows[static_cast<size_t>(ci - 1)].data() +
               (static_cast<size_t>(by - row0) * static_cast<size_t>(width) + static_cast<size_t>(bx)) * 64;
    }
};

// A grey page stamped as the luminance of a colour picture: the layout the
// stamp is laid in, and where its chroma goes.
struct GreyInColour {
    CoefLayout layout;
    ChromaRows* chroma = nullptr;
};

// All one splice works with; planSplice sets it up.
struct Splice {
    Splice(std::span<const uint8_t> page, const JpegScanHeader& header, const RgbaImage& stamp, int atX, int atY,
           bool standardTables, CoefLayout pageLayout)
        : file(page), h(header), overlay(stamp), x(atX), y(atY), standard(standardTables), layout(std::move(pageLayout)),
          stampLayout(layout)
    {
    }

    std::span<const uint8_t> file;
    const JpegScanHeader& h;
    const RgbaImage& overlay;
    int x, y;
    bool standard;
    CoefLayout layout;
    CoefLayout stampLayout;            // the page's, or the colour one it becomes
    ChromaRows* chroma = nullptr;      // with a colour layout: its Cb and Cr
    std::vector<Slot> slots;
    ScanCoding coding;
    McuGrid grid;
    StampRange range;
    ScanBits bits;
    StoredRows rows;
    // The long AC codes in the bits the splice copies, the symbols whose
    // codes the fitted tables changed (per AC table), and the copies' patches.
    LongCodeLog log;
    std::array<std::array<bool, 256>, 4> moved {};
    std::vector<Patch> patches;

    const CoefComponent& component(int ci) const { return h.components[static_cast<size_t>(ci)]; }
};

// Checks the page and sets up `s`; done() when the walk may start, or the
// page's tables too small to be worth a walk.
ScanResult planSplice(Splice& s);

} // namespace img
