#include "img/splice/grey_colour.h"

#include "img/codecs/jpeg_io.h"
#include "img/splice/bit_io.h"
#include "img/splice/block_codec.h"
#include "img/splice/scan_plan.h"
#include "img/splice/scan_walk.h"
#include "img/splice/segments.h"
#include "img/splice/table_fit.h"

#include <algorithm>
#include <array>
#include <memory>

namespace img {

namespace {

constexpr int kChroma = 2; // Cb, Cr

// The colour layout of a grey page as its stamp sees it: Y keeps the
// page's blocks (its rows as the splice holds them), Cb and Cr one block
// for each 16x16 pixels.
CoefLayout colourLayout(const JpegScanHeader& h, const std::array<uint16_t, 64>& chromaQuant)
{
    CoefLayout layout {h.width, h.height, JpegColour::YCbCr, 2, 2, {}};
    CoefComponent y = h.components[0];
    y.hSamp = y.vSamp = 2;
    CoefComponent c;
    c.widthInBlocks = c.allocWidth = (h.width + 15) / 16;
    c.heightInBlocks = c.allocHeight = (h.height + 15) / 16;
    c.quant = chromaQuant;
    layout.components = {y, c, c};
    return layout;
}

struct Segment {
    uint8_t marker = 0;
    size_t begin = 0, end = 0; // from its 0xFF to past its body
};

// The segments of `file` up to and with its first scan header.
std::optional<std::vector<Segment>> segmentsToScan(std::span<const uint8_t> file)
{
    std::vector<Segment> out;
    size_t i = 2;
    while (i + 4 <= file.size() && file[i] == kMarkerPrefix) {
        const size_t length = static_cast<size_t>(file[i + 2]) << 8 | file[i + 3];
        if (length < 2 || i + 2 + length > file.size())
            return std::nullopt;
        out.push_back({file[i + 1], i, i + 2 + length});
        if (file[i + 1] == kMarkerSOS)
            return out;
        i += 2 + length;
    }
    return std::nullopt;
}

constexpr uint8_t kMarkerAPP2 = 0xE2, kMarkerAPP14 = 0xEE;

// An ICC profile's segment: APP2 starting "ICC_PROFILE\0", then its number
// and the count of segments.
bool isIccSegment(std::span<const uint8_t> file, const Segment& s)
{
    static constexpr char kTag[] = "ICC_PROFILE";
    return s.marker == kMarkerAPP2 && s.end - s.begin >= 4 + sizeof kTag + 2 &&
           std::equal(kTag, kTag + sizeof kTag, file.begin() + static_cast<std::ptrdiff_t>(s.begin + 4));
}

// The page's ICC profile describes RGB (its colour space field, bytes 16 to
// 19 of the profile, in its first segment): then it still fits the colour
// picture and is kept; any other goes.
bool iccProfileIsRgb(std::span<const uint8_t> file, const std::vector<Segment>& segments)
{
    for (const Segment& s : segments) {
        if (!isIccSegment(file, s) || file[s.begin + 16] != 1)
            continue;
        const size_t profile = s.begin + 18;
        return s.end >= profile + 20 && std::equal(file.begin() + static_cast<std::ptrdiff_t>(profile + 16),
                                                   file.begin() + static_cast<std::ptrdiff_t>(profile + 20), "RGB ");
    }
    return false;
}

bool isFrameHeader(uint8_t marker)
{
    return marker >= kMarkerSOF0 && marker <= kMarkerSOF15 && marker != kMarkerDHT && marker != kMarkerJPG &&
           marker != kMarkerDAC;
}

// One chroma component's scan data: its blocks row by row, neutral where
// `chroma` holds none.
std::vector<uint8_t> codeChroma(const ChromaRows& chroma, int ci, const CoefComponent& c, HuffEncoder& dc,
                                HuffEncoder& ac, bool& ok)
{
    static const std::array<int16_t, 64> kNeutral {};
    BitWriter w(static_cast<size_t>(c.widthInBlocks) * static_cast<size_t>(c.heightInBlocks) / 2 + 64);
    int pred = 0;
    for (int by = 0; by < c.heightInBlocks && ok; ++by)
        for (int bx = 0; bx < c.widthInBlocks && ok; ++bx) {
            const int16_t* b = chroma.block(ci, bx, by);
            ok = !failed(encodeBlock(w, b ? b : kNeutral.data(), pred, dc, ac));
        }
    w.finish();
    const std::span<const uint8_t> bytes = w.bytes();
    return {bytes.begin(), bytes.end()};
}

// The scan data reads back, with the tables it was coded with, as the
// blocks it was coded from, and ends there.
bool chromaReadsBack(const std::vector<uint8_t>& data, const ChromaRows& chroma, int ci, const CoefComponent& c,
                     const HuffDecoder& dc, const HuffDecoder& ac)
{
    std::vector<uint8_t> file(data);
    file.push_back(kMarkerPrefix);
    file.push_back(kMarkerEOI);
    ScanBits bits;
    if (failed(bits.unstuff(file, 0)))
        return false;
    static const std::array<int16_t, 64> kNeutral {};
    std::array<int16_t, 64> block {};
    size_t pos = 0;
    int pred = 0;
    for (int by = 0; by < c.heightInBlocks; ++by)
        for (int bx = 0; bx < c.widthInBlocks; ++bx) {
            block.fill(0);
            if (failed(walkBlock(bits.data(), pos, dc, ac, pred, ReadBlock {block.data(), false})) ||
                pos > bits.bitCount())
                return false;
            const int16_t* want = chroma.block(ci, bx, by);
            if (!std::equal(block.begin(), block.end(), want ? want : kNeutral.data()))
                return false;
        }
    return bits.bitCount() - pos < 8;
}

} // namespace

std::optional<std::vector<uint8_t>> spliceGreyInColour(std::span<const uint8_t> file, const RgbaImage& overlay, int x,
                                                       int y, int chromaQuality, SpliceRefusal* reason)
{
    SpliceRefusal dummy = SpliceRefusal::None;
    SpliceRefusal& why = reason ? *reason : dummy;
    why = SpliceRefusal::None;
    const std::optional<JpegScanHeader> header = readScanHeader(file);
    if (!header) {
        why = SpliceRefusal::HeaderUnreadable;
        return std::nullopt;
    }
    const JpegScanHeader& h = *header;
    if (h.colour != JpegColour::Grey || h.components.size() != 1) {
        why = SpliceRefusal::UnstampableLayout;
        return std::nullopt;
    }
    const std::array<uint16_t, 64> chromaQuant = standardChromaQuant(chromaQuality);
    GreyInColour colour {colourLayout(h, chromaQuant), nullptr};
    const CoefComponent& cc = colour.layout.components[1];
    ChromaRows chroma;
    const Rect box = stampBox(colour.layout, overlay.width, overlay.height, x, y);
    if (!box.empty())
        chroma.allocate(box.y0 / 16, (box.y1 - 1) / 16, cc.allocWidth);
    colour.chroma = &chroma;

    std::vector<uint8_t> grey;
    ScanResult result = stampScan(file, overlay, x, y, false, grey, &colour);
    if (result.tablesTooSmall)
        result = stampScan(file, overlay, x, y, true, grey, &colour);
    why = result.refusal;
    if (!result.done())
        return std::nullopt;

    // The grey file's headers, its frame header made the colour one.
    const std::optional<std::vector<Segment>> segments = segmentsToScan(grey);
    if (!segments || segments->back().end - segments->back().begin != 10) {
        why = SpliceRefusal::MalformedSegment;
        return std::nullopt;
    }
    const Segment& sos = segments->back();
    const uint8_t lumaTables = grey[sos.begin + 6];
    const int chromaDc = (lumaTables >> 4) == 1 ? 0 : 1, chromaAc = (lumaTables & 15) == 1 ? 0 : 1;
    std::vector<uint8_t> out;
    out.reserve(grey.size() + 4096 + static_cast<size_t>(cc.widthInBlocks) * static_cast<size_t>(cc.heightInBlocks));
    out.push_back(kMarkerPrefix);
    out.push_back(kMarkerSOI);
    bool framed = false;
    const bool keepProfile = iccProfileIsRgb(grey, *segments);
    for (const Segment& seg : *segments) {
        // An Adobe segment may say the picture is not YCbCr.
        if (seg.marker == kMarkerAPP14) {
            why = SpliceRefusal::UnstampableLayout;
            return std::nullopt;
        }
        if (seg.marker == kMarkerSOS)
            break;
        if (isIccSegment(grey, seg) && !keepProfile)
            continue;
        if (!isFrameHeader(seg.marker)) {
            out.insert(out.end(), grey.begin() + static_cast<std::ptrdiff_t>(seg.begin),
                       grey.begin() + static_cast<std::ptrdiff_t>(seg.end));
            continue;
        }
        if (seg.end - seg.begin != 13 || framed) {
            why = SpliceRefusal::MalformedSegment;
            return std::nullopt;
        }
        framed = true;
        const uint8_t yId = grey[seg.begin + 10], yQuant = grey[seg.begin + 12];
        const uint8_t chromaQuantSlot = yQuant == 1 ? 0 : 1;
        // The chroma quantisation table, in zig-zag order.
        out.insert(out.end(), {kMarkerPrefix, 0xDB, 0x00, 0x43, chromaQuantSlot});
        for (size_t k = 0; k < 64; ++k)
            out.push_back(static_cast<uint8_t>(chromaQuant[kZigZagToNatural[k]]));
        out.insert(out.end(), grey.begin() + static_cast<std::ptrdiff_t>(seg.begin),
                   grey.begin() + static_cast<std::ptrdiff_t>(seg.begin) + 9);
        out[out.size() - 7] = 0; // the segment's length with three components
        out[out.size() - 6] = 17;
        out.push_back(3);
        const uint8_t cbId = static_cast<uint8_t>(yId + 1), crId = static_cast<uint8_t>(yId + 2);
        out.insert(out.end(), {yId, 0x22, yQuant, cbId, 0x11, chromaQuantSlot, crId, 0x11, chromaQuantSlot});
    }
    if (!framed) {
        why = SpliceRefusal::MalformedSegment;
        return std::nullopt;
    }
    // The luminance scan, as the splice wrote it, up to its end marker.
    out.insert(out.end(), grey.begin() + static_cast<std::ptrdiff_t>(sos.begin), grey.end() - 2);
    const size_t lumaEnd = out.size();

    // Cb and Cr: tables fitted to what they hold, one pair for both.
    auto counts = std::make_unique<std::array<std::array<uint64_t, 256>, 2>>();
    static const std::array<int16_t, 64> kNeutral {};
    for (int ci = 1; ci <= kChroma; ++ci) {
        int pred = 0;
        for (int by = 0; by < cc.heightInBlocks; ++by)
            for (int bx = 0; bx < cc.widthInBlocks; ++bx) {
                const int16_t* b = chroma.block(ci, bx, by);
                countBlock(b ? b : kNeutral.data(), pred, (*counts)[0], (*counts)[1]);
            }
    }
    auto enc = std::make_unique<std::array<HuffEncoder, 2>>();
    auto dec = std::make_unique<std::array<HuffDecoder, 2>>();
    std::array<FittedTable, 2> fitted;
    for (size_t cls = 0; cls < 2; ++cls) {
        std::vector<SymbolWeight> weights;
        for (size_t sym = 0; sym < 256; ++sym)
            if ((*counts)[cls][sym])
                weights.push_back({static_cast<uint8_t>(sym), (*counts)[cls][sym]});
        fitted[cls] = fitAfter(HuffmanTable {}, 0, 1, weights);
        if (!fitted[cls].fits || failed(checkTable(fitted[cls].table, cls == 0))) {
            why = SpliceRefusal::NoCodeForSymbol;
            return std::nullopt;
        }
        buildEncoder(fitted[cls].table, cls == 0, (*enc)[cls]);
        buildDecoder(fitted[cls].table, cls == 0, (*dec)[cls]);
    }
    const std::array<DhtTable, 2> tables {
        DhtTable {0, chromaDc, &fitted[0].table, (*enc)[0].symbolCount},
        DhtTable {1, chromaAc, &fitted[1].table, (*enc)[1].symbolCount}};
    appendDhtSegment(tables, out);
    for (int ci = 1; ci <= kChroma; ++ci) {
        bool ok = true;
        const std::vector<uint8_t> data = codeChroma(chroma, ci, cc, (*enc)[0], (*enc)[1], ok);
        if (!ok || !chromaReadsBack(data, chroma, ci, cc, (*dec)[0], (*dec)[1])) {
            why = SpliceRefusal::ReadBackDiffers;
            return std::nullopt;
        }
        out.insert(out.end(), {kMarkerPrefix, kMarkerSOS, 0x00, 0x08, 0x01, 0x00,
                               static_cast<uint8_t>(chromaDc << 4 | chromaAc), 0x00, 0x3F, 0x00});
        // The component's id, as the frame header names it.
        out[out.size() - 5] = static_cast<uint8_t>(grey[sos.begin + 5] + ci);
        out.insert(out.end(), data.begin(), data.end());
    }
    out.push_back(kMarkerPrefix);
    out.push_back(kMarkerEOI);

    // The headers lead to the luminance scan as written; the chroma scans
    // follow it. Then libjpeg reads the headers, every warning an error, as
    // the colour frame.
    const std::optional<std::vector<Segment>> written = segmentsToScan(out);
    if (!written || written->back().end != lumaEnd - (grey.size() - 2 - sos.end) ||
        out[lumaEnd] != kMarkerPrefix || out[lumaEnd + 1] != kMarkerDHT) {
        why = SpliceRefusal::ReadBackDiffers;
        return std::nullopt;
    }
    const std::optional<JpegScanHeader> back = readScanHeader(out, JpegWarnings::AreErrors);
    if (!back || back->colour != JpegColour::YCbCr || back->components.size() != 3 || back->width != h.width ||
        back->height != h.height || back->components[0].quant != h.components[0].quant ||
        back->components[1].quant != chromaQuant || back->components[0].widthInBlocks != h.components[0].widthInBlocks ||
        back->components[1].widthInBlocks != cc.widthInBlocks || back->scanComponents != std::vector<int> {0}) {
        why = SpliceRefusal::ReadBackDiffers;
        return std::nullopt;
    }
    return out;
}

} // namespace img
