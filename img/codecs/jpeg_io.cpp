#include "img/codecs/jpeg_io.h"

#include "img/codecs/landing.h"
#include "img/core/budget.h"
#include "img/core/error.h"

#include <algorithm>
#include <cassert>
#include <climits>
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

// Other warnings (extraneous bytes before a marker, an unknown JFIF
// revision, an odd Adobe transform) are tolerated the way image viewers
// tolerate them, and not printed; damage ends the step like an error.
void onMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return; // trace messages
    auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
    ++cinfo->err->num_warnings;
    if (isDamage(cinfo->err->msg_code)) {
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

// The one place a JPEG's header is read: from the whole file in memory up to
// its first scan.
void readHeader(Decompressor& d, std::span<const uint8_t> file, Markers markers = Markers::Skip)
{
    if (file.empty())
        throw ImgError(d.label + ": empty file");
    d.run([&] {
        jpeg_mem_src(&d.cinfo, file.data(), static_cast<unsigned long>(file.size()));
        if (markers == Markers::Keep)
            keepMarkers(d.cinfo);
        jpeg_read_header(&d.cinfo, TRUE);
    });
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
    if (static_cast<uint64_t>(d.cinfo.src->bytes_in_buffer) * 8 < blocks)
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

// Huffman codes of 8-bit pictures hold AC values up to 1023 only, and
// libjpeg would cut larger ones: such a page cannot be written unchanged.
// True when an AC value of the `count` blocks (natural order) lies beyond
// what 8-bit Huffman coding holds.
bool holdsUnwritableValue(const int16_t* blocks, int count)
{
    for (int b = 0; b < count; ++b)
        for (int k = 1; k < DCTSIZE2; ++k) {
            const int v = blocks[static_cast<size_t>(b) * DCTSIZE2 + static_cast<size_t>(k)];
            if (v > 1023 || v < -1023)
                return true;
        }
    return false;
}

void refuseUnwritableValues(JpegCoefficients& page, const std::vector<CoefComponent>& components, bool arith,
                            const std::string& label)
{
    if (arith)
        return;
    for (size_t ci = 0; ci < components.size(); ++ci)
        for (int row = 0; row < components[ci].allocHeight; ++row)
            if (holdsUnwritableValue(page.blockRow(static_cast<int>(ci), row, false), components[ci].allocWidth))
                throw ImgError(label + ": holds DCT values its Huffman coding cannot write again unchanged");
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

std::optional<JpegScanHeader> readScanHeader(std::span<const uint8_t> file)
{
    Decompressor d("page");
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
    // The source was given the whole file, so what it has left is the rest.
    h.dataOffset = file.size() - c.src->bytes_in_buffer;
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

JpegCoefficients::JpegCoefficients(std::span<const uint8_t> file, std::string label)
    : m(std::make_unique<Impl>(std::move(label)))
{
    Decompressor& d = m->d;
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
    // An arithmetic-coded page stays so.
    refuseUnwritableValues(*this, m->components, d.cinfo.arith_code, d.label);
    Compressor c(label);
    c.run([&] {
        jpeg_stdio_dest(&c.cinfo, out);
        jpeg_copy_critical_parameters(&d.cinfo, &c.cinfo);
        c.cinfo.arith_code = d.cinfo.arith_code;
        c.cinfo.restart_interval = d.cinfo.restart_interval;
        // CMYK read without an Adobe marker holds direct inks: writing the
        // marker, as libjpeg would, would have readers invert them.
        if (m->colour == JpegColour::Cmyk)
            c.cinfo.write_Adobe_marker = FALSE;
        if (d.cinfo.progressive_mode)
            jpeg_simple_progression(&c.cinfo);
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
    refuseUnwritableValues(page, page.components(), d.cinfo.arith_code, d.label);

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
        if (d.progressive_mode)
            jpeg_simple_progression(&c.cinfo);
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
