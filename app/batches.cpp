// Choosing the page batch and the slice batch.

#include "app/form1.h"
#include "picsize/exif_orientation.h"
#include "platform/paths.h"

#include <QLineEdit>
#include <QPushButton>

namespace app {

namespace {

// The EXIF orientation of a chosen page, 0 when it has none or cannot be read.
int orientationOf(const QString& page)
{
    try {
        return picsize::exifOrientationOfFile(platform::toHostPath(page.toStdString()));
    } catch (const platform::PathError&) {
        return 0;
    }
}

} // namespace

int Form1::loadBatch(QLineEdit* list, const QString& title, const QString& filter)
{
    const QString before = list->text();
    list->setText(QString());
    CommonDialog1.MaxFileSize = 32767;
    CommonDialog1.DialogTitle = title;
    CommonDialog1.Flags = 524800;
    CommonDialog1.Filter = filter;
    CommonDialog1.CancelError = false;
    CommonDialog1.ShowOpen();

    const QString answer = CommonDialog1.FileName;
    if (answer.isEmpty())
        return -1;
    const QStringList elements = answer.split(QChar(0));
    QString folder = elements.front();
    // A single chosen file is not a batch.
    if (elements.size() == 1)
        return -1;

    // "|" separates the entries of a list, so a name holding one would split
    // into two wrong paths. Such a choice is refused and the list kept.
    for (const QString& element : elements) {
        if (!element.contains(QLatin1Char('|')))
            continue;
        QString named = folder;
        if (element != folder)
            named += (folder.endsWith(QLatin1Char('\\')) ? QString() : QStringLiteral("\\")) + element;
        list->setText(before);
        logLine(QStringLiteral("文件名中含有“|”，无法加入列表，未作任何改动：%1").arg(named));
        return -1;
    }

    QString text;
    for (const QString& element : elements) {
        if (element == folder)
            continue;
        if (!folder.endsWith(QLatin1Char('\\')))
            folder += QLatin1Char('\\');
        if (!text.isEmpty())
            text += QLatin1Char('|');
        text += folder + element;
    }
    list->setText(text);

    // Counted from what the box holds, so the count can never disagree with it.
    QStringList entries;
    splitString(list->text(), QStringLiteral("|"), entries);
    return static_cast<int>(entries.size());
}

void Form1::Command1_Click()
{
    const int count = loadBatch(jpgs, QStringLiteral("打开多个jpg图片"), QStringLiteral("jpg图片(*.jpg)|*.jpg"));
    if (count < 0)
        return;
    jpgCount->setText(QString::number(count));
    logLine(QStringLiteral("成功加载了%1 张待签章图片").arg(count));
    // Viewers turn such a page upright, but the seal goes by the stored picture.
    QStringList pages;
    splitString(jpgs->text(), QStringLiteral("|"), pages);
    for (int i = 0; i < pages.size(); ++i) {
        const int orientation = orientationOf(pages[i]);
        if (orientation > 1)
            logLine(QStringLiteral("第%1张图片带有EXIF方向标记（%2），看图软件会把它转正显示；印章将盖在图片存储方向的右边缘：%3")
                        .arg(i + 1)
                        .arg(orientation)
                        .arg(pages[i]));
    }
    CommonDialog1.FileName = QStringLiteral(" ");
}

void Form1::Command2_Click()
{
    const int count = loadBatch(pngs, QStringLiteral("打开拆分后的多个png图片"), QStringLiteral("png图片(*.png)|*.png"));
    if (count < 0)
        return;
    logLine(QStringLiteral("成功加载了%1 张拆分后的签章图片").arg(count));
    CommonDialog1.FileName = QStringLiteral(" ");
    updateButtons(ButtonEvent::SlicesLoaded);
}

} // namespace app
