// norvel-stamp-gui: a window for laying a cross-page seal over PDF
// documents, with the stamp library doing every placement and write.

#include "norvel/version.h"
#include "stampgui/command_line.h"
#include "stampgui/main_window.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTranslator>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName("norvel-seal");
    QApplication::setApplicationName("norvel-stamp-gui");
    QApplication::setApplicationVersion(NORVEL_VERSION);
    QApplication::setDesktopFileName("norvel-stamp-gui");
    QApplication::setWindowIcon(QIcon::fromTheme("norvel-seal"));

    // Chinese is the window's own language; other locales get English.
    QTranslator translator;
    QTranslator qtTranslator;
    if (!QLocale().name().startsWith(QLatin1String("zh"))) {
        if (translator.load(":/i18n/norvel-stamp-gui_en.qm"))
            QApplication::installTranslator(&translator);
    } else if (qtTranslator.load(QLocale(), "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QApplication::installTranslator(&qtTranslator);
    }

    QStringList args = QApplication::arguments();
    args.removeFirst();
    const stampgui::CommandLine line = stampgui::parseCommandLine(args);
    if (!line.error.isEmpty()) {
        std::fprintf(stderr, "norvel-stamp-gui: %s\n%s", qPrintable(line.error), stampgui::kUsage);
        return 2;
    }
    if (line.help) {
        std::fputs(stampgui::kUsage, stdout);
        return 0;
    }
    if (line.version) {
        std::printf("norvel-stamp-gui (norvel-seal) %s\n", NORVEL_VERSION);
        return 0;
    }

    QSettings settings;
    stampgui::MainWindow window(settings);
    if (!line.seal.isEmpty())
        window.chooseSeal(line.seal);
    window.addDocuments(line.documents);
    window.show();
    return app.exec();
}
