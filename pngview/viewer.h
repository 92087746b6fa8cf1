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

// --save: exit status 0 (properties printed, picture written when there is
// one), 1 (bad options or output), 2 (the load raised an error).
int runSave(const Options& options, std::ostream& out, std::ostream& err);

} // namespace pngview
