// pngview: shows a PNG file with the decoder in a picture box, or with
// --save draws it off screen and writes the picture box's picture.

#include "norvel/version.h"
#include "platform/qt/message_box.h"
#include "platform/qt/picture_box_qt.h"
#include "pngview/options.h"
#include "pngview/viewer.h"
#include "pngview/viewer_window.h"

#include <QApplication>

#include <iostream>

// Parses the arguments after the program name into Options, printing the usage and returning 1
// when parseOptions throws UsageError. --help and --version are answered before anything else and
// return 0, help winning when both are given. With --save, runSave does all the work without a
// QApplication, and its return value becomes the exit status. Otherwise a QApplication is built
// from the full argc and argv, and installScreenTwips and installQtMessageBox run before the
// window is made. The window opens the named file, if any, and the event loop's result is
// returned.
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
    if (options.help) {
        std::cout << pngview::kUsage
                  << "\nShows a PNG file through the program's own decoder, with its properties.\n"
                     "--save draws it into an off-screen picture box instead, writes that\n"
                     "picture to OUT.png and prints the properties, one \"Name: value\" a line.\n"
                     "  --alpha         blend an alpha channel over the background\n"
                     "  --trans         apply tRNS transparency\n"
                     "  --color RRGGBB  own background colour\n"
                     "  --bgpic FILE    background picture; the image is drawn over it\n"
                     "  --at X,Y        where the image is drawn on the background picture\n";
        return 0;
    }
    if (options.version) {
        std::cout << "pngview (norvel-seal) " << NORVEL_VERSION << "\n";
        return 0;
    }
    if (options.save)
        return pngview::runSave(options, std::cout, std::cerr);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pngview"));
    platform::installScreenTwips();
    platform::installQtMessageBox();
    pngview::ViewerWindow window(options);
    window.show();
    if (options.file)
        window.openFile(QString::fromStdString(*options.file));
    return app.exec();
}
