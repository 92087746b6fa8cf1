// Stamping slice k onto page k, for the whole batch.

#include "app/form1.h"
#include "app/numbers.h"
#include "platform/program_starter.h"
#include "platform/qt/message_box.h"

#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>

#include <memory>

namespace app {

namespace {

// Shared through a shared_ptr by every exit callback of one batch: remaining counts commands that
// haven't reported yet, and failed counts those that did not succeed.
struct BatchProgress {
    int remaining = 0;
    int failed = 0;
};

} // namespace

void Form1::Command4_Click()
{
    QStringList slices;
    QStringList pages;
    // Both fields hold "|"-separated paths, and slice k is stamped onto page k, so the order of
    // the two lists matters.
    splitString(pngs->text(), QStringLiteral("|"), slices);
    splitString(jpgs->text(), QStringLiteral("|"), pages);

    if (pages.isEmpty() || slices.isEmpty()) {
        // Pages are checked first, so with both lists empty the message asks for the pages.
        logLine(pages.isEmpty() ? QStringLiteral("请先打开一组待签章图片")
                                : QStringLiteral("请先打开拆分后的签章图片"));
        return;
    }
    if (slices.size() != pages.size()) {
        platform::MessageBox(platform::windowHandle(this), "请保持签章图片数量和待签章图片数量一致", "提示");
        return;
    }

    // Measure every pair before starting anything, so an unreadable picture
    // stops the batch before a single page is written.
    QStringList commands;
    for (qsizetype k = 0; k < pages.size(); ++k) {
        QString sw, sh, pw, ph;
        // measure has already logged the reason, and no command has been started yet.
        if (!measure(slices[k], sw, sh) || !measure(pages[k], pw, ph))
            return;
        const int v = pngLocation->value();
        const SlicePlacement at = slicePlacement(pw.toDouble(), ph.toDouble(), sw.toDouble(), sh.toDouble(), v);
        // Page k is written as k+1.jpg in the output folder, so the third page becomes 3.jpg.
        commands << QStringLiteral("img ") + quoted(pages[k]) + QStringLiteral(" ") + QStringLiteral(" -compose over ")
                + quoted(slices[k]) + QStringLiteral(" -geometry ") + sw + QStringLiteral("x") + sh
                + QStringLiteral("+") + formatNumber(at.x) + QStringLiteral("+") + QString::number(at.y)
                + QStringLiteral(" -composite ")
                + quoted(OutputFolder + QStringLiteral("\\") + QString::number(k + 1) + QStringLiteral(".jpg"));
    }

    auto progress = std::make_shared<BatchProgress>();
    // Set to the full total before any command starts, so whichever exit reports last brings it to
    // zero.
    progress->remaining = static_cast<int>(commands.size());
    QPointer<Form1> self(this);
    for (qsizetype k = 0; k < commands.size(); ++k) {
        const int page = static_cast<int>(k + 1);
        run(commands[k], [self, progress, page](const platform::ProgramExit& exit) {
            if (!succeeded(exit)) {
                ++progress->failed;
                self->logLine(QStringLiteral("第%1张图片签章失败：img %2").arg(page).arg(failureText(exit)));
            }
            // With 3 commands the count goes 3, 2, 1, 0, and only the third report logs the
            // summary and emits stampingFinished, whatever order the exits arrive in.
            if (--progress->remaining > 0)
                return;
            if (progress->failed == 0)
                self->logLine(QStringLiteral("图片签章成功，在%1文件夹下").arg(OutputFolder));
            else
                self->logLine(QStringLiteral("签章结束：%1 张图片签章失败，其余图片在%2文件夹下")
                                  .arg(QString::number(progress->failed), OutputFolder));
            emit self->stampingFinished();
        });
        // One progress line is logged for each command as it is handed to run.
        logLine(QStringLiteral("第%1张图片正在签章，请稍后……").arg(page));
    }
}

} // namespace app
