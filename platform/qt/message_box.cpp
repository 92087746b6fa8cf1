#include "message_box.h"

#include "platform/messagebox.h"

#include <QApplication>
#include <QMessageBox>

#include <utility>

namespace platform {

namespace {
MessageBoxHook& hook()
{
    static MessageBoxHook h;
    return h;
}
} // namespace

MessageBoxHook setMessageBoxHook(MessageBoxHook h)
{
    return std::exchange(hook(), std::move(h));
}

void MessageBox(QWidget* parent, const QString& text, const QString& title)
{
    if (hook()) {
        hook()(text, title);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, title.isEmpty() ? QApplication::applicationName() : title, text,
                    QMessageBox::Ok, parent);
    box.exec();
}

void installQtMsgBoxHandler()
{
    setMsgBoxHandler([](const std::string& text, const std::string& title) {
        MessageBox(QApplication::activeWindow(), QString::fromStdString(text), QString::fromStdString(title));
    });
}

} // namespace platform
