#include "img/tool.h"

#include "img/blend.h"
#include "img/crop.h"
#include "img/dct_stamp.h"
#include "img/error.h"
#include "img/file_io.h"
#include "img/jpeg_io.h"
#include "img/jpeg_splice.h"
#include "img/picture.h"
#include "img/png_io.h"
#include "platform/paths.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace img {

namespace fs = std::filesystem;

namespace {

// Quality for a JPEG made from decoded pixels when the page cannot tell.
constexpr int kDefaultJpegQuality = 92;

// One tile per page; far more than any batch, far fewer than a folder
// should hold.
constexpr size_t kMaxTiles = 10000;

// Drive-letter paths map as the window maps them; other text is a host path.
fs::path hostPath(const std::string& typed)
{
    try {
        return platform::resolveUserPath(typed);
    } catch (const platform::PathError& e) {
        throw ImgError(typed + ": " + e.what());
    }
}

std::vector<uint8_t> readInput(const std::string& typed) { return readFile(hostPath(typed), typed); }

} // namespace

void runCrop(const Options& o)
{
    const fs::path outPath = hostPath(o.output);
    if (formatFromName(outPath, o.output) != Format::Png)
        throw ImgError(o.output + ": tiles are written as PNG; name the output .png");
    const Image seal = decodePicture(readInput(o.input), o.input);

    const std::vector<Span> columns = tileSpans(seal.width, o.tileWidth);
    const std::vector<Span> rows = tileSpans(seal.height, o.tileHeight);
    const size_t count = columns.size() * rows.size();
    if (count > kMaxTiles)
        throw ImgError(o.output + ": the crop would make " + std::to_string(count) + " tiles, more than the limit of " +
                       std::to_string(kMaxTiles));

    // Every tile is written before any appears, so a failure leaves none;
    // each is closed once written, so only one file is open at a time.
    std::vector<std::unique_ptr<AtomicOutput>> outputs;
    outputs.reserve(count);
    for (const Span& r : rows)
        for (const Span& c : columns) {
            const fs::path name = tileName(outPath, outputs.size(), count);
            auto out = std::make_unique<AtomicOutput>(name, name.string());
            encodePng(cropImage(seal, c, r), out->stream(), out->label());
            out->close();
            outputs.push_back(std::move(out));
        }
    for (auto& out : outputs)
        out->commit();
}

void runComposite(const Options& o)
{
    const std::vector<uint8_t> pageFile = readInput(o.input);
    const Format pageFormat = sniffFormat(pageFile, o.input);
    const Image overlay = decodePicture(readInput(o.overlay), o.overlay);
    if (overlay.width != o.geometryWidth || overlay.height != o.geometryHeight)
        throw ImgError(o.overlay + ": is " + std::to_string(overlay.width) + "x" + std::to_string(overlay.height) +
                       " but the geometry asks for " + std::to_string(o.geometryWidth) + "x" +
                       std::to_string(o.geometryHeight) + "; resizing is not supported");
    const fs::path outPath = hostPath(o.output);
    const Format outFormat = formatFromName(outPath, o.output);

    if (pageFormat == Format::Jpeg && outFormat == Format::Jpeg) {
        // A baseline page has only the MCUs around the overlay coded again;
        // the rest keeps its bits, or only has its codes swapped for the
        // standard ones when the page's tables cannot code the stamp.
        if (const auto spliced = spliceStamp(pageFile, overlay, o.offsetX, o.offsetY)) {
            AtomicOutput out(outPath, o.output);
            // A short write leaves the stream's error flag, which commit() reports.
            std::fwrite(spliced->data(), 1, spliced->size(), out.stream());
            out.commit();
            return;
        }
        JpegCoefficients page(pageFile, o.input);
        if (canStampCoefficients(page)) {
            stampCoefficients(page, overlay, o.offsetX, o.offsetY);
            AtomicOutput out(outPath, o.output);
            page.write(out.stream(), o.output);
            out.commit();
            return;
        }
    }

    Image page = decodePicture(pageFile, o.input);
    compositeOver(page, overlay, o.offsetX, o.offsetY);
    AtomicOutput out(outPath, o.output);
    if (outFormat == Format::Png) {
        encodePng(page, out.stream(), o.output);
    } else {
        JpegEncodeOptions jpeg;
        jpeg.quality = pageFormat == Format::Jpeg ? estimateJpegQuality(pageFile, o.input, kDefaultJpegQuality)
                                                  : kDefaultJpegQuality;
        encodeJpeg(page, out.stream(), jpeg, o.output);
    }
    out.commit();
}

} // namespace img
