#include "img/splice/scan_plan.h"

#include "img/core/budget.h"
#include "img/core/error.h"
#include "img/splice/segments.h"
#include "img/splice/standard_tables.h"
#include "img/splice/table_room.h"

#include <algorithm>
#include <cassert>

namespace img {

namespace {

// The most blocks an MCU may hold (ITU-T T.81 B.2.3).
constexpr size_t kMaxBlocksPerMcu = 10;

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
SpliceRefusal buildPageTables(Splice& s)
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
    const Rect box = stampBox(s.stampLayout, s.overlay.width, s.overlay.height, s.x, s.y);
    StampRange r;
    r.first = r.last = g.count;
    r.storeRow0 = g.rows;
    if (box.empty())
        return r;
    r.stamping = true;
    r.boxCol0 = box.x0 / g.width;
    // A box laid out in a colour frame's larger MCUs may reach past the
    // page's last MCU.
    r.boxCol1 = std::min(box.x1 / g.width, g.perRow);
    r.boxRow0 = box.y0 / g.height;
    r.boxRow1 = std::min(box.y1 / g.height, g.rows);
    r.first = g.index(r.boxRow0, r.boxCol0);
    r.last = std::min(g.index(r.boxRow1 - 1, r.boxCol1 - 1) + 1, g.count - 1);
    r.storeRow0 = r.boxRow0;
    r.storeRow1 = g.row(r.last);
    return r;
}

} // namespace

SpliceRefusal StoredRows::allocate(const std::vector<CoefComponent>& comps, int row0, int row1)
{
    m_comps = &comps;
    m_row0 = row0;
    m_row1 = row1;
    uint64_t bytes = 0;
    for (const CoefComponent& c : comps)
        bytes += static_cast<uint64_t>(row1 - row0 + 1) * static_cast<uint64_t>(c.vSamp) *
                 static_cast<uint64_t>(c.allocWidth) * 64 * sizeof(int16_t);
    if (bytes > memoryBudget())
        return SpliceRefusal::OverMemoryLimit;
    m_rows.resize(comps.size());
    for (size_t ci = 0; ci < comps.size(); ++ci)
        m_rows[ci] = std::make_unique<int16_t[]>(static_cast<size_t>(row1 - row0 + 1) *
                                                 static_cast<size_t>(comps[ci].vSamp) *
                                                 static_cast<size_t>(comps[ci].allocWidth) * 64);
    return SpliceRefusal::None;
}

int16_t* ChromaRows::row(int ci, int row)
{
    if (ci < 1 || ci > 2 || row < row0 || row > row1)
        throw ImgError("page: chroma block row outside the stamped rows");
    return rows[static_cast<size_t>(ci - 1)].data() + static_cast<size_t>(row - row0) * static_cast<size_t>(width) * 64;
}

int16_t* StoredRows::row(int ci, int row) const
{
    const CoefComponent& c = (*m_comps)[static_cast<size_t>(ci)];
    if (row < m_row0 * c.vSamp || row >= (m_row1 + 1) * c.vSamp)
        throw ImgError("page: block row outside the decoded rows");
    return block(ci, 0, row);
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
    if (const SpliceRefusal refusal = buildPageTables(s); failed(refusal))
        return {refusal};
    if (s.slots.size() > kMaxBlocksPerMcu)
        return {SpliceRefusal::TooManyBlocksPerMcu};
    // Walking half the page only to find a table without room for the
    // stamp is not worth it.
    if (!s.standard && !prepareRoom(s))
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
    // Long codes are rare in tables fitted to the page; a page full of them
    // is left to the standard tables rather than noted at any cost.
    s.log.limit = s.bits.bitCount() / 128 + 4096;
    if (s.range.stamping)
        return {s.rows.allocate(s.h.components, s.range.storeRow0, s.range.storeRow1)};
    return {};
}

} // namespace img
