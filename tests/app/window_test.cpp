/*
 * Checks Form1 as it is built and used alone. It checks the place, size and caption of each named
 * control in twips, which frame holds which control, the tab order, and the state right after
 * showing. It also checks how the released slider value reaches its label, how the log box stacks
 * lines, and how splitString cuts text. Each test builds its own Form1 from a null first member
 * and a RecordingStarter, so no command really runs.
 */
#include "platform/qt/window.h"
#include "tests/app/fixtures.h"

#include <gtest/gtest.h>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace app;
using namespace testing_support;

namespace {

// One expected control, looked up by its object name. An empty caption is still compared, so it
// asserts that the control shows no text.
struct ControlCase {
    const char* name;
    int left, top, width, height; // twips, relative to the control's container
    const char* caption;          // nullptr: no caption to check
};

TEST(Window, ControlsStandWhereTheyShould)
{
    RecordingStarter starter;
    Form1 form({nullptr, &starter});
    EXPECT_EQ(form.windowTitle(), QStringLiteral("norvel骑缝章工具v1.0"));
    // The form's size is given in twips, like the controls, so the same conversion places the form
    // and its contents.
    EXPECT_EQ(form.size(), QSize(platform::twips(4140), platform::twips(3855)));
    // The icon must exist and give a 32 by 32 pixmap.
    EXPECT_FALSE(form.windowIcon().isNull());
    EXPECT_EQ(form.windowIcon().pixmap(32, 32).size(), QSize(32, 32));

    // Coordinates are relative to each control's parent. That is why info sits at 0,0: it fills
    // Frame2 exactly, both being 3855 by 855. Label5 through pngSize start at 4920 or more, beyond
    // the form's 4140-twip width.
    const ControlCase cases[] = {
        {"Frame1", 120, 120, 3855, 2775, ""},
        {"Label1", 120, 240, 2775, 255, "请打开一组待签章图片（jpg）"},
        {"jpgs", 120, 480, 3135, 270, ""},
        {"Command1", 3240, 480, 375, 255, ">>"},
        {"Label2", 120, 840, 2895, 255, "请打开一张签章图片（png）"},
        {"markPic", 120, 1080, 2055, 270, ""},
        {"png", 2160, 1080, 375, 255, ">>"},
        {"Label3", 120, 1440, 3015, 375, "请打开拆分后的签章图片（png）"},
        {"pngs", 120, 1680, 3135, 270, ""},
        {"Command2", 3240, 1680, 375, 255, ">>"},
        {"Label4", 120, 2040, 3255, 255, "签章上下位置调整（当前值：50%）"},
        {"pngLocation", 120, 2280, 2415, 255, nullptr},
        {"Command3", 2640, 1080, 975, 255, "拆分图片"},
        {"Command4", 2640, 2280, 975, 255, "开始签章"},
        {"Frame2", 120, 2880, 3855, 855, ""},
        {"info", 0, 0, 3855, 855, ""},
        {"Label5", 4920, 240, 855, 255, "JPG_COUNT"},
        {"jpgCount", 5760, 240, 975, 270, ""},
        {"Label6", 4920, 600, 855, 255, "PNG_SIZE"},
        {"pngSize", 5760, 600, 975, 270, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // findChild searches the whole tree, so controls inside the frames are found from the
        // form. A missing name fails the ASSERT, which ends the whole test, not just this case.
        auto* w = form.findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(w, nullptr);
        // geometry() is relative to the parent widget, which matches the table's per-container
        // coordinates.
        EXPECT_EQ(w->geometry(), platform::twipsRect(c.left, c.top, c.width, c.height));
        if (!c.caption)
            continue;
        const QString caption = QString::fromUtf8(c.caption);
        // Each kind of control keeps its caption in its own property, and a group box keeps it in
        // its title. A control of any other kind that has a caption to check counts as a failure.
        if (auto* l = qobject_cast<QLabel*>(w)) {
            EXPECT_EQ(l->text(), caption);
        } else if (auto* b = qobject_cast<QPushButton*>(w)) {
            EXPECT_EQ(b->text(), caption);
        } else if (auto* t = qobject_cast<QLineEdit*>(w)) {
            EXPECT_EQ(t->text(), caption);
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            EXPECT_EQ(g->title(), caption);
        } else if (auto* i = qobject_cast<LogBox*>(w)) {
            EXPECT_EQ(i->text(), caption);
        } else {
            ADD_FAILURE() << "unexpected kind of control";
        }
    }
    // The workflow controls sit inside their frames.
    EXPECT_EQ(form.jpgs->parentWidget(), form.Frame1);
    EXPECT_EQ(form.Command4->parentWidget(), form.Frame1);
    EXPECT_EQ(form.info->parentWidget(), form.Frame2);

    // Locked boxes are read-only; the hidden state fields are not.
    EXPECT_TRUE(form.jpgs->isReadOnly());
    EXPECT_TRUE(form.markPic->isReadOnly());
    EXPECT_TRUE(form.pngs->isReadOnly());
    EXPECT_TRUE(form.info->isReadOnly());
    // Both scroll bars are off for the log box, whatever its length.
    EXPECT_EQ(form.info->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(form.info->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST(Window, TabOrderFollowsTheControls)
{
    RecordingStarter starter;
    Form1 form({nullptr, &starter});
    // Labels and frames are left out because the lambda below skips widgets without TabFocus.
    const QWidget* expected[] = {form.jpgs,     form.Command1,    form.markPic,  form.png,      form.pngs,
                                 form.Command2, form.pngLocation, form.Command3, form.Command4, form.info};
    // The next widget that Tab can reach, skipping labels and frames.
    auto nextTabStop = [](const QWidget* w) {
        QWidget* n = w->nextInFocusChain();
        // The walk stops on coming back to w, so a chain with no other tab stop returns w itself.
        // The expectation then fails instead of looping forever.
        while (n != w && !(n->focusPolicy() & Qt::TabFocus))
            n = n->nextInFocusChain();
        return n;
    };
    // Only neighbouring pairs are compared: nine steps for ten widgets. What follows info is not
    // checked.
    for (size_t i = 0; i + 1 < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(nextTabStop(expected[i]), expected[i + 1]);
    }
}

TEST(Window, LoadsTopMostWithGatesClosed)
{
    RecordingStarter starter;
    Form1 form({nullptr, &starter});
    // The window is shown and exposed first. isVisible is false for every child of an unshown
    // window, so the hidden-field checks below would otherwise pass whatever the code did.
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(form.pngLocation->value(), 50);
    EXPECT_EQ(form.Label4->text(), QStringLiteral("签章上下位置调整（当前值：50%）"));
    EXPECT_TRUE(form.Command1->isEnabled());
    EXPECT_TRUE(form.png->isEnabled());
    EXPECT_TRUE(form.Command2->isEnabled());
    // Splitting and stamping start disabled, while all three choose buttons are enabled.
    EXPECT_FALSE(form.Command3->isEnabled());
    EXPECT_FALSE(form.Command4->isEnabled());
    EXPECT_TRUE(form.info->text().isEmpty());

    // The state fields and their name tags never show, and lie beyond the
    // client area as well.
    for (QWidget* w : {static_cast<QWidget*>(form.Label5), static_cast<QWidget*>(form.jpgCount),
                       static_cast<QWidget*>(form.Label6), static_cast<QWidget*>(form.pngSize)}) {
        SCOPED_TRACE(w->objectName().toStdString());
        EXPECT_FALSE(w->isVisible());
        // Label5 begins at 4920 twips, past the form's 4140-twip width, so its rectangle lies
        // right of the client area.
        EXPECT_FALSE(form.rect().intersects(w->geometry()));
    }
    // The workflow writes counts and sizes into these fields, and filling one must not make it
    // show.
    form.jpgCount->setText(QStringLiteral("3"));
    EXPECT_FALSE(form.jpgCount->isVisible());
}

TEST(Window, PositionLabelFollowsReleasedValue)
{
    RecordingStarter starter;
    Form1 form({nullptr, &starter});
    // The last value, 37, is the one the label must keep during the drag below.
    for (int v : {0, 100, 50, 37}) {
        form.pngLocation->setValue(v);
        EXPECT_EQ(form.Label4->text(), QStringLiteral("签章上下位置调整（当前值：%1%）").arg(v));
    }
    // While the thumb is dragged the value is not reported.
    EXPECT_FALSE(form.pngLocation->hasTracking());
    form.pngLocation->setSliderDown(true);
    form.pngLocation->setSliderPosition(80);
    EXPECT_EQ(form.Label4->text(), QStringLiteral("签章上下位置调整（当前值：37%）"));
    // Releasing the thumb commits position 80 as the value, and only then does the label change.
    form.pngLocation->setSliderDown(false);
    EXPECT_EQ(form.Label4->text(), QStringLiteral("签章上下位置调整（当前值：80%）"));

    // Keyboard steps of one, rightwards up.
    form.pngLocation->setValue(50);
    // Right raises the value by one and Left lowers it by one: 50, then 51, then two steps back to
    // 49.
    QTest::keyClick(form.pngLocation, Qt::Key_Right);
    EXPECT_EQ(form.pngLocation->value(), 51);
    EXPECT_EQ(form.Label4->text(), QStringLiteral("签章上下位置调整（当前值：51%）"));
    QTest::keyClick(form.pngLocation, Qt::Key_Left);
    QTest::keyClick(form.pngLocation, Qt::Key_Left);
    EXPECT_EQ(form.pngLocation->value(), 49);
}

TEST(Window, LogPutsNewestFirstAndKeepsEverything)
{
    RecordingStarter starter;
    Form1 form({nullptr, &starter});
    form.logLine(QStringLiteral("first"));
    // Each line is stored with a CRLF ending and put in front of the earlier text.
    EXPECT_EQ(form.info->text(), QStringLiteral("first\r\n"));
    form.logLine(QStringLiteral("second"));
    EXPECT_EQ(form.info->text(), QStringLiteral("second\r\nfirst\r\n"));
    // The plain text shows newline separators and no trailing break, while text() keeps the CRLF
    // form.
    EXPECT_EQ(form.info->toPlainText(), QStringLiteral("second\nfirst"));
}

TEST(Window, SplitStringCutsAtEverySeparator)
{
    struct Case {
        const char* str;
        const char* splits;
        QStringList expected;
    };
    // Empty pieces are kept, both between two separators and after a trailing one. A
    // multi-character separator is matched whole and by case, so xy does not cut the text.
    const Case cases[] = {
        {"a|b|c", "|", {"a", "b", "c"}},
        {"a", "|", {"a"}},
        {"a||b|", "|", {"a", "", "b", ""}},
        {"aXYbxyc", "XY", {"a", "bxyc"}},
        {"|", "|", {"", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.str);
        // The list starts with a stale entry, so each case shows that the output replaces the list
        // rather than adding to it.
        QStringList arrays{QStringLiteral("old")};
        Form1::splitString(QString::fromUtf8(c.str), QString::fromUtf8(c.splits), arrays);
        EXPECT_EQ(arrays, c.expected);
    }
    QStringList untouched{QStringLiteral("keep"), QStringLiteral("me")};
    // An empty input leaves the list exactly as it was, so a list that is already filled keeps its
    // entries.
    Form1::splitString(QString(), QStringLiteral("|"), untouched);
    EXPECT_EQ(untouched, (QStringList{QStringLiteral("keep"), QStringLiteral("me")}));
    QStringList fresh;
    Form1::splitString(QString(), QStringLiteral("|"), fresh);
    EXPECT_TRUE(fresh.isEmpty());
}

} // namespace
