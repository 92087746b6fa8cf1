/*
 * Prepares the seal picture for the pages. readySeal loads a PNG, optionally turns its white paper
 * transparent, trims transparent margins and fades it. scaleSeal resizes it with a separable
 * Lanczos-3 filter on premultiplied alpha. splitSeal cuts it into one slice per page, using the
 * tile width tileWidthFor gives the crop command. pngCannotBeTransparent reads only chunk headers
 * and sealIsOpaque only alphas, for the warning opaqueSealWarning words.
 */
#include "stamp/seal/seal.h"

#include "img/codecs/picture_codec.h"
#include "img/core/error.h"
#include "img/stamping/stamp.h"
#include "stamp/core/error.h"
#include "stamp/core/files.h"
#include "stamp/seal/white_to_alpha.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numbers>

namespace stamp {

img::RgbaImage loadSeal(std::span<const uint8_t> file, const std::string& label)
{
    img::RgbaImage seal;
    try {
        // Only PNG is accepted; codec errors are rethrown as StampError, so callers catch one
        // type.
        if (img::sniffFormat(file, label) != img::Format::Png)
            throw StampError(label + ": the seal must be a PNG picture");
        seal = img::decodePicture(file, label);
    } catch (const img::ImgError& e) {
        throw StampError(e.what());
    }
    bool visible = false;
    // Alpha is every fourth byte; the scan stops at the first non-zero one.
    for (size_t i = 3; i < seal.rgba.size() && !visible; i += 4)
        visible = seal.rgba[i] != 0;
    if (!visible)
        throw StampError(label + ": the seal is fully transparent");
    return seal;
}

img::RgbaImage readySeal(const std::string& path, bool trim, int opacity, bool whiteToAlpha)
{
    try {
        // Order matters: paper made transparent first lets the trim cut it away. Fading comes
        // last, so alphas it rounds to zero cannot shrink the trim box.
        img::RgbaImage seal = loadSeal(readWholeFile(path, path), path);
        if (whiteToAlpha)
            stamp::whiteToAlpha(seal);
        if (trim)
            seal = trimSeal(std::move(seal));
        fadeSeal(seal, opacity);
        return seal;
    } catch (const std::bad_alloc& e) {
        throw StampError(failureText(path, e));
    }
}

img::RgbaImage trimSeal(img::RgbaImage seal)
{
    // Bounds start inverted (x0 = width, x1 = 0). A seal with no visible pixel therefore keeps x0
    // >= x1 and is returned unchanged, as is a seal already tight.
    int x0 = seal.width, y0 = seal.height, x1 = 0, y1 = 0;
    for (int y = 0; y < seal.height; ++y)
        for (int x = 0; x < seal.width; ++x)
            if (seal.pixel(x, y)[3] != 0) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x + 1);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y + 1);
            }
    if (x0 >= x1 || (x0 == 0 && y0 == 0 && x1 == seal.width && y1 == seal.height))
        return seal;
    // In place: each row moves to where it starts no later than before.
    const int width = x1 - x0, height = y1 - y0;
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    // memmove, not memcpy: the source row starts at ((y0 + y) * oldWidth + x0) * 4, never before
    // the destination y * width * 4, but the two may overlap.
    for (int y = 0; y < height; ++y)
        std::memmove(seal.rgba.data() + static_cast<size_t>(y) * rowBytes, seal.pixel(x0, y0 + y), rowBytes);
    seal.width = width;
    seal.height = height;
    seal.rgba.resize(rowBytes * static_cast<size_t>(height));
    return seal;
}

bool sealIsOpaque(const img::RgbaImage& seal)
{
    for (size_t i = 3; i < seal.rgba.size(); i += 4)
        if (seal.rgba[i] != 255)
            return false;
    return true;
}

std::string opaqueSealWarning(const std::string& label)
{
    return label + ": the seal has no transparency; its background will hide what the pages show under it "
                   "(use a PNG whose background is transparent)";
}

bool pngCannotBeTransparent(std::span<const uint8_t> f)
{
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // Needs the 8-byte signature and the whole 25-byte IHDR chunk, 33 bytes in all; anything
    // shorter or different counts as possibly transparent.
    if (f.size() < 33 || std::memcmp(f.data(), signature, 8) != 0 || std::memcmp(&f[12], "IHDR", 4) != 0)
        return false;
    // Byte 25 is IHDR's colour type; types 4 (grey with alpha) and 6 (RGBA) carry an alpha
    // channel.
    const uint8_t colourType = f[25];
    if (colourType == 4 || colourType == 6)
        return false;
    // tRNS, if any, comes before the image data.
    size_t pos = 8;
    // Each chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte CRC, hence
    // the step of 12 + length.
    while (pos + 8 <= f.size()) {
        const uint32_t length = static_cast<uint32_t>(f[pos]) << 24 | static_cast<uint32_t>(f[pos + 1]) << 16 |
                                static_cast<uint32_t>(f[pos + 2]) << 8 | f[pos + 3];
        const uint8_t* type = &f[pos + 4];
        if (std::memcmp(type, "tRNS", 4) == 0)
            return false;
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0)
            return true;
        // A chunk whose data or CRC runs past the end stops the walk, since no tRNS was seen
        // before it.
        if (length > f.size() - pos - 8 || f.size() - pos - 8 - length < 4)
            return true;
        pos += 12 + length;
    }
    return true;
}

// Worked: a 1000 x 500 seal scaled to 200 x 100 needs 200*500*16 + 1000*16 + 200*100*4 = 1,696,000
// bytes.
uint64_t scaleSealBytes(const img::RgbaImage& seal, int width, int height)
{
    // The pass across (floats, the seal's height) and the result.
    return static_cast<uint64_t>(width) * static_cast<uint64_t>(seal.height) * 4 * sizeof(float) +
           static_cast<uint64_t>(seal.width) * 4 * sizeof(float) +
           static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
}

namespace {

double sinc(double x)
{
    if (x == 0)
        return 1;
    x *= std::numbers::pi;
    return std::sin(x) / x;
}

double lanczos3(double x) { return std::fabs(x) < 3 ? sinc(x) * sinc(x / 3) : 0; }

// Taps of one output sample: the first source index and normalised weights.
struct Taps {
    int first = 0;
    std::vector<float> weights;
};

// Shrinking 1000 to 250 gives scale 0.25, stretch 4 and support 12; output 0 is centred at 2, so
// its taps run from max(-10, 0) = 0 to 14. The weights are divided by their sum so a flat area
// keeps its value; a zero sum gives all-zero weights.
std::vector<Taps> tapsFor(int from, int to)
{
    const double scale = static_cast<double>(to) / from;
    const double stretch = scale < 1 ? 1 / scale : 1; // widen the filter when shrinking
    const double support = 3 * stretch;
    std::vector<Taps> taps(to);
    for (int i = 0; i < to; ++i) {
        const double centre = (i + 0.5) / scale;
        int lo = static_cast<int>(std::floor(centre - support));
        int hi = static_cast<int>(std::ceil(centre + support));
        lo = std::max(lo, 0);
        hi = std::min(hi, from - 1);
        double sum = 0;
        std::vector<double> w;
        for (int s = lo; s <= hi; ++s) {
            // Offsets are measured between pixel centres and divided by the stretch, so the kernel
            // spans the wider support when shrinking.
            w.push_back(lanczos3((s + 0.5 - centre) / stretch));
            sum += w.back();
        }
        taps[i].first = lo;
        for (double v : w)
            taps[i].weights.push_back(static_cast<float>(sum != 0 ? v / sum : 0));
    }
    return taps;
}

} // namespace

img::RgbaImage scaleSeal(const img::RgbaImage& seal, int width, int height)
{
    if (width < 1 || height < 1)
        throw StampError("the seal would be scaled to less than one pixel");
    // Premultiplied floats, so a transparent pixel's colour weighs nothing;
    // one source row at a time.
    std::vector<float> src(static_cast<size_t>(seal.width) * 4);
    // Resizes across first into mid (floats, the new width times the seal's height), then down
    // into the result, so each pass needs only one-dimensional taps.
    const std::vector<Taps> across = tapsFor(seal.width, width);
    std::vector<float> mid(static_cast<size_t>(width) * seal.height * 4);
    for (int y = 0; y < seal.height; ++y) {
        const uint8_t* row = seal.pixel(0, y);
        for (size_t i = 0; i < src.size(); i += 4) {
            // Colour is multiplied by alpha as 0..1 while alpha stays on 0..255; for example (200,
            // 0, 0, 128) becomes (100.4, 0, 0, 128).
            const float a = row[i + 3] / 255.0f;
            for (int c = 0; c < 3; ++c)
                src[i + c] = row[i + c] * a;
            src[i + 3] = row[i + 3];
        }
        for (int x = 0; x < width; ++x) {
            const Taps& t = across[x];
            float acc[4] = {0, 0, 0, 0};
            for (size_t k = 0; k < t.weights.size(); ++k) {
                const float* p = &src[(static_cast<size_t>(t.first) + k) * 4];
                for (int c = 0; c < 4; ++c)
                    acc[c] += p[c] * t.weights[k];
            }
            std::copy_n(acc, 4, &mid[(static_cast<size_t>(y) * width + x) * 4]);
        }
    }
    const std::vector<Taps> down = tapsFor(seal.height, height);
    img::RgbaImage out;
    out.width = width;
    out.height = height;
    out.hasAlpha = true;
    out.rgba.resize(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        const Taps& t = down[y];
        for (int x = 0; x < width; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (size_t k = 0; k < t.weights.size(); ++k) {
                const float* p = &mid[(static_cast<size_t>(t.first + k) * width + x) * 4];
                for (int c = 0; c < 4; ++c)
                    acc[c] += p[c] * t.weights[k];
            }
            uint8_t* o = out.pixel(x, y);
            // Lanczos rings a little past the extremes. The colour is
            // divided by the alpha as filtered, before the alpha is clamped,
            // so an area of one colour keeps exactly that colour.
            o[3] = static_cast<uint8_t>(std::lround(std::clamp(acc[3], 0.0f, 255.0f)));
            for (int c = 0; c < 3; ++c) {
                // Undoes the premultiply: 100.4 * 255 / 128 gives 200 again. A pixel whose
                // filtered alpha is zero or less gets black colour.
                const float v = o[3] == 0 || acc[3] <= 0 ? 0 : acc[c] * 255.0f / acc[3];
                o[c] = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 255.0f)));
            }
        }
    }
    return out;
}

void fadeSeal(img::RgbaImage& seal, int percent)
{
    if (percent >= 100)
        return;
    for (size_t i = 3; i < seal.rgba.size(); i += 4)
        seal.rgba[i] = static_cast<uint8_t>((seal.rgba[i] * percent + 50) / 100);
    seal.hasAlpha = true;
}

double tileWidthFor(int sealWidth, int count)
{
    char text[64];
    // Rounds through text to 15 significant digits, so the width equals the number written for the
    // crop command; 1000 / 3 becomes 333.333333333333.
    std::snprintf(text, sizeof text, "%.14e", static_cast<double>(sealWidth) / count);
    return std::strtod(text, nullptr);
}

std::vector<img::RgbaImage> splitSeal(const img::RgbaImage& seal, int count, const std::string& label)
{
    // Each slice needs at least one pixel of width, so the count cannot exceed the seal's width.
    if (count < 1 || seal.width < count)
        throw UsageError(label + ": the seal is " + std::to_string(seal.width) + " pixels wide, too narrow for " +
                         std::to_string(count) + " slices");
    std::vector<img::RgbaImage> slices = img::cropTiles(seal, tileWidthFor(seal.width, count), seal.height);
    // Any tile count other than count is refused rather than stamped.
    if (slices.size() != static_cast<size_t>(count))
        throw StampError(label + ": cannot cut the seal into " + std::to_string(count) + " slices");
    return slices;
}

} // namespace stamp
