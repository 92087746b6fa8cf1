// img: the image tool the window starts to cut the seal into slices and to
// stamp each page with its slice. See tool.h for the two command lines.

#include "img/error.h"
#include "img/options.h"
#include "img/tool.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        const img::Options options = img::parseOptions(args);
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
