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

    Form1 window;
    window.show();
    return app.exec();
}
