#include "img/splice/scan_walk.h"

#include "img/codecs/jpeg_io.h"
#include "img/dct/dct_stamp.h"
#include "img/splice/bit_io.h"
#include "img/splice/block_codec.h"
#include "img/splice/scan_plan.h"
#include "img/splice/segments.h"
#include "img/splice/table_room.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>

namespace img {

namespace {

// Where the walk has got to, and what it noted for coding the range.
struct WalkState {
    size_t pos = 0;      // bit position in the scan data
    size_t headBits = 0; // where the range starts
    size_t tailBits = 0; // where it ends
    std::array<int, kMaxComponents> pred {};
    // Where each MCU of the range starts, and the DC predictions there.
    std::vector<size_t> rangeStart;
    std::vector<std::array<int, kMaxComponents>> rangePred;
    // For reading the output back: where each MCU of the range and the rest
    // start in it; and with the standard tables, where the last MCU row
    // starts in the page and in it, when that row starts outside the range.
    std::vector<size_t> outRangeStart;
    size_t outTailStart = 0;
    bool lastRowKept = false;
    size_t lastRowStart = 0, outLastRowStart = 0;
    std::array<int, kMaxComponents> lastRowPred {};
};

// ---- Code the range ----

// Bits [from, to) of the page, its long codes the fitted tables changed
// written with their new codes.
void copyPatched(const Splice& s, BitWriter& writer, size_t from, size_t to)
{
    auto p = std::lower_bound(s.patches.begin(), s.patches.end(), from,
                              [](const Patch& patch, size_t pos) { return patch.pos < pos; });
    for (; p != s.patches.end() && p->pos < to; ++p) {
        writer.copy(s.bits.data(), from, p->pos);
        writer.putClean(p->code, p->newLength);
        from = p->pos + p->oldLength;
    }
    writer.copy(s.bits.data(), from, to);
}

bool recodedMcu(const StampRange& range, const McuGrid& grid, size_t m)
{
    return range.contains(m) && (range.inBox(grid, m) || (m > range.first && range.inBox(grid, m - 1)));
}

// The stored block of `slot` in MCU `m`; a padding block is given the DC of
// the block before it, which the stamp may have changed, as a new encode
// would write it.
int16_t* recodedBlock(const Splice& s, size_t m, const Slot& slot, const int16_t* previous)
{
    const CoefComponent& c = s.component(slot.comp);
    const int bx = s.grid.column(m) * c.hSamp + slot.bx, by = s.grid.row(m) * c.vSamp + slot.by;
    int16_t* block = s.rows.block(slot.comp, bx, by);
    if (previous && (bx >= c.widthInBlocks || by >= c.heightInBlocks))
        block[0] = previous[0];
    return block;
}

// The symbols the stamped MCUs will be coded with, per table.
std::unique_ptr<StampCounts> countRange(const Splice& s, const WalkState& walk)
{
    auto counts = std::make_unique<StampCounts>();
    const StampRange& range = s.range;
    std::array<int, kMaxComponents> pred = walk.rangePred[0];
    for (size_t m = range.first; m <= range.last; ++m) {
        const size_t i = m - range.first;
        if (!recodedMcu(range, s.grid, m)) {
            if (m != range.last)
                pred = walk.rangePred[i + 1];
            continue;
        }
        const int16_t* previous = nullptr;
        for (const Slot& slot : s.slots) {
            const size_t ci = static_cast<size_t>(slot.comp);
            int16_t* block = recodedBlock(s, m, slot, previous);
            countBlock(block, pred[ci], counts->dc[static_cast<size_t>(s.h.dcTable[ci])],
                       counts->ac[static_cast<size_t>(s.h.acTable[ci])]);
            previous = block;
        }
    }
    return counts;
}

// An MCU of the range whose bits are the page's: copied, or with the
// standard tables coded again symbol by symbol.
SpliceRefusal keepMcu(const Splice& s, size_t from, size_t to, std::array<int, kMaxComponents> pred, BitWriter& writer)
{
    if (!s.standard) {
        copyPatched(s, writer, from, to);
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
    const int16_t* previous = nullptr;
    for (const Slot& slot : s.slots) {
        const size_t ci = static_cast<size_t>(slot.comp);
        int16_t* block = recodedBlock(s, m, slot, previous);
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
// tables, these are first given room for what the stamped blocks need, and
// the head of the scan goes first.
SpliceRefusal codeRange(Splice& s, WalkState& walk, BitWriter& writer)
{
    stampBlocks(
        s.stampLayout,
        [&](int ci, int row, bool) { return ci > 0 && s.chroma ? s.chroma->row(ci, row) : s.rows.row(ci, row); },
        s.overlay, s.x, s.y);
    if (!s.standard) {
        if (const SpliceRefusal refusal = makeRoom(s, *countRange(s, walk)); failed(refusal))
            return refusal;
        copyPatched(s, writer, 0, walk.headBits);
    }
    const StampRange& range = s.range;
    std::array<int, kMaxComponents> pred = walk.rangePred[0];
    walk.outRangeStart.clear();
    for (size_t m = range.first; m <= range.last; ++m) {
        const size_t i = m - range.first;
        walk.outRangeStart.push_back(writer.bitPosition());
        if (recodedMcu(range, s.grid, m)) {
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
    walk.outTailStart = writer.bitPosition();
    return SpliceRefusal::None;
}

// ---- Walk ----

// One block of the walk: kept when its row is stored, checked when it is
// padding, passed over otherwise, its long codes noted in `log` when given;
// and with the standard tables, outside the range, coded again.
SpliceRefusal walkOneBlock(const Splice& s, WalkState& walk, BitWriter& writer, const Slot& slot, int bx, int by,
                           bool store, bool padding, bool transcode, LongCodeLog* log)
{
    const uint8_t* data = s.bits.data();
    const Recoding& rc = s.coding.components[static_cast<size_t>(slot.comp)];
    const int acTable = s.h.acTable[static_cast<size_t>(slot.comp)];
    int& pred = walk.pred[static_cast<size_t>(slot.comp)];
    if (transcode && !store && !padding)
        return walkBlock(data, walk.pos, *rc.dc, *rc.ac, pred, TranscodeBlock {rc, writer});
    const size_t start = walk.pos;
    int again = pred;
    const SpliceRefusal refusal =
        store     ? walkBlock(data, walk.pos, *rc.dc, *rc.ac, pred, ReadBlock {s.rows.block(slot.comp, bx, by), padding},
                              log, acTable)
        : padding ? walkBlock(data, walk.pos, *rc.dc, *rc.ac, pred, ReadBlock {nullptr, true}, log, acTable)
                  : walkBlock(data, walk.pos, *rc.dc, *rc.ac, pred, SkipBlock {*rc.ac}, log, acTable);
    if (failed(refusal) || !transcode)
        return refusal;
    size_t pos = start;
    if (const SpliceRefusal coded = walkBlock(data, pos, *rc.dc, *rc.ac, again, TranscodeBlock {rc, writer});
        failed(coded))
        return coded;
    return pos == walk.pos ? SpliceRefusal::None : SpliceRefusal::BlockWalksDisagree;
}

SpliceRefusal walkMcu(Splice& s, WalkState& walk, BitWriter& writer, int my, int mx, bool inRange)
{
    const bool store = s.range.stored(my);
    // The bits of MCUs not coded again are copied: their long codes noted.
    LongCodeLog* log = s.standard || recodedMcu(s.range, s.grid, s.grid.index(my, mx)) ? nullptr : &s.log;
    const bool edge = mx == s.grid.perRow - 1 || my == s.grid.rows - 1;
    for (const Slot& slot : s.slots) {
        const CoefComponent& c = s.component(slot.comp);
        const int bx = mx * c.hSamp + slot.bx, by = my * c.vSamp + slot.by;
        const bool padding = edge && (bx >= c.widthInBlocks || by >= c.heightInBlocks);
        const bool transcode = s.standard && !inRange;
        if (const SpliceRefusal refusal = walkOneBlock(s, walk, writer, slot, bx, by, store, padding, transcode, log);
            failed(refusal))
            return refusal;
    }
    return SpliceRefusal::None;
}

// Walks the whole scan: it finds where the MCUs start and end, and checks
// that the kept bits hold nothing the full path would treat otherwise.
// With the standard tables the range is coded as soon as the walk is past
// it; with the page's, after the walk, which has then noted every long code
// the tables fitted for the stamp may change.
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
            if (mx == 0 && my == s.grid.rows - 1 && !inRange) {
                walk.lastRowKept = true;
                walk.lastRowStart = walk.pos;
                walk.lastRowPred = walk.pred;
                walk.outLastRowStart = writer.bitPosition();
            }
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
            if (!s.standard)
                continue;
            if (const SpliceRefusal refusal = codeRange(s, walk, writer); failed(refusal))
                return {refusal};
        }
    if (s.standard || !range.stamping)
        return {};
    if (walk.pos > s.bits.bitCount())
        return {SpliceRefusal::ScanDataTooShort};
    if (const SpliceRefusal refusal = codeRange(s, walk, writer); failed(refusal))
        return {SpliceRefusal::None, true};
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

// ---- Read back ----

// The `count` bits at `aPos` of `a` and at `bPos` of `b` (unstuffed, padded)
// are the same.
bool sameBits(const uint8_t* a, size_t aPos, const uint8_t* b, size_t bPos, size_t count)
{
    if (aPos == bPos && (aPos & 7) == 0) {
        const size_t bytes = count / 8;
        if (std::memcmp(a + aPos / 8, b + bPos / 8, bytes) != 0)
            return false;
        aPos += bytes * 8;
        bPos += bytes * 8;
        count -= bytes * 8;
    }
    for (; count >= 56; count -= 56, aPos += 56, bPos += 56)
        if ((peekBits(a, aPos) >> 8) != (peekBits(b, bPos) >> 8))
            return false;
    if (count == 0)
        return true;
    const uint64_t mask = ~static_cast<uint64_t>(0) << (64 - count);
    return (peekBits(a, aPos) & mask) == (peekBits(b, bPos) & mask);
}

bool sameFrame(const JpegScanHeader& page, const JpegScanHeader& out)
{
    if (page.width != out.width || page.height != out.height || page.components.size() != out.components.size() ||
        page.scanComponents != out.scanComponents || !out.sequentialHuffman || out.restartInterval != 0 ||
        out.ss != 0 || out.se != 63 || out.ah != 0 || out.al != 0)
        return false;
    for (size_t ci = 0; ci < page.components.size(); ++ci) {
        const CoefComponent &a = page.components[ci], &b = out.components[ci];
        if (a.hSamp != b.hSamp || a.vSamp != b.vSamp || a.widthInBlocks != b.widthInBlocks ||
            a.heightInBlocks != b.heightInBlocks || a.quant != b.quant)
            return false;
    }
    return true;
}

// The output's tables for each scan component, checked like the page's; and
// every code of the page's tables the same code, for the same symbol, in the
// output's, so that the bits copied from the page read as they did; but for
// the long codes the splice patched where the copies hold them.
struct OutputTables {
    std::array<HuffDecoder, 4> dc, ac;
    std::array<const HuffDecoder*, kMaxComponents> dcOf {}, acOf {};
};

bool keepsCodes(const HuffmanTable& page, const HuffmanTable& out, bool dc, const std::array<bool, 256>* moved)
{
    auto a = std::make_unique<HuffEncoder>(), b = std::make_unique<HuffEncoder>();
    buildEncoder(page, dc, *a);
    buildEncoder(out, dc, *b);
    for (size_t sym = 0; sym < 256; ++sym)
        if (a->size[sym] && !(moved && (*moved)[sym]) && (a->size[sym] != b->size[sym] || a->code[sym] != b->code[sym]))
            return false;
    return true;
}

bool buildOutputTables(const Splice& s, const JpegScanHeader& out, OutputTables& t)
{
    const JpegScanHeader& page = s.h;
    for (int ci : out.scanComponents) {
        const size_t c = static_cast<size_t>(ci);
        const int d = out.dcTable[c], a = out.acTable[c];
        if (d < 0 || d > 3 || a < 0 || a > 3)
            return false;
        const HuffmanTable& dcOut = out.dc[static_cast<size_t>(d)];
        const HuffmanTable& acOut = out.ac[static_cast<size_t>(a)];
        if (failed(checkTable(dcOut, true)) || failed(checkTable(acOut, false)))
            return false;
        const size_t pageAc = static_cast<size_t>(page.acTable[c]);
        if (!s.standard && (!keepsCodes(page.dc[static_cast<size_t>(page.dcTable[c])], dcOut, true, nullptr) ||
                            !keepsCodes(page.ac[pageAc], acOut, false, &s.moved[pageAc])))
            return false;
        buildDecoder(dcOut, true, t.dc[static_cast<size_t>(d)]);
        buildDecoder(acOut, false, t.ac[static_cast<size_t>(a)]);
        t.dcOf[c] = &t.dc[static_cast<size_t>(d)];
        t.acOf[c] = &t.ac[static_cast<size_t>(a)];
    }
    return true;
}

// The page's bits [from, from + count) and the output's from `pos` on: the
// same, but for the patched codes, which read as their symbols with the
// output's tables. Moves `pos` past them.
bool sameCopied(const Splice& s, const OutputTables& t, size_t from, size_t count, const uint8_t* data, size_t dataBits,
                size_t& pos)
{
    const uint8_t* page = s.bits.data();
    const size_t to = from + count;
    auto p = std::lower_bound(s.patches.begin(), s.patches.end(), from,
                              [](const Patch& patch, size_t at) { return patch.pos < at; });
    for (; p != s.patches.end() && p->pos < to; ++p) {
        const size_t n = p->pos - from;
        if (pos + n > dataBits || !sameBits(page, from, data, pos, n))
            return false;
        pos += n;
        int len = 0, sym = 0;
        const HuffDecoder* ac = nullptr;
        for (size_t ci = 0; ci < s.h.components.size(); ++ci)
            if (s.h.acTable[ci] == p->table)
                ac = t.acOf[ci];
        if (!ac || !decodeSymbol(*ac, peekBits(data, pos), len, sym) || len != p->newLength || sym != p->symbol)
            return false;
        pos += static_cast<size_t>(len);
        from = p->pos + p->oldLength;
    }
    if (from > to || pos + (to - from) > dataBits || !sameBits(page, from, data, pos, to - from))
        return false;
    pos += to - from;
    return true;
}

// One MCU read from `data` at `pos` into `blocks` (slot order), moving `pos`
// and the predictions on.
bool readMcu(const Splice& s, const uint8_t* data, size_t& pos, std::array<int, kMaxComponents>& pred,
             const std::array<const HuffDecoder*, kMaxComponents>& dc,
             const std::array<const HuffDecoder*, kMaxComponents>& ac, std::vector<int16_t>& blocks)
{
    blocks.assign(s.slots.size() * 64, 0);
    for (size_t i = 0; i < s.slots.size(); ++i) {
        const size_t ci = static_cast<size_t>(s.slots[i].comp);
        if (failed(walkBlock(data, pos, *dc[ci], *ac[ci], pred[ci], ReadBlock {&blocks[i * 64], false})))
            return false;
    }
    return true;
}

// Block by block, `mine` (read from the output) and `theirs` (the page's)
// are the same wherever the block carries picture.
bool sameRealBlocks(const Splice& s, size_t m, const std::vector<int16_t>& mine, const std::vector<int16_t>& theirs)
{
    const int my = s.grid.row(m), mx = s.grid.column(m);
    for (size_t k = 0; k < s.slots.size(); ++k) {
        const Slot& slot = s.slots[k];
        const CoefComponent& c = s.component(slot.comp);
        const bool real = mx * c.hSamp + slot.bx < c.widthInBlocks && my * c.vSamp + slot.by < c.heightInBlocks;
        if (real && !std::equal(&mine[k * 64], &mine[k * 64] + 64, &theirs[k * 64]))
            return false;
    }
    return true;
}

// The output and the page, each read from its own position with its own
// predictions, over MCUs [from, to): outside the box the same blocks. Both
// positions and predictions move on.
bool sameMcus(const Splice& s, const OutputTables& tables, size_t from, size_t to, const uint8_t* data, size_t& pos,
              std::array<int, kMaxComponents>& pred, size_t dataBits, size_t& pagePos,
              std::array<int, kMaxComponents>& pagePred)
{
    std::array<const HuffDecoder*, kMaxComponents> pageDc {}, pageAc {};
    for (size_t ci = 0; ci < kMaxComponents; ++ci) {
        pageDc[ci] = s.coding.components[ci].dc;
        pageAc[ci] = s.coding.components[ci].ac;
    }
    std::vector<int16_t> mine, theirs;
    for (size_t m = from; m < to; ++m) {
        if (!readMcu(s, data, pos, pred, tables.dcOf, tables.acOf, mine) || pos > dataBits ||
            !readMcu(s, s.bits.data(), pagePos, pagePred, pageDc, pageAc, theirs) || pagePos > s.bits.bitCount())
            return false;
        if (!s.range.inBox(s.grid, m) && !sameRealBlocks(s, m, mine, theirs))
            return false;
    }
    return true;
}

// A file whose every symbol the standard tables coded again, read back where
// the stamp changed it and at its end: the MCUs of the range coded from the
// stamped blocks (the box's and the one after each row of it) and the last
// MCU row, decoded from where the splice wrote them; outside the box the
// page's blocks, each run ending where the next MCU was written with the
// page's predictions; and the scan ending with the last MCU. The MCUs
// between were coded symbol for symbol, each block read twice as it went.
SpliceRefusal checkRecodedOutput(const Splice& s, const WalkState& walk, const OutputTables& tables, const ScanBits& bits)
{
    constexpr SpliceRefusal kDiffers = SpliceRefusal::ReadBackDiffers;
    const StampRange& range = s.range;
    const auto recoded = [&](size_t m) {
        return range.inBox(s.grid, m) || (m > range.first && range.inBox(s.grid, m - 1));
    };
    size_t pos = 0, pagePos = 0;
    std::array<int, kMaxComponents> pred {}, pagePred {};
    size_t next = 0;
    if (range.stamping) {
        if (walk.outRangeStart.size() != range.last - range.first + 1)
            return kDiffers;
        for (size_t m = range.first; m <= range.last;) {
            if (!recoded(m)) {
                ++m;
                continue;
            }
            pos = walk.outRangeStart[m - range.first];
            pred = walk.rangePred[m - range.first];
            for (; m <= range.last && recoded(m); ++m) {
                const size_t i = m - range.first;
                pagePos = walk.rangeStart[i];
                pagePred = walk.rangePred[i];
                if (pos != walk.outRangeStart[i] ||
                    !sameMcus(s, tables, m, m + 1, bits.data(), pos, pred, bits.bitCount(), pagePos, pagePred) ||
                    pagePos != (m == range.last ? walk.tailBits : walk.rangeStart[i + 1]))
                    return kDiffers;
            }
            const bool atEnd = m > range.last;
            if (pos != (atEnd ? walk.outTailStart : walk.outRangeStart[m - range.first]) ||
                (!range.inBox(s.grid, m - 1) && pred != pagePred))
                return kDiffers;
        }
        pos = walk.outTailStart;
        pagePos = walk.tailBits;
        next = range.last + 1;
    }
    if (walk.lastRowKept && s.grid.index(s.grid.rows - 1, 0) >= next) {
        pos = walk.outLastRowStart;
        pred = walk.lastRowPred;
        pagePos = walk.lastRowStart;
        pagePred = walk.lastRowPred;
        next = s.grid.index(s.grid.rows - 1, 0);
    } else if (!range.stamping) {
        return kDiffers; // without a range the walk saw the last row start
    }
    if (!sameMcus(s, tables, next, s.grid.count, bits.data(), pos, pred, bits.bitCount(), pagePos, pagePred))
        return kDiffers;
    return pagePos == walk.pos && bits.bitCount() >= pos && bits.bitCount() - pos < 8 ? SpliceRefusal::None
                                                                                        : kDiffers;
}

// The spliced file read back where the splice may have changed it: its
// header by libjpeg, every warning an error, the page's frame. With the
// page's tables, the page's codes; the scan up to the stamped range the
// page's bits; in the range, the MCUs the splice kept the page's bits, the
// others decoded and, outside the box, the page's blocks, with the page's
// predictions after them; and the rest the page's bits, shifted, to the end
// of the scan. The page's side is where the walk found its MCUs.
SpliceRefusal checkOutput(const Splice& s, const WalkState& walk, std::span<const uint8_t> out)
{
    constexpr SpliceRefusal kDiffers = SpliceRefusal::ReadBackDiffers;
    const std::optional<JpegScanHeader> header = readScanHeader(out, JpegWarnings::AreErrors);
    const auto tables = std::make_unique<OutputTables>();
    if (!header || !sameFrame(s.h, *header) || !buildOutputTables(s, *header, *tables))
        return kDiffers;
    ScanBits bits;
    if (failed(bits.unstuff(out, header->dataOffset)))
        return kDiffers;
    if (s.standard)
        return checkRecodedOutput(s, walk, *tables, bits);
    const uint8_t* page = s.bits.data();
    const uint8_t* data = bits.data();
    const StampRange& range = s.range;
    if (!range.stamping)
        return sameBits(page, 0, data, 0, walk.pos) && bits.bitCount() >= walk.pos && bits.bitCount() - walk.pos < 8
                   ? SpliceRefusal::None
                   : kDiffers;
    size_t pos = 0;
    if (!sameCopied(s, *tables, 0, walk.headBits, data, bits.bitCount(), pos))
        return kDiffers;
    std::array<const HuffDecoder*, kMaxComponents> pageDc {}, pageAc {};
    for (size_t ci = 0; ci < kMaxComponents; ++ci) {
        pageDc[ci] = s.coding.components[ci].dc;
        pageAc[ci] = s.coding.components[ci].ac;
    }
    std::array<int, kMaxComponents> pred = walk.rangePred[0], pagePredAfter {};
    std::vector<int16_t> mine, theirs;
    for (size_t m = range.first; m <= range.last; ++m) {
        const size_t i = m - range.first;
        const size_t pageEnd = m == range.last ? walk.tailBits : walk.rangeStart[i + 1];
        const bool inBox = range.inBox(s.grid, m);
        const bool recoded = inBox || (m > range.first && range.inBox(s.grid, m - 1));
        if (!recoded) {
            const size_t n = pageEnd - walk.rangeStart[i];
            if (m == range.last || pred != walk.rangePred[i] ||
                !sameCopied(s, *tables, walk.rangeStart[i], n, data, bits.bitCount(), pos))
                return kDiffers;
            pred = walk.rangePred[i + 1];
            continue;
        }
        if (!readMcu(s, data, pos, pred, tables->dcOf, tables->acOf, mine) || pos > bits.bitCount())
            return kDiffers;
        if (inBox)
            continue;
        size_t pagePos = walk.rangeStart[i];
        pagePredAfter = walk.rangePred[i];
        if (!readMcu(s, page, pagePos, pagePredAfter, pageDc, pageAc, theirs) || pagePos != pageEnd ||
            pagePredAfter != pred)
            return kDiffers;
        if (!sameRealBlocks(s, m, mine, theirs))
            return kDiffers;
    }
    // The tail: empty when the box reaches the last MCU.
    const size_t tail = walk.pos - walk.tailBits;
    if (tail != 0 && !range.inBox(s.grid, range.last) && pred != pagePredAfter)
        return kDiffers;
    if (!sameCopied(s, *tables, walk.tailBits, tail, data, bits.bitCount(), pos) || bits.bitCount() - pos >= 8)
        return kDiffers;
    return SpliceRefusal::None;
}

} // namespace

ScanResult stampScan(std::span<const uint8_t> file, const RgbaImage& overlay, int x, int y, bool standard,
                     std::vector<uint8_t>& out, const GreyInColour* colour)
{
    const std::optional<JpegScanHeader> header = readScanHeader(file);
    if (!header)
        return {SpliceRefusal::HeaderUnreadable};
    const JpegScanHeader& h = *header;
    // On the heap: the tables take some 60 KB.
    const auto s = std::make_unique<Splice>(
        file, h, overlay, x, y, standard,
        CoefLayout {h.width, h.height, h.colour, h.maxHSamp, h.maxVSamp, h.components});
    if (colour) {
        if (h.components.size() != 1 || colour->layout.components.size() != 3)
            return {SpliceRefusal::UnstampableLayout};
        s->stampLayout = colour->layout;
        s->chroma = colour->chroma;
        s->chroma->clear();
    }
    if (const ScanResult planned = planSplice(*s); !planned.done())
        return planned;

    BitWriter writer(s->bits.byteCount() + (standard ? s->bits.byteCount() / 4 : 0));
    WalkState walk;
    if (const ScanResult walked = walkScan(*s, walk, writer); !walked.done())
        return walked;
    // A whole byte after the last block is data no decoder reads: the
    // blocks before it are not what was coded.
    if (s->bits.bitCount() - walk.pos >= 8)
        return {SpliceRefusal::ScanDataLeftOver};
    // With the page's tables the rest of the scan is the page's bits.
    if (!standard)
        copyPatched(*s, writer, s->range.stamping ? walk.tailBits : 0, walk.pos);
    writer.finish();
    if (const SpliceRefusal refusal = assemble(*s, writer.bytes(), out); failed(refusal))
        return {refusal};
    return {checkOutput(*s, walk, out)};
}

} // namespace img
