/*
 * Runs one decode into a picture box and, for --save, writes the result. loadInto sets up a fresh
 * loader from the options and hands it the box, and also the same box as background when there is
 * a background picture. It runs OpenPNG and turns exceptions into an error text; on success it
 * detaches the box and returns the loader for its properties. runSave checks the output against
 * the inputs, reads the background, loads, prints the properties, and writes the box's picture
 * only when the error number is zero and something was drawn. It returns 2 when the load threw and
 * 1 for every other failure.
 */
#include "pngview/viewer.h"

#include "pngview/output_file.h"
#include "pngview/properties.h"

#include <QFile>

#include <new>
#include <ostream>

namespace pngview {

// Text for the error numbers runSave reports; any number not listed shares a generic message.
const char* errorNumberText(int32_t code)
{
    switch (code) {
    case 1: return "no PNG signature: not a PNG file, or no such file";
    case 3: return "the file ends inside a chunk";
    case 4: return "the file holds no image data";
    default: return "the load stopped early";
    }
}

LoadResult loadInto(platform::QtPictureBox& box, std::shared_ptr<platform::QtPictureBox> boxRef,
                    const Options& options, const QImage& background, const std::string& file)
{
    LoadResult result;
    auto loader = std::make_unique<png::LoadPNG>();
    loader->SetAlpha(options.alpha);
    loader->SetTrans(options.trans);
    if (options.color)
        loader->SetOwnBkgndColor(true, *options.color);
    // With a background, the box first shows that picture and the loader is told to draw over it
    // at (x, y); without one, the box's picture is cleared.
    if (!background.isNull()) {
        box.LoadPicture(background);
        loader->BackgroundPicture(boxRef);
        loader->SetToBkgrnd(true, options.x, options.y);
    } else {
        box.Picture(nullptr);
        loader->SetToBkgrnd(false, options.x, options.y);
    }
    loader->PicBox(std::move(boxRef));
    // bad_alloc is caught first so it gets its own message instead of its what() text; any other
    // std::exception becomes the error text, and the result then has no loader.
    try {
        loader->OpenPNG(file);
    } catch (const std::bad_alloc&) {
        result.error = QStringLiteral("out of memory");
        return result;
    } catch (const std::exception& e) {
        result.error = QString::fromStdString(e.what());
        return result;
    }
    // The loader holds the box; the caller holds it too.
    loader->PicBox(nullptr);
    // With both references dropped, the loader no longer keeps the box alive or draws into it,
    // while the caller's box keeps the picture.
    loader->BackgroundPicture(nullptr);
    result.loader = std::move(loader);
    return result;
}

int runSave(const Options& options, std::ostream& out, std::ostream& err)
{
    const std::string& output = *options.save;
    // Nothing is read before the output is known not to be an input.
    std::vector<std::string> inputs = {*options.file};
    if (options.bgpic)
        inputs.push_back(*options.bgpic);
    try {
        refuseInputAsOutput(output, inputs);
    } catch (const OutputError& e) {
        err << "pngview: " << e.what() << "\n";
        return 1;
    }
    QImage background;
    if (options.bgpic) {
        background = QImage(QString::fromStdString(*options.bgpic));
        if (background.isNull()) {
            err << "pngview: cannot read the background picture " << *options.bgpic << "\n";
            return 1;
        }
    }
    auto box = std::make_shared<platform::QtPictureBox>(true);
    // The same shared box goes in as both the drawing target and the reference handed to the
    // loader.
    const LoadResult result = loadInto(*box, box, options, background, *options.file);
    if (!result.loader) {
        err << "pngview: " << *options.file << ": " << result.error.toStdString() << "\n";
        return 2;
    }
    for (const std::string& line : propertyLines(*result.loader))
        out << line << "\n";

    // A fresh loader: any error number is this load's.
    if (const int32_t code = result.loader->ErrorNumber(); code != 0) {
        err << "pngview: " << *options.file << ": " << errorNumberText(code) << " (ErrorNumber " << code
            << "); " << output << " not written\n";
        return 1;
    }
    const platform::Snapshot picture = box->Picture();
    // An empty snapshot or a zero size means nothing is written, even though the load reported no
    // error.
    if (!picture || picture->width == 0 || picture->height == 0) {
        err << "pngview: " << *options.file << ": the decoder drew nothing; " << output << " not written\n";
        return 1;
    }
    // Encoded straight from the box's picture into the file: no copy of the
    // pixels, no copy of the encoded bytes.
    const QImage image = platform::rasterImage(*picture);
    try {
        // The QFile leaves the descriptor open for writeWhole to sync and close; a false result
        // from open, save or flush makes writeWhole report a failure.
        writeWhole(output, [&](int fd) {
            QFile file;
            return file.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle) && image.save(&file, "PNG") &&
                   file.flush();
        });
    } catch (const OutputError& e) {
        err << "pngview: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

} // namespace pngview
