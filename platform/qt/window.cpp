#include "window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QWidget>

#include <cmath>

namespace platform {

int SetWindowPos(QWidget* window, long insertAfter, int x, int y, int cx, int cy, unsigned flags)
{
    if (!window)
        return 0;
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

int SkinH_AttachEx(const char* skinFile, const char* /*password*/)
{
    QFile file(QDir::current().filePath(QString::fromLocal8Bit(skinFile)));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    qApp->setStyleSheet(QString::fromUtf8(file.readAll()));
    return 1;
}

int twips(int t)
{
    return static_cast<int>(std::lround(t / 15.0));
}

QRect twipsRect(int left, int top, int width, int height)
{
    return QRect(twips(left), twips(top), twips(width), twips(height));
}

} // namespace platform
