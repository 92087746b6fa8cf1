/*
 * Tests the form's two list buttons through a scripted file chooser: Command1 loads the pages to
 * stamp and Command2 the slices. Each test answers the chooser, clicks, and checks the list line
 * edit ('|'-joined Windows paths), the page count, the log lines and the dialog's settings. Later
 * tests cover the order in which both lists open the stamp button, pairing 2000 long paths into
 * img command lines, and refusing names that contain the separator.
 */
#include "platform/cmdline.h"
#include "platform/paths.h"
#include "tests/app/fixtures.h"
#include "tests/picsize/exif_builder.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>

using namespace app;
using namespace testing_support;

namespace {

using Batches = WindowTest;

TEST_F(Batches, ThreePagesMakeTheListCountAndLogLine)
{
    // Chosen in another order: the dialog hands them back as its list shows them.
    chooser.answer({drive.touch("scan/c.jpg"), drive.touch("scan/a.jpg"), drive.touch("scan/b.jpg")});
    form.Command1_Click();
    // The list comes back in name order, whatever order the files were picked in.
    EXPECT_EQ(form.jpgs->text(), QStringLiteral("D:\\scan\\a.jpg|D:\\scan\\b.jpg|D:\\scan\\c.jpg"));
    EXPECT_EQ(form.jpgCount->text(), QStringLiteral("3"));
    EXPECT_EQ(logLines(form), QStringList{QStringLiteral("成功加载了3 张待签章图片")});
    EXPECT_EQ(form.CommonDialog1.FileName, QStringLiteral(" "));

    // Each click opens exactly one dialog request.
    ASSERT_EQ(chooser.requests().size(), 1u);
    const auto& request = chooser.requests().front();
    EXPECT_EQ(request.title, QStringLiteral("打开多个jpg图片"));
    EXPECT_TRUE(request.multiple);
    EXPECT_EQ(request.nameFilters, QStringList{QStringLiteral("jpg图片(*.jpg)")});
    EXPECT_EQ(form.CommonDialog1.MaxFileSize, 32767);
    EXPECT_EQ(form.CommonDialog1.Flags, 524800);
    EXPECT_FALSE(form.CommonDialog1.CancelError);
}

TEST_F(Batches, PagesWithAnExifOrientationGetALineEach)
{
    // Page 2 is stored turned (a phone photo), page 3 says it is upright.
    QStringList chosen;
    const struct {
        const char* name;
        int orientation;
    } pages[] = {{"scan/a.jpg", 0}, {"scan/b.jpg", 6}, {"scan/c.jpg", 1}};
    for (const auto& [name, orientation] : pages) {
        const QString path = drive.host(QString::fromLatin1(name));
        writeJpegHeader(path, 400, 300);
        // The header is read back, given an EXIF orientation tag by exiftest::withOrientation, and
        // written over the same file.
        if (orientation > 0) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            file.close();
            const std::vector<std::uint8_t> jpeg(bytes.begin(), bytes.end());
            const std::vector<std::uint8_t> turned = exiftest::withOrientation(jpeg, orientation);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(reinterpret_cast<const char*>(turned.data()), static_cast<qint64>(turned.size()));
        }
        chosen << path;
    }
    chooser.answer(chosen);
    form.Command1_Click();
    EXPECT_EQ(form.jpgCount->text(), QStringLiteral("3"));
    // Only the turned page gets a warning line; the upright tag of page 3 adds none.
    EXPECT_EQ(logLines(form),
              (QStringList{QStringLiteral("第2张图片带有EXIF方向标记（6），看图软件会把它转正显示；印章将盖在图片"
                                          "存储方向的右边缘：D:\\scan\\b.jpg"),
                           QStringLiteral("成功加载了3 张待签章图片")}));
}

TEST_F(Batches, DriveRootGivesASingleBackslash)
{
    chooser.answer({drive.touch("a.jpg"), drive.touch("b.jpg")});
    form.Command1_Click();
    // At the drive root the path has one backslash after the drive, not an empty folder part.
    EXPECT_EQ(form.jpgs->text(), QStringLiteral("D:\\a.jpg|D:\\b.jpg"));
    EXPECT_EQ(form.jpgCount->text(), QStringLiteral("2"));
}

TEST_F(Batches, NaturalOrderPairsPageTwoBeforePageTen)
{
    QStringList chosen;
    for (int i : {10, 2, 1, 11, 3})
        chosen << drive.touch(QStringLiteral("out/test-%1.png").arg(i));
    chooser.answer(chosen);
    form.Command2_Click();
    // Natural order sorts by number: 1, 2, 3, 10, 11 rather than the plain text order 1, 10, 11,
    // 2, 3.
    EXPECT_EQ(form.pngs->text(), QStringLiteral("D:\\out\\test-1.png|D:\\out\\test-2.png|D:\\out\\test-3.png|"
                                                "D:\\out\\test-10.png|D:\\out\\test-11.png"));
    EXPECT_EQ(logLines(form), QStringList{QStringLiteral("成功加载了5 张拆分后的签章图片")});
    EXPECT_TRUE(form.jpgCount->text().isEmpty()); // the slices write no count
}

TEST_F(Batches, SingleFileOrCancelEmptiesTheListAndKeepsTheRest)
{
    chooser.answer({drive.touch("scan/a.jpg"), drive.touch("scan/b.jpg"), drive.touch("scan/c.jpg")});
    form.Command1_Click();
    const QString logAfterLoad = form.info->text();

    // A single pick empties the list but leaves the count and the log as they were; FileName then
    // holds the one full path.
    chooser.answer({drive.touch("scan/a.jpg")});
    form.Command1_Click();
    EXPECT_TRUE(form.jpgs->text().isEmpty());
    EXPECT_EQ(form.jpgCount->text(), QStringLiteral("3"));
    EXPECT_EQ(form.info->text(), logAfterLoad);
    EXPECT_EQ(form.CommonDialog1.FileName, QStringLiteral("D:\\scan\\a.jpg"));

    form.Command1_Click(); // the script has no answer left: a cancel
    EXPECT_TRUE(form.jpgs->text().isEmpty());
    EXPECT_EQ(form.jpgCount->text(), QStringLiteral("3"));
    EXPECT_EQ(form.info->text(), logAfterLoad);
    // After a cancel FileName is empty, unlike after a load.
    EXPECT_TRUE(form.CommonDialog1.FileName.isEmpty());
}

TEST_F(Batches, StampButtonOpensOnlyOnceBothListsAreFilled)
{
    const QStringList slices{drive.touch("s/test-0.png"), drive.touch("s/test-1.png")};
    const QStringList pages{drive.touch("p/a.jpg"), drive.touch("p/b.jpg")};

    chooser.answer(slices); // slices before pages: no page list yet
    form.Command2_Click();
    // Slices loaded while the page list is still empty leave the stamp button shut.
    EXPECT_FALSE(form.Command4->isEnabled());

    chooser.answer(pages); // pages after slices do not open it
    form.Command1_Click();
    EXPECT_FALSE(form.Command4->isEnabled());

    chooser.answer(slices); // choosing the slices again does
    form.Command2_Click();
    // The button opens when slices are loaded after the page list is filled.
    EXPECT_TRUE(form.Command4->isEnabled());

    chooser.cancel(); // nothing closes it again
    form.Command1_Click();
    EXPECT_TRUE(form.jpgs->text().isEmpty());
    // A cancel empties the page list but the button stays open, while Command3 stays shut
    // throughout.
    EXPECT_TRUE(form.Command4->isEnabled());
    EXPECT_FALSE(form.Command3->isEnabled());

    EXPECT_EQ(logLines(form), (QStringList{QStringLiteral("成功加载了2 张拆分后的签章图片"),
                                           QStringLiteral("成功加载了2 张待签章图片"),
                                           QStringLiteral("成功加载了2 张拆分后的签章图片")}));
}

// Host paths whose Windows form is exactly `length` characters:
// D:\<folder>\<prefix>0001<ext>.
QStringList longPaths(const TempDriveD& drive, int count, int length, const QString& prefix, const QString& ext,
                      void (*write)(const QString&, int, int), int width, int height)
{
    const QString name = prefix + QStringLiteral("0001") + ext;
    // 3 characters for "D:\" and 1 for the separator: for "page0001.jpg" (12 characters) and
    // length 60 the folder takes 60 - 3 - 1 - 12 = 44 characters.
    const int folderLength = length - 3 - 1 - static_cast<int>(name.size());
    // leftJustified pads with 'x' or, with truncation on, cuts the text to exactly folderLength.
    const QString folder = QStringLiteral("%1 batch of scanned pages with a long name").arg(prefix).leftJustified(folderLength, QLatin1Char('x'), true);
    QStringList paths;
    for (int i = 1; i <= count; ++i) {
        // Numbers are zero-padded to four digits so each name matches the template's length, up to
        // 9999 paths.
        const QString p = drive.host(folder + QStringLiteral("/%1%2%3").arg(prefix).arg(i, 4, 10, QLatin1Char('0')).arg(ext));
        write(p, width, height);
        paths << p;
    }
    return paths;
}

TEST_F(Batches, TwoThousandLongPathsAreKeptCountedAndPairedInOrder)
{
    // Pages are 1000x1400 and slices 10x200, the sizes the geometry below is worked from.
    const QStringList pages = longPaths(drive, 2000, 60, "page", ".jpg", writeJpegHeader, 1000, 1400);
    const QStringList slices = longPaths(drive, 2000, 60, "seal", ".png", writePngHeader, 10, 200);
    chooser.answer(pages);
    form.Command1_Click();
    chooser.answer(slices);
    form.Command2_Click();
    // Fails on any message box, printing the first box's text.
    ASSERT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text.toStdString();

    const QStringList pageList = form.jpgs->text().split('|');
    const QStringList sliceList = form.pngs->text().split('|');
    ASSERT_EQ(pageList.size(), 2000);
    ASSERT_EQ(sliceList.size(), 2000);
    // 2000 paths of 60 characters and 1999 separators: 121999 characters.
    EXPECT_EQ(form.jpgs->text().size(), 2000 * 61 - 1); // far past a line edit's 32767
    for (int k = 0; k < 2000; ++k) {
        ASSERT_EQ(pageList[k].size(), 60);
        // The zero-padded names keep the order they were made in, so page k pairs with slice k.
        ASSERT_EQ(pageList[k], QString::fromStdString(platform::toWindowsPath(pages[k].toStdString())));
        ASSERT_EQ(sliceList[k], QString::fromStdString(platform::toWindowsPath(slices[k].toStdString())));
    }
    EXPECT_EQ(form.jpgCount->text(), QStringLiteral("2000"));
    // The newest line comes first: the slices were loaded last.
    EXPECT_EQ(logLines(form), (QStringList{QStringLiteral("成功加载了2000 张拆分后的签章图片"),
                                           QStringLiteral("成功加载了2000 张待签章图片")}));

    form.Command4_Click();
    ASSERT_TRUE(boxes.boxes.empty());
    // Stamping starts one program per pair, 2000 in all.
    ASSERT_EQ(starter.lines.size(), 2000u);
    for (size_t k = 0; k < 2000; ++k) {
        const std::string expected = "img " + platform::quoteArgument(pageList[static_cast<int>(k)].toStdString())
            + "  -compose over " + platform::quoteArgument(sliceList[static_cast<int>(k)].toStdString())
            + " -geometry 10x200+990+600 -composite D:\\norvelImage\\" + std::to_string(k + 1) + ".jpg";
        ASSERT_EQ(starter.lines[k], expected);
    }
}

TEST_F(Batches, ANameWithTheListSeparatorIsRefusedAndChangesNothing)
{
    chooser.answer({drive.touch("scan/a.jpg"), drive.touch("scan/b.jpg")});
    form.Command1_Click();
    const QString listBefore = form.jpgs->text();

    struct Case {
        const char* folder;
        const char* name;
        const char* named; // as the log names it
    };
    const Case cases[] = {
        {"scan", "c|d.jpg", "D:\\scan\\c|d.jpg"},
        {"bad|folder", "c.jpg", "D:\\bad|folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        chooser.answer({drive.touch(QStringLiteral("%1/%2").arg(c.folder, c.name)),
                        drive.touch(QStringLiteral("%1/e.jpg").arg(c.folder))});
        form.Command1_Click();
        // The whole selection is refused: the earlier list and count stay.
        EXPECT_EQ(form.jpgs->text(), listBefore);
        EXPECT_EQ(form.jpgCount->text(), QStringLiteral("2"));
        EXPECT_EQ(logLines(form).front(),
                  QStringLiteral("文件名中含有“|”，无法加入列表，未作任何改动：") + QString::fromUtf8(c.named));
    }

    // The slice list the same way, and the stamp button stays shut.
    chooser.answer({drive.touch("s/x|1.png"), drive.touch("s/x2.png")});
    form.Command2_Click();
    EXPECT_TRUE(form.pngs->text().isEmpty());
    EXPECT_FALSE(form.Command4->isEnabled());
    // The load, the two page refusals and the slice refusal make four lines.
    EXPECT_EQ(logLines(form).size(), 4);
}

} // namespace
