/*
 * Routes platform message boxes to a modal QMessageBox; the opaque WindowHandle is the QWidget
 * pointer cast back and forth.
 */
#include "platform/qt/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

namespace platform {

WindowHandle windowHandle(QWidget* window)
{
    return reinterpret_cast<WindowHandle>(window);
}

void installQtMessageBox()
{
    setMessageBoxHandler([](WindowHandle owner, const std::string& text, const std::string& title) {
        // A null owner falls back to the active window, which may itself be null.
        QWidget* parent = owner ? reinterpret_cast<QWidget*>(owner) : QApplication::activeWindow();
        // An empty title shows the application name.
        const QString caption = title.empty() ? QApplication::applicationName() : QString::fromStdString(title);
        QMessageBox box(QMessageBox::NoIcon, caption, QString::fromStdString(text), QMessageBox::Ok, parent);
        box.exec();
    });
}

} // namespace platform
