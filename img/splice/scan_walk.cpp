#include "img/splice/scan_walk.h"

#include "img/codecs/jpeg_io.h"
#include "img/core/budget.h"
#include "img/core/error.h"
#include "img/dct/dct_stamp.h"
#include "img/splice/bit_io.h"
#include "img/splice/block_codec.h"
#include "img/splice/huffman.h"
#include "img/splice/segments.h"
#include "img/splice/standard_tables.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <memory>
#include <optional>

namespace img {

namespace {

constexpr int kMaxComponents = 4;
// The most blocks an MCU may hold (ITU-T T.81 B.2.3).
constexpr size_t kMaxBlocksPerMcu = 10;

bool failed(SpliceRefusal r) { return r != SpliceRefusal::None; }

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

// Coefficients of the stored MCU rows, per component, as block rows.
class StoredRows {
public:
    SpliceRefusal allocate(const std::vector<CoefComponent>& comps, int row0, int row1)
    {
        m_comps = &comps;
        m_row0 = row0;
        m_row1 = row1;
        uint64_t bytes = 0;
        for (const CoefComponent& c : comps)
            bytes += uint64_t(row1 - row0 + 1) * uint64_t(c.vSamp) * uint64_t(c.allocWidth) * 64 * sizeof(int16_t);
        if (bytes > memoryBudget())
            return SpliceRefusal::OverMemoryLimit;
        m_rows.resize(comps.size());
        for (size_t ci = 0; ci < comps.size(); ++ci)
            m_rows[ci] = std::make_unique<int16_t[]>(static_cast<size_t>(row1 - row0 + 1) *
                                                     static_cast<size_t>(comps[ci].vSamp) *
                                                     static_cast<size_t>(comps[ci].allocWidth) * 64);
        return SpliceRefusal::None;
    }

    int16_t* block(int ci, int blockX, int blockY) const
    {
        const CoefComponent& c = (*m_comps)[static_cast<size_t>(ci)];
        const size_t row = static_cast<size_t>(blockY - m_row0 * c.vSamp);
        return m_rows[static_cast<size_t>(ci)].get() +
               (row * static_cast<size_t>(c.allocWidth) + static_cast<size_t>(blockX)) * 64;
    }

    // Block row `row` for the stamp, which asks only for rows in its box.
    int16_t* row(int ci, int row) const
    {
        const CoefComponent& c = (*m_comps)[static_cast<size_t>(ci)];
        if (row < m_row0 * c.vSamp || row >= (m_row1 + 1) * c.vSamp)
            throw ImgError("page: block row outside the decoded rows");
        return block(ci, 0, row);
    }

private:
    const std::vector<CoefComponent>* m_comps = nullptr;
    int m_row0 = 0, m_row1 = -1;
    std::vector<std::unique_ptr<int16_t[]>> m_rows;
};

// All one splice works with; planSplice sets it up.
struct Splice {
    std::span<const uint8_t> file;
    const JpegScanHeader& h;
    const RgbaImage& overlay;
    int x, y;
    bool standard;
    CoefLayout layout;
    std::vector<Slot> slots;
    ScanCoding coding;
    McuGrid grid;
    StampRange range;
    ScanBits bits;
    StoredRows rows;

    const CoefComponent& component(int ci) const { return h.components[static_cast<size_t>(ci)]; }
};

// Where the walk has got to, and what it noted for coding the range.
struct WalkState {
    size_t pos = 0;      // bit position in the scan data
    size_t headBits = 0; // where the range starts
    size_t tailBits = 0; // where it ends
    std::array<int, kMaxComponents> pred {};
    // Where each MCU of the range starts, and the DC predictions there.
    std::vector<size_t> rangeStart;
    std::vector<std::array<int, kMaxComponents>> rangePred;
};

// ---- Plan ----

SpliceRefusal checkHeader(std::span<const uint8_t> file, const JpegScanHeader& h)
{
    if (!h.sequentialHuffman)
        return frameRefusal(file);
    if (h.warned)
        return SpliceRefusal::HeaderWarning;
    if (h.restartInterval != 0)
        return SpliceRefusal::RestartMarkers;
    if (h.ss != 0 || h.se != 63 || h.ah != 0 || h.al != 0)
        return SpliceRefusal::PartialScan;
    if (h.scanComponents.size() != h.components.size())
        return SpliceRefusal::SeveralScans;
    if (h.dataOffset > file.size())
        return SpliceRefusal::ScanDataMissing;
    return SpliceRefusal::None;
}

SpliceRefusal checkLayout(const CoefLayout& layout)
{
    if (!canStampCoefficients(layout))
        return SpliceRefusal::UnstampableLayout;
    const std::vector<CoefComponent>& comps = layout.components;
    // A lone component is coded block by block whatever its sampling says.
    if (comps.size() == 1 && (comps[0].hSamp != 1 || comps[0].vSamp != 1))
        return SpliceRefusal::SampledLoneComponent;
    if (comps.size() > kMaxComponents)
        return SpliceRefusal::TooManyComponents;
    return SpliceRefusal::None;
}

// The standard tables, luma's for the first component and chroma's for the
// others, as the library's writer assigns them.
void buildStandardEncoders(ScanCoding& coding)
{
    for (int t = 0; t < 2; ++t) {
        const HuffmanTable dc = standardDcTable(t), ac = standardAcTable(t);
        assert(!failed(checkTable(dc, true)) && !failed(checkTable(ac, false)));
        HuffEncoder& dcEnc = coding.stdDc[static_cast<size_t>(t)];
        HuffEncoder& acEnc = coding.stdAc[static_cast<size_t>(t)];
        buildEncoder(dc, true, dcEnc);
        buildEncoder(ac, false, acEnc);
        // They code every baseline symbol: nothing to add.
        dcEnc.closeCodeSpace();
        acEnc.closeCodeSpace();
    }
}

// Builds table `index` of one class once, however many components use it.
SpliceRefusal buildPageTable(const std::array<HuffmanTable, 4>& tables, int index, bool dc, std::array<bool, 4>& built,
                             HuffDecoder& dec, HuffEncoder& enc)
{
    const size_t i = static_cast<size_t>(index);
    if (built[i])
        return SpliceRefusal::None;
    if (const SpliceRefusal refusal = checkTable(tables[i], dc); failed(refusal))
        return refusal;
    buildDecoder(tables[i], dc, dec);
    buildEncoder(tables[i], dc, enc);
    built[i] = true;
    return SpliceRefusal::None;
}

// The page's tables for each scan component, and the blocks of an MCU.
// `roomy` turns false when a table the stamp is coded with may lack room.
SpliceRefusal buildPageTables(Splice& s, bool& roomy)
{
    const JpegScanHeader& h = s.h;
    ScanCoding& coding = s.coding;
    std::array<bool, 4> dcBuilt {}, acBuilt {};
    for (int ci : h.scanComponents) {
        if (ci < 0 || static_cast<size_t>(ci) >= h.components.size())
            return SpliceRefusal::ScanComponentUnknown;
        const int dt = h.dcTable[static_cast<size_t>(ci)], at = h.acTable[static_cast<size_t>(ci)];
        if (dt < 0 || dt > 3 || at < 0 || at > 3)
            return SpliceRefusal::MissingHuffmanTable;
        const size_t d = static_cast<size_t>(dt), a = static_cast<size_t>(at);
        if (const SpliceRefusal refusal = buildPageTable(h.dc, dt, true, dcBuilt, coding.dcDec[d], coding.dcEnc[d]);
            failed(refusal))
            return refusal;
        if (const SpliceRefusal refusal = buildPageTable(h.ac, at, false, acBuilt, coding.acDec[a], coding.acEnc[a]);
            failed(refusal))
            return refusal;
        roomy = roomy && coding.dcEnc[d].mayCodeAnything() && coding.acEnc[a].mayCodeAnything();
        const size_t standardTable = ci == 0 ? 0 : 1;
        coding.components[static_cast<size_t>(ci)] = {
            &coding.dcDec[d], &coding.acDec[a], s.standard ? &coding.stdDc[standardTable] : &coding.dcEnc[d],
            s.standard ? &coding.stdAc[standardTable] : &coding.acEnc[a], nullptr};
        const CoefComponent& c = s.component(ci);
        for (int by = 0; by < c.vSamp; ++by)
            for (int bx = 0; bx < c.hSamp; ++bx)
                s.slots.push_back({ci, bx, by});
    }
    return SpliceRefusal::None;
}

// Each page AC table with the standard one it becomes; at most two pairs,
// as the standard ones go by component.
void buildTranscoders(Splice& s)
{
    std::array<Recoding, kMaxComponents>& components = s.coding.components;
    const std::vector<int>& order = s.h.scanComponents;
    for (auto it = order.begin(); it != order.end(); ++it) {
        Recoding& r = components[static_cast<size_t>(*it)];
        for (auto before = order.begin(); before != it && !r.fast; ++before) {
            const Recoding& other = components[static_cast<size_t>(*before)];
            if (other.ac == r.ac && other.acOut == r.acOut)
                r.fast = other.fast;
        }
        if (r.fast)
            continue;
        s.coding.transcoders.push_back(std::make_unique<AcTranscoder>());
        buildTranscoder(s.h.ac[static_cast<size_t>(s.h.acTable[static_cast<size_t>(*it)])], *r.acOut,
                        *s.coding.transcoders.back());
        r.fast = s.coding.transcoders.back().get();
    }
}

McuGrid gridOf(const JpegScanHeader& h)
{
    McuGrid g;
    g.width = 8 * h.maxHSamp;
    g.height = 8 * h.maxVSamp;
    g.perRow = (h.width + g.width - 1) / g.width;
    g.rows = (h.height + g.height - 1) / g.height;
    g.count = static_cast<size_t>(g.perRow) * static_cast<size_t>(g.rows);
    return g;
}

StampRange rangeOf(const Splice& s)
{
    const McuGrid& g = s.grid;
    const Rect box = stampBox(s.layout, s.overlay.width, s.overlay.height, s.x, s.y);
    StampRange r;
    r.first = r.last = g.count;
    r.storeRow0 = g.rows;
    if (box.empty())
        return r;
    r.stamping = true;
    r.boxCol0 = box.x0 / g.width;
    r.boxCol1 = box.x1 / g.width;
    r.boxRow0 = box.y0 / g.height;
    r.boxRow1 = box.y1 / g.height;
    r.first = g.index(r.boxRow0, r.boxCol0);
    r.last = std::min(g.index(r.boxRow1 - 1, r.boxCol1 - 1) + 1, g.count - 1);
    r.storeRow0 = r.boxRow0;
    r.storeRow1 = g.row(r.last);
    return r;
}

// Everything that can be known before the scan's blocks are read.
ScanResult planSplice(Splice& s)
{
    if (const SpliceRefusal refusal = checkHeader(s.file, s.h); failed(refusal))
        return {refusal};
    if (const SpliceRefusal refusal = checkLayout(s.layout); failed(refusal))
        return {refusal};
    if (s.standard)
        buildStandardEncoders(s.coding);
    bool roomy = true;
    if (const SpliceRefusal refusal = buildPageTables(s, roomy); failed(refusal))
        return {refusal};
    if (s.slots.size() > kMaxBlocksPerMcu)
        return {SpliceRefusal::TooManyBlocksPerMcu};
    if (!s.standard && !roomy)
        return {SpliceRefusal::None, true};
    if (s.standard)
        buildTranscoders(s);
    s.grid = gridOf(s.h);
    if (s.grid.count == 0)
        return {SpliceRefusal::EmptyFrame};
    s.range = rangeOf(s);
    if (const SpliceRefusal refusal = s.bits.unstuff(s.file, s.h.dataOffset); failed(refusal))
        return {refusal};
    // Each block takes at least one bit: a scan with fewer bits than blocks
    // is cut short, whatever size the header claims, and nothing is set up
    // for it. What is set up is held to the memory limit like the other
    // routes; past it the coefficient route gives the clear refusal.
    if (s.bits.bitCount() / s.slots.size() < s.grid.count)
        return {SpliceRefusal::ScanDataTooShort};
    if (s.range.stamping)
        return {s.rows.allocate(s.h.components, s.range.storeRow0, s.range.storeRow1)};
    return {};
}

// ---- Code the range ----

// An MCU of the range whose bits are the page's: copied, or with the
// standard tables coded again symbol by symbol.
SpliceRefusal keepMcu(const Splice& s, size_t from, size_t to, std::array<int, kMaxComponents> pred, BitWriter& writer)
{
    if (!s.standard) {
        writer.copy(s.bits.data(), from, to);
        return SpliceRefusal::None;
    }
    size_t pos = from;
    for (const Slot& slot : s.slots) {
        const size_t ci = static_cast<size_t>(slot.comp);
        const Recoding& rc = s.coding.components[ci];
        if (const SpliceRefusal refusal =
                walkBlock(s.bits.data(), pos, *rc.dc, *rc.ac, pred[ci], TranscodeBlock {rc, writer});
            failed(refusal))
            return refusal;
    }
    return pos == to ? SpliceRefusal::None : SpliceRefusal::BlockWalksDisagree;
}

// An MCU of the box, or the one after it: its stored (stamped) blocks coded.
SpliceRefusal codeMcu(const Splice& s, size_t m, std::array<int, kMaxComponents>& pred, BitWriter& writer)
{
    const int my = s.grid.row(m), mx = s.grid.column(m);
    const int16_t* previous = nullptr;
    for (const Slot& slot : s.slots) {
        const CoefComponent& c = s.component(slot.comp);
        const size_t ci = static_cast<size_t>(slot.comp);
        const int bx = mx * c.hSamp + slot.bx, by = my * c.vSamp + slot.by;
        int16_t* block = s.rows.block(slot.comp, bx, by);
        // A padding block is written with the DC of the block before it,
        // which the stamp may have changed.
        if (previous && (bx >= c.widthInBlocks || by >= c.heightInBlocks))
            block[0] = previous[0];
        const Recoding& rc = s.coding.components[ci];
        if (const SpliceRefusal refusal = encodeBlock(writer, block, pred[ci], *rc.dcOut, *rc.acOut); failed(refusal))
            return refusal;
        previous = block;
    }
    return SpliceRefusal::None;
}

// Stamps the stored blocks and codes MCUs [first, last] on their own: those
// in the box and each one after them again, the others (between the box's
// rows) kept, as their bits and predictions are the page's. With the page's
// tables the head of the scan goes first, as it is.
SpliceRefusal codeRange(Splice& s, const WalkState& walk, BitWriter& writer)
{
    if (!s.standard)
        writer.copy(s.bits.data(), 0, walk.headBits);
    stampBlocks(
        s.layout, [&](int ci, int row, bool) { return s.rows.row(ci, row); }, s.overlay, s.x, s.y);
    const StampRange& range = s.range;
    std::array<int, kMaxComponents> pred = walk.rangePred[0];
    for (size_t m = range.first; m <= range.last; ++m) {
        const size_t i = m - range.first;
        const bool recoded = range.inBox(s.grid, m) || (m > range.first && range.inBox(s.grid, m - 1));
        if (recoded) {
            if (const SpliceRefusal refusal = codeMcu(s, m, pred, writer); failed(refusal))
                return refusal;
            continue;
        }
        const size_t end = m == range.last ? walk.tailBits : walk.rangeStart[i + 1];
        if (const SpliceRefusal refusal = keepMcu(s, walk.rangeStart[i], end, walk.rangePred[i], writer);
            failed(refusal))
            return refusal;
        if (m != range.last)
            pred = walk.rangePred[i + 1];
    }
    return SpliceRefusal::None;
}

// ---- Walk ----

// One block of the walk: kept when its row is stored, checked when it is
// padding, passed over otherwise; and with the standard tables, outside the
// range, coded again.
SpliceRefusal walkOneBlock(const Splice& s, WalkState& walk, BitWriter& writer, const Slot& slot, int bx, int by,
                           bool store, bool padding, bool transcode)
{
    const uint8_t* data = s.bits.data();
    const Recoding& rc = s.coding.components[static_cast<size_t>(slot.comp)];
    int& pred = walk.pred[static_cast<size_t>(slot.comp)];
    if (transcode && !store && !padding)
        return walkBlock(data, walk.pos, *rc.dc, *rc.ac, pred, TranscodeBlock {rc, writer});
    const size_t start = walk.pos;
    int again = pred;
    const SpliceRefusal refusal =
        store     ? walkBlock(data, walk.pos, *rc.dc, *rc.ac, pred, ReadBlock {s.rows.block(slot.comp, bx, by), padding})
        : padding ? walkBlock(data, walk.pos, *rc.dc, *rc.ac, pred, ReadBlock {nullptr, true})
                  : walkBlock(data, walk.pos, *rc.dc, *rc.ac, pred, SkipBlock {*rc.ac});
    if (failed(refusal) || !transcode)
        return refusal;
    size_t pos = start;
    if (const SpliceRefusal coded = walkBlock(data, pos, *rc.dc, *rc.ac, again, TranscodeBlock {rc, writer});
        failed(coded))
        return coded;
    return pos == walk.pos ? SpliceRefusal::None : SpliceRefusal::BlockWalksDisagree;
}

SpliceRefusal walkMcu(const Splice& s, WalkState& walk, BitWriter& writer, int my, int mx, bool inRange)
{
    const bool store = s.range.stored(my);
    const bool edge = mx == s.grid.perRow - 1 || my == s.grid.rows - 1;
    for (const Slot& slot : s.slots) {
        const CoefComponent& c = s.component(slot.comp);
        const int bx = mx * c.hSamp + slot.bx, by = my * c.vSamp + slot.by;
        const bool padding = edge && (bx >= c.widthInBlocks || by >= c.heightInBlocks);
        const bool transcode = s.standard && !inRange;
        if (const SpliceRefusal refusal = walkOneBlock(s, walk, writer, slot, bx, by, store, padding, transcode);
            failed(refusal))
            return refusal;
    }
    return SpliceRefusal::None;
}

// Walks the whole scan: it finds where the MCUs start and end, and checks
// that the kept bits hold nothing the full path would treat otherwise.
// Coding the range as soon as the walk is past it spares the rest of the
// walk when a stamped block needs what the tables cannot give.
ScanResult walkScan(Splice& s, WalkState& walk, BitWriter& writer)
{
    const StampRange& range = s.range;
    if (range.stamping) {
        walk.rangeStart.reserve(range.last - range.first + 1);
        walk.rangePred.reserve(range.last - range.first + 1);
    }
    for (int my = 0; my < s.grid.rows; ++my)
        for (int mx = 0; mx < s.grid.perRow; ++mx) {
            const size_t m = s.grid.index(my, mx);
            if (m == range.first)
                walk.headBits = walk.pos;
            const bool inRange = range.contains(m);
            if (inRange) {
                walk.rangeStart.push_back(walk.pos);
                walk.rangePred.push_back(walk.pred);
            }
            if (const SpliceRefusal refusal = walkMcu(s, walk, writer, my, mx, inRange); failed(refusal))
                return {refusal};
            if (walk.pos > s.bits.bitCount())
                return {SpliceRefusal::ScanDataTooShort};
            if (m != range.last)
                continue;
            walk.tailBits = walk.pos;
            if (const SpliceRefusal refusal = codeRange(s, walk, writer); failed(refusal))
                return s.standard ? ScanResult {refusal} : ScanResult {SpliceRefusal::None, true};
        }
    return {};
}

// ---- Assemble ----

// The tables that go in a segment just before the scan header: the page's
// extended ones, which replace its own, or the standard ones, which are all
// there is.
std::vector<DhtTable> tablesToWrite(const Splice& s)
{
    std::vector<DhtTable> tables;
    const ScanCoding& coding = s.coding;
    if (s.standard) {
        const int count = s.h.components.size() == 1 ? 1 : 2;
        for (size_t t = 0; t < static_cast<size_t>(count); ++t) {
            tables.push_back({0, static_cast<int>(t), &coding.stdDc[t].table, coding.stdDc[t].symbolCount});
            tables.push_back({1, static_cast<int>(t), &coding.stdAc[t].table, coding.stdAc[t].symbolCount});
        }
        return tables;
    }
    for (int cls = 0; cls < 2; ++cls)
        for (size_t t = 0; t < 4; ++t) {
            const HuffEncoder& e = cls == 0 ? coding.dcEnc[t] : coding.acEnc[t];
            if (e.extended)
                tables.push_back({cls, static_cast<int>(t), &e.table, e.symbolCount});
        }
    return tables;
}

// The headers (without the page's tables when the standard ones replace
// them), the tables, the scan header, the new scan data and the end.
SpliceRefusal assemble(const Splice& s, std::span<const uint8_t> body, std::vector<uint8_t>& out)
{
    const JpegScanHeader& h = s.h;
    size_t sos = 0;
    if (const SpliceRefusal refusal = findScanHeader(s.file, h.dataOffset, h.scanComponents.size(), sos);
        failed(refusal))
        return refusal;
    out.clear();
    out.reserve(h.dataOffset + 4096 + body.size() + 2);
    if (s.standard) {
        if (const SpliceRefusal refusal = copySegmentsWithoutTables(s.file, sos, out); failed(refusal))
            return refusal;
    } else {
        out.insert(out.end(), s.file.begin(), s.file.begin() + static_cast<std::ptrdiff_t>(sos));
    }
    appendDhtSegment(tablesToWrite(s), out);
    const size_t scanHeader = out.size();
    out.insert(out.end(), s.file.begin() + static_cast<std::ptrdiff_t>(sos),
               s.file.begin() + static_cast<std::ptrdiff_t>(h.dataOffset));
    // The scan now names the standard tables' slots: the component
    // selectors are followed by their table byte, DC slot high, AC low.
    if (s.standard)
        for (size_t i = 0; i < h.scanComponents.size(); ++i)
            out[scanHeader + 6 + 2 * i] = h.scanComponents[i] == 0 ? 0x00 : 0x11;
    out.insert(out.end(), body.begin(), body.end());
    out.push_back(kMarkerPrefix);
    out.push_back(kMarkerEOI);
    return SpliceRefusal::None;
}

} // namespace

ScanResult stampScan(std::span<const uint8_t> file, const RgbaImage& overlay, int x, int y, bool standard,
                     std::vector<uint8_t>& out)
{
    const std::optional<JpegScanHeader> header = readScanHeader(file);
    if (!header)
        return {SpliceRefusal::HeaderUnreadable};
    const JpegScanHeader& h = *header;
    // On the heap: the tables take some 60 KB.
    const auto s = std::make_unique<Splice>(
        file, h, overlay, x, y, standard,
        CoefLayout {h.width, h.height, h.colour, h.maxHSamp, h.maxVSamp, h.components});
    if (const ScanResult planned = planSplice(*s); !planned.done())
        return planned;

    BitWriter writer(s->bits.byteCount() + (standard ? s->bits.byteCount() / 4 : 0));
    WalkState walk;
    if (const ScanResult walked = walkScan(*s, walk, writer); !walked.done())
        return walked;
    // With the page's tables the rest of the scan is the page's bits.
    if (!standard)
        writer.copy(s->bits.data(), s->range.stamping ? walk.tailBits : 0, walk.pos);
    writer.finish();
    return {assemble(*s, writer.bytes(), out)};
}

} // namespace img
