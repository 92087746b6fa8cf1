#pragma once

// What pngview does with its options, shared by the window and the
// headless run: set a loader up, load into a picture box, report.

#include "platform/qt/picture_box_qt.h"
#include "png/load_png.h"
#include "pngview/options.h"

#include <QImage>
#include <QString>

#include <iosfwd>
#include <memory>

namespace pngview {

struct LoadResult {
    std::unique_ptr<png::LoadPNG> loader; // null when the load raised an error
    QString error;                          // what was raised
};

// Loads `file` into `box` with the options' switches. With a background
// picture the box first shows it, keeps its size and serves as the picture
// behind transparent pixels; the image lands at (x, y).
LoadResult loadInto(platform::QtPictureBox& box, std::shared_ptr<platform::QtPictureBox> boxRef,
                    const Options& options, const QImage& background, const std::string& file);

// What ErrorNumber `code` (1, 3 or 4) means.
const char* errorNumberText(int32_t code);

// --save: exit status 0 (properties printed, picture written), 1 (bad
// options, an output that is an input, nothing to write after a load that
// stopped early or drew nothing, or an output that could not be written),
// 2 (the load raised an error). Writes nothing unless it returns 0.
int runSave(const Options& options, std::ostream& out, std::ostream& err);

} // namespace pngview
