/*
 * Starts the seal program. --version and --help print to standard output and return before
 * QApplication is created. Otherwise the code sets the application font and message box, then
 * shows the main window. Quitting is driven by the window's finished signal, not by the last
 * window closing.
 */
#include "app/form1.h"
#include "norvel/version.h"
#include "platform/qt/message_box.h"

#include <QApplication>
#include <QFont>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    // Answered before any window system is touched, so they work anywhere.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("norvel-seal %s\n", NORVEL_VERSION);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs("Usage: norvel-seal\n"
                   "\n"
                   "Opens the window that stamps a cross-page seal onto a batch of\n"
                   "scanned pages. The stamped pages are written to D:\\norvelImage,\n"
                   "the folder named by NORVEL_DRIVE_D (default: your home folder)\n"
                   "followed by norvelImage.\n"
                   "\n"
                   "  --help     show this help and exit\n"
                   "  --version  show the version and exit\n",
                   stdout);
        return 0;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("norvel-seal"));
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    // The font size is given in pixels, not points.
    font.setPixelSize(12);
    QApplication::setFont(font);
    platform::installQtMessageBox();

    // The program ends when the window is closed and its commands are done.
    QApplication::setQuitOnLastWindowClosed(false);
    app::Form1 window;
    // Queued, so quit is carried out by the event loop after the handler that emitted finished has
    // returned.
    QObject::connect(&window, &app::Form1::finished, &application, &QApplication::quit, Qt::QueuedConnection);
    window.show();
    return application.exec();
}
