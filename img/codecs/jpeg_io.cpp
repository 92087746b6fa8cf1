#include "img/codecs/jpeg_io.h"

#include "img/codecs/landing.h"
#include "img/core/budget.h"
#include "img/core/error.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstring>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include <jpeglib.h> // before jerror.h, which uses its types
#include <jerror.h>

namespace img {

static_assert(sizeof(JCOEF) == sizeof(int16_t));

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return.
// Ours records the message and longjmps back to the landing place.
struct ErrorManager {
    jpeg_error_mgr pub; // first, so libjpeg's pointer is also ours
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool damaged;
    bool inScans; // the header is read: what follows is scan data
    bool strict;  // every warning is an error
};

void onError(j_common_ptr cinfo)
{
    auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    std::longjmp(e->jump, 1);
}

// Warnings that mean picture data is missing or was made up by the decoder:
// the data ends early, a code cannot be decoded, or the decoder had to skip
// to the next restart marker. Such a page cannot be stamped as if whole.
bool isDamage(int code)
{
    switch (code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION:
        return true;
    default:
        return false;
    }
}

// Other warnings (extraneous bytes before a marker in the header, an
// unknown JFIF revision, an odd Adobe transform) are tolerated the way image
// viewers tolerate them, and not printed; damage ends the step like an
// error. Bytes left over after a scan's data are part of the scan the
// decoder never read: damage too.
void onMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return; // trace messages
    auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
    ++cinfo->err->num_warnings;
    const int code = cinfo->err->msg_code;
    if (e->strict || isDamage(code) || (e->inScans && code == JWRN_EXTRANEOUS_DATA)) {
        (*cinfo->err->format_message)(cinfo, e->message);
        e->damaged = true;
        std::longjmp(e->jump, 1);
    }
}

void initErrors(ErrorManager& e)
{
    jpeg_std_error(&e.pub);
    e.pub.error_exit = onError;
    e.pub.emit_message = onMessage;
    e.message[0] = '\0';
    e.damaged = false;
    e.inScans = false;
    e.strict = false;
}

// The create and destroy calls of each kind of libjpeg object, and what a
// failure of it is called.
void create(jpeg_decompress_struct& c) { jpeg_create_decompress(&c); }
void create(jpeg_compress_struct& c) { jpeg_create_compress(&c); }
void destroy(jpeg_decompress_struct& c) { jpeg_destroy_decompress(&c); }
void destroy(jpeg_compress_struct& c) { jpeg_destroy_compress(&c); }
const char* failure(const jpeg_decompress_struct&, const ErrorManager& e)
{
    return e.damaged ? ": bad JPEG: damaged: " : ": bad JPEG: ";
}
const char* failure(const jpeg_compress_struct&, const ErrorManager&) { return ": cannot write JPEG: "; }

// A libjpeg decompressor or compressor with our error manager; run() turns
// its errors into ImgError naming `label`.
template <class Struct>
struct LibjpegObject {
    Struct cinfo {};
    ErrorManager err {};
    std::string label;

    explicit LibjpegObject(std::string name)
        : label(std::move(name))
    {
        initErrors(err);
        cinfo.err = &err.pub;
        run([this] { create(cinfo); });
    }
    ~LibjpegObject() { destroy(cinfo); }
    LibjpegObject(const LibjpegObject&) = delete;
    LibjpegObject& operator=(const LibjpegObject&) = delete;

    template <class Step>
    void run(Step&& step)
    {
        runLanded(err.jump, step, [this] { return label + failure(cinfo, err) + err.message; });
    }
};

using Decompressor = LibjpegObject<jpeg_decompress_struct>;
using Compressor = LibjpegObject<jpeg_compress_struct>;

enum class Markers { Skip, Keep };

// Keeps the comments and application markers for writing into a new file.
// JFIF (APP0) and Adobe (APP14) are left out: libjpeg writes those itself
// from the copied parameters.
void keepMarkers(jpeg_decompress_struct& c)
{
    jpeg_save_markers(&c, JPEG_COM, 0xFFFF);
    for (int i = 1; i <= 15; ++i)
        if (i != 14)
            jpeg_save_markers(&c, JPEG_APP0 + i, 0xFFFF);
}

// The file in memory, handed to libjpeg a few bytes at a time. Given the
// whole file at once, libjpeg-turbo decodes Huffman data on a fast path that
// turns bits matching no code into zeros without a word; with less than a
// block's worth of data in its buffer it takes the careful path, which warns.
constexpr size_t kSourceChunk = 256;

struct ChunkSource {
    jpeg_source_mgr pub; // first, so libjpeg's pointer is also ours
    const uint8_t* data;
    size_t size;
    size_t handed; // bytes given to libjpeg so far
    bool ended;    // past the end: a made-up end-of-image marker was given
};

void initSource(j_decompress_ptr) { }
void termSource(j_decompress_ptr) { }

boolean fillSource(j_decompress_ptr cinfo)
{
    auto* s = reinterpret_cast<ChunkSource*>(cinfo->src);
    if (s->handed >= s->size) {
        static const JOCTET kEnd[2] = {0xFF, JPEG_EOI};
        s->ended = true;
        WARNMS(cinfo, JWRN_JPEG_EOF);
        s->pub.next_input_byte = kEnd;
        s->pub.bytes_in_buffer = sizeof kEnd;
        return TRUE;
    }
    const size_t n = std::min(kSourceChunk, s->size - s->handed);
    s->pub.next_input_byte = s->data + s->handed;
    s->pub.bytes_in_buffer = n;
    s->handed += n;
    return TRUE;
}

void skipSource(j_decompress_ptr cinfo, long count)
{
    auto* s = reinterpret_cast<ChunkSource*>(cinfo->src);
    if (count <= 0)
        return;
    const size_t n = static_cast<size_t>(count);
    if (n <= s->pub.bytes_in_buffer) {
        s->pub.next_input_byte += n;
        s->pub.bytes_in_buffer -= n;
        return;
    }
    s->handed = std::min(s->size, s->handed + (n - s->pub.bytes_in_buffer));
    s->pub.bytes_in_buffer = 0;
}

void useChunkSource(jpeg_decompress_struct& c, std::span<const uint8_t> file)
{
    auto* s = static_cast<ChunkSource*>(
        (*c.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&c), JPOOL_PERMANENT, sizeof(ChunkSource)));
    s->pub.init_source = initSource;
    s->pub.fill_input_buffer = fillSource;
    s->pub.skip_input_data = skipSource;
    s->pub.resync_to_restart = jpeg_resync_to_restart;
    s->pub.term_source = termSource;
    s->pub.next_input_byte = nullptr;
    s->pub.bytes_in_buffer = 0;
    s->data = file.data();
    s->size = file.size();
    s->handed = 0;
    s->ended = false;
    c.src = &s->pub;
}

// Where in the file libjpeg has read to.
size_t sourcePosition(const jpeg_decompress_struct& c)
{
    const auto* s = reinterpret_cast<const ChunkSource*>(c.src);
    return s->ended ? s->size : s->handed - s->pub.bytes_in_buffer;
}

// Bytes of the file libjpeg has not read yet.
size_t sourceRemaining(const jpeg_decompress_struct& c)
{
    return reinterpret_cast<const ChunkSource*>(c.src)->size - sourcePosition(c);
}

// The scans of the file from the first scan's data at `from`: each scan
// header (SOS) found by walking the markers, past every segment's payload,
// and stopping at the end of the image or at `limit` + 1.
size_t countScans(std::span<const uint8_t> file, size_t from, size_t limit)
{
    size_t scans = 1;
    size_t i = from;
    while (i + 1 < file.size() && scans <= limit) {
        const void* ff = std::memchr(file.data() + i, 0xFF, file.size() - i);
        if (!ff)
            break;
        const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(ff) - file.data());
        if (at + 1 >= file.size())
            break;
        const uint8_t code = file[at + 1];
        // Stuffed zeros, restart markers and fill bytes belong to the data.
        if (code == 0x00 || code == 0xFF || (code >= JPEG_RST0 && code <= JPEG_RST0 + 7) || code == 0x01) {
            i = at + 1;
            continue;
        }
        if (code == JPEG_EOI)
            break;
        if (at + 3 >= file.size())
            break;
        const size_t length = static_cast<size_t>(file[at + 2]) << 8 | file[at + 3];
        if (code == 0xDA)
            ++scans;
        i = at + 2 + length;
    }
    return scans;
}

// No encoder writes more scans than a few dozen (libjpeg's progression has
// at most ten, optimised progressions some sixty); libjpeg-turbo's own
// tools suggest refusing past 500. Each scan of a progressive picture is a
// pass over all its coefficients, so a page of thousands of scans keeps the
// decoder busy for minutes: refused before any is decoded.
constexpr size_t kMaxScans = 500;

void refuseTooManyScans(const Decompressor& d, std::span<const uint8_t> file)
{
    if (countScans(file, sourcePosition(d.cinfo), kMaxScans) > kMaxScans)
        throw ImgError(d.label + ": bad JPEG: more than " + std::to_string(kMaxScans) +
                       " scans, more than any encoder writes");
}

// The one place a JPEG's header is read: from the whole file in memory up to
// its first scan. What libjpeg reads after it is scan data.
void readHeader(Decompressor& d, std::span<const uint8_t> file, Markers markers = Markers::Skip)
{
    if (file.empty())
        throw ImgError(d.label + ": empty file");
    d.run([&] {
        useChunkSource(d.cinfo, file);
        if (markers == Markers::Keep)
            keepMarkers(d.cinfo);
        jpeg_read_header(&d.cinfo, TRUE);
    });
    d.err.inScans = true;
    refuseTooManyScans(d, file);
}

JpegColour colourOf(const jpeg_decompress_struct& c)
{
    if (c.jpeg_color_space == JCS_GRAYSCALE && c.num_components == 1)
        return JpegColour::Grey;
    if (c.jpeg_color_space == JCS_YCbCr && c.num_components == 3)
        return JpegColour::YCbCr;
    if (c.jpeg_color_space == JCS_RGB && c.num_components == 3)
        return JpegColour::Rgb;
    if (c.jpeg_color_space == JCS_CMYK && c.num_components == 4)
        return c.saw_Adobe_marker ? JpegColour::InvertedCmyk : JpegColour::Cmyk;
    if (c.jpeg_color_space == JCS_YCCK && c.num_components == 4 && c.saw_Adobe_marker)
        return JpegColour::Ycck;
    return JpegColour::Other;
}

// An ICC profile rides in APP2 segments: "ICC_PROFILE", a zero, the
// segment's number (from 1) and how many there are, then its part of the
// profile.
constexpr char kIccTag[] = "ICC_PROFILE";
constexpr unsigned kIccHeader = sizeof kIccTag + 2;

bool isIccMarker(const jpeg_marker_struct& m)
{
    return m.marker == JPEG_APP0 + 2 && m.data_length >= kIccHeader &&
           std::equal(kIccTag, kIccTag + sizeof kIccTag, m.data);
}

// The colour space the page's ICC profile states (its header's data colour
// space field, bytes 16 to 19 of the profile: "GRAY", "RGB ", "CMYK"...);
// empty when the first segment is missing or too short to say.
std::string iccColourSpace(jpeg_saved_marker_ptr markers)
{
    for (jpeg_saved_marker_ptr m = markers; m; m = m->next)
        if (isIccMarker(*m) && m->data[sizeof kIccTag] == 1 && m->data_length >= kIccHeader + 20)
            return std::string(reinterpret_cast<const char*>(m->data) + kIccHeader + 16, 4);
    return {};
}

bool hasInks(JpegColour colour)
{
    return colour == JpegColour::Cmyk || colour == JpegColour::InvertedCmyk || colour == JpegColour::Ycck;
}

// The components as the header describes them, with their quantisation
// tables; nothing when one has no table. Tables are bound to components
// only once decoding starts, and found by number before that.
std::optional<std::vector<CoefComponent>> componentsOf(const jpeg_decompress_struct& c)
{
    std::vector<CoefComponent> components;
    for (int ci = 0; ci < c.num_components; ++ci) {
        const jpeg_component_info& info = c.comp_info[ci];
        const JQUANT_TBL* table = info.quant_table;
        if (!table && info.quant_tbl_no >= 0 && info.quant_tbl_no < NUM_QUANT_TBLS)
            table = c.quant_tbl_ptrs[info.quant_tbl_no];
        if (!table)
            return std::nullopt;
        CoefComponent comp;
        comp.hSamp = info.h_samp_factor;
        comp.vSamp = info.v_samp_factor;
        comp.widthInBlocks = static_cast<int>(info.width_in_blocks);
        comp.heightInBlocks = static_cast<int>(info.height_in_blocks);
        // The library pads each array to whole MCUs of the component.
        comp.allocWidth = (comp.widthInBlocks + comp.hSamp - 1) / comp.hSamp * comp.hSamp;
        comp.allocHeight = (comp.heightInBlocks + comp.vSamp - 1) / comp.vSamp * comp.vSamp;
        for (size_t i = 0; i < 64; ++i)
            comp.quant[i] = table->quantval[i];
        components.push_back(comp);
    }
    return components;
}

// The first scan's components and spectral selection, and every Huffman
// table defined before it.
void readScanParameters(const jpeg_decompress_struct& c, JpegScanHeader& h)
{
    for (int ci = 0; ci < c.num_components; ++ci) {
        h.dcTable.push_back(c.comp_info[ci].dc_tbl_no);
        h.acTable.push_back(c.comp_info[ci].ac_tbl_no);
    }
    for (int i = 0; i < c.comps_in_scan; ++i)
        h.scanComponents.push_back(c.cur_comp_info[i]->component_index);
    h.ss = c.Ss;
    h.se = c.Se;
    h.ah = c.Ah;
    h.al = c.Al;
    for (size_t t = 0; t < 4; ++t) {
        const JHUFF_TBL* tables[2] = {c.dc_huff_tbl_ptrs[t], c.ac_huff_tbl_ptrs[t]};
        JpegScanHeader::Huffman* out[2] = {&h.dc[t], &h.ac[t]};
        for (size_t k = 0; k < 2; ++k) {
            if (!tables[k])
                continue;
            out[k]->present = true;
            std::copy(std::begin(tables[k]->bits), std::begin(tables[k]->bits) + 17, out[k]->counts.begin());
            std::copy(std::begin(tables[k]->huffval), std::begin(tables[k]->huffval) + 256, out[k]->symbols.begin());
        }
    }
}

std::string sizeText(const jpeg_decompress_struct& c)
{
    return std::to_string(c.image_width) + "x" + std::to_string(c.image_height);
}

// Bytes of the coefficient arrays libjpeg keeps for the whole picture, each
// component padded to whole MCUs of its own; valid once the header is read.
uint64_t coefficientBytes(const jpeg_decompress_struct& c)
{
    uint64_t bytes = 0;
    for (int ci = 0; ci < c.num_components; ++ci) {
        const jpeg_component_info& info = c.comp_info[ci];
        const uint64_t h = static_cast<uint64_t>(info.h_samp_factor), v = static_cast<uint64_t>(info.v_samp_factor);
        const uint64_t w = (static_cast<uint64_t>(info.width_in_blocks) + h - 1) / h * h;
        const uint64_t rows = (static_cast<uint64_t>(info.height_in_blocks) + v - 1) / v * v;
        bytes += w * rows * DCTSIZE2 * sizeof(JCOEF);
    }
    return bytes;
}

// Every block takes at least one bit of Huffman-coded data (its DC code),
// so a Huffman-coded picture with fewer bits after its header than blocks
// is cut short, however large it says it is: refused before libjpeg sets
// up arrays for it. Arithmetic coding can take less.
void refuseTooLittleData(const Decompressor& d)
{
    if (d.cinfo.arith_code)
        return;
    uint64_t blocks = 0;
    for (int ci = 0; ci < d.cinfo.num_components; ++ci)
        blocks += static_cast<uint64_t>(d.cinfo.comp_info[ci].width_in_blocks) * d.cinfo.comp_info[ci].height_in_blocks;
    if (static_cast<uint64_t>(sourceRemaining(d.cinfo)) * 8 < blocks)
        throw ImgError(d.label + ": bad JPEG: damaged: too little data for " + sizeText(d.cinfo) + " pixels");
}

// The budget for what libjpeg keeps for itself, so that it refuses what the
// check before it missed instead of asking the system for it.
void limitLibraryMemory(jpeg_decompress_struct& c, uint64_t budget)
{
    c.mem->max_memory_to_use = static_cast<long>(std::min<uint64_t>(budget, LONG_MAX));
}

// The example luminance table that libjpeg scales by quality, natural order.
constexpr int kStdLuminance[64] = {
    16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55,
    14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62,
    18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

// What an output's coding can hold. A value goes into a scan shifted right
// by the scan's point transform Al; Huffman coding of 8-bit pictures holds
// DC differences of up to 11 bits and AC values of up to 10 (libjpeg-turbo
// codes larger ones with codes that do not exist, or refuses them);
// arithmetic coding holds both up to 15 bits, as far as decoders read them.
struct ValueLimits {
    int dcBits;
    int acBits;
};
constexpr ValueLimits kHuffmanLimits {11, 10};
constexpr ValueLimits kArithmeticLimits {15, 15};
// libjpeg's encoder takes point transforms up to 10 for 8-bit pictures.
constexpr int kMaxPointTransform = 10;

int bitLength(unsigned v)
{
    int n = 0;
    for (; v; v >>= 1)
        ++n;
    return n;
}

// The largest number of bits of each value as an output of this layout
// would code it, for every point transform 0..kMaxPointTransform: the DC
// differences in the order the encoder takes the blocks (MCU by MCU, the
// predictions starting again at each restart), and each component's AC
// values. Blocks past a component's edge are not coded: the encoder writes
// its own there (no AC, the DC of the block before, so no difference).
struct ValueBits {
    std::array<int, kMaxPointTransform + 1> dc {};
    std::vector<std::array<int, kMaxPointTransform + 1>> ac; // per component
};

template <class RowOf>
ValueBits measureValues(const std::vector<CoefComponent>& comps, int width, int height, int maxH, int maxV,
                        unsigned restartInterval, RowOf&& rowOf)
{
    ValueBits bits;
    bits.ac.resize(comps.size());
    constexpr int kShifts = kMaxPointTransform + 1;
    std::vector<std::array<int, kShifts>> pred(comps.size());
    const bool interleaved = comps.size() > 1;
    // A lone component's scan has one block per MCU and covers only the
    // blocks that carry picture.
    const int mcuCols = interleaved ? (width + 8 * maxH - 1) / (8 * maxH) : comps[0].widthInBlocks;
    const int mcuRows = interleaved ? (height + 8 * maxV - 1) / (8 * maxV) : comps[0].heightInBlocks;
    std::vector<std::vector<const int16_t*>> rows(comps.size());
    unsigned sinceRestart = 0;
    for (int my = 0; my < mcuRows; ++my) {
        for (size_t ci = 0; ci < comps.size(); ++ci) {
            const int v = interleaved ? comps[ci].vSamp : 1;
            rows[ci].assign(static_cast<size_t>(v), nullptr);
            for (int by = 0; by < v; ++by)
                if (my * v + by < comps[ci].heightInBlocks)
                    rows[ci][static_cast<size_t>(by)] = rowOf(static_cast<int>(ci), my * v + by);
        }
        for (int mx = 0; mx < mcuCols; ++mx) {
            if (restartInterval != 0 && sinceRestart == restartInterval) {
                for (auto& p : pred)
                    p.fill(0);
                sinceRestart = 0;
            }
            ++sinceRestart;
            for (size_t ci = 0; ci < comps.size(); ++ci) {
                const CoefComponent& c = comps[ci];
                const int h = interleaved ? c.hSamp : 1, v = interleaved ? c.vSamp : 1;
                for (int by = 0; by < v; ++by) {
                    const int16_t* row = rows[ci][static_cast<size_t>(by)];
                    for (int bx = 0; bx < h && row; ++bx) {
                        const int x = mx * h + bx;
                        if (x >= c.widthInBlocks)
                            continue;
                        const int16_t* block = row + static_cast<size_t>(x) * DCTSIZE2;
                        for (int al = 0; al < kShifts; ++al) {
                            const int shifted = block[0] >> al; // as the encoder shifts: rounding down
                            const int diff = shifted - pred[ci][static_cast<size_t>(al)];
                            pred[ci][static_cast<size_t>(al)] = shifted;
                            int& most = bits.dc[static_cast<size_t>(al)];
                            most = std::max(most, bitLength(static_cast<unsigned>(diff < 0 ? -diff : diff)));
                        }
                        unsigned largest = 0;
                        for (int k = 1; k < DCTSIZE2; ++k) {
                            const int value = block[k];
                            largest = std::max(largest, static_cast<unsigned>(value < 0 ? -value : value));
                        }
                        for (int al = 0; al < kShifts; ++al) {
                            int& most = bits.ac[ci][static_cast<size_t>(al)];
                            most = std::max(most, bitLength(largest >> al));
                        }
                    }
                }
            }
        }
    }
    return bits;
}

// The scans of an output: the page's own way (sequential, or libjpeg's
// simple progression for a progressive page) when that holds every value;
// else a progression that holds back the low bits of every value until
// what is left fits, and sends them one bit a scan after. Empty for the
// page's own way.
std::vector<jpeg_scan_info> scansFor(const ValueBits& bits, ValueLimits limits, bool progressive, bool ycc)
{
    const size_t comps = bits.ac.size();
    // libjpeg's simple progression: DC by one bit; AC of luma by two and of
    // chroma by one for YCbCr, every component by two otherwise.
    const auto acShift = [&](size_t ci) { return !progressive ? 0 : (ycc && ci > 0 ? 1 : 2); };
    bool fits = bits.dc[progressive ? 1 : 0] <= limits.dcBits;
    for (size_t ci = 0; ci < comps; ++ci)
        fits = fits && bits.ac[ci][static_cast<size_t>(acShift(ci))] <= limits.acBits;
    if (fits)
        return {};

    const auto leastShift = [&](const std::array<int, kMaxPointTransform + 1>& most, int limit) {
        int al = 0;
        while (al < kMaxPointTransform && most[static_cast<size_t>(al)] > limit)
            ++al;
        return al;
    };
    std::vector<jpeg_scan_info> scans;
    const auto add = [&](int ci, int ss, int se, int ah, int al) {
        jpeg_scan_info scan {};
        scan.comps_in_scan = 1;
        scan.component_index[0] = ci;
        scan.Ss = ss;
        scan.Se = se;
        scan.Ah = ah;
        scan.Al = al;
        scans.push_back(scan);
    };
    const int dcShift = leastShift(bits.dc, limits.dcBits);
    // The DC of every component in one scan (at most four, as the pages
    // stamped here have), then one scan per bit held back.
    for (int ah = 0, al = dcShift;; ah = al, --al) {
        jpeg_scan_info scan {};
        for (size_t ci = 0; ci < comps; ++ci)
            scan.component_index[scan.comps_in_scan++] = static_cast<int>(ci);
        scan.Ah = ah;
        scan.Al = al;
        scans.push_back(scan);
        if (al == 0)
            break;
    }
    for (size_t ci = 0; ci < comps; ++ci) {
        const int shift = leastShift(bits.ac[ci], limits.acBits);
        add(static_cast<int>(ci), 1, 63, 0, shift);
        for (int ah = shift; ah > 0; --ah)
            add(static_cast<int>(ci), 1, 63, ah, ah - 1);
    }
    return scans;
}

// The scans an output of these coefficients is written in (see scansFor);
// refused when no coding holds the values.
template <class RowOf>
std::vector<jpeg_scan_info> checkedScans(const std::vector<CoefComponent>& comps, const jpeg_compress_struct& out,
                                         bool progressive, RowOf&& rowOf, const std::string& label)
{
    if (comps.empty() || comps.size() > MAX_COMPS_IN_SCAN)
        throw ImgError(label + ": cannot write JPEG: " + std::to_string(comps.size()) + " components");
    int maxH = 1, maxV = 1;
    for (const CoefComponent& c : comps) {
        maxH = std::max(maxH, c.hSamp);
        maxV = std::max(maxV, c.vSamp);
    }
    const ValueBits bits = measureValues(comps, static_cast<int>(out.image_width), static_cast<int>(out.image_height),
                                         maxH, maxV, out.restart_interval, rowOf);
    const ValueLimits limits = out.arith_code ? kArithmeticLimits : kHuffmanLimits;
    std::vector<jpeg_scan_info> scans =
        scansFor(bits, limits, progressive, out.jpeg_color_space == JCS_YCbCr && comps.size() == 3);
    // Past the largest point transform nothing fits: never so for 16-bit
    // values, checked all the same.
    bool fits = bits.dc[kMaxPointTransform] <= limits.dcBits;
    for (const auto& ac : bits.ac)
        fits = fits && ac[kMaxPointTransform] <= limits.acBits;
    if (!fits)
        throw ImgError(label + ": holds DCT values no JPEG coding can write unchanged");
    return scans;
}

// Sets the output's scans: the page's way, or the script `scans` when it has
// any (it must outlive the compression).
void useScans(jpeg_compress_struct& c, bool progressive, const std::vector<jpeg_scan_info>& scans)
{
    if (!scans.empty()) {
        c.scan_info = scans.data();
        c.num_scans = static_cast<int>(scans.size());
    } else if (progressive) {
        jpeg_simple_progression(&c);
    }
}

} // namespace

InkSamples inkSamplesOf(JpegColour colour)
{
    return colour == JpegColour::InvertedCmyk || colour == JpegColour::Ycck ? InkSamples::Inverted
                                                                             : InkSamples::Direct;
}

RgbaImage decodeJpeg(std::span<const uint8_t> file, const std::string& label)
{
    Decompressor d(label);
    readHeader(d, file);
    const JpegColour colour = colourOf(d.cinfo);
    // The pixels, and for a picture of several scans all its coefficients.
    uint64_t bytes = static_cast<uint64_t>(d.cinfo.image_width) * d.cinfo.image_height * 4;
    if (jpeg_has_multiple_scans(&d.cinfo))
        bytes += coefficientBytes(d.cinfo);
    checkBudget(bytes, label, sizeText(d.cinfo) + " pixels");
    refuseTooLittleData(d);
    limitLibraryMemory(d.cinfo, memoryBudget());
    // libjpeg gives four-ink pages as CMYK only (YCCK turned into CMYK).
    d.cinfo.out_color_space = hasInks(colour) ? JCS_CMYK : JCS_EXT_RGBA;
    d.run([&] { jpeg_start_decompress(&d.cinfo); });
    if (d.cinfo.output_components != 4)
        throw ImgError(label + ": unsupported JPEG colour layout");

    RgbaImage out;
    out.width = static_cast<int>(d.cinfo.output_width);
    out.height = static_cast<int>(d.cinfo.output_height);
    out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
    uint8_t* base = out.rgba.data();
    const size_t stride = static_cast<size_t>(out.width) * 4;
    d.run([&] {
        while (d.cinfo.output_scanline < d.cinfo.output_height) {
            JSAMPROW row = base + d.cinfo.output_scanline * stride;
            jpeg_read_scanlines(&d.cinfo, &row, 1);
        }
        // Reads on to the end of the image, so that damage after the last
        // row (data never read) is seen.
        jpeg_finish_decompress(&d.cinfo);
    });
    if (hasInks(colour)) {
        const InkSamples kind = inkSamplesOf(colour);
        for (size_t i = 0; i < out.rgba.size(); i += 4) {
            const std::array<uint8_t, 3> rgb = inksToRgb(&out.rgba[i], kind);
            std::copy(rgb.begin(), rgb.end(), &out.rgba[i]);
            out.rgba[i + 3] = 255;
        }
    }
    return out;
}

int estimateJpegQuality(std::span<const uint8_t> file, const std::string& label, int fallback)
{
    Decompressor d(label);
    readHeader(d, file);
    const JQUANT_TBL* table = d.cinfo.quant_tbl_ptrs[0];
    if (!table)
        return fallback;
    int best = fallback;
    long bestError = LONG_MAX;
    for (int q = 1; q <= 100; ++q) {
        long scale = q < 50 ? 5000 / q : 200 - q * 2;
        long error = 0;
        for (int i = 0; i < 64; ++i) {
            long v = (kStdLuminance[i] * scale + 50) / 100;
            v = v < 1 ? 1 : (v > 255 ? 255 : v);
            error += std::labs(v - static_cast<long>(table->quantval[i]));
        }
        if (error < bestError) {
            bestError = error;
            best = q;
        }
    }
    return best;
}

std::array<uint16_t, 64> standardChromaQuant(int quality)
{
    Compressor c("chrominance table");
    std::array<uint16_t, 64> quant {};
    c.run([&] {
        c.cinfo.in_color_space = JCS_YCbCr;
        c.cinfo.input_components = 3;
        jpeg_set_defaults(&c.cinfo);
        jpeg_set_quality(&c.cinfo, quality, TRUE);
        for (int i = 0; i < DCTSIZE2; ++i)
            quant[static_cast<size_t>(i)] = c.cinfo.quant_tbl_ptrs[1]->quantval[i];
    });
    return quant;
}

void encodeJpeg(const RgbaImage& image, FILE* out, const JpegEncodeOptions& options, const std::string& label)
{
    assert(image.rgba.size() == static_cast<size_t>(image.width) * image.height * 4);
    Compressor c(label);
    c.run([&] {
        jpeg_stdio_dest(&c.cinfo, out);
        c.cinfo.image_width = static_cast<JDIMENSION>(image.width);
        c.cinfo.image_height = static_cast<JDIMENSION>(image.height);
        c.cinfo.input_components = 4;
        c.cinfo.in_color_space = JCS_EXT_RGBA;
        jpeg_set_defaults(&c.cinfo);
        jpeg_set_quality(&c.cinfo, options.quality, TRUE);
        if (options.greyscale) {
            jpeg_set_colorspace(&c.cinfo, JCS_GRAYSCALE);
        } else {
            c.cinfo.comp_info[0].h_samp_factor = options.hSamp;
            c.cinfo.comp_info[0].v_samp_factor = options.vSamp;
        }
        if (options.progressive)
            jpeg_simple_progression(&c.cinfo);
        jpeg_start_compress(&c.cinfo, TRUE);
    });
    const uint8_t* base = image.rgba.data();
    const size_t stride = static_cast<size_t>(image.width) * 4;
    c.run([&] {
        while (c.cinfo.next_scanline < c.cinfo.image_height) {
            // libjpeg does not write through its input rows.
            JSAMPROW row = const_cast<JSAMPROW>(base + c.cinfo.next_scanline * stride);
            jpeg_write_scanlines(&c.cinfo, &row, 1);
        }
        jpeg_finish_compress(&c.cinfo);
    });
}

std::optional<JpegScanHeader> readScanHeader(std::span<const uint8_t> file, JpegWarnings warnings)
{
    Decompressor d("page");
    d.err.strict = warnings == JpegWarnings::AreErrors;
    try {
        readHeader(d, file);
    } catch (const ImgError&) {
        return std::nullopt;
    }
    const jpeg_decompress_struct& c = d.cinfo;
    std::optional<std::vector<CoefComponent>> components = componentsOf(c);
    if (!components)
        return std::nullopt;
    JpegScanHeader h;
    h.width = static_cast<int>(c.image_width);
    h.height = static_cast<int>(c.image_height);
    h.colour = colourOf(c);
    h.sequentialHuffman = !c.progressive_mode && !c.arith_code && c.data_precision == 8;
    h.restartInterval = static_cast<int>(c.restart_interval);
    h.maxHSamp = c.max_h_samp_factor;
    h.maxVSamp = c.max_v_samp_factor;
    h.components = std::move(*components);
    readScanParameters(c, h);
    h.dataOffset = sourcePosition(c);
    h.warned = c.err->num_warnings != 0;
    return h;
}

struct JpegCoefficients::Impl {
    Decompressor d;
    jvirt_barray_ptr* arrays = nullptr;
    std::vector<CoefComponent> components;
    JpegColour colour = JpegColour::Other;

    explicit Impl(std::string label)
        : d(std::move(label))
    {
    }
};

JpegCoefficients::JpegCoefficients(std::span<const uint8_t> file, std::string label, JpegWarnings warnings)
    : m(std::make_unique<Impl>(std::move(label)))
{
    Decompressor& d = m->d;
    d.err.strict = warnings == JpegWarnings::AreErrors;
    readHeader(d, file, Markers::Keep);
    checkBudget(coefficientBytes(d.cinfo), d.label, sizeText(d.cinfo) + " pixels");
    refuseTooLittleData(d);
    limitLibraryMemory(d.cinfo, memoryBudget());
    m->colour = colourOf(d.cinfo);

    // This reads the file to its end, so the caller's bytes may go after.
    d.run([&] { m->arrays = jpeg_read_coefficients(&d.cinfo); });
    std::optional<std::vector<CoefComponent>> components = componentsOf(d.cinfo);
    if (!components)
        throw ImgError(d.label + ": bad JPEG: a component has no quantisation table");
    m->components = std::move(*components);
}

JpegCoefficients::~JpegCoefficients() = default;

int JpegCoefficients::width() const { return static_cast<int>(m->d.cinfo.image_width); }
int JpegCoefficients::height() const { return static_cast<int>(m->d.cinfo.image_height); }
JpegColour JpegCoefficients::colour() const { return m->colour; }
bool JpegCoefficients::progressive() const { return m->d.cinfo.progressive_mode; }
int JpegCoefficients::maxHSamp() const { return m->d.cinfo.max_h_samp_factor; }
int JpegCoefficients::maxVSamp() const { return m->d.cinfo.max_v_samp_factor; }
const std::vector<CoefComponent>& JpegCoefficients::components() const { return m->components; }

int16_t* JpegCoefficients::blockRow(int component, int row, bool writable)
{
    if (component < 0 || component >= static_cast<int>(m->components.size()) || row < 0 || row >= m->components[component].allocHeight)
        throw ImgError(m->d.label + ": block row out of range");
    Decompressor& d = m->d;
    JBLOCKARRAY rows = nullptr;
    d.run([&] {
        rows = (*d.cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&d.cinfo), m->arrays[component],
                                                  static_cast<JDIMENSION>(row), 1, writable ? TRUE : FALSE);
    });
    return rows[0][0];
}

void JpegCoefficients::write(FILE* out, const std::string& label)
{
    Decompressor& d = m->d;
    Compressor c(label);
    c.run([&] {
        jpeg_stdio_dest(&c.cinfo, out);
        jpeg_copy_critical_parameters(&d.cinfo, &c.cinfo);
        // An arithmetic-coded page stays so.
        c.cinfo.arith_code = d.cinfo.arith_code;
        c.cinfo.restart_interval = d.cinfo.restart_interval;
        // CMYK read without an Adobe marker holds direct inks: writing the
        // marker, as libjpeg would, would have readers invert them.
        if (m->colour == JpegColour::Cmyk)
            c.cinfo.write_Adobe_marker = FALSE;
    });
    const auto rowOf = [this](int ci, int row) { return blockRow(ci, row, false); };
    const std::vector<jpeg_scan_info> scans =
        checkedScans(m->components, c.cinfo, d.cinfo.progressive_mode, rowOf, d.label);
    c.run([&] {
        useScans(c.cinfo, d.cinfo.progressive_mode, scans);
        jpeg_write_coefficients(&c.cinfo, m->arrays);
        for (jpeg_saved_marker_ptr marker = d.cinfo.marker_list; marker; marker = marker->next)
            jpeg_write_marker(&c.cinfo, marker->marker, marker->data, marker->data_length);
        jpeg_finish_compress(&c.cinfo);
    });
}

struct ColourCoefficients::Impl {
    JpegCoefficients& page;
    Compressor c;
    std::array<jvirt_barray_ptr, 3> arrays {};
    std::vector<CoefComponent> components;

    Impl(JpegCoefficients& grey, std::string label)
        : page(grey)
        , c(std::move(label))
    {
    }
};

ColourCoefficients::ColourCoefficients(JpegCoefficients& page, int chromaQuality, std::string label)
    : m(std::make_unique<Impl>(page, std::move(label)))
{
    assert(page.colour() == JpegColour::Grey);
    Decompressor& d = page.m->d;
    Compressor& c = m->c;
    const CoefComponent& grey = page.components().at(0);

    // Y keeps the page's block grid; an MCU is 16x16 pixels, so its arrays
    // are padded to an even number of blocks each way.
    const int width = static_cast<int>(d.cinfo.image_width), height = static_cast<int>(d.cinfo.image_height);
    CoefComponent y = grey;
    y.hSamp = y.vSamp = 2;
    y.allocWidth = (y.widthInBlocks + 1) / 2 * 2;
    y.allocHeight = (y.heightInBlocks + 1) / 2 * 2;
    CoefComponent chroma;
    chroma.widthInBlocks = chroma.allocWidth = (width + 15) / 16;
    chroma.heightInBlocks = chroma.allocHeight = (height + 15) / 16;
    const uint64_t blocks = static_cast<uint64_t>(y.allocWidth) * y.allocHeight +
                            2 * static_cast<uint64_t>(chroma.allocWidth) * chroma.allocHeight +
                            static_cast<uint64_t>(grey.allocWidth) * grey.allocHeight;
    checkBudget(blocks * DCTSIZE2 * sizeof(JCOEF), d.label, sizeText(d.cinfo) + " pixels in colour");

    c.run([&] {
        jpeg_copy_critical_parameters(&d.cinfo, &c.cinfo); // size, density
        c.cinfo.in_color_space = JCS_YCbCr;
        c.cinfo.input_components = 3;
        jpeg_set_colorspace(&c.cinfo, JCS_YCbCr); // Y 2x2 with table 0, Cb and Cr 1x1 with table 1
        jpeg_set_quality(&c.cinfo, chromaQuality, TRUE);
        for (int i = 0; i < DCTSIZE2; ++i)
            c.cinfo.quant_tbl_ptrs[0]->quantval[i] = grey.quant[static_cast<size_t>(i)];
        for (int k = 0; k < 3; ++k) {
            const jpeg_component_info& info = c.cinfo.comp_info[k];
            assert(info.h_samp_factor == (k == 0 ? 2 : 1) && info.v_samp_factor == (k == 0 ? 2 : 1));
            const CoefComponent& comp = k == 0 ? y : chroma;
            m->arrays[static_cast<size_t>(k)] = (*c.cinfo.mem->request_virt_barray)(
                reinterpret_cast<j_common_ptr>(&c.cinfo), JPOOL_IMAGE, TRUE, static_cast<JDIMENSION>(comp.allocWidth),
                static_cast<JDIMENSION>(comp.allocHeight), static_cast<JDIMENSION>(info.v_samp_factor));
        }
        c.cinfo.mem->max_memory_to_use = static_cast<long>(std::min<uint64_t>(memoryBudget(), LONG_MAX));
        (*c.cinfo.mem->realize_virt_arrays)(reinterpret_cast<j_common_ptr>(&c.cinfo));
    });
    for (int k = 0; k < 3; ++k) {
        CoefComponent& comp = k == 0 ? y : chroma;
        if (k > 0)
            for (int i = 0; i < DCTSIZE2; ++i)
                comp.quant[static_cast<size_t>(i)] = c.cinfo.quant_tbl_ptrs[1]->quantval[i];
        m->components.push_back(comp);
    }
    // libjpeg zeroes an array as it is first written, in order from the top,
    // and refuses a write that skips rows: every row is written once here.
    for (int k = 0; k < 3; ++k)
        for (int row = 0; row < m->components[static_cast<size_t>(k)].allocHeight; ++row)
            blockRow(k, row, true);
    for (int row = 0; row < grey.heightInBlocks; ++row) {
        const int16_t* from = page.blockRow(0, row, false);
        std::copy(from, from + static_cast<size_t>(grey.widthInBlocks) * DCTSIZE2, blockRow(0, row, true));
    }
}

ColourCoefficients::~ColourCoefficients() = default;

int ColourCoefficients::width() const { return m->page.width(); }
int ColourCoefficients::height() const { return m->page.height(); }
const std::vector<CoefComponent>& ColourCoefficients::components() const { return m->components; }

int16_t* ColourCoefficients::blockRow(int component, int row, bool writable)
{
    Compressor& c = m->c;
    if (component < 0 || component >= static_cast<int>(m->components.size()) || row < 0 || row >= m->components[component].allocHeight)
        throw ImgError(c.label + ": block row out of range");
    JBLOCKARRAY rows = nullptr;
    c.run([&] {
        rows = (*c.cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&c.cinfo),
                                                  m->arrays[static_cast<size_t>(component)],
                                                  static_cast<JDIMENSION>(row), 1, writable ? TRUE : FALSE);
    });
    return rows[0][0];
}

void ColourCoefficients::write(FILE* out)
{
    const jpeg_decompress_struct& d = m->page.m->d.cinfo;
    Compressor& c = m->c;
    c.run([&] {
        jpeg_stdio_dest(&c.cinfo, out);
        c.cinfo.arith_code = d.arith_code;
        // Fitted Huffman tables: the neutral chroma then costs about two
        // bits per 16x16 pixels, and a page whose own tables were fitted
        // does not grow for losing them.
        c.cinfo.optimize_coding = !d.arith_code;
    });
    const auto rowOf = [this](int ci, int row) { return blockRow(ci, row, false); };
    const std::vector<jpeg_scan_info> scans = checkedScans(m->components, c.cinfo, d.progressive_mode, rowOf, c.label);
    c.run([&] {
        useScans(c.cinfo, d.progressive_mode, scans);
        jpeg_write_coefficients(&c.cinfo, m->arrays.data());
        // A grey page's profile would have colour-managed readers take the
        // three components for one: a profile not for RGB is left out, and
        // readers show the page as sRGB.
        const bool keepProfile = iccColourSpace(d.marker_list) == "RGB ";
        for (jpeg_saved_marker_ptr marker = d.marker_list; marker; marker = marker->next)
            if (keepProfile || !isIccMarker(*marker))
                jpeg_write_marker(&c.cinfo, marker->marker, marker->data, marker->data_length);
        jpeg_finish_compress(&c.cinfo);
    });
}

} // namespace img
