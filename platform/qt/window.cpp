/*
 * Maps window calls written for another platform onto Qt widgets. SetWindowPos turns the
 * stay-on-top hint on or off and moves or resizes unless its flags say otherwise. SkinH_AttachEx
 * loads a skin file as the whole application's style sheet, looking in the current folder first
 * and then in the installed share folder. twips divides by a fixed 15.
 */
#include "platform/qt/window.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWidget>

#include <cmath>

namespace platform {

int SetWindowPos(QWidget* window, long insertAfter, int x, int y, int cx, int cy, unsigned flags)
{
    if (!window)
        return 0;
    // Only the two z-order values change the stay-on-top hint; any other insertAfter leaves the
    // window's z-order as it was.
    if (insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST) {
        const bool top = insertAfter == HWND_TOPMOST;
        if (window->testAttribute(Qt::WA_WState_Created) && window->isVisible()) {
            // Changing window flags re-creates a shown window; keep it shown.
            window->setWindowFlag(Qt::WindowStaysOnTopHint, top);
            window->show();
        } else {
            window->setWindowFlag(Qt::WindowStaysOnTopHint, top);
        }
    }
    if (!(flags & SWP_NOMOVE))
        window->move(x, y);
    if (!(flags & SWP_NOSIZE))
        window->resize(cx, cy);
    return 1;
}

QString installedSkinPath(const QString& skinFile)
{
    // An installed program lives in PREFIX/bin and its data in
    // PREFIX/share/norvel-seal, wherever PREFIX is.
    return QDir(QCoreApplication::applicationDirPath())
        .filePath(QStringLiteral("../share/norvel-seal/") + skinFile);
}

int SkinH_AttachEx(const char* skinFile, const char* /*password*/)
{
    const QString name = QString::fromLocal8Bit(skinFile);
    QFile file(QDir::current().filePath(name));
    // The installed copy is tried only when no file exists in the current folder, so a file there
    // that cannot be opened fails without any fallback.
    if (!file.exists())
        file.setFileName(QDir::cleanPath(installedSkinPath(name)));
    if (!file.open(QIODevice::ReadOnly)) {
        // The folder named is that of the last path tried, which is the installed one whenever the
        // current folder had no file.
        qWarning("skin %s not found in the current folder nor in %s", qPrintable(name),
                 qPrintable(QFileInfo(file.fileName()).absolutePath()));
        return 0;
    }
    // The file's bytes are read as UTF-8 and replace any style sheet set before.
    qApp->setStyleSheet(QString::fromUtf8(file.readAll()));
    return 1;
}

int twips(int t)
{
    // This rounds to the nearest pixel, with halves going away from zero: 22 twips give 1.47, so
    // 1; 23 give 1.53, so 2; -8 give -0.53, so -1.
    return static_cast<int>(std::lround(t / 15.0));
}

QRect twipsRect(int left, int top, int width, int height)
{
    return QRect(twips(left), twips(top), twips(width), twips(height));
}

} // namespace platform
