#include "img/cli/tool.h"

#include "img/codecs/picture_codec.h"
#include "img/codecs/png_io.h"
#include "img/core/error.h"
#include "img/core/file_io.h"
#include "img/pixels/crop.h"
#include "img/stamping/stamp.h"
#include "platform/paths.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace img {

namespace fs = std::filesystem;

namespace {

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
    const RgbaImage seal = decodePicture(readInput(o.input), o.input);
    const size_t count = tileSpans(seal.width, o.tileWidth).size() * tileSpans(seal.height, o.tileHeight).size();
    if (count > kMaxTiles)
        throw ImgError(o.output + ": the crop would make " + std::to_string(count) + " tiles, more than the limit of " +
                       std::to_string(kMaxTiles));
    const std::vector<RgbaImage> tiles = cropTiles(seal, o.tileWidth, o.tileHeight);

    // Every tile is written before any appears, so a failure leaves none;
    // each is closed once written, so only one file is open at a time.
    std::vector<std::unique_ptr<AtomicOutput>> outputs;
    outputs.reserve(tiles.size());
    for (const RgbaImage& tile : tiles) {
        const fs::path name = tileName(outPath, outputs.size(), tiles.size());
        auto out = std::make_unique<AtomicOutput>(name, name.string());
        encodePng(tile, out->stream(), out->label());
        out->close();
        outputs.push_back(std::move(out));
    }
    for (auto& out : outputs)
        out->commit();
}

void runComposite(const Options& o)
{
    const std::vector<uint8_t> pageFile = readInput(o.input);
    sniffFormat(pageFile, o.input); // a page that is no picture is named before the overlay
    const RgbaImage overlay = decodePicture(readInput(o.overlay), o.overlay);
    if (overlay.width != o.geometryWidth || overlay.height != o.geometryHeight)
        throw ImgError(o.overlay + ": is " + std::to_string(overlay.width) + "x" + std::to_string(overlay.height) +
                       " but the geometry asks for " + std::to_string(o.geometryWidth) + "x" +
                       std::to_string(o.geometryHeight) + "; resizing is not supported");
    const fs::path outPath = hostPath(o.output);
    const Format outFormat = formatFromName(outPath, o.output);

    const StampResult stamped = stampPage(pageFile, o.input, overlay, {o.offsetX, o.offsetY, outFormat, o.output});
    AtomicOutput out(outPath, o.output);
    // A short write leaves the stream's error flag, which commit() reports.
    std::fwrite(stamped.bytes.data(), 1, stamped.bytes.size(), out.stream());
    out.commit();
    if (o.verbose)
        std::fprintf(stderr, "img: %s: %s\n", o.input.c_str(), describeRoute(stamped).c_str());
}

} // namespace img
