/*
 * Tests platform::CommonDialog over a scripted chooser: how FileName is built from the picked
 * paths, what a cancel does with and without CancelError, which flag asks for multi-selection, the
 * length limits and their message boxes, filter translation and the folder each dialog starts in.
 */
#include "platform/qt/common_dialog.h"
#include "tests/app/fixtures.h"

#include <gtest/gtest.h>

using namespace app;
using namespace testing_support;

namespace {

TEST(OpenFileDialog, AnswersInWindowsForm)
{
    TempDriveD drive;
    platform::ScriptedFileChooser chooser;
    platform::CommonDialog dialog(&chooser);

    dialog.Flags = platform::cdlOFNExplorer | platform::cdlOFNAllowMultiselect;
    dialog.MaxFileSize = 32767;
    chooser.answer({drive.touch("x/b.png"), drive.touch("x/a.png")});
    dialog.ShowOpen();
    // Several picks give the folder, then each name in sorted order, separated by NUL characters.
    EXPECT_EQ(dialog.FileName, QStringLiteral("D:\\x") + QChar(0) + "a.png" + QChar(0) + "b.png");

    chooser.answer({drive.touch("x/a.png")});
    dialog.ShowOpen();
    // A single pick gives the full path, even with multi-selection allowed.
    EXPECT_EQ(dialog.FileName, QStringLiteral("D:\\x\\a.png"));

    // Outside drive D: the host root is drive Z:.
    chooser.answer({QStringLiteral("/usr/share/doc/x.png")});
    dialog.ShowOpen();
    // Host paths outside the drive D: folder map onto Z: with backslashes.
    EXPECT_EQ(dialog.FileName, QStringLiteral("Z:\\usr\\share\\doc\\x.png"));

    // No scripted answer is taken as a cancel, which empties FileName.
    dialog.ShowOpen();
    EXPECT_TRUE(dialog.FileName.isEmpty());

    dialog.CancelError = true;
    // With CancelError set, a cancel throws DialogCancelled instead.
    EXPECT_THROW(dialog.ShowOpen(), platform::DialogCancelled);

    // The properties asked for only the flags' multi-selection.
    dialog.Flags = platform::cdlOFNExplorer;
    dialog.CancelError = false;
    dialog.ShowOpen();
    EXPECT_FALSE(chooser.requests().back().multiple);
    // The first request, made with the multi-select flag set, asked for several files.
    EXPECT_TRUE(chooser.requests().front().multiple);
}

TEST(OpenFileDialog, OverflowIsRefusedWithItsLengthAndLimit)
{
    TempDriveD drive;
    MessageBoxRecorder boxes;
    platform::ScriptedFileChooser chooser;
    platform::CommonDialog dialog(&chooser);

    // One seal path past the dialog's initial 260 characters.
    const QString longName = QString(150, QLatin1Char('f')) + QStringLiteral("/") + QString(120, QLatin1Char('s'))
        + QStringLiteral(".png");
    chooser.answer({drive.touch(longName)});
    dialog.ShowOpen();
    EXPECT_TRUE(dialog.FileName.isEmpty());
    // "D:\", the 150-character folder, a separator and the 124-character name: 278 characters
    // against the 260 limit.
    const int pathLength = 3 + 150 + 1 + 124;
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text,
              QStringLiteral("所选文件的路径长 %1 个字符，超过了 260 个字符的上限，未选择任何文件。").arg(pathLength));
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("提示"));

    // A selection whose folder and names do not fit.
    dialog.Flags = platform::cdlOFNAllowMultiselect;
    dialog.MaxFileSize = 20;
    // In multi form FileName is "D:\", NUL, 15 characters, NUL, 15 characters: 35 against the
    // limit of 20.
    chooser.answer({drive.touch("long-name-1.jpg"), drive.touch("long-name-2.jpg")});
    dialog.ShowOpen();
    EXPECT_TRUE(dialog.FileName.isEmpty());
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[1].text,
              QStringLiteral("所选 2 个文件的名称共 35 个字符，超过了 20 个字符的上限，未选择任何文件。请分批选择。"));

    // Exactly at the limit is accepted.
    dialog.MaxFileSize = 35;
    chooser.answer({drive.host("long-name-1.jpg"), drive.host("long-name-2.jpg")});
    dialog.ShowOpen();
    EXPECT_EQ(dialog.FileName.size(), 35);
    // At exactly the limit no further box is shown.
    EXPECT_EQ(boxes.boxes.size(), 2u);
}

TEST(OpenFileDialog, FilterAndStartFolder)
{
    struct Case {
        const char* filter;
        QStringList expected;
    };
    const Case cases[] = {
        {"jpg图片(*.jpg)|*.jpg", {"jpg图片(*.jpg)"}},
        {"Pictures|*.jpg;*.png|All|*.*", {"Pictures (*.jpg *.png)", "All (*.*)"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(platform::translateFilter(QString::fromUtf8(c.filter)), c.expected);
    }

    TempDriveD drive;
    platform::ScriptedFileChooser chooser;
    platform::CommonDialog dialog(&chooser);
    // With no earlier choice the dialog starts at the drive's host folder.
    dialog.ShowOpen();
    EXPECT_EQ(chooser.requests().back().startFolder, drive.host());
    chooser.answer({drive.touch("deep/er/a.png")});
    dialog.ShowOpen();
    dialog.ShowOpen(); // the next dialog opens where the last one chose
    // The last request is the cancelled one; its start folder comes from the choice made before
    // it.
    EXPECT_EQ(chooser.requests().back().startFolder, drive.host("deep/er"));
}

} // namespace
