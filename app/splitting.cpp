// Splitting the seal into one slice per page.

#include "form1.h"

#include "numbers.h"
#include "platform/cmdline.h"
#include "platform/paths.h"
#include "platform/program_starter.h"

#include <QLineEdit>
#include <QPointer>

QString Form1::failureText(const platform::ProgramExit& exit)
{
    QString text;
    if (!exit.started)
        text = QStringLiteral("无法启动");
    else if (exit.crashed)
        text = QStringLiteral("异常退出");
    else
        text = QStringLiteral("退出码 %1").arg(exit.exitCode);
    if (!exit.firstErrorLine.empty())
        text += QStringLiteral("，") + QString::fromStdString(exit.firstErrorLine);
    return text;
}

QString Form1::quoted(const QString& argument)
{
    return QString::fromStdString(platform::quoteArgument(argument.toStdString()));
}

void Form1::Command3_Click()
{
    const QString seal = markPic->text();
    const QString countText = jpgCount->text();
    if (seal.isEmpty() || countText.isEmpty())
        return;

    QString W;
    QString H;
    if (!measure(seal, W, H))
        return;
    bool countOk = false;
    const int count = countText.toInt(&countOk);
    if (!countOk || count <= 0) {
        logLine(QStringLiteral("待签章图片数量无效：%1").arg(countText));
        return;
    }
    const int height = H.toInt();

    const QString folderCommand = platform::nameExists(OutputFolder.toStdString(), true)
        ? QStringLiteral("cmd.exe /c del /s /f /q %1\\*.*").arg(OutputFolder)
        : QStringLiteral("cmd.exe /c mkdir %1").arg(OutputFolder);
    const QString cropCommand = QStringLiteral("img ") + quoted(seal) + QStringLiteral(" -crop ")
        + formatNumber(W.toDouble() / count) + QStringLiteral("x") + QString::number(height) + QStringLiteral(" ")
        + quoted(OutputFolder + QStringLiteral("\\test.png"));

    // The crop waits for the folder command, so a late deletion can never
    // remove fresh slices.
    QPointer<Form1> self(this);
    run(folderCommand, [self, cropCommand](const platform::ProgramExit& folderExit) {
        if (!folderExit.started || folderExit.crashed || folderExit.exitCode != 0) {
            self->logLine(QStringLiteral("无法准备输出文件夹%1：%2").arg(OutputFolder, failureText(folderExit)));
            return;
        }
        self->run(cropCommand, [self](const platform::ProgramExit& cropExit) {
            if (cropExit.started && !cropExit.crashed && cropExit.exitCode == 0)
                self->logLine(QStringLiteral("图片拆分成功，在D:\\norvelImage文件夹下"));
            else
                self->logLine(QStringLiteral("图片拆分失败：img %1").arg(failureText(cropExit)));
        });
    });
}
