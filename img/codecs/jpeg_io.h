#pragma once

// The one place that talks to libjpeg-turbo. Its errors arrive through a
// longjmp-based error manager; here they become ImgError.

#include "img/core/rgba_image.h"
#include "img/pixels/colour.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace img {

// Decodes a JPEG to RGBA; a CMYK or YCCK one through inksToRgb.
RgbaImage decodeJpeg(std::span<const uint8_t> file, const std::string& label);

// The libjpeg quality (1..100) whose scaled standard luminance table is
// nearest to the file's, or nothing without a luminance table.
int estimateJpegQuality(std::span<const uint8_t> file, const std::string& label, int fallback);

// libjpeg's standard chrominance quantisation table scaled to `quality`, as
// its writer sets it (baseline values), in natural order.
std::array<uint16_t, 64> standardChromaQuant(int quality);

struct JpegEncodeOptions {
    int quality = 92;
    int hSamp = 2; // luma sampling factors; chroma is 1x1 (2,2 is 4:2:0)
    int vSamp = 2;
    bool progressive = false;
    bool greyscale = false;
};

// Encodes RGBA (alpha ignored) to `out`.
void encodeJpeg(const RgbaImage& image, FILE* out, const JpegEncodeOptions& options, const std::string& label);

// The colour spaces of a JPEG's components. Four-ink pages carrying an
// Adobe marker hold inverted samples (InvertedCmyk); YCCK exists only
// with that marker, so always so.
enum class JpegColour { Grey, YCbCr, Rgb, Cmyk, InvertedCmyk, Ycck, Other };

// How a four-ink colour space stores its inks; Direct for the others.
InkSamples inkSamplesOf(JpegColour colour);

// One component's quantised DCT blocks as the file holds them.
struct CoefComponent {
    int hSamp = 1;
    int vSamp = 1;
    int widthInBlocks = 0;  // blocks that carry picture
    int heightInBlocks = 0;
    int allocWidth = 0;     // blocks held, padded to whole MCUs
    int allocHeight = 0;
    std::array<uint16_t, 64> quant{}; // natural order
};

// A JPEG's header up to its first scan, as libjpeg reads it, for code that
// works on the entropy-coded data itself.
struct JpegScanHeader {
    int width = 0;
    int height = 0;
    JpegColour colour = JpegColour::Other;
    bool sequentialHuffman = false; // not progressive, not arithmetic, 8-bit
    int restartInterval = 0;
    int maxHSamp = 1;
    int maxVSamp = 1;
    std::vector<CoefComponent> components; // frame order
    std::vector<int> dcTable, acTable;     // per frame component
    std::vector<int> scanComponents;       // frame indices, in the first scan's order
    int ss = 0, se = 0, ah = 0, al = 0;
    struct Huffman {
        bool present = false;
        std::array<uint8_t, 17> counts{}; // codes of each length 1..16
        std::array<uint8_t, 256> symbols{};
    };
    std::array<Huffman, 4> dc, ac;
    size_t dataOffset = 0; // first byte after the scan header
    bool warned = false;   // libjpeg found something to warn about
};

// How libjpeg's warnings are taken. Damage (data missing, cut short or never
// read, codes that match nothing) is always an error; the other warnings
// (stray bytes between header segments, an unknown JFIF revision) are
// passed over on reading a page, and errors too on reading back an output.
enum class JpegWarnings { OnlyDamage, AreErrors };

// Reads the header; nothing when libjpeg refuses it or finds no scan.
std::optional<JpegScanHeader> readScanHeader(std::span<const uint8_t> file,
                                             JpegWarnings warnings = JpegWarnings::OnlyDamage);

// A page's coefficients, read whole with jpeg_read_coefficients, open to
// change block by block and written back with the page's own tables,
// sampling and progression.
class JpegCoefficients {
public:
    // Reads the whole file at once; `file` is not needed afterwards.
    JpegCoefficients(std::span<const uint8_t> file, std::string label,
                     JpegWarnings warnings = JpegWarnings::OnlyDamage);
    ~JpegCoefficients();
    JpegCoefficients(const JpegCoefficients&) = delete;
    JpegCoefficients& operator=(const JpegCoefficients&) = delete;

    int width() const;
    int height() const;
    JpegColour colour() const;
    bool progressive() const;
    int maxHSamp() const;
    int maxVSamp() const;
    const std::vector<CoefComponent>& components() const;

    // Block row `row` of `component`: allocWidth blocks of 64 coefficients in
    // natural order. Valid until the next call.
    int16_t* blockRow(int component, int row, bool writable);

    // Writes the coefficients as a JPEG, with the page's markers (EXIF, ICC,
    // comments) copied.
    void write(FILE* out, const std::string& label);

private:
    friend class ColourCoefficients;
    struct Impl;
    std::unique_ptr<Impl> m;
};

// A greyscale page's coefficients as the luminance of a YCbCr JPEG, for
// laying colour over a grey page without decoding it: the luminance blocks
// are the page's own, bit for bit, with its quantisation table; Cb and Cr
// are sampled 4:2:0 and start neutral (every coefficient zero), quantised
// with libjpeg's standard chrominance table at `chromaQuality`. Written
// with the page's markers, progression and arithmetic coding.
class ColourCoefficients {
public:
    // `page` must be greyscale and outlive this; `label` names the output.
    ColourCoefficients(JpegCoefficients& page, int chromaQuality, std::string label);
    ~ColourCoefficients();
    ColourCoefficients(const ColourCoefficients&) = delete;
    ColourCoefficients& operator=(const ColourCoefficients&) = delete;

    int width() const;
    int height() const;
    int maxHSamp() const { return 2; }
    int maxVSamp() const { return 2; }
    const std::vector<CoefComponent>& components() const;

    // As JpegCoefficients::blockRow: Y, Cb, Cr.
    int16_t* blockRow(int component, int row, bool writable);

    void write(FILE* out);

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace img
