// The whole workflow with the real img tool and the real program starter.

#include "fixtures.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

using namespace testing_support;

namespace {

const QString kStamp = QStringLiteral(NORVEL_TESTDATA "/stamp");

// Waits for a log line that starts with one of the prefixes; returns it.
QString waitForLine(Form1& form, const QStringList& prefixes, int timeoutMs = 60000)
{
    QString found;
    (void)QTest::qWaitFor(
        [&] {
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
    for (int i = 1; i <= 3; ++i) {
        const QString to = drive.host(QStringLiteral("in/page%1.jpg").arg(i));
        ASSERT_TRUE(QFile::copy(QStringLiteral("%1/page%2.jpg").arg(kStamp).arg(i), to));
        pages << to;
    }
    const QString seal = drive.host("in/seal.png");
    ASSERT_TRUE(QFile::copy(kStamp + "/seal.png", seal));

    platform::ScriptedFileChooser chooser;
    Form1 form({&chooser, nullptr});
    chooser.answer(pages);
    form.Command1_Click();
    chooser.answer({seal});
    form.png_Click();
    ASSERT_TRUE(form.Command3->isEnabled());

    form.Command3_Click();
    ASSERT_EQ(waitForLine(form, {"图片拆分成功", "图片拆分失败", "无法"}),
              QStringLiteral("图片拆分成功，在D:\\norvelImage文件夹下"))
        << form.info->text().toStdString();

    QStringList slices = QDir(drive.host("norvelImage")).entryList({"*.png"}, QDir::Files);
    ASSERT_EQ(slices, (QStringList{"test-0.png", "test-1.png", "test-2.png"}));
    for (QString& s : slices)
        s = drive.host("norvelImage/" + s);
    chooser.answer(slices);
    form.Command2_Click();
    ASSERT_TRUE(form.Command4->isEnabled());

    form.Command4_Click();
    ASSERT_EQ(waitForLine(form, {"图片签章成功", "签章结束", "无法"}), QStringLiteral("图片签章成功，在D:\\norvelImage文件夹下"))
        << form.info->text().toStdString();

    int sealPixelsChecked = 0;
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const QImage page(pages[k]);
        const QImage slice = QImage(slices[k]).convertToFormat(QImage::Format_ARGB32);
        const QImage out(drive.host(QStringLiteral("norvelImage/%1.jpg").arg(k + 1)));
        ASSERT_FALSE(out.isNull());
        ASSERT_EQ(out.size(), page.size());
        const int x0 = page.width() - slice.width();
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
                for (int dy = -3; dy <= 3 && inside; ++dy)
                    for (int dx = -3; dx <= 3 && inside; ++dx)
                        inside = slice.valid(x + dx, y + dy) && slice.pixel(x + dx, y + dy) == s;
                if (!inside || qAlpha(s) != 255)
                    continue;
                const QRgb o = out.pixel(x0 + x, y0 + y);
                EXPECT_NEAR(qRed(o), qRed(s), 48);
                EXPECT_NEAR(qGreen(o), qGreen(s), 48);
                EXPECT_NEAR(qBlue(o), qBlue(s), 48);
                ++sealPixelsChecked;
            }
    }
    EXPECT_GT(sealPixelsChecked, 300);

    // The pages themselves are unchanged.
    for (int i = 1; i <= 3; ++i) {
        QFile a(pages[i - 1]), b(QStringLiteral("%1/page%2.jpg").arg(kStamp).arg(i));
        ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        EXPECT_EQ(a.readAll(), b.readAll());
    }
}

} // namespace
