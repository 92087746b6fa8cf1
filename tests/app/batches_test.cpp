#include "fixtures.h"

#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

class Batches : public ::testing::Test {
protected:
    TempDriveD drive;
    platform::ScriptedFileChooser chooser;
    RecordingStarter starter;
    Form1 form{{&chooser, &starter}};
};

TEST_F(Batches, ThreePagesMakeTheListCountAndLogLine)
{
    // Chosen in another order: the dialog hands them back as its list shows them.
    chooser.answer({drive.touch("scan/c.jpg"), drive.touch("scan/a.jpg"), drive.touch("scan/b.jpg")});
    form.Command1_Click();
    EXPECT_EQ(form.jpgs->text(), QStringLiteral("D:\\scan\\a.jpg|D:\\scan\\b.jpg|D:\\scan\\c.jpg"));
    EXPECT_EQ(form.jpgCount->text(), QStringLiteral("3"));
    EXPECT_EQ(logLines(form), QStringList{QStringLiteral("成功加载了3 张待签章图片")});
    EXPECT_EQ(form.CommonDialog1.FileName, QStringLiteral(" "));

    ASSERT_EQ(chooser.requests().size(), 1u);
    const auto& request = chooser.requests().front();
    EXPECT_EQ(request.title, QStringLiteral("打开多个jpg图片"));
    EXPECT_TRUE(request.multiple);
    EXPECT_EQ(request.nameFilters, QStringList{QStringLiteral("jpg图片(*.jpg)")});
    EXPECT_EQ(form.CommonDialog1.MaxFileSize, 32767);
    EXPECT_EQ(form.CommonDialog1.Flags, 524800);
    EXPECT_FALSE(form.CommonDialog1.CancelError);
}

TEST_F(Batches, DriveRootGivesASingleBackslash)
{
    chooser.answer({drive.touch("a.jpg"), drive.touch("b.jpg")});
    form.Command1_Click();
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
    EXPECT_TRUE(form.CommonDialog1.FileName.isEmpty());
}

TEST_F(Batches, StampButtonOpensOnlyOnceBothListsAreFilled)
{
    const QStringList slices{drive.touch("s/test-0.png"), drive.touch("s/test-1.png")};
    const QStringList pages{drive.touch("p/a.jpg"), drive.touch("p/b.jpg")};

    chooser.answer(slices); // slices before pages: no page list yet
    form.Command2_Click();
    EXPECT_FALSE(form.Command4->isEnabled());

    chooser.answer(pages); // pages after slices do not open it
    form.Command1_Click();
    EXPECT_FALSE(form.Command4->isEnabled());

    chooser.answer(slices); // choosing the slices again does
    form.Command2_Click();
    EXPECT_TRUE(form.Command4->isEnabled());

    chooser.cancel(); // nothing closes it again
    form.Command1_Click();
    EXPECT_TRUE(form.jpgs->text().isEmpty());
    EXPECT_TRUE(form.Command4->isEnabled());
    EXPECT_FALSE(form.Command3->isEnabled());

    EXPECT_EQ(logLines(form), (QStringList{QStringLiteral("成功加载了2 张拆分后的签章图片"),
                                           QStringLiteral("成功加载了2 张待签章图片"),
                                           QStringLiteral("成功加载了2 张拆分后的签章图片")}));
}

} // namespace
