#pragma once

// The crop and composite commands as calls, for programs that stamp many
// pages in one process: no command line, no files named, nothing written.
// Both throw ImgError naming the picture and the reason.

#include "img/codecs/picture_codec.h"
#include "img/core/rgba_image.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace img {

// The tiles the crop command cuts from `source`, left to right and then top
// to bottom, tiles `tileWidth` by `tileHeight` (fractions allowed, both >= 1).
std::vector<RgbaImage> cropTiles(const RgbaImage& source, double tileWidth, double tileHeight);

struct StampOptions {
    int x = 0; // the overlay's top-left corner on the page
    int y = 0;
    Format outFormat = Format::Jpeg;
    std::string outLabel; // names the output in errors of encoding
};

// How a page was stamped, fastest first.
enum class StampRoute {
    GreyInColour, // a greyscale JPEG written as YCbCr, its luminance kept
    Splice,       // only the MCUs around the overlay coded again
    Coefficients, // every block decoded to coefficients, those under the overlay changed
    Pixels,       // decoded, blended and encoded again
};

// A faster route that was not taken, and why.
struct RouteRefusal {
    StampRoute route = StampRoute::Splice;
    std::string reason;
};

struct StampResult {
    std::vector<uint8_t> bytes; // the stamped file
    StampRoute route = StampRoute::Pixels;
    std::vector<RouteRefusal> refused; // in the order they were tried
};

// "splice", "coefficients", ...
std::string_view routeName(StampRoute route);

// One line for the user: "pixels (splice: progressive coding; coefficients:
// ...)", or just the route when no faster one was refused.
std::string describeRoute(const StampResult& result);

// The page file (JPEG or PNG bytes) with `overlay` laid "over" it at
// (options.x, options.y), encoded as options.outFormat: the composite
// command's output. JPEG to JPEG keeps every block outside the overlay's
// MCU box as it was; a greyscale page under an overlay that shows colour
// there becomes YCbCr 4:2:0 with its luminance blocks kept and neutral
// chroma outside the box.
// Before it returns, the stamped file is read back (libjpeg or libpng, every
// warning an error) and checked: the page's size and, on the block-keeping
// routes, every block outside the box the page's own; else it is refused.
StampResult stampPage(std::span<const uint8_t> pageFile, const std::string& pageLabel, const RgbaImage& overlay,
                      const StampOptions& options);

// The whole check of a stamped JPEG (`stamped`) against its page with the
// overlay at (x, y): libjpeg reads it back with every warning an error; it
// has the page's size, sampling and tables, and every block outside the
// MCU box around the overlay is the page's. Throws ImgError naming the page
// and the first difference.
void checkStampedJpeg(std::span<const uint8_t> pageFile, const std::string& pageLabel, std::span<const uint8_t> stamped,
                      const RgbaImage& overlay, int x, int y);

} // namespace img
