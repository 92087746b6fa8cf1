#include "form1.h"

#include "platform/qt/message_box.h"

#include <QApplication>
#include <QFont>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("norvel-seal"));
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(12);
    QApplication::setFont(font);
    platform::installQtMsgBoxHandler();

    // The program ends when the window is closed and its commands are done.
    QApplication::setQuitOnLastWindowClosed(false);
    Form1 window;
    QObject::connect(&window, &Form1::finished, &app, &QApplication::quit, Qt::QueuedConnection);
    window.show();
    return app.exec();
}
