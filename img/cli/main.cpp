// img: the image tool the window starts to cut the seal into slices and to
// stamp each page with its slice. See tool.h for the two command lines.

#include "img/cli/options.h"
#include "img/cli/tool.h"
#include "img/core/error.h"
#include "norvel/version.h"
#include "platform/temporary_file.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage =
    "Usage: img SEAL -crop WIDTHxHEIGHT OUT.png\n"
    "       img PAGE -compose over OVERLAY -geometry WxH+X+Y -composite OUT\n"
    "\n"
    "Cuts a seal picture into tiles (OUT-0.png, OUT-1.png, ...) or lays an\n"
    "overlay over a page. A JPEG page written as JPEG keeps every 8x8 block\n"
    "outside the overlay's box unchanged. The page file is never modified: an\n"
    "output that is (or links to) an input is refused.\n"
    "\n"
    "  -v         say on stderr how each page was stamped (anywhere on the line)\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n";

} // namespace

int main(int argc, char** argv)
{
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() == 1 && args[0] == "--version") {
            std::printf("img (norvel-seal) %s\n", NORVEL_VERSION);
            return 0;
        }
        if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        const img::Options options = img::parseOptions(args);
        // Interrupted, a crop leaves none of its hidden tiles behind.
        platform::removeTemporariesOnTermination();
        switch (options.mode) {
        case img::Options::Mode::Crop:
            img::runCrop(options);
            break;
        case img::Options::Mode::Composite:
            img::runComposite(options);
            break;
        }
        return 0;
    } catch (const img::ImgError& e) {
        std::fprintf(stderr, "img: %s\n", e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "img: %s\n", e.what());
    }
    return 1;
}
