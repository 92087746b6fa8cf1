#include "fixtures.h"

#include "platform/qt/common_dialog.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(dialog.FileName, QStringLiteral("D:\\x") + QChar(0) + "a.png" + QChar(0) + "b.png");

    chooser.answer({drive.touch("x/a.png")});
    dialog.ShowOpen();
    EXPECT_EQ(dialog.FileName, QStringLiteral("D:\\x\\a.png"));

    // Outside drive D: the host root is drive Z:.
    chooser.answer({QStringLiteral("/usr/share/doc/x.png")});
    dialog.ShowOpen();
    EXPECT_EQ(dialog.FileName, QStringLiteral("Z:\\usr\\share\\doc\\x.png"));

    dialog.ShowOpen();
    EXPECT_TRUE(dialog.FileName.isEmpty());

    dialog.CancelError = true;
    EXPECT_THROW(dialog.ShowOpen(), platform::DialogCancelled);

    // The properties asked for only the flags' multi-selection.
    dialog.Flags = platform::cdlOFNExplorer;
    dialog.CancelError = false;
    dialog.ShowOpen();
    EXPECT_FALSE(chooser.requests().back().multiple);
    EXPECT_TRUE(chooser.requests().front().multiple);
}

TEST(OpenFileDialog, SelectionTooLongIsRefusedAndTold)
{
    TempDriveD drive;
    MessageBoxRecorder boxes;
    platform::ScriptedFileChooser chooser;
    platform::CommonDialog dialog(&chooser);
    dialog.Flags = platform::cdlOFNAllowMultiselect;
    dialog.MaxFileSize = 20;
    chooser.answer({drive.touch("long-name-1.jpg"), drive.touch("long-name-2.jpg")});
    dialog.ShowOpen();
    EXPECT_TRUE(dialog.FileName.isEmpty());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_TRUE(boxes.boxes[0].text.contains(QStringLiteral("20")));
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
    dialog.ShowOpen();
    EXPECT_EQ(chooser.requests().back().startFolder, drive.host());
    chooser.answer({drive.touch("deep/er/a.png")});
    dialog.ShowOpen();
    dialog.ShowOpen(); // the next dialog opens where the last one chose
    EXPECT_EQ(chooser.requests().back().startFolder, drive.host("deep/er"));
}

} // namespace
