#include "pngview/viewer.h"

#include "pngview/properties.h"

#include <QFile>
#include <QSaveFile>

#include <new>
#include <ostream>

namespace pngview {

LoadResult loadInto(platform::QtPictureBox& box, std::shared_ptr<platform::QtPictureBox> boxRef,
                    const Options& options, const QImage& background, const std::string& file)
{
    LoadResult result;
    auto loader = std::make_unique<png::LoadPNG>();
    loader->SetAlpha(options.alpha);
    loader->SetTrans(options.trans);
    if (options.color)
        loader->SetOwnBkgndColor(true, *options.color);
    if (!background.isNull()) {
        box.LoadPicture(background);
        loader->BackgroundPicture(boxRef);
        loader->SetToBkgrnd(true, options.x, options.y);
    } else {
        box.Picture(nullptr);
        loader->SetToBkgrnd(false, options.x, options.y);
    }
    loader->PicBox(std::move(boxRef));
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
    loader->BackgroundPicture(nullptr);
    result.loader = std::move(loader);
    return result;
}

int runSave(const Options& options, std::ostream& out, std::ostream& err)
{
    QImage background;
    if (options.bgpic) {
        background = QImage(QString::fromStdString(*options.bgpic));
        if (background.isNull()) {
            err << "pngview: cannot read the background picture " << *options.bgpic << "\n";
            return 1;
        }
    }
    auto box = std::make_shared<platform::QtPictureBox>(true);
    const LoadResult result = loadInto(*box, box, options, background, *options.file);
    if (!result.loader) {
        err << "pngview: " << *options.file << ": " << result.error.toStdString() << "\n";
        return 2;
    }
    for (const std::string& line : propertyLines(*result.loader))
        out << line << "\n";

    const platform::Snapshot picture = box->Picture();
    if (!picture || picture->width == 0 || picture->height == 0) {
        err << "pngview: nothing was drawn; " << *options.save << " not written\n";
        return 0;
    }
    // Written whole or not at all.
    QSaveFile file(QString::fromStdString(*options.save));
    const QImage image = platform::rasterImage(*picture).convertToFormat(QImage::Format_RGB888);
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
        err << "pngview: cannot write " << *options.save << "\n";
        return 1;
    }
    return 0;
}

} // namespace pngview
