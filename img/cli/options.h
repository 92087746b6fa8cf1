#pragma once

#include <span>
#include <string>

namespace img {

// The two command lines the window gives us, in convert's syntax:
//   img SEAL -crop WxH OUT
//   img PAGE -compose over OVERLAY -geometry WxH+X+Y -composite OUT
// Either may carry -v anywhere, to have the route each page took told.
struct Options {
    enum class Mode { Crop, Composite };
    Mode mode = Mode::Crop;

    std::string input;   // the seal (crop) or the page (composite), as typed
    std::string overlay; // composite only
    std::string output;

    // Crop: tile size, fractions allowed.
    double tileWidth = 0;
    double tileHeight = 0;

    // Composite: overlay size as given and its top-left corner on the page.
    int geometryWidth = 0;
    int geometryHeight = 0;
    int offsetX = 0;
    int offsetY = 0;

    bool verbose = false; // -v: say on stderr how each page was stamped
};

// Reads the arguments after the program name. Throws ImgError for an unknown
// option, a missing operand or a malformed geometry.
Options parseOptions(std::span<const std::string> args);

} // namespace img
