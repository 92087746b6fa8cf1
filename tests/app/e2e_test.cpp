// The whole workflow with the real img tool and the real program starter.

#include "app/preview.h"
#include "tests/app/fixtures.h"

#include <gtest/gtest.h>
#include <QCollator>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <vector>

using namespace app;
using namespace testing_support;

namespace {

// NORVEL_TESTDATA is given at build time; the real page and seal images live under its stamp
// folder.
const QString kStamp = QStringLiteral(NORVEL_TESTDATA "/stamp");

// Waits for a log line that starts with one of the prefixes; returns it.
QString waitForLine(Form1& form, const QStringList& prefixes, int timeoutMs = 60000)
{
    // Left empty on timeout, since qWaitFor's result is ignored; callers compare against the line
    // they expect, so a timeout fails there.
    QString found;
    (void)QTest::qWaitFor(
        [&] {
            // Every poll scans all log lines; the first one matching any prefix wins.
            for (const QString& line : logLines(form))
                for (const QString& p : prefixes)
                    if (line.startsWith(p)) {
                        found = line;
                        return true;
                    }
            return false;
        },
        timeoutMs);
    return found;
}

TEST(EndToEnd, SplitAndStampThreePagesWithTheRealTool)
{
    TempDriveD drive;
    QDir().mkpath(drive.host("in"));
    QStringList pages;
    std::vector<QByteArray> pageBytes;
    for (int i = 1; i <= 3; ++i) {
        const QString to = drive.host(QStringLiteral("in/page%1.jpg").arg(i));
        const QString from = QStringLiteral("%1/page%2.jpg").arg(kStamp).arg(i);
        if (i == 2) {
            // A greyscale scan, as office scanners save black-and-white pages.
            ASSERT_TRUE(QImage(from).convertToFormat(QImage::Format_Grayscale8).save(to, "JPEG", 85));
        } else {
            ASSERT_TRUE(QFile::copy(from, to));
        }
        QFile written(to);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        // The input bytes are kept to check at the end that stamping did not change the pages.
        pageBytes.push_back(written.readAll());
        pages << to;
    }
    ASSERT_TRUE(QImage(pages[1]).isGrayscale());
    const QString seal = drive.host("in/seal.png");
    ASSERT_TRUE(QFile::copy(kStamp + "/seal.png", seal));

    platform::ScriptedFileChooser chooser;
    Form1 form({&chooser, nullptr});
    chooser.answer(pages);
    form.Command1_Click();
    chooser.answer({seal});
    // Choosing the seal is what the split button waits for.
    form.png_Click();
    ASSERT_TRUE(form.Command3->isEnabled());

    form.Command3_Click();
    // The split runs in the background; the wait ends on success, failure or a "无法" line, and the
    // full log is printed on a mismatch.
    ASSERT_EQ(waitForLine(form, {"图片拆分成功", "图片拆分失败", "无法"}),
              QStringLiteral("图片拆分成功，在D:\\norvelImage文件夹下"))
        << form.info->text().toStdString();

    QStringList slices = QDir(drive.host("norvelImage")).entryList({"*.png"}, QDir::Files);
    // One slice per page, numbered from 0.
    ASSERT_EQ(slices, (QStringList{"test-0.png", "test-1.png", "test-2.png"}));
    for (QString& s : slices)
        s = drive.host("norvelImage/" + s);
    chooser.answer(slices);
    form.Command2_Click();
    ASSERT_TRUE(form.Command4->isEnabled());

    form.Command4_Click();
    // Stamping also runs in the background and ends on success, on its summary line or on a "无法"
    // line.
    ASSERT_EQ(waitForLine(form, {"图片签章成功", "签章结束", "无法"}), QStringLiteral("图片签章成功，在D:\\norvelImage文件夹下"))
        << form.info->text().toStdString();

    int sealPixelsChecked = 0;
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const QImage page(pages[k]);
        const QImage slice = QImage(slices[k]).convertToFormat(QImage::Format_ARGB32);
        const QImage out(drive.host(QStringLiteral("norvelImage/%1.jpg").arg(k + 1)));
        ASSERT_FALSE(out.isNull());
        // The output keeps the page's size.
        ASSERT_EQ(out.size(), page.size());
        // The red seal makes the greyscale page a colour one.
        EXPECT_FALSE(out.isGrayscale());
        const int x0 = page.width() - slice.width();
        // The slice sits at the right edge, centred vertically.
        const int y0 = (page.height() - slice.height()) / 2; // position 50, even difference here

        // Away from the seal the page is untouched.
        for (int y = 0; y < 200; y += 7)
            for (int x = 0; x < 200; x += 7)
                ASSERT_EQ(out.pixel(x, y), page.pixel(x, y)) << x << "," << y;

        // Where the slice is opaque, the output shows the seal's colour.
        for (int y = 0; y < slice.height(); y += 3)
            for (int x = 0; x < slice.width(); x += 3) {
                const QRgb s = slice.pixel(x, y);
                // Inside the ring only: JPEG's halved chroma blurs its edges.
                bool inside = true;
                // A pixel is checked only if its 7x7 neighbourhood in the slice has the same
                // colour.
                for (int dy = -3; dy <= 3 && inside; ++dy)
                    for (int dx = -3; dx <= 3 && inside; ++dx)
                        inside = slice.valid(x + dx, y + dy) && slice.pixel(x + dx, y + dy) == s;
                if (!inside || qAlpha(s) != 255)
                    continue;
                const QRgb o = out.pixel(x0 + x, y0 + y);
                // Each channel may differ by up to 48 from the seal's colour after JPEG encoding.
                EXPECT_NEAR(qRed(o), qRed(s), 48);
                EXPECT_NEAR(qGreen(o), qGreen(s), 48);
                EXPECT_NEAR(qBlue(o), qBlue(s), 48);
                ++sealPixelsChecked;
            }
    }
    // Guards against the check passing with almost no pixels compared.
    EXPECT_GT(sealPixelsChecked, 300);

    // The pages themselves are unchanged.
    for (int i = 0; i < 3; ++i) {
        QFile a(pages[i]);
        ASSERT_TRUE(a.open(QIODevice::ReadOnly));
        EXPECT_EQ(a.readAll(), pageBytes[static_cast<size_t>(i)]);
    }
}

TEST(EndToEnd, PreviewShowsTheWrittenPagesAndMarksAFailedOne)
{
    TempDriveD drive;
    QDir().mkpath(drive.host("in"));
    QStringList pages;
    for (int i = 1; i <= 3; ++i) {
        pages << drive.host(QStringLiteral("in/page%1.jpg").arg(i));
        ASSERT_TRUE(QFile::copy(QStringLiteral("%1/page%2.jpg").arg(kStamp).arg(i), pages.back()));
    }
    ASSERT_TRUE(QFile::copy(kStamp + "/seal.png", drive.host("in/seal.png")));

    platform::ScriptedFileChooser chooser;
    Form1 form({&chooser, nullptr});
    chooser.answer(pages);
    // Clicking the buttons goes through their signal connections rather than calling the slots
    // directly.
    form.Command1->click();
    chooser.answer({drive.host("in/seal.png")});
    form.png->click();
    // The preview appears once pages and a seal are chosen.
    ASSERT_TRUE(form.preview->isVisible());
    form.Command3_Click();
    ASSERT_EQ(waitForLine(form, {"图片拆分成功", "图片拆分失败", "无法"}),
              QStringLiteral("图片拆分成功，在D:\\norvelImage文件夹下"));
    QStringList slices;
    for (const QString& s : QDir(drive.host("norvelImage")).entryList({"*.png"}, QDir::Files))
        slices << drive.host("norvelImage/" + s);
    chooser.answer(slices);
    form.Command2->click();
    // The fan's layout is kept to compare with the one shown after stamping.
    const Fan before = form.preview->fan();

    // Page 3 cannot be written: a folder stands in the way of its file.
    ASSERT_TRUE(QDir().mkpath(drive.host("norvelImage/3.jpg")));
    form.Command4_Click();
    const QString end = waitForLine(form, {"图片签章成功", "签章结束"});
    ASSERT_TRUE(end.startsWith(QStringLiteral("签章结束：1 张"))) << form.info->text().toStdString();
    QString reason;
    for (const QString& line : logLines(form))
        if (line.startsWith(QStringLiteral("第3张图片签章失败：")))
            reason = line.mid(line.indexOf(QStringLiteral("：")) + 1);
    ASSERT_FALSE(reason.isEmpty());

    const PreviewBatch& batch = form.preview->batch();
    ASSERT_TRUE(batch.stamped);
    ASSERT_EQ(batch.sheets.size(), 3u);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(batch.sheets[static_cast<size_t>(k)].name, QStringLiteral("D:\\norvelImage\\%1.jpg").arg(k + 1));
    EXPECT_TRUE(batch.sheets[0].problem.isEmpty());
    EXPECT_TRUE(batch.sheets[1].problem.isEmpty());
    // Only the failed sheet carries a problem, and it is the logged reason.
    EXPECT_EQ(batch.sheets[2].problem, reason);
    // The same fan as before stamping, now of the written files.
    for (size_t k = 0; k < 3; ++k)
        EXPECT_EQ(form.preview->fan().items[k].slice, before.items[k].slice);

    // The view is painted on every poll until the preview reports it has loaded.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            form.preview->fanView()->grab();
            return form.preview->loaded();
        },
        20000));
    const QImage shown = form.preview->fanView()->grab().toImage();
    const auto& items = form.preview->fan().items;
    // The seal on pages 1 and 2 comes from the files themselves.
    int red = 0;
    for (size_t k = 0; k < 2; ++k)
        for (int y = items[k].slice.top(); y <= items[k].slice.bottom(); ++y)
            for (int x = items[k].slice.left(); x <= items[k].slice.right(); ++x) {
                const QRgb c = shown.pixel(x, y);
                // Counts strongly red pixels inside the slice areas of the first two pages.
                red += qRed(c) > 150 && qGreen(c) < 100 && qBlue(c) < 100;
            }
    EXPECT_GT(red, 300);
    // Page 3 is washed red where it shows.
    const QRect strip(items[1].page.right() + 2, items[2].page.top() + 2, 4, items[2].page.height() - 4);
    int marked = 0;
    for (int y = strip.top(); y <= strip.bottom(); y += 5) {
        const QRgb c = shown.pixel(strip.left() + 1, y);
        // Samples every 5 pixels down the strip and counts those whose red leads green by more
        // than 40.
        marked += qRed(c) > qGreen(c) + 40 ? 1 : 0;
    }
    // All but about two samples must be reddish.
    EXPECT_GT(marked, strip.height() / 5 - 2);

    // Moving the seal again goes back to the preview before stamping.
    form.pngLocation->setValue(10);
    EXPECT_FALSE(form.preview->batch().stamped);
}

} // namespace
