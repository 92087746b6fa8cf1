// The preview window: the fan's geometry against the composite command, what
// it draws, how it opens, and files dropped onto the main window.

#include "app/fan.h"
#include "app/preview.h"
#include "tests/app/fixtures.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRegion>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QUrl>

#include <cmath>

using namespace app;
using namespace testing_support;

namespace {

// The folder holding the shipped page1.jpg to page3.jpg and seal.png used below.
const QString kStamp = QStringLiteral(NORVEL_TESTDATA "/stamp");

bool isSealRed(QRgb c)
{
    // Strong red with weak green and blue, so black text bars, white paper and grey shading are
    // not counted as seal.
    return qRed(c) > 150 && qGreen(c) < 100 && qBlue(c) < 100;
}

// Red pixels of the seal inside `r` of `image`.
int redPixels(const QImage& image, QRect r)
{
    int n = 0;
    // The rectangle is clipped to the image first, so pixel() is never asked for a point outside
    // it; the loops include right() and bottom().
    r &= image.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += isSealRed(image.pixel(x, y)) ? 1 : 0;
    return n;
}

// Window tests that also drive the preview: shipped files chosen through the buttons, and waits
// for the cache to finish decoding.
class Preview : public WindowTest {
protected:
    // The shipped pages and seal, chosen through the buttons as a user would.
    void chooseShippedPagesAndSeal()
    {
        QStringList pages;
        for (int i = 1; i <= 3; ++i) {
            pages << drive.host(QStringLiteral("scan/page%1.jpg").arg(i));
            // QFile::copy does not create folders, so the scan folder must exist before the copy.
            QDir().mkpath(drive.host("scan"));
            ASSERT_TRUE(QFile::copy(QStringLiteral("%1/page%2.jpg").arg(kStamp).arg(i), pages.back()));
        }
        ASSERT_TRUE(QFile::copy(kStamp + "/seal.png", drive.host("seal.png")));
        // The scripted chooser must hold its answer before the click, because the click's dialog
        // takes it.
        chooser.answer(pages);
        form.Command1->click();
        chooser.answer({drive.host("seal.png")});
        form.png->click();
    }
    void waitLoaded()
    {
        // Drawing asks for what it needs; the cache decodes it meanwhile.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // Grabbing paints each view, and painting asks the cache for the images it lacks;
                // loaded() becomes true only once a paint finds everything decoded.
                form.preview->fanView()->grab();
                form.preview->pageView()->grab();
                return form.preview->loaded();
            },
            20000));
    }
};

// "-geometry WxH+X+Y" of a composite command line.
struct Geometry {
    int w = 0, h = 0, x = 0, y = 0;
};
Geometry geometryOf(const std::string& line)
{
    // Offsets may be negative; the spaces on both sides keep the match to one whole option.
    static const QRegularExpression re(QStringLiteral(" -geometry (\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+) "));
    const auto m = re.match(QString::fromStdString(line));
    EXPECT_TRUE(m.hasMatch()) << line;
    // On a failed match every capture is empty and toInt gives 0, so the expectation above reports
    // the line and the geometry is all zeros.
    return {m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt()};
}

TEST_F(Preview, SlicesSitWhereTheCompositeCommandPutsThem)
{
    struct Case {
        const char* what;
        QList<QSize> pages;
        QList<QSize> slices;
    };
    // Equal A4 scans, mixed sizes, a page narrower than its slice and a page shorter than its
    // slice, each with three pages and three slices.
    const Case cases[] = {
        {"A4 scans", {{1240, 1754}, {1240, 1754}, {1240, 1754}}, {{133, 400}, {134, 400}, {133, 400}}},
        {"mixed sizes", {{1000, 1400}, {1240, 1754}, {900, 1201}}, {{60, 200}, {61, 200}, {60, 203}}},
        {"slice wider than a page", {{1000, 1400}, {40, 1400}, {1000, 1003}}, {{60, 200}, {60, 200}, {60, 200}}},
        {"slice higher than a page", {{1000, 100}, {1000, 1400}, {1000, 1400}}, {{60, 200}, {60, 200}, {60, 200}}},
    };
    int round = 0;
    for (const auto& c : cases) {
        const QString folder = QStringLiteral("c%1").arg(round++);
        chooser.answer(writePages(c.pages, folder));
        form.Command1->click();
        chooser.answer(writeSlices(c.slices, folder + "s"));
        form.Command2->click();
        ASSERT_TRUE(form.preview->isVisible()) << c.what;
        // 37 is included to check rounding at a position that is not an end or the middle.
        for (int v : {0, 50, 100, 37}) {
            SCOPED_TRACE(std::string(c.what) + ", position " + std::to_string(v));
            form.pngLocation->setValue(v);
            // Cleared so that only this click's command lines are counted: one composite per page,
            // three in all.
            starter.lines.clear();
            form.Command4_Click();
            ASSERT_EQ(starter.lines.size(), 3u);
            const Fan& fan = form.preview->fan();
            ASSERT_EQ(fan.items.size(), 3u);
            const int tallest = std::max({c.pages[0].height(), c.pages[1].height(), c.pages[2].height()});
            // The scale is set so that the tallest page is drawn FanHeight high.
            EXPECT_DOUBLE_EQ(fan.scale, static_cast<double>(PreviewWindow::FanHeight) / tallest);
            for (size_t k = 0; k < 3; ++k) {
                const Geometry g = geometryOf(starter.lines[k]);
                const FanItem& item = fan.items[k];
                // The slice's offset inside its page is the command's +X+Y scaled and rounded,
                // e.g. +1107+677 at scale 0.25 gives (277, 169).
                EXPECT_EQ(item.slice.topLeft() - item.page.topLeft(),
                          QPoint(static_cast<int>(std::lround(g.x * fan.scale)), static_cast<int>(std::lround(g.y * fan.scale))));
                EXPECT_EQ(item.page.size(), QSize(static_cast<int>(std::lround(c.pages[static_cast<int>(k)].width() * fan.scale)),
                                                  static_cast<int>(std::lround(c.pages[static_cast<int>(k)].height() * fan.scale))));
                // The width is only checked within a pixel, because abutting the slices (checked
                // below) can leave one a pixel off its rounded width.
                EXPECT_NEAR(item.slice.width(), g.w * fan.scale, 1.0);
                EXPECT_EQ(item.slice.height(), static_cast<int>(std::lround(g.h * fan.scale)));
                EXPECT_TRUE(QRect(QPoint(0, 0), fan.size).contains(item.slice | item.page));
                // The slices join into the seal without a gap.
                if (k > 0) {
                    // right() is left() + width() − 1, so left equal to the previous right + 1
                    // means no gap and no overlap.
                    EXPECT_EQ(item.slice.left(), fan.items[k - 1].slice.right() + 1);
                }
            }
        }
    }
}

TEST(Fan, PagesOverlapTopFirstAndClicksFindThem)
{
    const FanPage pages[] = {{{1000, 1400}, {100, 200}}, {{1000, 1400}, {100, 200}}, {{1000, 1400}, {}}};
    // At scale 0.5 each 1000×1400 page is drawn 500×700, and each 100×200 slice 50×100, inside a
    // margin of 8.
    const Fan fan = composeFan(pages, 50, 0.5, 8, 12);
    ASSERT_EQ(fan.items.size(), 3u);
    EXPECT_EQ(fan.items[0].page, QRect(8, 8, 500, 700));
    // The slice sits at the page's right edge (8 + 500 − 50 = 458) and 300 = (700 − 100) / 2 down.
    EXPECT_EQ(fan.items[0].slice, QRect(458, 8 + 300, 50, 100));
    // Each following page sticks out to the right by one slice width.
    EXPECT_EQ(fan.items[1].page.right(), fan.items[0].page.right() + 50);
    // The top page shows whole, the others from their slice on.
    EXPECT_EQ(fan.items[0].shown, fan.items[0].page);
    EXPECT_EQ(fan.items[0].source, QRect(0, 0, 1000, 1400));
    EXPECT_EQ(fan.items[1].shown, QRect(fan.items[1].slice.left(), 8, 50, 700));
    // Only the page's rightmost 50 / 0.5 = 100 source columns show beyond the page on top.
    EXPECT_EQ(fan.items[1].source, QRect(900, 0, 100, 1400));
    // The bare 12-pixel strip is 12 / 0.5 = 24 source columns, 1000 − 24 = 976.
    EXPECT_EQ(fan.items[2].source, QRect(976, 0, 24, 1400));
    // A page without a slice shows a bare strip.
    EXPECT_EQ(fan.items[2].page.right(), fan.items[1].page.right() + 12);
    EXPECT_TRUE(fan.items[2].slice.isEmpty());
    // The width is the top page plus one slice and one strip, with a margin of 8 on each side; the
    // height is one page plus both margins.
    EXPECT_EQ(fan.size, QSize(500 + 50 + 12 + 16, 700 + 16));

    EXPECT_EQ(pageAt(fan, {10, 10}), 0);
    EXPECT_EQ(pageAt(fan, {fan.items[0].page.right(), 400}), 0);
    // One pixel past the top page's right edge lands on page 1; the right margin beyond every page
    // gives −1.
    EXPECT_EQ(pageAt(fan, {fan.items[0].page.right() + 1, 400}), 1);
    EXPECT_EQ(pageAt(fan, {fan.items[2].page.right(), 400}), 2);
    EXPECT_EQ(pageAt(fan, {fan.size.width() - 1, 400}), -1);
    // With no pages there are no items.
    EXPECT_TRUE(composeFan({}, 50, 1).items.empty());
}

TEST(Fan, FailuresComeFromTheLatestRunInTheLog)
{
    // The log is newest first. The failure of page 2 lies below the latest start of page 1, so it
    // belongs to an older run.
    const QString log = QStringLiteral(
        "签章结束：2 张图片签章失败，其余图片在D:\\norvelImage文件夹下\r\n"
        "第3张图片签章失败：img 退出码 1，img: not a JPEG file\r\n"
        "第1张图片签章失败：img 无法启动\r\n"
        "第3张图片正在签章，请稍后……\r\n"
        "第2张图片正在签章，请稍后……\r\n"
        "第1张图片正在签章，请稍后……\r\n"
        "第2张图片签章失败：img 退出码 1，an older run\r\n"
        "第1张图片正在签章，请稍后……\r\n");
    // Only failures of the latest run are kept, keyed by page number, with the text after the
    // colon.
    const QMap<int, QString> failures = stampFailures(log);
    EXPECT_EQ(failures, (QMap<int, QString>{{1, QStringLiteral("img 无法启动")},
                                            {3, QStringLiteral("img 退出码 1，img: not a JPEG file")}}));
    EXPECT_TRUE(stampFailures(QString()).isEmpty());
}

TEST_F(Preview, OpensWithPagesAndSealAndFollowsTheScrollBar)
{
    EXPECT_FALSE(form.preview->isVisible());
    chooseShippedPagesAndSeal();
    ASSERT_TRUE(form.preview->isVisible());
    EXPECT_EQ(form.preview->windowTitle(), QStringLiteral("签章预览"));
    EXPECT_TRUE(form.preview->windowFlags() & Qt::Tool);
    // The preview opens to the right of the main window's frame.
    EXPECT_GT(form.preview->x(), form.frameGeometry().right());
    // The window's own texts are unchanged by it.
    EXPECT_EQ(logLines(form), (QStringList{QStringLiteral("签章图片加载成功，图片大小：400x400"),
                                           QStringLiteral("成功加载了3 张待签章图片")}));

    // Before the split the seal is cut as the crop command will cut it.
    const PreviewBatch& batch = form.preview->batch();
    ASSERT_EQ(batch.sheets.size(), 3u);
    // The 400-pixel-wide seal is cut into 133, 134 and 133 columns, so the cuts start at columns
    // 0, 133 and 267.
    EXPECT_EQ(batch.sheets[1].sealColumn, 133);
    EXPECT_EQ(batch.sheets[1].sliceSize, QSize(134, 400));
    EXPECT_EQ(batch.sheets[2].sealColumn, 267);

    QRect previous;
    for (int v : {0, 50, 100}) {
        SCOPED_TRACE(v);
        form.pngLocation->setValue(v);
        waitLoaded();
        const QImage shown = form.preview->fanView()->grab().toImage();
        const QRect seal = form.preview->fan().items[0].slice | form.preview->fan().items[2].slice;
        // The seal is drawn whole where the slices go, and nowhere it was before.
        EXPECT_GT(redPixels(shown, seal), 1000);
        // As the position grows the seal moves down, and the part of its old place it no longer
        // covers must hold no red, so the old drawing was cleared.
        if (!previous.isNull()) {
            EXPECT_GT(seal.top(), previous.top());
            int stale = 0;
            for (const QRect& r : QRegion(previous).subtracted(seal))
                stale += redPixels(shown, r);
            EXPECT_EQ(stale, 0);
        }
        previous = seal;
    }

    // While the thumb is dragged the seal follows it at once.
    form.pngLocation->setSliderDown(true);
    form.pngLocation->setSliderPosition(20);
    const int y20 = form.preview->fan().items[0].slice.top();
    form.pngLocation->setSliderDown(false);
    EXPECT_LT(y20, previous.top());

    // A click on the fan shows that page whole, with its slice.
    const QRect strip = form.preview->fan().items[1].slice;
    // A click in the middle of page 1's slice selects page 1, which the page view then shows with
    // its slice.
    QTest::mouseClick(form.preview->fanView(), Qt::LeftButton, {}, strip.center());
    EXPECT_EQ(form.preview->selectedPage(), 1);
    waitLoaded();
    EXPECT_GT(redPixels(form.preview->pageView()->grab().toImage(), form.preview->pageView()->rect()), 500);
}

TEST_F(Preview, ClosedItComesBackWithF2OrADoubleClickOnTheLog)
{
    chooseShippedPagesAndSeal();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // Activating the form gives F2 a window with focus, as a real key press would need.
    form.activateWindow();
    form.preview->close();
    EXPECT_FALSE(form.preview->isVisible());
    QTest::keyClick(&form, Qt::Key_F2);
    EXPECT_TRUE(form.preview->isVisible());

    form.preview->close();
    // The log is a scroll area, so the double click goes to its viewport, where its mouse events
    // arrive.
    QTest::mouseDClick(form.info->viewport(), Qt::LeftButton);
    EXPECT_TRUE(form.preview->isVisible());
    EXPECT_FALSE(form.info->toolTip().isEmpty());
    EXPECT_FALSE(form.preview->toolTip().isEmpty());

    // It moves with the main window, and closes with it.
    const QPoint before = form.preview->pos();
    form.move(form.pos() + QPoint(40, 30));
    // The preview moves by the same offset as the main window.
    EXPECT_EQ(form.preview->pos(), before + QPoint(40, 30));
    form.close();
    EXPECT_FALSE(form.preview->isVisible());
}

// Sends a drag and a drop of `hostPaths` onto `box`; returns whether the
// box took the drag.
bool dropOnto(QWidget* box, const QStringList& hostPaths)
{
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& p : hostPaths)
        urls << QUrl::fromLocalFile(p);
    mime.setUrls(urls);
    const QPoint at = box->rect().center();
    // As in a real drag, the drop is only sent if the box accepts the drag enter event.
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box, &drop);
    return drop.isAccepted();
}

TEST_F(Preview, DroppedFilesAreChosenAsTheDialogWouldChooseThem)
{
    QStringList pages;
    // The names are dropped in the order 10, 2, 1. The expected list is in natural number order,
    // which neither the drop order nor a plain string sort (p10 before p2) would give.
    for (int i : {10, 2, 1})
        pages << drive.host(QStringLiteral("scan/p%1.jpg").arg(i));
    for (const QString& p : pages)
        writeJpegHeader(p, 1000, 1400);
    ASSERT_TRUE(dropOnto(form.jpgs, pages));
    EXPECT_EQ(form.jpgs->text(), QStringLiteral("D:\\scan\\p1.jpg|D:\\scan\\p2.jpg|D:\\scan\\p10.jpg"));
    EXPECT_EQ(form.jpgCount->text(), QStringLiteral("3"));
    EXPECT_EQ(logLines(form).front(), QStringLiteral("成功加载了3 张待签章图片"));
    EXPECT_TRUE(chooser.requests().empty()); // no dialog was shown

    const QString seal = drive.host("seal.png");
    writePngHeader(seal, 300, 200);
    ASSERT_TRUE(dropOnto(form.markPic, {seal}));
    EXPECT_EQ(form.markPic->text(), QStringLiteral("D:\\seal.png"));
    EXPECT_EQ(logLines(form).front(), QStringLiteral("签章图片加载成功，图片大小：300x200"));
    EXPECT_TRUE(form.Command3->isEnabled());
    EXPECT_TRUE(form.preview->isVisible());

    // These slices are written to "out", which is used again below for the folder and missing-file
    // cases.
    const QStringList slices = writeSlices({{100, 200}, {100, 200}, {100, 200}}, "out");
    ASSERT_TRUE(dropOnto(form.pngs, slices));
    EXPECT_EQ(logLines(form).front(), QStringLiteral("成功加载了3 张拆分后的签章图片"));
    EXPECT_TRUE(form.Command4->isEnabled());

    // What the box's dialog would not let through is not taken, and nothing changes.
    const QString logBefore = form.info->text();
    const QString bar = drive.host("scan/a|b.jpg");
    writeJpegHeader(bar, 10, 10);
    struct Case {
        const char* what;
        QWidget* box;
        QStringList paths;
    };
    // Each of these must be refused at the drag enter event, before any drop, so neither the boxes
    // nor the log change.
    const Case refused[] = {
        {"a PNG among the pages", form.jpgs, {pages[0], seal}},
        {"one page", form.jpgs, {pages[0]}},
        {"two seals", form.markPic, {seal, slices[0]}},
        {"a page as the seal", form.markPic, {pages[0]}},
        {"a folder", form.pngs, {drive.host("out"), slices[0]}},
        {"a missing file", form.pngs, {drive.host("out/none.png"), slices[0]}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(dropOnto(c.box, c.paths));
    }
    EXPECT_EQ(form.info->text(), logBefore);

    // The checks of a choice hold for a drop too.
    ASSERT_TRUE(dropOnto(form.jpgs, {pages[0], bar}));
    EXPECT_EQ(logLines(form).front(),
              QStringLiteral("文件名中含有“|”，无法加入列表，未作任何改动：D:\\scan\\a|b.jpg"));
    EXPECT_EQ(form.jpgs->text(), QStringLiteral("D:\\scan\\p1.jpg|D:\\scan\\p2.jpg|D:\\scan\\p10.jpg"));
}

} // namespace
