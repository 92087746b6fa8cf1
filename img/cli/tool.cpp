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
#include <optional>
#include <unistd.h>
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

// Refuses, before anything is read or written, an output that is, links to
// or is a hard link of an input or another output: the inputs stay as they
// are whatever the outputs are named.
void refuseOverlaps(const std::vector<fs::path>& inputs, const std::vector<std::string>& inputRoles,
                    const std::vector<fs::path>& outputs, const std::vector<std::string>& outputLabels)
{
    const std::optional<Overlap> overlap = findOverlap(inputs, outputs);
    if (!overlap)
        return;
    const std::string& output = outputLabels[overlap->output];
    if (overlap->withInput)
        throw ImgError(output + ": is " + inputRoles[overlap->other] + " itself, which is never replaced; "
                       "choose another output name");
    throw ImgError(output + ": is the same file as " + outputLabels[overlap->other] +
                   ", another output; choose another output name");
}

// Undoes the tiles already renamed into place when a later one cannot be.
class PlacedTiles {
public:
    ~PlacedTiles()
    {
        if (!m_done)
            for (const fs::path& p : m_placed)
                ::unlink(p.c_str());
    }
    void add(const fs::path& p) { m_placed.push_back(p); }
    void done() { m_done = true; }

private:
    std::vector<fs::path> m_placed;
    bool m_done = false;
};

} // namespace

void runCrop(const Options& o)
{
    const fs::path outPath = hostPath(o.output);
    if (formatFromName(outPath, o.output) != Format::Png)
        throw ImgError(o.output + ": tiles are written as PNG; name the output .png");
    const fs::path sealPath = hostPath(o.input);
    const RgbaImage seal = decodePicture(readFile(sealPath, o.input), o.input);
    const size_t count = tileSpans(seal.width, o.tileWidth).size() * tileSpans(seal.height, o.tileHeight).size();
    if (count > kMaxTiles)
        throw ImgError(o.output + ": the crop would make " + std::to_string(count) + " tiles, more than the limit of " +
                       std::to_string(kMaxTiles));

    std::vector<fs::path> names;
    std::vector<std::string> labels;
    for (size_t i = 0; i < count; ++i) {
        names.push_back(tileName(outPath, i, count));
        labels.push_back(names.back().string());
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(names.back(), ec)))
            throw ImgError(labels.back() + ": is a folder; choose another output name");
    }
    refuseOverlaps({sealPath}, {"the seal " + o.input}, names, labels);
    const std::vector<RgbaImage> tiles = cropTiles(seal, o.tileWidth, o.tileHeight);

    // Every tile is written before any appears, so a failure leaves none;
    // each is closed once written, so only one file is open at a time.
    std::vector<std::unique_ptr<AtomicOutput>> outputs;
    outputs.reserve(tiles.size());
    for (size_t i = 0; i < tiles.size(); ++i) {
        auto out = std::make_unique<AtomicOutput>(names[i], labels[i]);
        encodePng(tiles[i], out->stream(), out->label());
        out->close();
        outputs.push_back(std::move(out));
    }
    PlacedTiles placed;
    for (auto& out : outputs) {
        out->commit();
        placed.add(out->target());
    }
    placed.done();
}

void runComposite(const Options& o)
{
    const fs::path pagePath = hostPath(o.input);
    const fs::path overlayPath = hostPath(o.overlay);
    const fs::path outPath = hostPath(o.output);
    refuseOverlaps({pagePath, overlayPath}, {"the page " + o.input, "the overlay " + o.overlay}, {outPath},
                   {o.output});

    const std::vector<uint8_t> pageFile = readFile(pagePath, o.input);
    sniffFormat(pageFile, o.input); // a page that is no picture is named before the overlay
    const RgbaImage overlay = decodePicture(readFile(overlayPath, o.overlay), o.overlay);
    if (overlay.width != o.geometryWidth || overlay.height != o.geometryHeight)
        throw ImgError(o.overlay + ": is " + std::to_string(overlay.width) + "x" + std::to_string(overlay.height) +
                       " but the geometry asks for " + std::to_string(o.geometryWidth) + "x" +
                       std::to_string(o.geometryHeight) + "; resizing is not supported");
    const Format outFormat = formatFromName(outPath, o.output);

    const StampResult stamped = stampPage(pageFile, o.input, overlay, {o.offsetX, o.offsetY, outFormat, o.output});
    AtomicOutput out(outPath, o.output);
    out.write(stamped.bytes);
    out.commit();
    if (o.verbose)
        std::fprintf(stderr, "img: %s: %s\n", o.input.c_str(), describeRoute(stamped).c_str());
}

} // namespace img
