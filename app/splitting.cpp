// Splitting the seal into one slice per page.

#include "app/form1.h"
#include "app/numbers.h"
#include "platform/paths.h"
#include "platform/program_starter.h"

#include <QLineEdit>
#include <QPointer>

namespace app {

// Needs both a seal path and a page count; each empty field ends the click without a message,
// while a bad seal or count is logged.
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
    // Rejects text that isn't a number, as well as zero and negative counts, before the count
    // divides the width below.
    if (!countOk || count <= 0) {
        logLine(QStringLiteral("待签章图片数量无效：%1").arg(countText));
        return;
    }
    // A height that isn't a number becomes 0 here.
    const int height = H.toInt();

    // An existing output folder has its files deleted recursively; a missing one is created, so
    // the slices never mix with an earlier batch.
    const QString folderCommand = platform::nameExists(OutputFolder.toStdString(), true)
        ? QStringLiteral("cmd.exe /c del /s /f /q %1\\*.*").arg(OutputFolder)
        : QStringLiteral("cmd.exe /c mkdir %1").arg(OutputFolder);
    // The slice width is the seal width over the count, e.g. width 300 and count 4 give 75 through
    // formatNumber, so the geometry reads "75x" and then the full seal height.
    const QString cropCommand = QStringLiteral("img ") + quoted(seal) + QStringLiteral(" -crop ")
        + formatNumber(W.toDouble() / count) + QStringLiteral("x") + QString::number(height) + QStringLiteral(" ")
        + quoted(OutputFolder + QStringLiteral("\\test.png"));

    // The crop waits for the folder command, so a late deletion can never
    // remove fresh slices.
    QPointer<Form1> self(this);
    run(folderCommand, [self, cropCommand](const platform::ProgramExit& folderExit) {
        if (!succeeded(folderExit)) {
            self->logLine(QStringLiteral("无法准备输出文件夹%1：%2").arg(OutputFolder, failureText(folderExit)));
            return;
        }
        // Started only from the folder command's callback and only when it succeeded, which is
        // what keeps the two commands in order.
        self->run(cropCommand, [self](const platform::ProgramExit& cropExit) {
            if (succeeded(cropExit))
                self->logLine(QStringLiteral("图片拆分成功，在%1文件夹下").arg(OutputFolder));
            else
                self->logLine(QStringLiteral("图片拆分失败：img %1").arg(failureText(cropExit)));
        });
    });
}

} // namespace app
