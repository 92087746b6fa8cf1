// norvel-stamp-gui: a window for laying a cross-page seal over PDF
// documents, with the stamp library doing every placement and write.

#include "norvel/version.h"
#include "stampgui/command_line.h"
#include "stampgui/main_window.h"

#include "platform/qt/settings_store.h"

#include <poppler-qt6.h>

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>
#include <cstring>

namespace {

// poppler's complaints about a damaged document go nowhere: the window says
// what is wrong with it in its own words.
void quietPoppler(const QString&, const QVariant&) {}

} // namespace

int main(int argc, char** argv)
{
    // --help and --version answer without a display.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(stampgui::kUsage, stdout);
            return 0;
        }
        if (!std::strcmp(argv[i], "--version") || !std::strcmp(argv[i], "-V")) {
            std::printf("norvel-stamp-gui (norvel-seal) %s\n", NORVEL_VERSION);
            return 0;
        }
    }
    QApplication app(argc, argv);
    Poppler::setDebugErrorFunction(quietPoppler, QVariant());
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

    platform::SettingsStore settings;
    stampgui::MainWindow window(settings);
    if (!line.seal.isEmpty())
        window.chooseSeal(line.seal);
    window.addDocuments(line.documents);
    window.show();
    return app.exec();
}
