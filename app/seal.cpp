// Choosing the seal picture and measuring pictures.

#include "app/form1.h"
#include "picsize/mdLSPicSize.h"

#include <QLineEdit>
#include <QPushButton>

#include <cstdint>

namespace app {

// Splits at the first colon only, so "640:480" gives Width "640" and Height "480", and any later
// colons stay in Height; with no colon the whole text goes to Width and Height is emptied.
void Form1::getXY(const QString& wh, QString& Width, QString& Height)
{
    const qsizetype colon = wh.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        Width = wh;
        Height.clear();
        return;
    }
    Width = wh.left(colon);
    Height = wh.mid(colon + 1);
}

namespace {

// The probe's size text; the numbers it also gives are not used.
QString sizeText(const QString& filename)
{
    std::int32_t w = 10;
    std::int32_t h = 10;
    return QString::fromStdString(mdLSPicSize::readPicSize(filename.toStdString(), w, h));
}

} // namespace

void Form1::getPicSize(const QString& filename, QString& Width, QString& Height)
{
    getXY(sizeText(filename), Width, Height);
}

// A colon in the probe's answer counts as a good measurement; any other answer is logged together
// with the file name as the reason, and the caller is told to stop.
bool Form1::sizeKnown(const QString& filename, const QString& answer)
{
    if (answer.contains(QLatin1Char(':')))
        return true;
    logLine(QStringLiteral("无法读取图片大小：%1（%2）").arg(filename, answer));
    return false;
}

// Probes once and uses that one answer both for the check and for the split, so Width and Height
// are left untouched when the picture can't be measured.
bool Form1::measure(const QString& filename, QString& Width, QString& Height)
{
    const QString answer = sizeText(filename);
    if (!sizeKnown(filename, answer))
        return false;
    getXY(answer, Width, Height);
    return true;
}

void Form1::png_Click()
{
    // Cleared first so that a cancelled dialog or a multiple choice leaves no seal chosen, and the
    // early return below then stops the click.
    markPic->setText(QString());
    CommonDialog1.DialogTitle = QStringLiteral("请选择文件");
    CommonDialog1.Filter = QStringLiteral("png图片(*.png)|*.png");
    CommonDialog1.CancelError = false;
    CommonDialog1.ShowOpen();

    if (!CommonDialog1.FileName.isEmpty()) {
        // Several names come back as folder NUL name ..., which is no path.
        if (CommonDialog1.FileName.contains(QChar(0))) {
            logLine(QStringLiteral("签章图片只能选择一张，请重新选择"));
            return;
        }
        markPic->setText(CommonDialog1.FileName);
    }
    if (markPic->text().isEmpty())
        return;

    // The raw answer stays in pngSize, and is read back from there for both the check and the
    // split into width and height.
    pngSize->setText(sizeText(markPic->text()));
    if (!sizeKnown(markPic->text(), pngSize->text()))
        return;
    QString W;
    QString H;
    getXY(pngSize->text(), W, H);
    logLine(QStringLiteral("签章图片加载成功，图片大小：%1x%2").arg(W, H));
    // Only reached after a good measurement, so SealMeasured is never reported for a seal whose
    // size is unknown.
    updateButtons(ButtonEvent::SealMeasured);
}

} // namespace app
