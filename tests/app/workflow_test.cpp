#include "app/numbers.h"
#include "platform/paths.h"
#include "tests/app/fixtures.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>

using namespace app;
using namespace testing_support;

namespace {

TEST(Numbers, WrittenAsTheCommandLinesWantThem)
{
    struct Case {
        double value;
        const char* text;
    };
    // Numbers print with at most 15 significant digits and no exponent or trailing zeros. 300/7
    // gives 42.8571428571429, 1e20 prints every digit, and 1/3e6 keeps 15 significant digits after
    // its leading zeros.
    const Case cases[] = {
        {300.0 / 5, "60"},       {301.0 / 5, "60.2"},  {300.0 / 7, "42.8571428571429"},
        {400.0 / 3, "133.333333333333"}, {940, "940"}, {-20, "-20"},
        {0, "0"},                {0.5, "0.5"},          {1e20, "100000000000000000000"},
        {1.0 / 3e6, "0.000000333333333333333"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatNumber(c.value), QString::fromLatin1(c.text));
    }
    // Halves go to the even neighbour: 400.5 to 400, 401.5 to 402, -0.5 to 0 and -1.5 to -2.
    // 599.4999 is below a half and rounds down.
    EXPECT_EQ(roundHalfEven(400.5), 400);
    EXPECT_EQ(roundHalfEven(401.5), 402);
    EXPECT_EQ(roundHalfEven(-0.5), 0);
    EXPECT_EQ(roundHalfEven(-1.5), -2);
    EXPECT_EQ(roundHalfEven(599.4999), 599);
}

TEST(SizeText, GetXYSplitsAtTheFirstColon)
{
    struct Case {
        const char* wh;
        const char* w;
        const char* h;
    };
    // Only the first colon splits: everything after it, later colons included, is the height.
    // Without a colon the whole text is the width and the height is empty.
    const Case cases[] = {
        {"640:480", "640", "480"}, {"1:2:3", "1", "2:3"}, {"unknow", "unknow", ""}, {":", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wh);
        // Both outputs start non-empty, so each case proves that both are overwritten.
        QString w = "x", h = "y";
        Form1::getXY(QString::fromUtf8(c.wh), w, h);
        EXPECT_EQ(w, QString::fromUtf8(c.w));
        EXPECT_EQ(h, QString::fromUtf8(c.h));
    }
}

// Adds batch loading to WindowTest, whose form, chooser, starter, drive and boxes the tests use
// directly.
class Workflow : public WindowTest {
protected:
    // Loads n pages of the given size through the page dialog.
    void loadPages(int n, int width = 1000, int height = 1400, const QString& folder = "scan")
    {
        // All pages of a batch have the same size and go into the named folder, which the window
        // sees under D:\.
        choose(writePages(QList<QSize>(n, QSize(width, height)), folder), form.jpgs, &Form1::Command1_Click);
    }
    void loadSlices(int n, int width = 60, int height = 200, const QString& folder = "seal")
    {
        choose(writeSlices(QList<QSize>(n, QSize(width, height)), folder), form.pngs, &Form1::Command2_Click);
    }
    // The dialog loads two or more files; a batch of one is written straight
    // into the list, as the window keeps it.
    void choose(const QStringList& hostPaths, QLineEdit* list, void (Form1::*click)())
    {
        if (hostPaths.size() == 1) {
            list->setText(QString::fromStdString(platform::toWindowsPath(hostPaths[0].toStdString())));
            return;
        }
        // The chooser's answer is queued before the click that uses it.
        chooser.answer(hostPaths);
        (form.*click)();
    }
    void chooseSeal(int width, int height, const QString& name = "seal.png")
    {
        // Only a PNG header carrying the given size is written, which is enough for the window to
        // measure the seal.
        const QString p = drive.host(name);
        writePngHeader(p, width, height);
        chooser.answer({p});
        form.png_Click();
    }
};

TEST_F(Workflow, SealChoiceLogsItsSizeAndOpensSplitting)
{
    chooseSeal(300, 200);
    EXPECT_EQ(form.markPic->text(), QStringLiteral("D:\\seal.png"));
    // The seal's size is kept as width:height, the form that getXY splits.
    EXPECT_EQ(form.pngSize->text(), QStringLiteral("300:200"));
    EXPECT_EQ(logLines(form), QStringList{QStringLiteral("签章图片加载成功，图片大小：300x200")});
    EXPECT_TRUE(form.Command3->isEnabled());
    EXPECT_EQ(chooser.requests().back().title, QStringLiteral("请选择文件"));
    EXPECT_EQ(chooser.requests().back().nameFilters, QStringList{QStringLiteral("png图片(*.png)")});

    // A cancel empties the path and leaves the rest.
    form.png_Click();
    EXPECT_TRUE(form.markPic->text().isEmpty());
    EXPECT_EQ(form.pngSize->text(), QStringLiteral("300:200"));
    EXPECT_TRUE(form.Command3->isEnabled());
    EXPECT_EQ(logLines(form).size(), 1);
}

TEST_F(Workflow, UnmeasurableSealIsToldAndNotAccepted)
{
    const QString gif = drive.host("seal.gif");
    QFile f(gif);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A GIF header: the window can measure it but refuses it as a seal. The size it read goes into
    // pngSize and the log, and Command3 stays disabled.
    f.write(QByteArray("GIF89a\x10\x00\x10\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 24));
    f.close();
    chooser.answer({gif});
    form.png_Click();
    EXPECT_EQ(form.pngSize->text(), QStringLiteral("GIF--Width：16,Height：16"));
    EXPECT_EQ(logLines(form), QStringList{QStringLiteral("无法读取图片大小：D:\\seal.gif（GIF--Width：16,Height：16）")});
    EXPECT_FALSE(form.Command3->isEnabled());

    // Several names from the seal dialog are no path.
    form.CommonDialog1.Flags = platform::cdlOFNAllowMultiselect;
    chooser.answer({drive.touch("a.png"), drive.touch("b.png")});
    form.png_Click();
    EXPECT_TRUE(form.markPic->text().isEmpty());
    EXPECT_EQ(logLines(form).front(), QStringLiteral("签章图片只能选择一张，请重新选择"));
    EXPECT_FALSE(form.Command3->isEnabled());
}

TEST_F(Workflow, SplitCreatesTheFolderThenCrops)
{
    loadPages(5);
    chooseSeal(300, 200);
    form.Command3_Click();
    ASSERT_EQ(starter.lines.size(), 1u);
    // With no output folder yet, the first command makes it through cmd.exe.
    EXPECT_EQ(starter.lines[0], "cmd.exe /c mkdir D:\\norvelImage");

    // finish takes the index of a recorded command and its exit code. Only after command 0
    // succeeds is the crop started.
    starter.finish(0, 0); // the crop waits for the folder
    ASSERT_EQ(starter.lines.size(), 2u);
    // The crop width is the seal's width over the page count, 300 / 5 = 60, and the height is the
    // seal's full 200.
    EXPECT_EQ(starter.lines[1], "img D:\\seal.png -crop 60x200 D:\\norvelImage\\test.png");
    // Nothing reports success while the crop is still running.
    EXPECT_NE(logLines(form).front(), QStringLiteral("图片拆分成功，在D:\\norvelImage文件夹下"));

    starter.finish(1, 0);
    EXPECT_EQ(logLines(form).front(), QStringLiteral("图片拆分成功，在D:\\norvelImage文件夹下"));

    // Once the folder exists every later split empties it instead.
    QDir().mkpath(drive.host("norvelImage"));
    // With the folder now present, the first command empties it instead of making it.
    form.Command3_Click();
    ASSERT_EQ(starter.lines.size(), 3u);
    EXPECT_EQ(starter.lines[2], "cmd.exe /c del /s /f /q D:\\norvelImage\\*.*");
}

TEST_F(Workflow, CropWidthIsARealQuotient)
{
    struct Case {
        int pages;
        int sealWidth;
        const char* line;
    };
    const Case cases[] = {
        {5, 300, "img D:\\seal.png -crop 60x200 D:\\norvelImage\\test.png"},
        {5, 301, "img D:\\seal.png -crop 60.2x200 D:\\norvelImage\\test.png"},
        {7, 300, "img D:\\seal.png -crop 42.8571428571429x200 D:\\norvelImage\\test.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // jpgCount is set directly instead of loading pages, which is enough for the crop width to
        // use this count.
        form.jpgCount->setText(QString::number(c.pages));
        chooseSeal(c.sealWidth, 200);
        // Both records are cleared each round, so lines[0] is this round's folder command and
        // lines[1] its crop.
        starter.lines.clear();
        starter.pending.clear();
        form.Command3_Click();
        // finishAll also finishes the crop that the folder command's success starts, which is why
        // two lines are expected.
        starter.finishAll();
        ASSERT_EQ(starter.lines.size(), 2u);
        EXPECT_EQ(starter.lines[1], c.line);
    }
}

TEST_F(Workflow, SplitFailuresAreToldNotHidden)
{
    loadPages(3);
    chooseSeal(300, 200, "my seals/seal \"red\".png");
    form.Command3_Click();
    starter.finish(0, 0);
    ASSERT_EQ(starter.lines.size(), 2u);
    // A path that would split into several arguments is quoted.
    EXPECT_EQ(starter.lines[1], "img \"D:\\my seals\\seal \\\"red\\\".png\" -crop 100x200 D:\\norvelImage\\test.png");
    // The crop exits with 1, and both the exit code and the command's error text reach the log.
    starter.finish(1, 1, "img: cannot read picture");
    EXPECT_EQ(logLines(form).front(), QStringLiteral("图片拆分失败：img 退出码 1，img: cannot read picture"));

    // A folder command that fails stops before the crop.
    form.Command3_Click();
    starter.finish(2, 1, "access denied");
    // Still three lines: no crop was started after the failed folder command.
    EXPECT_EQ(starter.lines.size(), 3u);
    EXPECT_EQ(logLines(form).front(), QStringLiteral("无法准备输出文件夹D:\\norvelImage：退出码 1，access denied"));

    // Without a seal path or a page count nothing happens.
    form.markPic->setText(QString());
    form.Command3_Click();
    EXPECT_EQ(starter.lines.size(), 3u);
}

TEST_F(Workflow, StampingLinesFollowTheExample)
{
    loadPages(1);
    loadSlices(1);
    const QString logBefore = form.info->text();
    form.Command4_Click();
    ASSERT_EQ(starter.lines.size(), 1u);
    // The geometry is worked out this way: x = 1000 - 60 = 940, and y = (1400 - 200) × 50% = 600.
    // The output is numbered by page.
    EXPECT_EQ(starter.lines[0], "img D:\\scan\\p1.jpg  -compose over D:\\seal\\s1.png -geometry 60x200+940+600 "
                                "-composite D:\\norvelImage\\1.jpg");
    // A progress line for the page goes in front of the log as soon as its command starts, before
    // it finishes.
    EXPECT_EQ(form.info->text(), QStringLiteral("第1张图片正在签章，请稍后……\r\n") + logBefore);
    starter.finishAll();
    EXPECT_EQ(logLines(form).front(), QStringLiteral("图片签章成功，在D:\\norvelImage文件夹下"));
}

TEST_F(Workflow, OffsetsForPositionAndOddSizes)
{
    struct Case {
        int pageW, pageH, sliceW, sliceH, v;
        const char* geometry;
    };
    // x is the page width minus the slice width. y is (page height - slice height) × slider
    // percent, rounded half to even: (1001 - 200) × 0.5 = 400.5 gives 400. A slice larger than the
    // page gives a negative offset, written after the plus sign.
    const Case cases[] = {
        {1000, 1400, 60, 200, 0, "60x200+940+0"},
        {1000, 1400, 60, 200, 100, "60x200+940+1200"},
        {1000, 1400, 60, 200, 50, "60x200+940+600"},
        {1000, 1001, 60, 200, 50, "60x200+940+400"},  // 400.5 goes to the even 400
        {1000, 1003, 60, 200, 50, "60x200+940+402"},  // 401.5 goes to the even 402
        {40, 1400, 60, 200, 50, "60x200+-20+600"},    // wider than the page
        {1000, 100, 60, 200, 100, "60x200+940+-100"}, // higher than the page
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.geometry);
        // Each round uses fresh folders, so files from earlier rounds cannot be picked up.
        const QString folder = QStringLiteral("r%1").arg(round++);
        loadPages(1, c.pageW, c.pageH, folder);
        loadSlices(1, c.sliceW, c.sliceH, folder + "s");
        form.pngLocation->setValue(c.v);
        starter.lines.clear();
        form.Command4_Click();
        ASSERT_EQ(starter.lines.size(), 1u);
        // Only the geometry is checked, found between its neighbouring options.
        EXPECT_NE(starter.lines[0].find(std::string(" -geometry ") + c.geometry + " -composite "), std::string::npos)
            << starter.lines[0];
    }
}

TEST_F(Workflow, ThreePagesGetNumberedOutputsAndOneSuccessLine)
{
    loadPages(3);
    loadSlices(3);
    form.Command4_Click();
    // All three commands start at once, without waiting for each other.
    ASSERT_EQ(starter.lines.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const std::string& line = starter.lines[k];
        // rfind(prefix, 0) == 0 checks that the line begins with the prefix. Page k is paired with
        // slice k and written to output k.
        EXPECT_EQ(line.rfind(QStringLiteral("img D:\\scan\\p%1.jpg  -compose over D:\\seal\\s%1.png ").arg(k + 1).toStdString(), 0), 0u);
        EXPECT_TRUE(line.ends_with(QStringLiteral(" -composite D:\\norvelImage\\%1.jpg").arg(k + 1).toStdString()));
    }
    // Progress lines are newest first, so page 3's line heads the log.
    EXPECT_EQ(logLines(form).mid(0, 3), (QStringList{QStringLiteral("第3张图片正在签章，请稍后……"),
                                                     QStringLiteral("第2张图片正在签章，请稍后……"),
                                                     QStringLiteral("第1张图片正在签章，请稍后……")}));
    // No success before every page is done; a failed page is named.
    starter.finish(0, 0);
    // Two of the three commands are done, and the log is unchanged.
    starter.finish(2, 0);
    EXPECT_EQ(logLines(form).front(), QStringLiteral("第3张图片正在签章，请稍后……"));
    // Page 2 fails with exit code 2. Its failure line is logged, and then a summary above it
    // counts one failure.
    starter.finish(1, 2, "img: cannot write D:\\norvelImage\\2.jpg");
    EXPECT_EQ(logLines(form).mid(0, 2),
              (QStringList{QStringLiteral("签章结束：1 张图片签章失败，其余图片在D:\\norvelImage文件夹下"),
                           QStringLiteral("第2张图片签章失败：img 退出码 2，img: cannot write D:\\norvelImage\\2.jpg")}));

    // The lists and buttons stay, so the batch can be stamped again.
    form.Command4_Click();
    // The second run records three more lines, at indices 3 to 5.
    EXPECT_EQ(starter.lines.size(), 6u);
    starter.finishAll();
    EXPECT_EQ(logLines(form).front(), QStringLiteral("图片签章成功，在D:\\norvelImage文件夹下"));
}

TEST_F(Workflow, UnequalOrEmptyBatchesStartNothing)
{
    loadPages(3);
    loadSlices(2);
    const QString logBefore = form.info->text();
    // Three pages against two slices raise a message box; no command starts and the log is left
    // alone.
    form.Command4_Click();
    EXPECT_TRUE(starter.lines.empty());
    EXPECT_EQ(form.info->text(), logBefore);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("请保持签章图片数量和待签章图片数量一致"));
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("提示"));

    form.jpgs->setText(QString()); // as after a cancelled page dialog
    form.Command4_Click();
    EXPECT_TRUE(starter.lines.empty());
    EXPECT_EQ(logLines(form).front(), QStringLiteral("请先打开一组待签章图片"));
    // An empty page list is logged rather than boxed: the box count stays at one.
    EXPECT_EQ(boxes.boxes.size(), 1u);
}

TEST_F(Workflow, UnreadablePictureStopsTheBatchBeforeAnyPage)
{
    loadPages(2);
    loadSlices(2);
    QFile::remove(drive.host("scan/p2.jpg"));
    const QString logBefore = form.info->text();
    form.Command4_Click();
    EXPECT_TRUE(starter.lines.empty());
    // The size of every page is read before any command starts. Removing the second page therefore
    // adds only its failure line, and no progress line appears for page 1.
    EXPECT_EQ(form.info->text(), QStringLiteral("无法读取图片大小：D:\\scan\\p2.jpg（not exist）\r\n") + logBefore);
}

TEST_F(Workflow, PathsWithBlanksAreQuoted)
{
    loadPages(1, 1000, 1400, "my scans");
    loadSlices(1, 60, 200, "seal parts");
    form.Command4_Click();
    ASSERT_EQ(starter.lines.size(), 1u);
    EXPECT_EQ(starter.lines[0], "img \"D:\\my scans\\p1.jpg\"  -compose over \"D:\\seal parts\\s1.png\" -geometry "
                                "60x200+940+600 -composite D:\\norvelImage\\1.jpg");
}

} // namespace

namespace {

TEST_F(Workflow, ClosingTheWindowLetsStartedCommandsFinish)
{
    loadPages(2);
    loadSlices(2);
    int finished = 0;
    QObject::connect(&form, &Form1::finished, [&] { ++finished; });
    form.Command4_Click();
    // Both stamping commands are counted as running until they finish.
    EXPECT_EQ(form.runningCommands(), 2);
    // Closing does not emit finished while commands run; the signal comes once the last of them
    // completes.
    form.close();
    EXPECT_EQ(finished, 0);
    starter.finish(0, 0);
    EXPECT_EQ(finished, 0);
    starter.finish(1, 0);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(logLines(form).front(), QStringLiteral("图片签章成功，在D:\\norvelImage文件夹下"));

    // A split chains its crop to the folder command: both count.
    Form1 other({&chooser, &starter});
    int otherFinished = 0;
    QObject::connect(&other, &Form1::finished, [&] { ++otherFinished; });
    // The first page's file serves as the seal path, and jpgCount set directly supplies the page
    // count. This form shares the starter, so its commands are indices 2 and 3.
    other.markPic->setText(form.jpgs->text().split('|').front());
    other.jpgCount->setText("2");
    other.Command3_Click();
    other.close();
    starter.finish(2, 0);
    // With the folder command done, the crop it started is the one still running, so the count
    // stays at one and finished waits.
    EXPECT_EQ(other.runningCommands(), 1);
    EXPECT_EQ(otherFinished, 0);
    starter.finish(3, 0);
    EXPECT_EQ(otherFinished, 1);

    Form1 idle({&chooser, &starter});
    int idleFinished = 0;
    QObject::connect(&idle, &Form1::finished, [&] { ++idleFinished; });
    // A form with nothing running emits finished as it closes.
    idle.close();
    EXPECT_EQ(idleFinished, 1);
}

} // namespace
