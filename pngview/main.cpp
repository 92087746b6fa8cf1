// pngview: shows a PNG file with the decoder in a picture box, or with
// --save draws it off screen and writes the picture box's picture.

#include "platform/qt/message_box.h"
#include "platform/qt/picture_box_qt.h"
#include "pngview/options.h"
#include "pngview/viewer.h"
#include "pngview/viewer_window.h"

#include <QApplication>

#include <iostream>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    pngview::Options options;
    try {
        options = pngview::parseOptions(args);
    } catch (const pngview::UsageError& e) {
        std::cerr << "pngview: " << e.what() << "\n" << pngview::kUsage;
        return 1;
    }
    if (options.save)
        return pngview::runSave(options, std::cout, std::cerr);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pngview"));
    platform::installScreenTwips();
    platform::installQtMsgBoxHandler();
    pngview::ViewerWindow window(options);
    window.show();
    if (options.file)
        window.openFile(QString::fromStdString(*options.file));
    return app.exec();
}
