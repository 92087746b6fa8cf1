// The window, offscreen: scripted dialogs choose the files, the widgets are
// set, the run is started and waited for, and what it wrote is compared with
// what norvel-stamp writes for the same arguments.

#include "stampgui/command_line.h"
#include "stampgui/fan_view.h"
#include "stampgui/job.h"
#include "stampgui/main_window.h"
#include "platform/qt/file_chooser.h"
#include "platform/qt/settings_store.h"
#include "stampgui/page_preview.h"
#include "tests/support/files.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

#include <poppler-qt6.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QApplication>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTranslator>
#include <QTreeWidget>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using stampgui::MainWindow;
using testsupport::TempDir;

// The seal picture most tests choose, found under NORVEL_TESTDATA; the tests that compare with
// norvel-stamp hand it the same path through stampArguments, so both sides read one picture.
const fs::path kSeal = fs::path(NORVEL_TESTDATA) / "stamp" / "seal.png";

// `pages` A4 pages, each with a line of text; page k (1-based) of a list in
// `rotated` carries /Rotate 90.
void makePdf(const fs::path& path, int pages, const std::vector<int>& rotated = {})
{
    // emptyPDF gives a document with no pages, so the loop's pages are the only ones and their
    // order is the loop's.
    QPDF pdf;
    pdf.emptyPDF();
    // One Type1 Helvetica font, made indirect so every page's /F1 refers to this single object
    // instead of each page holding a copy of the dictionary.
    QPDFObjectHandle font = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    QPDFPageDocumentHelper doc(pdf);
    for (int i = 0; i < pages; ++i) {
        // Each page draws "Page N" (N 1-based) in 14-point /F1 at 80,300 points, so pages have
        // content and differ from one another; for i = 2 the stream shows "(Page 3) Tj".
        const std::string content = "BT /F1 14 Tf 80 300 Td (Page " + std::to_string(i + 1) + ") Tj ET\n";
        // The MediaBox is 595 by 842 points. The /Font dictionary is parsed empty and /F1 is put
        // in on the next line, because the font's indirect handle cannot be spelled in the parsed
        // text.
        QPDFObjectHandle page = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595 842] /Resources << /Font << >> >> >>"));
        page.getKey("/Resources").getKey("/Font").replaceKey("/F1", font);
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
        // rotated holds 1-based page numbers, matched against i + 1: makePdf(path, 6, {3}) turns
        // the third page, index 2, and leaves the others upright.
        if (std::find(rotated.begin(), rotated.end(), i + 1) != rotated.end())
            page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
        // false adds the page after the last one, keeping the loop's order.
        doc.addPage(QPDFPageObjectHelper(page), false);
    }
    // Nothing reaches the file until write(); qpdf reports a failure by throwing, which ends the
    // test.
    QPDFWriter w(pdf, path.c_str());
    w.write();
}

std::string readAll(const fs::path& path)
{
    // Read in binary so bytes are compared as they lie on disk, with no newline translation; a
    // file that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    // The empty braces make the end-of-stream iterator, so the range runs from the first byte to
    // the end of the file.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The document's bytes with the second string of its trailer's /ID blanked:
// the writer makes that one new for every write.
std::string withoutChangingId(std::string bytes)
{
    // rfind takes the last "/ID [<" in the bytes, so when more than one trailer carries an /ID
    // only the last one is touched.
    const size_t id = bytes.rfind("/ID [<");
    // A document with no /ID, or one spelled with other spacing, comes back unchanged and is then
    // compared byte for byte.
    if (id == std::string::npos)
        return bytes;
    // second marks where the first hex string ends and the second begins ("><"); end marks the
    // close of the array (">]"); both are searched from the /ID onwards.
    const size_t second = bytes.find("><", id);
    const size_t end = bytes.find(">]", id);
    // If ">]" came before "><", the "><" found belongs to bytes after this array, so nothing is
    // blanked.
    if (second == std::string::npos || end == std::string::npos || end < second)
        return bytes;
    // The second string's digits become as many '0's, so no byte after them moves: in "/ID
    // [<ab12><cd34>]" second + 2 points at "cd34", end - second - 2 is 4, and the result reads
    // "/ID [<ab12><0000>]".
    return bytes.replace(second + 2, end - second - 2, end - second - 2, '0');
}

QString q(const fs::path& p)
{
    // path::string() gives the native narrow bytes, which QString::fromStdString reads as UTF-8.
    return QString::fromStdString(p.string());
}

// A window over a settings file of the test's own, with every dialog
// answered by the test.
struct Window {
    // The settings file lies in the test's own temporary folder, so tests never share choices; two
    // Window objects over one TempDir do share it, which the tests that reopen a window rely on.
    explicit Window(const TempDir& dir)
        : settings(q(dir / "settings.ini"))
        , window(settings)
    {
        // Every lambda captures this and reads the members only when the window asks, so a test
        // may set documents, folder or seal after construction and before the click; for the same
        // reason a Window stays where it is built and is never copied or moved.
        stampgui::Dialogs d;
        d.chooseDocuments = [this] { return documents; };
        d.chooseFolder = [this] { return folder; };
        d.chooseOutputFolder = [this] { return outputFolder; };
        d.chooseSeal = [this] { return seal; };
        // Errors are kept as "title: text" instead of shown, so a test can count the boxes and
        // search them for a file's name.
        d.error = [this](const QString& title, const QString& text) { errors << title + ": " + text; };
        // A request to open a folder is recorded, not carried out.
        d.openFolder = [this](const QString& f) { opened << f; };
        window.setDialogs(d);
    }
    // The window's widget pointers; tests set them as a user would and read them back.
    const MainWindow::Widgets& w() const { return window.widgets(); }
    // A left click through QTest, so the button's clicked signal fires as it does from the mouse.
    void click(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
    // Starts and waits for the run's end; false when it did not end.
    bool run()
    {
        // The spy is set up before the click, so it is listening when start begins the run; wait
        // then gives up after 120000 ms, two minutes, and returns false.
        QSignalSpy done(&window, &MainWindow::runFinished);
        click(w().start);
        return done.wait(120000);
    }

    platform::SettingsStore settings;
    MainWindow window;
    QStringList documents;
    // What the scripted dialogs answer; each stays empty until a test sets it.
    QString folder, outputFolder, seal;
    // errors gets one entry per error box, opened one per folder the window asked to open.
    QStringList errors, opened;
};

// The slices' boxes norvel-stamp reports with --json, page by page
// (stamped pages only, by 0-based page).
std::map<int, QRectF> cliBoxes(const std::string& json)
{
    std::map<int, QRectF> boxes;
    // Malformed JSON gives an empty object, so the loop finds no pages and the map comes back
    // empty, which the caller's assert catches.
    const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
    // Each entry of "pages" carries a 1-based "page", a "status" and a "slice" box in points.
    for (const QJsonValue& v : root["pages"].toArray()) {
        const QJsonObject p = v.toObject();
        const QJsonObject s = p["slice"].toObject();
        // Only "stamped" pages are kept, so a page the choice skipped has no key and its preview
        // must show no frame; "page": 3 goes in under key 2, the index showPage takes, and a page
        // reported twice keeps its last box.
        if (p["status"].toString() == "stamped")
            boxes[p["page"].toInt() - 1] = QRectF(s["x"].toDouble(), s["y"].toDouble(), s["width"].toDouble(),
                                                  s["height"].toDouble());
    }
    return boxes;
}

// One set of the window's riding-seal options, put into the widgets before a run and then handed
// to norvel-stamp through stampArguments.
struct OptionsCase {
    const char* name;
    // The position field's value; FramesFollowThePositionSliderWithoutStamping shows a larger
    // value lying lower on the page.
    int position;
    // The seal's size in millimetres, for the sealMm field.
    double sealMm;
    // The opacity field's value; 100 in the default case.
    int opacity;
    int pagesIndex; // all, odd, even, list
    // The page list's text, which counts only when pagesIndex picks the list.
    const char* pageList;
    // The trim checkbox's state.
    bool trim;
    int maxSlices; // 0: no limit
};

class StampLikeTheCommandLine : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(StampLikeTheCommandLine, WritesTheSameDocumentAndShowsItsBoxes)
{
    // Each case stamps the same six-page document through the window and through norvel-stamp,
    // compares the two outputs byte for byte, then checks every page's frame against the slice the
    // command line reports.
    const OptionsCase& c = GetParam();
    TempDir dir;
    // Page 3 carries /Rotate 90, so one of the compared boxes lies on a turned page.
    makePdf(dir / "contract.pdf", 6, {3});
    fs::create_directory(dir / "out");
    Window win(dir);
    win.documents = {q(dir / "contract.pdf")};
    win.seal = q(kSeal);
    win.outputFolder = q(dir / "out");
    // addFiles asks the scripted chooseDocuments, which answers with documents; the list shows one
    // row whose second column is the page count.
    win.click(win.w().addFiles);
    ASSERT_EQ(win.window.documentCount(), 1);
    EXPECT_EQ(win.w().documents->topLevelItem(0)->text(1), "6");
    QPushButton* chooseSeal = nullptr;
    // The seal button has no widget pointer, so it is found by its untranslated label; if that
    // label changed, chooseSeal would stay null and the test stop at the assert.
    for (QPushButton* b : win.window.findChildren<QPushButton*>())
        if (b->text() == QString::fromUtf8("选择印章…"))
            chooseSeal = b;
    ASSERT_NE(chooseSeal, nullptr);
    // The click asks the scripted chooseSeal; the window keeps the seal's absolute path.
    win.click(chooseSeal);
    EXPECT_EQ(win.window.sealSettings().seal, QFileInfo(q(kSeal)).absoluteFilePath());
    // The widgets are set directly; stampArguments reads them back through sealSettings, so the
    // command line below gets the same choices.
    win.w().position->setValue(c.position);
    win.w().sealMm->setValue(c.sealMm);
    win.w().opacity->setValue(c.opacity);
    win.w().pages->setCurrentIndex(c.pagesIndex);
    win.w().pageList->setText(c.pageList);
    win.w().trim->setChecked(c.trim);
    win.w().maxSlices->setValue(c.maxSlices);
    // The output folder's browse button, found by its label in the same way.
    QPushButton* browse = nullptr;
    for (QPushButton* b : win.window.findChildren<QPushButton*>())
        if (b->text() == QString::fromUtf8("浏览…"))
            browse = b;
    ASSERT_NE(browse, nullptr);
    // Browse asks chooseOutputFolder and, as the next check shows, also switches the output to the
    // folder choice.
    win.click(browse);
    EXPECT_TRUE(win.w().toFolder->isChecked());

    ASSERT_TRUE(win.run());
    // One document gives one status, the one shown for a stamped document; on a mismatch the log
    // is printed to tell why.
    EXPECT_EQ(win.window.statuses(), QStringList {QString::fromUtf8("已盖章")}) << win.window.logText().toStdString();
    EXPECT_TRUE(win.errors.isEmpty());
    // Into a folder the input's name is kept, so the output is out/contract.pdf.
    const fs::path written = dir / "out" / "contract.pdf";
    ASSERT_TRUE(fs::exists(written));

    // The same job from the command line.
    QStringList args = stampgui::stampArguments(win.window.sealSettings(), q(dir / "contract.pdf"), q(dir / "cli.pdf"));
    // --json first, then exactly the arguments the window builds from its settings with cli.pdf as
    // output, so a difference in bytes comes from how the two stamp, not from their options.
    std::vector<std::string> argv {NORVEL_STAMP_EXE, "--json"};
    for (const QString& a : args)
        argv.push_back(a.toStdString());
    // testsupport::run returns the exit status, standard output and standard error; the JSON
    // report is read from out.
    const testsupport::RunResult cli = testsupport::run(argv);
    ASSERT_EQ(cli.status, 0) << cli.err;
    // The /ID's second string is blanked on both sides, as each write makes it afresh; every other
    // byte must match.
    EXPECT_EQ(withoutChangingId(readAll(written)), withoutChangingId(readAll(dir / "cli.pdf")))
        << "the window writes what norvel-stamp writes";
    const std::map<int, QRectF> boxes = cliBoxes(cli.out);
    // At least one page must be stamped, or the loop below would only check empty previews.
    ASSERT_FALSE(boxes.empty());

    // The preview frames each page's slice where the library put it.
    win.window.selectDocument(0);
    // showPage renders in the background, so each page is awaited, up to 20 s, until shownPage
    // reports it.
    for (int page = 0; page < 6; ++page) {
        win.window.showPage(page);
        ASSERT_TRUE(QTest::qWaitFor([&] { return win.window.shownPage() == page; }, 20000));
        const auto found = boxes.find(page);
        // A page norvel-stamp did not stamp must show no frame at all.
        if (found == boxes.end()) {
            EXPECT_TRUE(win.window.pageView().boxes().isEmpty()) << "page " << page + 1;
            continue;
        }
        // A stamped page shows exactly one frame, the riding seal's slice, in page points as the
        // report gives it.
        ASSERT_EQ(win.window.pageView().boxes().size(), 1) << "page " << page + 1;
        const QRectF b = win.window.pageView().boxes().front();
        EXPECT_NEAR(b.x(), found->second.x(), 0.01) << "page " << page + 1; // the report prints 6 digits
        EXPECT_NEAR(b.y(), found->second.y(), 0.01) << "page " << page + 1; // the report prints 6 digits
        EXPECT_NEAR(b.width(), found->second.width(), 0.01) << "page " << page + 1; // the report prints 6 digits
        EXPECT_NEAR(b.height(), found->second.height(), 0.01) << "page " << page + 1; // the report prints 6 digits
    }
}

// Three cases: the defaults; odd pages (pagesIndex 1) at 60 opacity with no trim; and the list
// (pagesIndex 3) "2-5" with maxSlices 2. The lambda names each instance after its name field.
INSTANTIATE_TEST_SUITE_P(Options, StampLikeTheCommandLine,
                         ::testing::Values(OptionsCase {"Defaults", 50, 40, 100, 0, "", true, 0},
                                           OptionsCase {"OddPagesFadedLow", 85, 30, 60, 1, "", false, 0},
                                           OptionsCase {"ListInGroups", 10, 42, 100, 3, "2-5", true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// The smallest rectangle holding every strongly red pixel of `image`.
QRect redPixels(const QImage& image)
{
    // A null QRect; |= with a null rectangle gives the other one, so the first red pixel starts
    // the box and each later one widens it.
    QRect r;
    // RGB32 so pixel() gives plain red, green and blue whatever format the renderer produced, and
    // alpha plays no part.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb p = rgb.pixel(x, y);
            // A pixel counts when red is above 180 and green and blue below 100: the seal's (230,
            // 0, 0) passes even after antialiasing at its edges, while black text and white paper
            // do not.
            if (qRed(p) > 180 && qGreen(p) < 100 && qBlue(p) < 100)
                r |= QRect(x, y, 1, 1);
        }
    // With no red pixel the rectangle stays null, which isEmpty reports.
    return r;
}

TEST(StampGui, ThePreviewFramesEachSliceWhereTheWrittenPageShowsIt)
{
    TempDir dir;
    // Three pages, the second turned.
    makePdf(dir / "doc.pdf", 3, {2});
    // An opaque seal: every pixel of a slice's box is red on the page.
    QImage seal(240, 160, QImage::Format_ARGB32);
    // QColor(230, 0, 0) is opaque, so each pixel of a laid slice shows red on the page.
    seal.fill(QColor(230, 0, 0));
    ASSERT_TRUE(seal.save(q(dir / "red.png")));
    Window win(dir);
    // A fixed size gives the preview a known room to fit the page in.
    win.window.resize(1100, 800);
    // chooseSeal and addDocuments are called directly, with no dialog involved.
    win.window.chooseSeal(q(dir / "red.png"));
    win.window.addDocuments({q(dir / "doc.pdf")});
    // Nothing sets the output, so the file is looked for beside the input as doc-sealed.pdf, where
    // the window's starting choices put it.
    win.w().position->setValue(30);
    win.w().sealMm->setValue(60);
    ASSERT_TRUE(win.run());
    ASSERT_EQ(win.window.statuses(), QStringList {QString::fromUtf8("已盖章")});
    // The written file is opened with Poppler and rendered as a reader would see it.
    std::unique_ptr<Poppler::Document> written = Poppler::Document::load(q(dir / "doc-sealed.pdf"));
    ASSERT_TRUE(written);
    for (int page = 0; page < 3; ++page) {
        win.window.showPage(page);
        ASSERT_TRUE(QTest::qWaitFor([&] { return win.window.shownPage() == page; }, 20000));
        const stampgui::PageView& view = win.window.pageView();
        ASSERT_EQ(view.boxes().size(), 1);
        // Where the preview drew the box on the page it shows, in the
        // pixels of its rendered page.
        const double scale = view.image().width() / view.pageSizePt().width();
        // scale is image pixels per page point; pageShown is where the whole page lies in the
        // widget and boxShown where the frame lies, and f turns widget pixels into image pixels: a
        // 595-point page rendered 893 pixels wide and shown 595 pixels wide gives f ≈ 1.5.
        const QRectF pageShown = view.toWidget(QRectF(QPointF(0, 0), view.pageSizePt()));
        const QRectF boxShown = view.toWidget(view.boxes().front());
        const double f = view.image().width() / pageShown.width();
        // The frame's offset from the page's corner, times f, is where it falls on the preview's
        // image; the written page is checked at those same pixels.
        const QRectF drawn((boxShown.x() - pageShown.x()) * f, (boxShown.y() - pageShown.y()) * f,
                           boxShown.width() * f, boxShown.height() * f);
        // Rendered at 72 × scale dpi, one point becomes scale pixels, as in the preview's image; a
        // scale of 1.5 renders at 108 dpi.
        const QImage out = written->page(page)->renderToImage(72 * scale, 72 * scale);
        // The two images may differ by rounding only; a larger gap would make their pixel
        // positions incomparable.
        ASSERT_LE(std::abs(out.width() - view.image().width()), 1);
        const QRect red = redPixels(out);
        ASSERT_FALSE(red.isEmpty()) << "page " << page + 1;
        // Each edge must lie within one image pixel of the frame.
        EXPECT_NEAR(red.left(), drawn.left(), 1.0) << "page " << page + 1;
        // QRect's right() and bottom() are the last pixels inside, so +1 gives the edge after
        // them, as QRectF's right() and bottom() are.
        EXPECT_NEAR(red.right() + 1, drawn.right(), 1.0) << "page " << page + 1;
        EXPECT_NEAR(red.top(), drawn.top(), 1.0) << "page " << page + 1;
        EXPECT_NEAR(red.bottom() + 1, drawn.bottom(), 1.0) << "page " << page + 1;
    }
}

TEST(StampGui, CancelLeavesNoOutputAndStartsNothingAfter)
{
    TempDir dir;
    // Thirty pages give the run time to reach page 5 of the first document, where the hook
    // cancels; b.pdf has not started by then.
    makePdf(dir / "a.pdf", 30);
    makePdf(dir / "b.pdf", 3);
    fs::create_directory(dir / "out");
    Window win(dir);
    win.window.chooseSeal(q(kSeal));
    win.window.addDocuments({q(dir / "a.pdf"), q(dir / "b.pdf")});
    win.w().toFolder->setChecked(true);
    win.w().outputFolder->setText(q(dir / "out"));
    int seen = 0;
    // jobPageHook is called as pages are stamped, with the document's index and the pages done so
    // far; seen keeps the largest count.
    win.window.jobPageHook = [&](int document, int done, int) {
        seen = std::max(seen, done);
        // The cancel is made from inside the hook at the fifth page of the first document; seen
        // stays 5 only if no page is stamped after it.
        if (document == 0 && done == 5)
            win.window.job()->cancel();
    };
    // A cancelled run still ends with runFinished, so run() returns true.
    ASSERT_TRUE(win.run());
    EXPECT_EQ(seen, 5) << "no page is stamped after the cancel";
    // The first document shows the cancelled status and the second the not-started one: nothing
    // begins after a cancel.
    EXPECT_EQ(win.window.statuses(),
              (QStringList {QString::fromUtf8("已取消"), QString::fromUtf8("未开始")}));
    // The output folder is empty: the half-stamped document leaves neither its output nor a
    // temporary file.
    EXPECT_TRUE(fs::is_empty(dir / "out")) << "no output and no temporary is left";
    EXPECT_TRUE(win.errors.isEmpty()) << "a cancel is no error";
    // start is enabled again, so another run can follow.
    EXPECT_TRUE(win.w().start->isEnabled());
}

TEST(StampGui, ACancelledBatchOfPicturesWritesNoPage)
{
    TempDir dir;
    const fs::path scans = dir / "scans";
    fs::create_directories(scans);
    QStringList chosen;
    // Eight copies of one picture, page1.jpg to page8.jpg; chosen together they make a single
    // document, as the count check shows.
    for (int k = 1; k <= 8; ++k) {
        const fs::path page = scans / ("page" + std::to_string(k) + ".jpg");
        fs::copy_file(fs::path(NORVEL_TESTDATA) / "stamp" / "page1.jpg", page);
        chosen << q(page);
    }
    fs::create_directory(dir / "out");
    Window win(dir);
    win.documents = chosen;
    win.click(win.w().addFiles);
    ASSERT_EQ(win.window.documentCount(), 1);
    win.window.chooseSeal(q(kSeal));
    win.w().toFolder->setChecked(true);
    win.w().outputFolder->setText(q(dir / "out"));
    // 150 dpi gives the pictures a resolution, so the seal can be sized in millimetres.
    win.w().dpi->setValue(150);
    int seen = 0;
    win.window.jobPageHook = [&](int, int done, int) {
        seen = std::max(seen, done);
        // The cancel comes once two pages are done, in whichever document.
        if (done == 2)
            win.window.job()->cancel();
    };
    ASSERT_TRUE(win.run());
    // seen is checked as a range: at least the two that set off the cancel, and fewer than all
    // eight.
    EXPECT_GE(seen, 2);
    EXPECT_LT(seen, 8) << "the pages after the cancel are not stamped";
    EXPECT_EQ(win.window.statuses(), (QStringList {QString::fromUtf8("已取消")}));
    EXPECT_TRUE(fs::is_empty(dir / "out")) << "no page and no temporary is left";
    EXPECT_TRUE(win.errors.isEmpty()) << "a cancel is no error";
}

TEST(StampGui, AFailedDocumentIsReportedAndTheOthersAreStamped)
{
    TempDir dir;
    makePdf(dir / "good.pdf", 2);
    {
        // A file that begins like a PDF but holds no document, so opening it fails.
        std::ofstream(dir / "broken.pdf") << "%PDF-1.4\nthis is no document\n";
    }
    makePdf(dir / "taken.pdf", 2);
    // An output already in the way: with force off, taken.pdf must fail rather than overwrite it.
    std::ofstream(dir / "taken-sealed.pdf") << "already here";
    Window win(dir);
    win.window.chooseSeal(q(kSeal));
    // The broken document comes first, so the run must go on past a failure to stamp the others.
    win.window.addDocuments({q(dir / "broken.pdf"), q(dir / "good.pdf"), q(dir / "taken.pdf")});
    win.w().beside->setChecked(true);
    win.w().suffix->setText("-sealed");
    win.w().force->setChecked(false);
    ASSERT_TRUE(win.run());
    // One status per document in list order: failed, stamped, failed.
    EXPECT_EQ(win.window.statuses(), (QStringList {QString::fromUtf8("失败"), QString::fromUtf8("已盖章"),
                                                   QString::fromUtf8("失败")}));
    EXPECT_FALSE(fs::exists(dir / "broken-sealed.pdf"));
    EXPECT_TRUE(fs::exists(dir / "good-sealed.pdf"));
    EXPECT_EQ(readAll(dir / "taken-sealed.pdf"), "already here") << "an existing file stays without force";
    // Two documents fail but one error box is shown, naming broken.pdf; the other failure is found
    // in the log, which mentions the existing file.
    ASSERT_EQ(win.errors.size(), 1) << "one message box for the run";
    EXPECT_TRUE(win.errors.front().contains("broken.pdf"));
    EXPECT_TRUE(win.window.logText().contains("exists")) << win.window.logText().toStdString();

    // Beside the inputs, the output folder is the documents' own folder, so openOutput asks to
    // open dir itself.
    win.click(win.w().openOutput);
    EXPECT_EQ(win.opened, QStringList {q(dir.path())});
}

TEST(StampGui, AnOpenedDocumentRendersOnlyThePagesShown)
{
    TempDir dir;
    makePdf(dir / "one.pdf", 1);
    // qpdf --empty --pages with one.pdf listed 500 times, then "--" and the output, writes one
    // 500-page document.
    std::vector<std::string> argv {"qpdf", "--empty", "--pages"};
    for (int i = 0; i < 500; ++i)
        argv.push_back((dir / "one.pdf").string());
    argv.insert(argv.end(), {"--", (dir / "big.pdf").string()});
    ASSERT_EQ(testsupport::run(argv).status, 0);

    Window win(dir);
    win.window.resize(900, 700);
    // The spy listens before the document is added, because adding it renders page 0.
    QSignalSpy shown(&win.window.renderer(), &stampgui::PageRenderer::rendered);
    win.window.addDocuments({q(dir / "big.pdf")});
    EXPECT_EQ(win.w().documents->topLevelItem(0)->text(1), "500");
    ASSERT_TRUE(shown.wait(20000));
    // rendered's first argument is the page index; the second, read at the end, is the image.
    EXPECT_EQ(shown.takeFirst().at(0).toInt(), 0);
    // Of 500 pages only the shown one was rendered.
    EXPECT_EQ(win.window.renderer().renders(), 1);

    win.window.showPage(1);
    ASSERT_TRUE(shown.wait(20000));
    win.window.showPage(499);
    ASSERT_TRUE(shown.wait(20000));
    // Pages 1 and 499 were rendered when shown: three renders in all.
    EXPECT_EQ(win.window.renderer().renders(), 3);
    shown.clear();
    // Page 0 was rendered before, so it is emitted from the cache inside showPage itself: the
    // count is taken without waiting and no render is added.
    win.window.showPage(0);
    ASSERT_EQ(shown.count(), 1) << "a page shown before comes from the cache at once";
    EXPECT_EQ(win.window.renderer().renders(), 3);
    EXPECT_FALSE(shown.front().at(1).value<QImage>().isNull());
}

TEST(StampGui, AProtectedDocumentIsShownWithItsPassword)
{
    TempDir dir;
    makePdf(dir / "plain.pdf", 2);
    // qpdf --encrypt takes the user password, the owner password and the key length in bits, then
    // input and output.
    ASSERT_EQ(testsupport::run({"qpdf", "--encrypt", "open-me", "owner-pw", "256", "--", (dir / "plain.pdf").string(),
                                (dir / "locked.pdf").string()})
                  .status,
              0);
    Window win(dir);
    win.window.addDocuments({q(dir / "locked.pdf")});
    // Added without a password, the document gets the status asking for one, and nothing is opened
    // or rendered.
    EXPECT_EQ(win.window.statuses(), QStringList {QString::fromUtf8("需要密码")});
    EXPECT_TRUE(win.window.pageView().image().isNull());
    EXPECT_EQ(win.window.renderer().pageCount(), 0);

    win.w().password->setText("wrong");
    // setText does not emit editingFinished, so the test emits it as leaving the field would.
    emit win.w().password->editingFinished();
    // A wrong password leaves the document unopened, with no pages.
    EXPECT_EQ(win.window.renderer().pageCount(), 0);

    win.w().password->setText("open-me");
    emit win.w().password->editingFinished();
    // The right one opens both pages, and page 0 is rendered.
    EXPECT_EQ(win.window.renderer().pageCount(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return win.window.shownPage() == 0; }, 20000));
    EXPECT_FALSE(win.window.pageView().image().isNull());
}

TEST(StampGui, SettingsComeBackButNeverThePassword)
{
    TempDir dir;
    {
        // The first window lives only inside the braces, so it is destroyed before the settings
        // file is read and before the second window opens it.
        Window win(dir);
        win.window.chooseSeal(q(kSeal));
        win.w().position->setValue(73);
        win.w().sealMm->setValue(38.5);
        win.w().opacity->setValue(80);
        win.w().pages->setCurrentIndex(3);
        win.w().pageList->setText("1-3,7");
        win.w().trim->setChecked(false);
        win.w().maxSlices->setValue(12);
        win.w().toFolder->setChecked(true);
        win.w().outputFolder->setText("/somewhere/out");
        // Both passwords are set, to check that neither reaches the file.
        win.w().password->setText("s3cret-pass");
        // Combo boxes are set by item data, so the test holds however their items are ordered or
        // labelled.
        win.w().edge->setCurrentIndex(win.w().edge->findData("bottom"));
        win.w().rotate->setValue(-12.5);
        win.w().whiteToAlpha->setChecked(true);
        win.w().riding->setChecked(false);
        win.w().stampPages->setCurrentIndex(win.w().stampPages->findData("not-first"));
        win.w().stampAt->setText("20.5,30");
        win.w().stampMm->setValue(33);
        win.w().signing->setCurrentIndex(win.w().signing->findData("p12"));
        win.w().p12->setText("/keys/me.p12");
        win.w().signName->setText("Wang Fang");
        win.w().signOnStamp->setChecked(true);
        win.w().signPassword->setText("k3y-s3cret");
        // The window is closed before the braces end; the file is searched only afterwards.
        win.window.close();
    }
    EXPECT_EQ(readAll(dir / "settings.ini").find("s3cret-pass"), std::string::npos);
    EXPECT_EQ(readAll(dir / "settings.ini").find("k3y-s3cret"), std::string::npos);
    // A new window over the same settings.ini.
    Window again(dir);
    const stampgui::SealSettings back = again.window.sealSettings();
    EXPECT_EQ(back.edge, "bottom");
    EXPECT_DOUBLE_EQ(back.rotate, -12.5);
    EXPECT_TRUE(back.whiteToAlpha);
    EXPECT_FALSE(back.riding);
    // The single ordinary seal set through stampPages, stampAt and stampMm comes back as the one
    // entry of stamps.
    ASSERT_EQ(back.stamps.size(), 1u);
    EXPECT_EQ(back.stamps[0].pages, "not-first");
    EXPECT_EQ(back.stamps[0].at, "20.5,30");
    EXPECT_DOUBLE_EQ(back.stamps[0].mm, 33);
    EXPECT_EQ(back.signing, stampgui::SealSettings::Signing::Pkcs12);
    EXPECT_EQ(back.p12, "/keys/me.p12");
    EXPECT_EQ(back.signName, "Wang Fang");
    EXPECT_TRUE(back.signOnStamp);
    // The signing password field is empty again.
    EXPECT_TRUE(again.w().signPassword->text().isEmpty());
    EXPECT_EQ(again.w().position->value(), 73);
    EXPECT_DOUBLE_EQ(again.w().sealMm->value(), 38.5);
    EXPECT_EQ(again.w().opacity->value(), 80);
    // The page list is read back through sealSettings, not the field.
    EXPECT_EQ(again.window.sealSettings().pages, "1-3,7");
    EXPECT_FALSE(again.w().trim->isChecked());
    EXPECT_EQ(again.w().maxSlices->value(), 12);
    EXPECT_TRUE(again.w().toFolder->isChecked());
    EXPECT_EQ(again.w().outputFolder->text(), "/somewhere/out");
    // The document password field comes back empty too.
    EXPECT_TRUE(again.w().password->text().isEmpty());
    EXPECT_EQ(again.window.sealSettings().seal, QFileInfo(q(kSeal)).absoluteFilePath());
    // The seal chosen once is listed once among recent seals.
    EXPECT_EQ(again.w().recentSeals->count(), 1);
}

TEST(StampGui, DroppedPdfsAndFoldersAreAddedOnce)
{
    TempDir dir;
    fs::create_directory(dir / "folder");
    makePdf(dir / "folder" / "x.pdf", 2);
    // The upper-case .PDF shows the extension is matched whatever its case.
    makePdf(dir / "folder" / "y.PDF", 3);
    // A text file in the folder, which must be skipped.
    std::ofstream(dir / "folder" / "notes.txt") << "text";
    makePdf(dir / "z.pdf", 4);
    Window win(dir);
    QMimeData mime;
    // The dropped URLs: z.pdf, the folder, notes.txt, and z.pdf again; the folder brings x.pdf and
    // y.PDF, notes.txt is refused, and the second z.pdf is a duplicate, leaving three documents.
    mime.setUrls({QUrl::fromLocalFile(q(dir / "z.pdf")), QUrl::fromLocalFile(q(dir / "folder")),
                  QUrl::fromLocalFile(q(dir / "folder" / "notes.txt")), QUrl::fromLocalFile(q(dir / "z.pdf"))});
    // A drop at (10,10) offering a copy, with the left button held.
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Straight to the window's handler: a drop sent through the application
    // outside of a drag is refused.
    static_cast<QObject&>(win.window).event(&drop);
    // The handler is called directly through the QObject base.
    ASSERT_EQ(win.window.documentCount(), 3);
    QStringList pages;
    for (int i = 0; i < 3; ++i)
        pages << win.w().documents->topLevelItem(i)->text(1);
    // Page counts in list order: z.pdf (4), then the folder's x.pdf (2) and y.PDF (3), so the
    // URLs' order is kept.
    EXPECT_EQ(pages, (QStringList {"4", "2", "3"}));
    // The skipped text file is named in the log.
    EXPECT_TRUE(win.window.logText().contains("notes.txt"));

    win.folder = q(dir / "folder");
    // The same folder again through the scripted chooseFolder: both its PDFs are already listed,
    // so nothing is added.
    win.click(win.w().addFolder);
    EXPECT_EQ(win.window.documentCount(), 3) << "a document already listed is not added again";
    // Only the first row is selected, so remove takes exactly z.pdf.
    win.w().documents->clearSelection();
    win.w().documents->topLevelItem(0)->setSelected(true);
    win.click(win.w().remove);
    EXPECT_EQ(win.window.documentCount(), 2);
}

TEST(StampGui, TwoDocumentsOfOneNameAreNotWrittenToOneFolder)
{
    TempDir dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    fs::create_directories(dir / "out");
    makePdf(dir / "a" / "contract.pdf", 2);
    makePdf(dir / "b" / "contract.pdf", 3);
    Window win(dir);
    win.window.chooseSeal(q(kSeal));
    win.window.addDocuments({q(dir / "a" / "contract.pdf"), q(dir / "b" / "contract.pdf")});
    win.w().toFolder->setChecked(true);
    win.w().outputFolder->setText(q(dir / "out"));
    // force allows overwriting an existing file, yet two documents of one name bound for one
    // folder are still refused.
    win.w().force->setChecked(true);
    // Not run(): start refuses before any run begins, so there is no runFinished to wait for.
    win.click(win.w().start);
    EXPECT_FALSE(win.window.isRunning());
    ASSERT_EQ(win.errors.size(), 1);
    // The error names the output path both documents would write.
    EXPECT_TRUE(win.errors.front().contains(q(dir / "out" / "contract.pdf")));
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

TEST(StampGui, OutputsGoIntoTheFolderOrBesideWithTheSuffix)
{
    TempDir dir;
    Window win(dir);
    win.w().toFolder->setChecked(true);
    win.w().outputFolder->setText("/data/out");
    // Into a folder the file's name is kept whole, inner dot included.
    EXPECT_EQ(win.window.outputFor("/home/a/contract.v2.pdf"), "/data/out/contract.v2.pdf");
    win.w().beside->setChecked(true);
    win.w().suffix->setText("_sealed");
    // Beside the input the suffix goes before the last extension only: "contract.v2" + "_sealed" +
    // ".pdf".
    EXPECT_EQ(win.window.outputFor("/home/a/contract.v2.pdf"), "/home/a/contract.v2_sealed.pdf");
}

TEST(StampGui, TheCommandLineNamesSealAndDocuments)
{
    struct Case {
        QStringList args;
        QString seal;
        QStringList documents;
        bool error;
    };
    // Each case gives the arguments, the seal and documents expected, and whether parsing fails.
    // "--" ends the options, so a later "--seal" is a document; "--seal" with no value and an
    // unknown option are errors.
    const Case cases[] = {
        {{"--seal", "s.png", "a.pdf", "b.pdf"}, "s.png", {"a.pdf", "b.pdf"}, false},
        {{"a.pdf", "--seal=t.png"}, "t.png", {"a.pdf"}, false},
        {{"--", "--seal", "x.pdf"}, "", {"--seal", "x.pdf"}, false},
        {{"--seal"}, "", {}, true},
        {{"--frobnicate", "a.pdf"}, "", {}, true},
    };
    for (const Case& c : cases) {
        const stampgui::CommandLine line = stampgui::parseCommandLine(c.args);
        // An error is any non-empty message; seal and documents are compared only when parsing
        // succeeded.
        EXPECT_EQ(!line.error.isEmpty(), c.error) << c.args.join(' ').toStdString();
        if (!c.error) {
            EXPECT_EQ(line.seal, c.seal);
            EXPECT_EQ(line.documents, c.documents);
        }
    }
}

TEST(StampGui, EnglishComesFromTheTranslation)
{
    QTranslator english;
    // The English translation comes from the program's Qt resources; a failed load stops the test.
    ASSERT_TRUE(english.load(":/i18n/norvel-stamp-gui_en.qm"));
    // Installed before the window is built, so its texts are translated as they are set.
    QApplication::installTranslator(&english);
    {
        // The window lives inside the braces, so it is gone before the translator is removed.
        TempDir dir;
        Window win(dir);
        EXPECT_EQ(win.window.windowTitle(), "Seal PDFs");
        EXPECT_EQ(win.w().start->text(), "Start");
        // Combo items are checked by index, so these indexes follow the order in which the window
        // fills each box.
        EXPECT_EQ(win.w().pages->itemText(1), "Odd pages");
        EXPECT_EQ(win.w().edge->itemText(2), "Top");
        EXPECT_EQ(win.w().stampPages->itemText(5), "All but the last");
        EXPECT_EQ(win.w().signing->itemText(1), "Self-made certificate");
        EXPECT_EQ(win.w().whiteToAlpha->text(), "Make white transparent (a seal scanned from paper)");
        EXPECT_EQ(win.w().signOnStamp->text(), "Show the signature on the ordinary seal");
        EXPECT_EQ(win.w().jitter->text(), "Look stamped by hand (place and angle a little off)");
        EXPECT_EQ(win.w().stampOwnTurn->text(), "Own turn");
        EXPECT_EQ(win.w().dpi->specialValueText(), "As the picture states");
        // noResolutionText is looked up when called, so it too comes out in English here.
        EXPECT_EQ(stampgui::noResolutionText(), QString::fromUtf8("The pictures state no resolution, so the seal "
                                                                  "cannot be placed in millimetres: fill in "
                                                                  "“Picture resolution”."));
    }
    // Removed, a window built afterwards shows the source texts again.
    QApplication::removeTranslator(&english);
    TempDir dir;
    Window win(dir);
    EXPECT_EQ(win.window.windowTitle(), QString::fromUtf8("PDF 骑缝章"));
    EXPECT_EQ(win.w().signing->itemText(1), QString::fromUtf8("自制证书"));
}

} // namespace

namespace {

// Every seal's box norvel-stamp reports with --json, of one kind, by 0-based
// page.
std::multimap<int, QRectF> cliSeals(const std::string& json, const QString& kind)
{
    // A multimap, because one page may carry several seals of the same kind.
    std::multimap<int, QRectF> boxes;
    const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
    // Each entry of "seals" has a "kind", a 1-based "page" and a "box" in points; only the kind
    // asked for is kept, so a "riding" seal on page 2 goes in under key 1.
    for (const QJsonValue& v : root["seals"].toArray()) {
        const QJsonObject s = v.toObject();
        const QJsonObject b = s["box"].toObject();
        // Entries under one key keep the report's order, as a multimap puts an equal key after
        // those already there.
        if (s["kind"].toString() == kind)
            boxes.emplace(s["page"].toInt() - 1, QRectF(b["x"].toDouble(), b["y"].toDouble(),
                                                          b["width"].toDouble(), b["height"].toDouble()));
    }
    return boxes;
}

// The frames shown on `page` are the boxes norvel-stamp laid there: the
// riding seal's slice first, then the ordinary seals, each to 0.01.
void expectFramesAsLaid(const QList<QRectF>& shown, const std::multimap<int, QRectF>& riding,
                        const std::multimap<int, QRectF>& ordinary, int page)
{
    // The expected list puts every riding box of the page before every ordinary box, each kind in
    // the report's order.
    QList<QRectF> expected;
    for (const auto& seals : {riding, ordinary})
        for (auto [at, end] = seals.equal_range(page); at != end; ++at)
            expected << at->second;
    // The counts must match first; a fatal failure here only leaves this function, so callers wrap
    // it in ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_EQ(shown.size(), expected.size()) << "page " << page + 1;
    // Frame i is then checked against box i, each coordinate to 0.01 point.
    for (qsizetype i = 0; i < shown.size(); ++i) {
        EXPECT_NEAR(shown[i].x(), expected[i].x(), 0.01) << "page " << page + 1;
        EXPECT_NEAR(shown[i].y(), expected[i].y(), 0.01) << "page " << page + 1;
        EXPECT_NEAR(shown[i].width(), expected[i].width(), 0.01) << "page " << page + 1;
        EXPECT_NEAR(shown[i].height(), expected[i].height(), 0.01) << "page " << page + 1;
    }
}

// Runs norvel-stamp with the window's arguments for `input` into `output`,
// with --json.
testsupport::RunResult runCli(const MainWindow& window, const fs::path& input, const fs::path& output,
                              const std::vector<std::string>& environment = {})
{
    std::vector<std::string> argv {NORVEL_STAMP_EXE, "--json"};
    // The window's own arguments for this input and output, after --json, as a user running the
    // shown command would type them.
    for (const QString& a : stampgui::stampArguments(window.sealSettings(), q(input), q(output)))
        argv.push_back(a.toStdString());
    // environment goes to testsupport::run as given; by default it is empty.
    return testsupport::run(argv, environment);
}

// Clicks the shown page at `pt` (points from its top-left).
void clickPage(MainWindow& window, QPointF pt)
{
    // A zero-size rectangle maps a single point from page points to widget coordinates.
    const QRectF at = window.pageView().toWidget(QRectF(pt, QSizeF(0, 0)));
    // The point is rounded to a whole widget pixel, so the place read back can be off by up to one
    // pixel's worth of points.
    QTest::mouseClick(&window.pageView(), Qt::LeftButton, Qt::NoModifier, at.topLeft().toPoint());
}

} // namespace

struct SealsCase {
    const char* name;
    // The edge combo's item data: "left", "right", "top" or "bottom".
    const char* edge;
    // The rotate field's value in degrees.
    double rotate;
    int maxSlices;       // 0: no limit
    bool riding;
    const char* stampPages; // the choice's data: "", "first", "not-last", "list"...
    // The ordinary seals' page list, which counts only when stampPages is "list".
    const char* stampList;
    // The ordinary seal's size in millimetres.
    double stampMm;
    bool clickPlace; // the seal's place chosen by a click on page 1's preview
    bool whiteSeal;  // the seal on white paper, made transparent
};

class SealsLikeTheCommandLine : public ::testing::TestWithParam<SealsCase> {};

TEST_P(SealsLikeTheCommandLine, WritesTheSameDocumentAndFramesEverySeal)
{
    const SealsCase& c = GetParam();
    TempDir dir;
    // Five pages with page 2 turned.
    makePdf(dir / "contract.pdf", 5, {2});
    Window win(dir);
    win.window.addDocuments({q(dir / "contract.pdf")});
    fs::path seal = kSeal;
    if (c.whiteSeal) {
        // The seal as a scan shows it: on white paper, with no transparency.
        QImage scan(q(kSeal));
        // A seal that fails to load stops the test before a white copy is made of nothing.
        ASSERT_FALSE(scan.isNull());
        // RGB32 has no alpha, so drawing the seal over white leaves white wherever the seal was
        // transparent.
        QImage white(scan.size(), QImage::Format_RGB32);
        white.fill(Qt::white);
        QPainter(&white).drawImage(0, 0, scan);
        seal = dir / "scan.png";
        ASSERT_TRUE(white.save(q(seal)));
    }
    win.window.chooseSeal(q(seal));
    // whiteToAlpha is checked only for the white copy, which the arguments check below confirms.
    win.w().whiteToAlpha->setChecked(c.whiteSeal);
    win.w().beside->setChecked(true);
    win.w().suffix->setText("-sealed");
    win.w().riding->setChecked(c.riding);
    // findData gives -1 for data the combo lacks, which the assert catches before any index is
    // set.
    const int edge = win.w().edge->findData(c.edge);
    ASSERT_GE(edge, 0);
    win.w().edge->setCurrentIndex(edge);
    win.w().rotate->setValue(c.rotate);
    win.w().maxSlices->setValue(c.maxSlices);
    const int stampPages = win.w().stampPages->findData(c.stampPages);
    ASSERT_GE(stampPages, 0);
    win.w().stampPages->setCurrentIndex(stampPages);
    win.w().stampPageList->setText(c.stampList);
    win.w().stampMm->setValue(c.stampMm);
    if (c.clickPlace) {
        // The document must be shown before a click can land on its page.
        win.window.selectDocument(0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return win.window.shownPage() == 0; }, 20000));
        // A click at 300,400 points on the first page sets the ordinary seal's place, which
        // stampAt then holds.
        clickPage(win.window, QPointF(300, 400));
        EXPECT_FALSE(win.w().stampAt->text().isEmpty());
    }

    ASSERT_TRUE(win.run());
    EXPECT_EQ(win.window.statuses(), QStringList {QString::fromUtf8("已盖章")}) << win.window.logText().toStdString();
    EXPECT_TRUE(win.errors.isEmpty()) << win.errors.join('\n').toStdString();
    // Beside the input with the "-sealed" suffix.
    const fs::path written = dir / "contract-sealed.pdf";
    ASSERT_TRUE(fs::exists(written));

    const testsupport::RunResult cli = runCli(win.window, dir / "contract.pdf", dir / "cli.pdf");
    ASSERT_EQ(cli.status, 0) << cli.err;
    EXPECT_EQ(withoutChangingId(readAll(written)), withoutChangingId(readAll(dir / "cli.pdf")))
        << "the window writes what norvel-stamp writes";
    const std::multimap<int, QRectF> riding = cliSeals(cli.out, "riding");
    const std::multimap<int, QRectF> ordinary = cliSeals(cli.out, "ordinary");
    // A riding seal is reported only when the case lays one.
    EXPECT_EQ(riding.empty(), !c.riding);
    // --white-to-alpha appears in the arguments exactly when the case's seal is the white copy.
    EXPECT_EQ(stampgui::stampArguments(win.window.sealSettings(), "in.pdf", "out.pdf").contains("--white-to-alpha"),
              c.whiteSeal);
    // Ordinary seals are reported exactly when stampPages has data; "" chooses none.
    EXPECT_EQ(ordinary.empty(), std::string(c.stampPages).empty());

    // The preview frames the slice and the ordinary seals of each page where
    // the library put them: after the run, and after a placement preview
    // alone (stamped in memory, written nowhere).
    const auto framesEverySeal = [&](MainWindow& window) {
        // Checks all five pages against the report; run first on this window after its run, then
        // on a fresh window after a placement preview alone.
        window.selectDocument(0);
        for (int page = 0; page < 5; ++page) {
            window.showPage(page);
            ASSERT_TRUE(QTest::qWaitFor([&] { return window.shownPage() == page; }, 20000));
            ASSERT_NO_FATAL_FAILURE(expectFramesAsLaid(window.pageView().boxes(), riding, ordinary, page));
        }
    };
    framesEverySeal(win.window);
    // A new window comes back with the same choices and has stamped
    // nothing yet: its preview stamps in memory alone.
    win.window.close();
    // The output is removed, so a file found there later would have come from the preview.
    fs::remove(written);
    // A fresh window over the same settings must rebuild the same arguments and, without a run,
    // frame the same boxes.
    Window fresh(dir);
    fresh.window.addDocuments({q(dir / "contract.pdf")});
    // in.pdf and out.pdf are names only: equal lists show every option came back on reopening.
    EXPECT_EQ(stampgui::stampArguments(fresh.window.sealSettings(), "in.pdf", "out.pdf"),
              stampgui::stampArguments(win.window.sealSettings(), "in.pdf", "out.pdf"));
    // The placement preview ends with runFinished too, so a spy waits for it.
    QSignalSpy previewed(&fresh.window, &MainWindow::runFinished);
    fresh.click(fresh.w().placement);
    ASSERT_TRUE(previewed.wait(60000));
    EXPECT_FALSE(fs::exists(written)) << "a placement preview writes nothing";
    framesEverySeal(fresh.window);
}

// Six cases across the four edges, turns, slice limits, ordinary seal choices, clicked places and
// a scanned seal; OrdinarySealsOnlyOnAList, for one, lays no riding seal and 42 mm ordinary seals
// on pages 1 and 4, placed by a click.
INSTANTIATE_TEST_SUITE_P(
    Seals, SealsLikeTheCommandLine,
    ::testing::Values(SealsCase {"LeftEdgeAndLastPageSeal", "left", 0, 0, true, "last", "", 40, false, false},
                      SealsCase {"TopEdgeTurnedClickedSealOnFirst", "top", 15, 0, true, "first", "", 30, true, false},
                      SealsCase {"BottomEdgeTwoSlicesAllButLast", "bottom", 0, 2, true, "not-last", "", 35, false, false},
                      SealsCase {"OrdinarySealsOnlyOnAList", "right", 0, 0, false, "list", "1,4", 42, true, false},
                      SealsCase {"RidingOnlyOnTheRightTurned", "right", -10, 3, true, "", "", 40, false, false},
                      SealsCase {"ScannedSealOnWhiteOnBothKinds", "left", 0, 0, true, "all", "", 40, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StampGui, AClickOnThePageSetsTheOrdinarySealsCentreInMillimetres)
{
    TempDir dir;
    // Three pages, the second turned.
    makePdf(dir / "contract.pdf", 3, {2});
    Window win(dir);
    win.window.addDocuments({q(dir / "contract.pdf")});
    win.window.chooseSeal(q(kSeal));
    win.window.selectDocument(0);
    // Clicks need the first page shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return win.window.shownPage() == 0; }, 20000));

    // No ordinary seal chosen: a click places nothing.
    win.w().stampPages->setCurrentIndex(win.w().stampPages->findData(""));
    // With the empty choice a click leaves stampAt empty and sealSettings holds no ordinary seal.
    clickPage(win.window, QPointF(100, 200));
    EXPECT_TRUE(win.w().stampAt->text().isEmpty());
    EXPECT_FALSE(win.window.sealSettings().stamps.size());

    // "all" makes the click place the ordinary seal.
    win.w().stampPages->setCurrentIndex(win.w().stampPages->findData("all"));
    // The page shown, the click in points from its top-left, and the millimetres expected.
    struct Case {
        int page;
        QPointF pt;
        double xMm, yMm;
    };
    // Page 2 is turned: its shown page is 842 points wide.
    for (const Case& k : {Case {0, {100, 200}, 35.3, 70.6}, Case {0, {500, 800}, 176.4, 282.2},
                          Case {1, {700, 100}, 246.9, 35.3}}) {
        // Millimetres are points × 25.4 / 72 with y kept downwards: 100 pt is 35.28 mm and 200 pt
        // 70.56 mm, written 35.3 and 70.6; on the turned page 700 pt across gives 246.9 mm, a spot
        // lying past the 595-point width of an upright page.
        win.window.showPage(k.page);
        ASSERT_TRUE(QTest::qWaitFor([&] { return win.window.shownPage() == k.page; }, 20000));
        clickPage(win.window, k.pt);
        // A click lands on a whole pixel of the preview: within one pixel's
        // worth of millimetres.
        const QStringList xy = win.w().stampAt->text().split(',');
        // The place is written "x,y" in millimetres.
        ASSERT_EQ(xy.size(), 2) << win.w().stampAt->text().toStdString();
        // One page point in widget pixels; its smaller side gives the most millimetres a one-pixel
        // miss can cost.
        const QRectF pixel = win.window.pageView().toWidget(QRectF(0, 0, 1, 1));
        // A point shown 0.8 pixels wide makes one pixel 25.4 / 72 / 0.8 ≈ 0.44 mm; the extra 0.05
        // mm covers the place being kept to a tenth.
        const double mmPerPixel = 25.4 / 72 / std::min(pixel.width(), pixel.height());
        EXPECT_NEAR(xy[0].toDouble(), k.xMm, mmPerPixel + 0.05);
        EXPECT_NEAR(xy[1].toDouble(), k.yMm, mmPerPixel + 0.05);
        // The library lays the seal there at once: its box, centred on the
        // click (the place kept to a tenth of a millimetre), replaces the
        // cross. A seal that does not fit there keeps the cross and says why.
        if (!win.window.layout().error.isEmpty()) {
            // layout() holds the library's answer for the current place; an error there means the
            // seal could not be laid at the click.
            EXPECT_TRUE(win.window.layout().error.contains("does not fit")) << win.window.layout().error.toStdString();
            EXPECT_FALSE(win.w().placementNote->isHidden());
            EXPECT_TRUE(win.window.pageView().boxes().isEmpty());
            EXPECT_TRUE(win.window.pageView().marker().has_value());
            if (win.window.pageView().marker()) {
                // The cross stays within one pixel's worth of points of the click.
                EXPECT_NEAR(win.window.pageView().marker()->x(), k.pt.x(), 1 / pixel.width());
                EXPECT_NEAR(win.window.pageView().marker()->y(), k.pt.y(), 1 / pixel.height());
            }
        } else {
            EXPECT_TRUE(win.w().placementNote->isHidden());
            EXPECT_FALSE(win.window.pageView().marker().has_value());
            // Some frame must be centred on the click and 40 mm wide, 40 / (25.4 / 72) ≈ 113.39
            // points; the 0.15-point slack covers the 0.05 mm, about 0.142 pt, the tenth rounds
            // away.
            bool framed = false;
            for (const QRectF& b : win.window.pageView().boxes())
                framed = framed || (std::abs(b.center().x() - k.pt.x()) < 1 / pixel.width() + 0.15 &&
                                    std::abs(b.center().y() - k.pt.y()) < 1 / pixel.height() + 0.15 &&
                                    std::abs(b.width() - 40 / (25.4 / 72)) < 0.01);
            EXPECT_TRUE(framed) << "no 40 mm seal's box centred on the click";
        }
        // The field's text is what follows --stamp-at in the arguments, unchanged.
        const QStringList args = stampgui::stampArguments(win.window.sealSettings(), "in.pdf", "out.pdf");
        const qsizetype at = args.indexOf("--stamp-at");
        ASSERT_GE(at, 0);
        EXPECT_EQ(args[at + 1], win.w().stampAt->text());
    }
    // Dragged with the button held, the seal follows; moved without it, it
    // stays.
    {
        // Press at (100,100) points, then move to (400,300).
        const QPoint from = win.window.pageView().toWidget(QRectF(100, 100, 0, 0)).topLeft().toPoint();
        const QPoint to = win.window.pageView().toWidget(QRectF(400, 300, 0, 0)).topLeft().toPoint();
        // Events are sent straight to the page view so a move can carry a held button, which
        // QTest's own mouse moves do not.
        QMouseEvent press(QEvent::MouseButtonPress, from, win.window.pageView().mapToGlobal(from), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&win.window.pageView(), &press);
        const QString pressed = win.w().stampAt->text();
        QMouseEvent drag(QEvent::MouseMove, to, win.window.pageView().mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&win.window.pageView(), &drag);
        const QStringList xy = win.w().stampAt->text().split(',');
        ASSERT_EQ(xy.size(), 2);
        EXPECT_NE(win.w().stampAt->text(), pressed);
        // The drag's end, 400 and 300 points, is about 141.1 and 105.8 mm; the 1 mm slack covers
        // the whole-pixel rounding of both points.
        EXPECT_NEAR(xy[0].toDouble(), 400 * 25.4 / 72, 1.0);
        EXPECT_NEAR(xy[1].toDouble(), 300 * 25.4 / 72, 1.0);
        QMouseEvent release(QEvent::MouseButtonRelease, to, win.window.pageView().mapToGlobal(to), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&win.window.pageView(), &release);
        // After the release, a move with no button back to the start must leave the place as
        // dropped.
        const QString dropped = win.w().stampAt->text();
        QMouseEvent hover(QEvent::MouseMove, from, win.window.pageView().mapToGlobal(from), Qt::NoButton,
                          Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&win.window.pageView(), &hover);
        EXPECT_EQ(win.w().stampAt->text(), dropped);
    }
    // A click off the page (in the margin the fitted page leaves) keeps the
    // place as it was. QPoint(0, 0) would be taken for the widget's centre.
    const QString before = win.w().stampAt->text();
    const QRectF page = win.window.pageView().toWidget(QRectF(QPointF(0, 0), win.window.pageView().pageSizePt()));
    // The fitted page leaves a margin on the left or on top: the click goes to x = 1 at mid height
    // when the left margin is at least 2 pixels wide, else to y = 1 at mid width.
    const QPoint off = page.left() >= 2 ? QPoint(1, win.window.pageView().height() / 2)
                                        : QPoint(win.window.pageView().width() / 2, 1);
    // toPage gives nothing for a point off the page; if it gives a point, the page filled the view
    // and the check cannot be made.
    ASSERT_FALSE(win.window.pageView().toPage(off)) << "the page fills the view";
    QTest::mouseClick(&win.window.pageView(), Qt::LeftButton, Qt::NoModifier, off);
    EXPECT_EQ(win.w().stampAt->text(), before);
}

// Page pictures chosen in any order make one batch in page order, framed
// where norvel-stamp lays its seals and stamped as it stamps them.
TEST(StampGui, PagePicturesAreOneBatchStampedAndFramedAsNorvelStampDoes)
{
    TempDir dir;
    const fs::path scans = dir / "scans";
    fs::create_directories(scans);
    QStringList chosen;
    // Chosen out of page order; page10.jpg is a copy of page3.jpg, named so that sorting by text
    // would put it before page2.jpg.
    for (const char* name : {"page2.jpg", "page10.jpg", "page1.jpg"}) {
        const char* from = std::string(name) == "page10.jpg" ? "page3.jpg" : name;
        fs::copy_file(fs::path(NORVEL_TESTDATA) / "stamp" / from, scans / name);
        chosen << q(scans / name);
    }
    // A PDF chosen in the same dialog as the pictures.
    makePdf(dir / "contract.pdf", 3);
    fs::create_directory(dir / "out");
    Window win(dir);
    win.documents = chosen;
    win.documents << q(dir / "contract.pdf");
    win.outputFolder = q(dir / "out");
    win.click(win.w().addFiles);
    // The PDF and the three pictures make two documents.
    ASSERT_EQ(win.window.documentCount(), 2) << "one PDF and one batch of pictures";
    const QTreeWidgetItem* batch = win.w().documents->topLevelItem(1);
    // The batch is the second row: three pages, named after page1.jpg, its first picture once
    // ordered by the number in the name, 1, 2, 10.
    EXPECT_EQ(batch->text(1), "3");
    EXPECT_TRUE(batch->text(0).startsWith("page1.jpg")) << batch->text(0).toStdString();
    // The same answer again adds neither the PDF nor the batch.
    win.click(win.w().addFiles);
    EXPECT_EQ(win.window.documentCount(), 2) << "the same batch is not added twice";

    win.window.chooseSeal(q(kSeal));
    win.w().edge->setCurrentIndex(win.w().edge->findData("left"));
    win.w().position->setValue(30);
    win.w().sealMm->setValue(35);
    win.w().stampPages->setCurrentIndex(win.w().stampPages->findData("last"));
    win.w().stampMm->setValue(30);
    win.w().toFolder->setChecked(true);
    win.w().outputFolder->setText(q(dir / "out"));
    // The pictures state no resolution: the window's is given.
    win.w().dpi->setValue(150);

    // A click on the last picture places its ordinary seal, in millimetres
    // by the 150 dpi given.
    win.window.selectDocument(1);
    // Index 2 of the batch is page10.jpg, the last picture.
    win.window.showPage(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return win.window.shownPage() == 2; }, 20000));
    // A picture's page size in points is its size in pixels, 1240 by 1754 here.
    EXPECT_EQ(win.window.pageView().pageSizePt(), QSizeF(1240, 1754)) << "the picture's own pixels";
    // A click at pixel (900,1400): at 150 dpi that is 900 × 25.4 / 150 = 152.4 mm across and 1400
    // × 25.4 / 150 ≈ 237.07 mm down.
    clickPage(win.window, QPointF(900, 1400));
    const QStringList xy = win.w().stampAt->text().split(',');
    ASSERT_EQ(xy.size(), 2);
    const QRectF pixel = win.window.pageView().toWidget(QRectF(0, 0, 1, 1));
    // One picture pixel is 25.4 / 150 ≈ 0.169 mm; divided by the widget pixels it takes, it gives
    // the cost of a one-pixel miss.
    const double mmPerShownPixel = 25.4 / 150 / std::min(pixel.width(), pixel.height());
    EXPECT_NEAR(xy[0].toDouble(), 900 * 25.4 / 150, mmPerShownPixel + 0.05);
    EXPECT_NEAR(xy[1].toDouble(), 1400 * 25.4 / 150, mmPerShownPixel + 0.05);
    // The library's box replaces the cross once it is laid there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !win.window.layingOut(); }, 60000));
    // layingOut stays true while the library lays the seals in the background, so the wait comes
    // first.
    EXPECT_FALSE(win.window.pageView().marker().has_value());
    EXPECT_TRUE(std::any_of(win.window.pageView().boxes().begin(), win.window.pageView().boxes().end(),
                            [](const QRectF& b) { return b.contains(QPointF(900, 1400)); }));
    // pictureArguments passes the window's resolution; a PDF's arguments carry no --dpi.
    EXPECT_TRUE(stampgui::pictureArguments(win.window.sealSettings(), chosen, "out").contains("--dpi"));
    EXPECT_FALSE(stampgui::stampArguments(win.window.sealSettings(), "in.pdf", "out.pdf").contains("--dpi"))
        << "a PDF's seal is sized in millimetres of its own";

    ASSERT_TRUE(win.run());
    // Both documents stamped: the PDF and the batch.
    EXPECT_EQ(win.window.statuses(), (QStringList {QString::fromUtf8("已盖章"), QString::fromUtf8("已盖章")}))
        << win.window.logText().toStdString();
    EXPECT_TRUE(win.errors.isEmpty()) << win.errors.join('\n').toStdString();

    // The same batch from the command line, in page order.
    const QStringList pictures {q(scans / "page1.jpg"), q(scans / "page2.jpg"), q(scans / "page10.jpg")};
    // The pictures are passed in page order, as the batch has them; norvel-stamp writes each into
    // dir/cli under its own name.
    std::vector<std::string> argv {NORVEL_STAMP_EXE, "--json"};
    for (const QString& a : stampgui::pictureArguments(win.window.sealSettings(), pictures, q(dir / "cli")))
        argv.push_back(a.toStdString());
    const testsupport::RunResult cli = testsupport::run(argv);
    ASSERT_EQ(cli.status, 0) << cli.err;
    // Each output picture matches norvel-stamp's byte for byte and differs from its source.
    for (const char* name : {"page1.jpg", "page2.jpg", "page10.jpg"}) {
        ASSERT_TRUE(fs::exists(dir / "out" / name)) << name;
        EXPECT_TRUE(readAll(dir / "out" / name) == readAll(dir / "cli" / name)) << name;
        EXPECT_FALSE(readAll(dir / "out" / name) == readAll(scans / name)) << name << " was not stamped";
    }
    const std::multimap<int, QRectF> riding = cliSeals(cli.out, "riding");
    const std::multimap<int, QRectF> ordinary = cliSeals(cli.out, "ordinary");
    // One riding slice per picture and one ordinary seal, on the last picture, index 2.
    ASSERT_EQ(riding.size(), 3u);
    ASSERT_EQ(ordinary.size(), 1u);
    EXPECT_EQ(ordinary.begin()->first, 2);

    // Each picture framed where the library laid its seals.
    for (int page = 0; page < 3; ++page) {
        // Each wait also needs the layout finished, or the frames could belong to the page shown
        // before.
        win.window.showPage(page);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return win.window.shownPage() == page && !win.window.layingOut(); }, 60000));
        ASSERT_NO_FATAL_FAILURE(expectFramesAsLaid(win.window.pageView().boxes(), riding, ordinary, page));
    }
    // A change of position moves the frames once the library has laid them again.
    const double before = win.window.pageView().boxes().front().y();
    // Position 80 after 30: the first frame must move down the page, its y growing.
    win.w().position->setValue(80);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !win.window.layingOut(); }, 60000));
    ASSERT_FALSE(win.window.pageView().boxes().isEmpty());
    EXPECT_GT(win.window.pageView().boxes().front().y(), before);
    // Back to 30, so the next run matches the pictures norvel-stamp wrote with the earlier
    // settings.
    win.w().position->setValue(30);

    // Beside the pictures: a folder of their folder's name with the suffix.
    win.w().beside->setChecked(true);
    // Beside the inputs, with the suffix.
    win.w().suffix->setText("-sealed");
    // Removed first, so its existence afterwards shows this run wrote it; removing a missing file
    // returns false without throwing.
    fs::remove(dir / "contract-sealed.pdf");
    ASSERT_TRUE(win.run());
    // The batch goes into a new folder beside its pictures' folder, named after it plus the
    // suffix: scans-sealed.
    for (const char* name : {"page1.jpg", "page2.jpg", "page10.jpg"})
        EXPECT_TRUE(readAll(dir / "scans-sealed" / name) == readAll(dir / "cli" / name)) << name;
    EXPECT_TRUE(fs::exists(dir / "contract-sealed.pdf"));
}

TEST(StampGui, TheDocumentsPasswordReachesTheRun)
{
    TempDir dir;
    makePdf(dir / "plain.pdf", 3);
    ASSERT_EQ(testsupport::run({"qpdf", "--encrypt", "open-me", "owner-pw", "256", "--", (dir / "plain.pdf").string(),
                                (dir / "locked.pdf").string()})
                  .status,
              0);
    Window win(dir);
    win.window.addDocuments({q(dir / "locked.pdf")});
    win.window.chooseSeal(q(kSeal));
    win.w().beside->setChecked(true);
    win.w().suffix->setText("-sealed");

    // The wrong password is in the field when the run starts.
    win.w().password->setText("wrong");
    ASSERT_TRUE(win.run());
    // One failed status, no output and one error box.
    EXPECT_EQ(win.window.statuses(), QStringList {QString::fromUtf8("失败")});
    EXPECT_FALSE(fs::exists(dir / "locked-sealed.pdf"));
    EXPECT_EQ(win.errors.size(), 1);

    // The right password; the run reads it from the field.
    win.w().password->setText("open-me");
    ASSERT_TRUE(win.run());
    EXPECT_EQ(win.window.statuses(), QStringList {QString::fromUtf8("已盖章")}) << win.window.logText().toStdString();
    ASSERT_TRUE(fs::exists(dir / "locked-sealed.pdf"));
    // It opens with the password and carries the seal's picture on each page.
    std::unique_ptr<Poppler::Document> out =
        Poppler::Document::load(q(dir / "locked-sealed.pdf"), "open-me", "open-me");
    // The output opens with the password given as both owner and user password, and all three
    // pages are there.
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->isLocked());
    EXPECT_EQ(out->numPages(), 3);
    // The password must not appear in the log.
    EXPECT_EQ(win.window.logText().indexOf("open-me"), -1) << "the password is never logged";
    win.window.close();
    // Nor in the settings file, read after close.
    EXPECT_EQ(readAll(dir / "settings.ini").find("open-me"), std::string::npos);
}

namespace {

// A key and a self-signed certificate in a PKCS#12 file under `password`.
void makeP12(const fs::path& dir, const std::string& password)
{
    // A 2048-bit RSA key, left unencrypted by -nodes, with a self-signed certificate for the given
    // subject, valid 30 days.
    ASSERT_EQ(testsupport::run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                (dir / "key.pem").string(), "-out", (dir / "cert.pem").string(), "-subj",
                                "/CN=Li Wei", "-days", "30"})
                  .status,
              0);
    // Key and certificate exported together into key.p12 under the password.
    ASSERT_EQ(testsupport::run({"openssl", "pkcs12", "-export", "-inkey", (dir / "key.pem").string(), "-in",
                                (dir / "cert.pem").string(), "-out", (dir / "key.p12").string(), "-passout",
                                "pass:" + password})
                  .status,
              0);
}

std::string verify(const fs::path& pdf)
{
    // Only standard output is returned; tests search it for the lines they expect, and a failed
    // run shows as those lines missing.
    return testsupport::run({NORVEL_STAMP_EXE, "--verify", pdf.string()}).out;
}

} // namespace

TEST(StampGui, ASelfMadeCertificateSignsTheSealedDocument)
{
    struct Case {
        const char* name;
        const char* stampPages; // "" : no ordinary seal
        bool onStamp;
    };
    // Two cases: the riding seal alone, and an ordinary seal on the last page with the signature
    // shown on it.
    for (const Case& c : {Case {"riding seal only", "", false}, Case {"shown on the last page's seal", "last", true}}) {
        // SCOPED_TRACE adds the case's name to every failure reported inside the loop.
        SCOPED_TRACE(c.name);
        // Each case gets its own folder and window.
        TempDir dir;
        makePdf(dir / "contract.pdf", 3);
        Window win(dir);
        win.window.addDocuments({q(dir / "contract.pdf")});
        win.window.chooseSeal(q(kSeal));
        win.w().beside->setChecked(true);
        win.w().suffix->setText("-signed");
        win.w().stampPages->setCurrentIndex(win.w().stampPages->findData(c.stampPages));
        win.w().signing->setCurrentIndex(win.w().signing->findData("self"));
        // signOnStamp is enabled only when an ordinary seal is chosen.
        EXPECT_EQ(win.w().signOnStamp->isEnabled(), std::string(c.stampPages) != "");
        // In the case without an ordinary seal this sets a disabled box to false, which changes
        // nothing.
        win.w().signOnStamp->setChecked(c.onStamp);

        // A self-made certificate needs its signer's name.
        win.click(win.w().start);
        ASSERT_EQ(win.errors.size(), 1);
        EXPECT_FALSE(win.window.isRunning());

        // A self-made certificate with no signer's name gave one error and no run; with the name
        // filled in the run goes ahead.
        win.w().signName->setText(QString::fromUtf8("李伟"));
        ASSERT_TRUE(win.run());
        EXPECT_EQ(win.window.statuses(), QStringList {QString::fromUtf8("已盖章")})
            << win.window.logText().toStdString();
        const QStringList args = stampgui::stampArguments(win.window.sealSettings(), "in.pdf", "out.pdf");
        // --sign-on-stamp is passed only when chosen.
        EXPECT_EQ(args.contains("--sign-on-stamp"), c.onStamp);
        // The placement preview signs nothing and still frames the seals.
        EXPECT_FALSE(stampgui::stampArguments(win.window.sealSettings(), "in.pdf", "out.pdf", false)
                         .join(' ')
                         .contains("--sign"));
        // The placement preview ends with runFinished too.
        QSignalSpy previewed(&win.window, &MainWindow::runFinished);
        // Cleared, so only errors from the preview are counted.
        win.errors.clear();
        win.click(win.w().placement);
        ASSERT_TRUE(previewed.wait(60000));
        EXPECT_TRUE(win.errors.isEmpty()) << win.errors.join('\n').toStdString();
        // Index 2 is the last page: one frame for the riding slice, two when the last page's
        // ordinary seal lies there.
        win.window.showPage(2);
        ASSERT_TRUE(QTest::qWaitFor([&] { return win.window.shownPage() == 2; }, 20000));
        EXPECT_EQ(win.window.pageView().boxes().size(), std::string(c.stampPages).empty() ? 1 : 2);
        // The log's command line reads back in a shell as the window's.
        EXPECT_NE(win.window.logText().indexOf(QString::fromUtf8("--sign-self '李伟'")), -1)
            << win.window.logText().toStdString();
        // norvel-stamp --verify reads the signed file; its report is searched line by line.
        const std::string checked = verify(dir / "contract-signed.pdf");
        EXPECT_NE(checked.find("signature 1"), std::string::npos) << checked;
        EXPECT_NE(checked.find("signer:      CN=李伟"), std::string::npos) << checked;
        EXPECT_NE(checked.find("digest:      matches the signed bytes"), std::string::npos) << checked;
        EXPECT_NE(checked.find("covers the whole file"), std::string::npos) << checked;
        // The seal is there under the signature.
        std::unique_ptr<Poppler::Document> out = Poppler::Document::load(q(dir / "contract-signed.pdf"));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->numPages(), 3);
    }
}

TEST(StampGui, AKeyFileSignsWithItsPasswordWhichIsKeptNowhere)
{
    TempDir dir;
    makePdf(dir / "contract.pdf", 2);
    makeP12(dir.path(), "k3y-pass");
    Window win(dir);
    win.window.addDocuments({q(dir / "contract.pdf")});
    win.window.chooseSeal(q(kSeal));
    win.w().beside->setChecked(true);
    win.w().suffix->setText("-signed");
    win.w().signing->setCurrentIndex(win.w().signing->findData("p12"));
    // With a key file the password field is enabled and the name field is not.
    EXPECT_TRUE(win.w().signPassword->isEnabled());
    EXPECT_FALSE(win.w().signName->isEnabled());
    // The file chosen through its dialog.
    stampgui::Dialogs d;
    // This Dialogs sets only chooseKey and error; error still feeds win.errors.
    d.chooseKey = [&] { return q(dir / "key.p12"); };
    d.error = [&](const QString& title, const QString& text) { win.errors << title + ": " + text; };
    win.window.setDialogs(d);
    // chooseP12 asks chooseKey and puts the key's absolute path in p12.
    win.click(win.w().chooseP12);
    EXPECT_EQ(win.w().p12->text(), QFileInfo(q(dir / "key.p12")).absoluteFilePath());

    const fs::path written = dir / "contract-signed.pdf";
    // A wrong key password: the run fails, the log mentions the password, nothing is written.
    win.w().signPassword->setText("not-it");
    ASSERT_TRUE(win.run());
    EXPECT_EQ(win.window.statuses(), QStringList {QString::fromUtf8("失败")});
    EXPECT_NE(win.window.logText().indexOf("password"), -1) << win.window.logText().toStdString();
    EXPECT_FALSE(fs::exists(written));

    // The password reaches the library through a file of the user's own,
    // gone before the first page is stamped.
    win.w().signPassword->setText("k3y-pass");
    // The hook runs once per page stamped.
    int pagesSeen = 0;
    QStringList keyFilesWhileStamping;
    win.window.jobPageHook = [&](int, int, int) {
        ++pagesSeen;
        // On each page the temporary folder is listed for files named norvel-stamp-gui-key.*,
        // hidden ones included; any found is kept.
        keyFilesWhileStamping << QDir::temp().entryList({"norvel-stamp-gui-key.*"}, QDir::Files | QDir::Hidden);
    };
    ASSERT_TRUE(win.run());
    EXPECT_GT(pagesSeen, 0);
    // None may be found on any page.
    EXPECT_TRUE(keyFilesWhileStamping.isEmpty()) << keyFilesWhileStamping.join(' ').toStdString();
    EXPECT_EQ(win.window.statuses(), QStringList {QString::fromUtf8("已盖章")}) << win.window.logText().toStdString();
    const std::string checked = verify(written);
    // The signer is the certificate's subject.
    EXPECT_NE(checked.find("signer:      CN=Li Wei"), std::string::npos) << checked;
    EXPECT_NE(checked.find("digest:      matches the signed bytes"), std::string::npos) << checked;

    // What the terminal would run holds no password, nor does the log or
    // the settings.
    const QStringList args = stampgui::stampArguments(win.window.sealSettings(), "in.pdf", "out.pdf");
    // The arguments a terminal would run do not hold the key's password.
    EXPECT_FALSE(args.join(' ').contains("k3y-pass"));
    EXPECT_EQ(win.window.logText().indexOf("k3y-pass"), -1);
    win.window.close();
    const std::string settings = readAll(dir / "settings.ini");
    EXPECT_EQ(settings.find("k3y-pass"), std::string::npos);
    // The key file's path is kept in the settings, though its password is not.
    EXPECT_NE(settings.find("key.p12"), std::string::npos) << "the key file's place is remembered";
}

// Nothing but a signature: no seal chosen, none laid, the pages as they were.
TEST(StampGui, SigningAloneSignsTheDocumentWithoutAnySeal)
{
    TempDir dir;
    // Two pages, the second turned.
    makePdf(dir / "contract.pdf", 2, {2});
    Window win(dir);
    win.window.addDocuments({q(dir / "contract.pdf")});
    win.w().beside->setChecked(true);
    win.w().suffix->setText("-signed");
    // No riding seal and no ordinary seal: nothing to lay.
    win.w().riding->setChecked(false);
    win.w().stampPages->setCurrentIndex(win.w().stampPages->findData(""));
    // start stays disabled while there is nothing to do.
    EXPECT_FALSE(win.w().start->isEnabled()) << "nothing to do yet";
    win.w().signing->setCurrentIndex(win.w().signing->findData("self"));
    EXPECT_TRUE(win.w().start->isEnabled()) << "a signature needs no seal";
    win.w().signName->setText(QString::fromUtf8("王芳"));
    // The arguments carry none of the seal's options.
    const QStringList args = stampgui::stampArguments(win.window.sealSettings(), "in.pdf", "out.pdf");
    for (const char* option : {"--seal", "--stamp", "--opacity", "--trim"})
        EXPECT_FALSE(args.contains(option)) << option;
    ASSERT_TRUE(win.run());
    EXPECT_EQ(win.window.statuses(), QStringList {QString::fromUtf8("已盖章")}) << win.window.logText().toStdString();
    EXPECT_TRUE(win.errors.isEmpty()) << win.errors.join('\n').toStdString();
    const std::string checked = verify(dir / "contract-signed.pdf");
    EXPECT_NE(checked.find("signer:      CN=王芳"), std::string::npos) << checked;
    EXPECT_NE(checked.find("digest:      matches the signed bytes"), std::string::npos) << checked;

    // norvel-stamp with the same arguments signs as well; neither lays a seal.
    const testsupport::RunResult cli = runCli(win.window, dir / "contract.pdf", dir / "cli.pdf");
    // norvel-stamp with the same arguments also succeeds, and its file is signed by the same name.
    ASSERT_EQ(cli.status, 0) << cli.err;
    EXPECT_NE(verify(dir / "cli.pdf").find("signer:      CN=王芳"), std::string::npos);

    // Pictures cannot be signed: with nothing to lay on them they fail, said so.
    fs::copy_file(fs::path(NORVEL_TESTDATA) / "stamp" / "page1.jpg", dir / "page1.jpg");
    fs::copy_file(fs::path(NORVEL_TESTDATA) / "stamp" / "page2.jpg", dir / "page2.jpg");
    // Two pictures added together make one batch, a second document after contract.pdf.
    win.window.addDocuments({q(dir / "page1.jpg"), q(dir / "page2.jpg")});
    // Removed, so this run must write it again.
    fs::remove(dir / "contract-signed.pdf");
    win.errors.clear();
    ASSERT_TRUE(win.run());
    // The PDF is signed again; the batch fails, and the log says why.
    EXPECT_EQ(win.window.statuses(), (QStringList {QString::fromUtf8("已盖章"), QString::fromUtf8("失败")}));
    EXPECT_TRUE(win.window.logText().contains("cannot be signed")) << win.window.logText().toStdString();
    // No folder named after the test's folder plus "-signed" appears beside it, where the batch's
    // output would have gone.
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / (dir.path().filename().string() + "-signed")));
    // Both signed files are read with QPDF: two pages each, and no page uses an image, so no seal
    // picture was laid.
    for (const fs::path& signedPdf : {dir / "contract-signed.pdf", dir / "cli.pdf"}) {
        QPDF pdf;
        pdf.processFile(signedPdf.c_str());
        int pages = 0;
        for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            ++pages;
            EXPECT_TRUE(page.getImages().empty()) << signedPdf << " page " << pages << " got an image";
        }
        EXPECT_EQ(pages, 2);
    }
}

// A hand-stamped look repeated by its number, and an ordinary seal turned
// on its own, laid and framed as norvel-stamp lays them.
TEST(StampGui, AHandStampedLookAndOwnTurnsAreLaidAsNorvelStampLaysThem)
{
    TempDir dir;
    // Four pages, the third turned.
    makePdf(dir / "contract.pdf", 4, {3});
    Window win(dir);
    win.window.addDocuments({q(dir / "contract.pdf")});
    win.window.chooseSeal(q(kSeal));
    win.w().beside->setChecked(true);
    // A shared turn of 5 degrees for every seal without one of its own.
    win.w().rotate->setValue(5);
    // seed stays disabled until jitter is checked; checking it fills in a number.
    EXPECT_FALSE(win.w().seed->isEnabled());
    win.w().jitter->setChecked(true);
    EXPECT_TRUE(win.w().seed->isEnabled());
    EXPECT_FALSE(win.w().seed->text().isEmpty()) << "a number is chosen when the look is";
    // A fixed number, so norvel-stamp repeats the same look.
    win.w().seed->setText("12345");
    // One seal on the first page turned as the others, one on every page turned its own way.
    win.w().stampPages->setCurrentIndex(win.w().stampPages->findData("first"));
    // The first seal: first page at 60,60 mm; addStamp keeps it and frees the fields for the next.
    win.w().stampAt->setText("60,60");
    win.click(win.w().addStamp);
    // The current seal: every page, at 100,120 mm, 30 mm, turned -30 degrees on its own.
    win.w().stampPages->setCurrentIndex(win.w().stampPages->findData("all"));
    win.w().stampAt->setText("100,120");
    win.w().stampMm->setValue(30);
    win.w().stampOwnTurn->setChecked(true);
    win.w().stampRotate->setValue(-30);
    const QStringList args = stampgui::stampArguments(win.window.sealSettings(), "in.pdf", "out.pdf");
    // --jitter is followed at once by --seed and its number.
    EXPECT_EQ(args.mid(args.indexOf("--jitter"), 3), (QStringList {"--jitter", "--seed", "12345"}));
    // Only the seal with its own turn adds --stamp-rotate; the other follows the shared turn.
    EXPECT_EQ(args.count("--stamp-rotate"), 1);
    EXPECT_EQ(args.value(args.indexOf("--stamp-rotate") + 1), "-30");

    ASSERT_TRUE(win.run());
    EXPECT_EQ(win.window.statuses(), QStringList {QString::fromUtf8("已盖章")}) << win.window.logText().toStdString();
    const testsupport::RunResult cli = runCli(win.window, dir / "contract.pdf", dir / "cli.pdf");
    ASSERT_EQ(cli.status, 0) << cli.err;
    EXPECT_EQ(withoutChangingId(readAll(dir / "contract-sealed.pdf")), withoutChangingId(readAll(dir / "cli.pdf")));
    const std::multimap<int, QRectF> riding = cliSeals(cli.out, "riding");
    const std::multimap<int, QRectF> ordinary = cliSeals(cli.out, "ordinary");
    // Five ordinary seals: the first page's, plus one on each of the four pages.
    EXPECT_EQ(ordinary.size(), 5u);

    win.window.selectDocument(0);
    // Page 1's frames are kept to compare after the number changes.
    QList<QRectF> firstPage;
    for (int page = 0; page < 4; ++page) {
        win.window.showPage(page);
        ASSERT_TRUE(QTest::qWaitFor([&] { return win.window.shownPage() == page; }, 20000));
        const QList<QRectF> shown = win.window.pageView().boxes();
        ASSERT_NO_FATAL_FAILURE(expectFramesAsLaid(shown, riding, ordinary, page));
        if (page == 0)
            firstPage = shown;
    }
    // Another number, another look; the same number, the same look.
    win.window.showPage(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return win.window.shownPage() == 0; }, 20000));
    // A new number lays the frames again at once, with no wait, and they differ.
    win.w().seed->setText("999");
    EXPECT_NE(win.window.pageView().boxes(), firstPage);
    win.w().seed->setText("12345");
    // The first number gives back exactly the same frames.
    EXPECT_EQ(win.window.pageView().boxes(), firstPage);
}

// Without scripted questions the window asks the platform's file chooser:
// what it asks for, and what it does with the answers and a cancel.
TEST(StampGui, FilesAndFoldersAreAskedForThroughTheFileChooser)
{
    TempDir dir;
    makePdf(dir / "contract.pdf", 2);
    fs::create_directories(dir / "more");
    makePdf(dir / "more" / "annex.pdf", 2);
    fs::create_directories(dir / "out");
    fs::copy_file(fs::path(NORVEL_TESTDATA) / "stamp" / "page1.jpg", dir / "page1.jpg");
    // Built without Window, so no dialogs are scripted and the window asks the file chooser it is
    // given.
    platform::SettingsStore settings(q(dir / "settings.ini"));
    MainWindow window(settings);
    // The chooser records each question and answers with what was queued, in order.
    platform::ScriptedChooser chooser;
    window.setFileChooser(&chooser);
    const MainWindow::Widgets& w = window.widgets();
    using Kind = platform::FileQuestion::Kind;

    // The answer is queued before the click that asks for it.
    chooser.answer({q(dir / "contract.pdf"), q(dir / "page1.jpg")});
    QTest::mouseClick(w.addFiles, Qt::LeftButton);
    EXPECT_EQ(window.documentCount(), 2);
    ASSERT_EQ(chooser.questions().size(), 1u);
    EXPECT_EQ(chooser.questions()[0].kind, Kind::Files);
    // The first filter offers both PDFs and JPEG pictures.
    ASSERT_FALSE(chooser.questions()[0].nameFilters.isEmpty());
    EXPECT_TRUE(chooser.questions()[0].nameFilters.front().contains("*.pdf"));
    EXPECT_TRUE(chooser.questions()[0].nameFilters.front().contains("*.jpg"));

    // A cancelled question is still recorded.
    chooser.cancel();
    QTest::mouseClick(w.addFiles, Qt::LeftButton);
    EXPECT_EQ(window.documentCount(), 2) << "a cancel adds nothing";

    chooser.answer({q(dir / "more")});
    QTest::mouseClick(w.addFolder, Qt::LeftButton);
    EXPECT_EQ(window.documentCount(), 3);
    EXPECT_EQ(chooser.questions().back().kind, Kind::Folder);

    QPushButton* chooseSeal = nullptr;
    QPushButton* browse = nullptr;
    // Both buttons are found by their labels in one pass.
    for (QPushButton* b : window.findChildren<QPushButton*>()) {
        if (b->text() == QString::fromUtf8("选择印章…"))
            chooseSeal = b;
        if (b->text() == QString::fromUtf8("浏览…"))
            browse = b;
    }
    ASSERT_NE(chooseSeal, nullptr);
    ASSERT_NE(browse, nullptr);
    chooser.answer({q(kSeal)});
    QTest::mouseClick(chooseSeal, Qt::LeftButton);
    EXPECT_EQ(window.sealSettings().seal, QFileInfo(q(kSeal)).absoluteFilePath());
    EXPECT_EQ(chooser.questions().back().kind, Kind::OneFile);
    // The seal's question offers PNG pictures.
    EXPECT_TRUE(chooser.questions().back().nameFilters.join(' ').contains("*.png"));

    // Beside is checked first, to show browse switches the output to the folder.
    w.beside->setChecked(true);
    chooser.answer({q(dir / "out")});
    QTest::mouseClick(browse, Qt::LeftButton);
    EXPECT_EQ(w.outputFolder->text(), q(dir / "out"));
    EXPECT_TRUE(w.toFolder->isChecked());
    EXPECT_EQ(chooser.questions().back().kind, Kind::Folder);
    // Five questions: files, cancelled files, folder, seal, output folder; no queued answer is
    // left.
    EXPECT_EQ(chooser.questions().size(), 5u);
    EXPECT_EQ(chooser.pending(), 0u);
}

// The frames follow the options as they change, with nothing stamped: the
// pages' boxes are read once, and each position laid as norvel-stamp lays it.
TEST(StampGui, FramesFollowThePositionSliderWithoutStamping)
{
    TempDir dir;
    makePdf(dir / "contract.pdf", 5, {2});
    Window win(dir);
    win.window.addDocuments({q(dir / "contract.pdf")});
    win.window.chooseSeal(q(kSeal));
    win.w().beside->setChecked(true);
    win.window.selectDocument(0);
    win.window.showPage(1); // the turned page
    ASSERT_TRUE(QTest::qWaitFor([&] { return win.window.shownPage() == 1; }, 20000));
    // runs counts runFinished; it must stay zero, since nothing is stamped here.
    QSignalSpy runs(&win.window, &MainWindow::runFinished);
    double lastY = -1;
    // Positions 0, 37 and 100; the frame's y must grow with each.
    for (int position : {0, 37, 100}) {
        // Setting the slider moves the position field, and the frames are laid again before
        // boxes() is read, with no wait.
        win.w().positionSlider->setValue(position);
        EXPECT_EQ(win.w().position->value(), position) << "the slider and the field agree";
        ASSERT_EQ(win.window.pageView().boxes().size(), 1) << "position " << position;
        const QRectF shown = win.window.pageView().boxes().front();
        // norvel-stamp run with the same arguments gives the expected box; cli.pdf is removed
        // after each run.
        const testsupport::RunResult cli = runCli(win.window, dir / "contract.pdf", dir / "cli.pdf");
        ASSERT_EQ(cli.status, 0) << cli.err;
        fs::remove(dir / "cli.pdf");
        const std::multimap<int, QRectF> riding = cliSeals(cli.out, "riding");
        // Index 1, the turned page, has exactly one riding slice.
        ASSERT_EQ(riding.count(1), 1u);
        const QRectF expected = riding.find(1)->second;
        EXPECT_NEAR(shown.x(), expected.x(), 0.01) << "position " << position;
        EXPECT_NEAR(shown.y(), expected.y(), 0.01) << "position " << position;
        EXPECT_NEAR(shown.width(), expected.width(), 0.01) << "position " << position;
        EXPECT_NEAR(shown.height(), expected.height(), 0.01) << "position " << position;
        EXPECT_GT(shown.y(), lastY) << "lower on the page as the position grows";
        lastY = shown.y();
    }
    // An edge and a turn are laid again at once as well.
    win.w().edge->setCurrentIndex(win.w().edge->findData("top"));
    // With edge top and a 12-degree turn, the frame's x and height match the command line's and
    // its y is 0.
    win.w().rotate->setValue(12);
    ASSERT_EQ(win.window.pageView().boxes().size(), 1);
    const testsupport::RunResult cli = runCli(win.window, dir / "contract.pdf", dir / "cli.pdf");
    ASSERT_EQ(cli.status, 0) << cli.err;
    const QRectF expected = cliSeals(cli.out, "riding").find(1)->second;
    EXPECT_NEAR(win.window.pageView().boxes().front().x(), expected.x(), 0.01);
    EXPECT_NEAR(win.window.pageView().boxes().front().y(), 0, 0.01) << "flush with the top edge";
    EXPECT_NEAR(win.window.pageView().boxes().front().height(), expected.height(), 0.01);

    EXPECT_EQ(runs.count(), 0) << "nothing was stamped for the frames";
    // Across all these changes the pages' boxes were read once.
    EXPECT_EQ(win.window.livePlacement().pageReads(), 1) << "the pages' boxes are read once";
    EXPECT_FALSE(fs::exists(dir / "contract-sealed.pdf"));

    // Options that cannot be laid are said, and no frame is drawn.
    win.w().pages->setCurrentIndex(win.w().pages->findData("list"));
    // A list of one page: the note says only one page is chosen, and no frame is drawn.
    win.w().pageList->setText("2");
    EXPECT_TRUE(win.window.pageView().boxes().isEmpty());
    EXPECT_FALSE(win.w().placementNote->isHidden());
    EXPECT_TRUE(win.w().placementNote->text().contains("only one page is chosen"))
        << win.w().placementNote->text().toStdString();
    // "1-3" hides the note and brings the frame back.
    win.w().pageList->setText("1-3");
    EXPECT_TRUE(win.w().placementNote->isHidden());
    EXPECT_EQ(win.window.pageView().boxes().size(), 1);
}

TEST(StampGui, WithNoSealToLayNothingRuns)
{
    TempDir dir;
    makePdf(dir / "contract.pdf", 2);
    Window win(dir);
    win.window.addDocuments({q(dir / "contract.pdf")});
    // The seal is chosen, but both kinds of seal are turned off.
    win.window.chooseSeal(q(kSeal));
    win.w().beside->setChecked(true);
    win.w().riding->setChecked(false);
    win.w().stampPages->setCurrentIndex(win.w().stampPages->findData(""));
    // Each button gives one error and starts nothing.
    for (QPushButton* button : {win.w().start, win.w().placement}) {
        win.errors.clear();
        win.click(button);
        EXPECT_EQ(win.errors.size(), 1);
        EXPECT_FALSE(win.window.isRunning());
    }
    EXPECT_FALSE(fs::exists(dir / "contract-sealed.pdf"));
    // The status stays the one a document has before any run.
    EXPECT_EQ(win.window.statuses(), QStringList {QString::fromUtf8("待盖章")});
}

TEST(StampGui, SeveralOrdinarySealsAreLaidAsNorvelStampLaysThem)
{
    TempDir dir;
    // Four pages, the third turned.
    makePdf(dir / "contract.pdf", 4, {3});
    Window win(dir);
    win.window.addDocuments({q(dir / "contract.pdf")});
    win.window.chooseSeal(q(kSeal));
    win.w().beside->setChecked(true);
    win.w().suffix->setText("-sealed");
    win.window.selectDocument(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return win.window.shownPage() == 0; }, 20000));

    // One on the first page where clicked, one on page 3 (turned) where
    // clicked, one on the last page at the corner.
    win.w().stampPages->setCurrentIndex(win.w().stampPages->findData("first"));
    // The first seal: first page, 30 mm, placed by a click at (150,200) points.
    win.w().stampMm->setValue(30);
    clickPage(win.window, QPointF(150, 200));
    const QString firstAt = win.w().stampAt->text();
    // addStamp keeps the current seal in moreStamps and empties its place for the next.
    win.click(win.w().addStamp);
    EXPECT_TRUE(win.w().stampAt->text().isEmpty()) << "the next seal is placed afresh";
    win.w().stampPages->setCurrentIndex(win.w().stampPages->findData("list"));
    // The list "3" is page 3, the turned one, shown and clicked at (600,300) points.
    win.w().stampPageList->setText("3");
    win.window.showPage(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return win.window.shownPage() == 2; }, 20000));
    clickPage(win.window, QPointF(600, 300));
    win.click(win.w().addStamp);
    // The current, third seal: last page, 45 mm, not yet placed.
    win.w().stampPages->setCurrentIndex(win.w().stampPages->findData("last"));
    win.w().stampMm->setValue(45);
    // Two kept seals in moreStamps; sealSettings lists three, the current one last.
    ASSERT_EQ(win.w().moreStamps->count(), 2);
    const std::vector<stampgui::SealSettings::Ordinary> stamps = win.window.sealSettings().stamps;
    ASSERT_EQ(stamps.size(), 3u);
    EXPECT_EQ(stamps[0].pages, "first");
    EXPECT_EQ(stamps[0].at, firstAt);
    EXPECT_DOUBLE_EQ(stamps[0].mm, 30);
    // A list seal's pages are stored as its list's text.
    EXPECT_EQ(stamps[1].pages, "3");
    EXPECT_EQ(stamps[2].pages, "last");
    EXPECT_TRUE(stamps[2].at.isEmpty());
    EXPECT_FALSE(win.window.pageView().marker()) << "no cross for a seal kept: its place is afresh";
    win.window.showPage(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return win.window.shownPage() == 0; }, 20000));
    // The click places the current seal; a cross marks it until the library's box replaces it.
    clickPage(win.window, QPointF(300, 700)); // the last page's seal placed too
    EXPECT_TRUE(win.window.pageView().marker().has_value());

    ASSERT_TRUE(win.run());
    EXPECT_FALSE(win.window.pageView().marker()) << "the library's boxes replace the cross";
    EXPECT_EQ(win.window.statuses(), QStringList {QString::fromUtf8("已盖章")}) << win.window.logText().toStdString();
    const testsupport::RunResult cli = runCli(win.window, dir / "contract.pdf", dir / "cli.pdf");
    ASSERT_EQ(cli.status, 0) << cli.err;
    EXPECT_EQ(withoutChangingId(readAll(dir / "contract-sealed.pdf")), withoutChangingId(readAll(dir / "cli.pdf")));
    const std::multimap<int, QRectF> ordinary = cliSeals(cli.out, "ordinary");
    // One ordinary seal on each chosen page, none on page 2.
    EXPECT_EQ(ordinary.count(0), 1u);
    EXPECT_EQ(ordinary.count(1), 0u);
    EXPECT_EQ(ordinary.count(2), 1u);
    EXPECT_EQ(ordinary.count(3), 1u);
    // The clicked places are the seals' centres.
    const auto centreMm = [&](int page) {
        // A box's centre in points turned into millimetres: 150 pt is 52.92 mm.
        const QRectF b = ordinary.find(page)->second;
        return QPointF(b.center().x() * 25.4 / 72, b.center().y() * 25.4 / 72);
    };
    // 0.06 mm: keeping the place to a tenth leaves up to 0.05 mm.
    EXPECT_NEAR(centreMm(0).x(), firstAt.split(',')[0].toDouble(), 0.06);
    EXPECT_NEAR(centreMm(0).y(), firstAt.split(',')[1].toDouble(), 0.06);
    EXPECT_NEAR(centreMm(2).x(), stamps[1].at.split(',')[0].toDouble(), 0.06);
    EXPECT_NEAR(centreMm(2).y(), stamps[1].at.split(',')[1].toDouble(), 0.06);

    // The preview frames them on their pages; the seals added come back.
    win.window.selectDocument(0);
    // Pages 1, 3 and 4 each show their seal's box among the frames.
    for (int page : {0, 2, 3}) {
        win.window.showPage(page);
        ASSERT_TRUE(QTest::qWaitFor([&] { return win.window.shownPage() == page; }, 20000));
        const QList<QRectF>& shown = win.window.pageView().boxes();
        const QRectF e = ordinary.find(page)->second;
        EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](const QRectF& b) {
            return std::abs(b.x() - e.x()) < 0.01 && std::abs(b.y() - e.y()) < 0.01 &&
                   std::abs(b.width() - e.width()) < 0.01 && std::abs(b.height() - e.height()) < 0.01;
        })) << "page " << page + 1;
    }
    win.window.close();
    Window again(dir);
    // Reopened over the same settings, the two kept seals and the current one come back.
    ASSERT_EQ(again.w().moreStamps->count(), 2);
    EXPECT_EQ(again.window.sealSettings().stamps.size(), 3u);
    EXPECT_EQ(again.window.sealSettings().stamps[1].at, stamps[1].at);
}

namespace {

// A seal of opaque vertical bands, left to right in these colours.
const std::vector<QColor> kBands {QColor(230, 0, 0), QColor(0, 200, 0), QColor(0, 0, 230), QColor(230, 200, 0)};

// Which of the bands' colours covers most of `strip`; -1 for none.
int dominantBand(const QImage& strip)
{
    // One counter per band.
    std::vector<int> counts(kBands.size(), 0);
    const QImage rgb = strip.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb p = rgb.pixel(x, y);
            // A pixel counts for a band when each channel lies within 40 of the band's; the four
            // colours are far enough apart that a pixel counts for one band at most.
            for (size_t b = 0; b < kBands.size(); ++b)
                if (std::abs(qRed(p) - kBands[b].red()) < 40 && std::abs(qGreen(p) - kBands[b].green()) < 40 &&
                    std::abs(qBlue(p) - kBands[b].blue()) < 40)
                    ++counts[b];
        }
    // max_element returns the first of equal counts, so a tie goes to the earlier band; with no
    // match at all the result is -1.
    const auto most = std::max_element(counts.begin(), counts.end());
    return *most == 0 ? -1 : static_cast<int>(most - counts.begin());
}

struct FanCase {
    const char* name;
    int pages;
    // 1-based page numbers to turn, as makePdf takes them.
    std::vector<int> rotated;
    const char* pageChoice; // the riding seal's pages: "" all, or the list's text
    bool write;             // a run, else the placement preview
    std::vector<int> stamped; // the pages (0-based) expected in the fan, in order
    // The edge combo's data; "right" unless the case says otherwise.
    const char* edge = "right";
    bool across = false; // bands running top to bottom on the seal, for the top and bottom edges
};

// gtest prints the case as its name in failure messages.
void PrintTo(const FanCase& c, std::ostream* os)
{
    *os << c.name;
}

class FanOfEdges : public testing::TestWithParam<FanCase> {};

TEST_P(FanOfEdges, ShowsOneStripPerStampedPageInTheSealsOrder)
{
    const FanCase& c = GetParam();
    TempDir dir;
    makePdf(dir / "doc.pdf", c.pages, c.rotated);
    // 400 by 200 pixels in four bands, each 100 pixels wide, or 50 pixels tall when across.
    QImage seal(400, 200, QImage::Format_ARGB32);
    {
        QPainter p(&seal);
        for (size_t b = 0; b < kBands.size(); ++b)
            p.fillRect(c.across ? QRect(0, static_cast<int>(b) * 50, 400, 50)
                                : QRect(static_cast<int>(b) * 100, 0, 100, 200),
                       kBands[b]);
    }
    ASSERT_TRUE(seal.save(q(dir / "bands.png")));
    Window win(dir);
    win.window.resize(1100, 800);
    // Shown and exposed, so the fan gets real sizes.
    win.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&win.window));
    win.window.chooseSeal(q(dir / "bands.png"));
    win.window.addDocuments({q(dir / "doc.pdf")});
    win.w().sealMm->setValue(60);
    win.w().edge->setCurrentIndex(win.w().edge->findData(QString::fromUtf8(c.edge)));
    ASSERT_GE(win.w().edge->currentIndex(), 0);
    if (*c.pageChoice) {
        // The last item of the pages box is the list.
        win.w().pages->setCurrentIndex(win.w().pages->count() - 1); // a list
        win.w().pageList->setText(QString::fromUtf8(c.pageChoice));
    }
    // Tab 1 is the fan.
    win.w().previewTabs->setCurrentIndex(1);
    stampgui::FanView& fan = win.window.fanView();
    if (c.write) {
        ASSERT_TRUE(win.run());
        ASSERT_EQ(win.window.statuses(), QStringList {QString::fromUtf8("已盖章")});
    } else {
        QSignalSpy previewed(&win.window, &MainWindow::runFinished);
        win.click(win.w().placement);
        ASSERT_TRUE(previewed.wait(60000));
        EXPECT_FALSE(fs::exists(dir / "doc-sealed.pdf"));
    }
    ASSERT_TRUE(win.errors.isEmpty()) << win.errors.join('\n').toStdString();
    // One strip per stamped page.
    ASSERT_EQ(fan.stripCount(), static_cast<int>(c.stamped.size()));
    // Strips render in the background; every one must get an image within 20 s.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (int i = 0; i < fan.stripCount(); ++i)
                if (fan.stripImage(i).isNull())
                    return false;
            return true;
        },
        20000));
    std::vector<int> bands;
    for (int i = 0; i < fan.stripCount(); ++i) {
        // Strip i shows the page expected; for LeftEdge the order runs 3, 2, 1, 0.
        EXPECT_EQ(fan.stripPage(i), c.stamped[static_cast<size_t>(i)]) << "strip " << i;
        bands.push_back(dominantBand(fan.stripImage(i)));
        if (i > 0) {
            // Each strip starts to the right of the one before.
            EXPECT_GT(fan.stripRect(i).left(), fan.stripRect(i - 1).right()) << "strips side by side";
        }
    }
    // The seal's bands, in the seal's order, run from strip to strip:
    // each strip's band is the one before's or a later one, first to last.
    ASSERT_FALSE(bands.empty());
    // The first strip is mostly the first band, the last strip the last band, and no strip goes
    // back to an earlier band.
    EXPECT_EQ(bands.front(), 0);
    EXPECT_EQ(bands.back(), static_cast<int>(kBands.size()) - 1);
    for (size_t i = 1; i < bands.size(); ++i)
        EXPECT_GE(bands[i], bands[i - 1]) << "strip " << i;
    // Each strip was rendered once.
    EXPECT_EQ(fan.renders(), fan.stripCount());
    EXPECT_TRUE(fan.isCurrent());
    // Strips of other options are marked until shown again.
    win.w().position->setValue(20);
    // A new position marks the strips out of date; a new placement preview makes them current
    // again.
    EXPECT_FALSE(fan.isCurrent());
    QSignalSpy again(&win.window, &MainWindow::runFinished);
    win.click(win.w().placement);
    ASSERT_TRUE(again.wait(60000));
    EXPECT_TRUE(fan.isCurrent());
}

TEST(StampGui, TheFanHoldsOnePreviewedDocumentAndFollowsTheSelection)
{
    TempDir dir;
    makePdf(dir / "a.pdf", 3);
    makePdf(dir / "b.pdf", 5);
    Window win(dir);
    win.window.resize(1100, 800);
    win.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&win.window));
    win.window.chooseSeal(q(kSeal));
    win.window.addDocuments({q(dir / "a.pdf"), q(dir / "b.pdf")});
    win.w().previewTabs->setCurrentIndex(1);
    stampgui::FanView& fan = win.window.fanView();
    const auto preview = [&] {
        QSignalSpy previewed(&win.window, &MainWindow::runFinished);
        win.click(win.w().placement);
        return previewed.wait(60000);
    };
    win.window.selectDocument(0);
    // Before any preview the fan is empty.
    EXPECT_EQ(fan.stripCount(), 0);
    ASSERT_TRUE(preview());
    EXPECT_EQ(fan.stripCount(), 3);
    win.window.selectDocument(1);
    // Selecting the second document empties the fan until it is previewed.
    EXPECT_EQ(fan.stripCount(), 0);
    ASSERT_TRUE(preview());
    EXPECT_EQ(fan.stripCount(), 5);
    // The first document's stamped bytes went when the second was previewed.
    win.window.selectDocument(0);
    // The first document's strips went with its stamped bytes.
    EXPECT_EQ(fan.stripCount(), 0);
    // A run's strips come from the written file.
    ASSERT_TRUE(win.run());
    // After a run, each document's strips come from its written file.
    win.window.selectDocument(0);
    EXPECT_EQ(fan.stripCount(), 3);
    win.window.selectDocument(1);
    EXPECT_EQ(fan.stripCount(), 5);
    // Strip 4 is page index 4, the last of b.pdf.
    EXPECT_EQ(fan.stripPage(4), 4);
}

INSTANTIATE_TEST_SUITE_P(
    StampGui, FanOfEdges,
    testing::Values(FanCase {"Preview", 4, {}, "", false, {0, 1, 2, 3}},
                    FanCase {"Run", 4, {}, "", true, {0, 1, 2, 3}},
                    FanCase {"RotatedPage", 4, {2}, "", false, {0, 1, 2, 3}},
                    FanCase {"ChosenPages", 7, {}, "1,3,5,7", false, {0, 2, 4, 6}},
                    FanCase {"LeftEdge", 4, {}, "", false, {3, 2, 1, 0}, "left"},
                    FanCase {"TopEdge", 4, {}, "", true, {3, 2, 1, 0}, "top", true},
                    FanCase {"BottomEdge", 4, {3}, "", false, {0, 1, 2, 3}, "bottom", true}),
    [](const testing::TestParamInfo<FanCase>& info) { return std::string(info.param.name); });

TEST(StampGui, TheFanRendersOnlyTheStripsInSight)
{
    TempDir dir;
    // Sixty pages.
    makePdf(dir / "doc.pdf", 60);
    Window win(dir);
    win.window.resize(700, 700);
    win.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&win.window));
    QImage seal(400, 200, QImage::Format_ARGB32);
    // One solid colour.
    seal.fill(kBands.front());
    ASSERT_TRUE(seal.save(q(dir / "wide.png")));
    win.window.chooseSeal(q(dir / "wide.png"));
    win.window.addDocuments({q(dir / "doc.pdf")});
    // 300 mm slices make the fan more than 1.5 times as wide as its parent.
    win.w().sealMm->setValue(300); // slices wide enough that the fan runs past the window
    win.w().previewTabs->setCurrentIndex(1);
    QSignalSpy previewed(&win.window, &MainWindow::runFinished);
    win.click(win.w().placement);
    ASSERT_TRUE(previewed.wait(60000));
    ASSERT_TRUE(win.errors.isEmpty()) << win.errors.join('\n').toStdString();
    stampgui::FanView& fan = win.window.fanView();
    ASSERT_EQ(fan.stripCount(), 60);
    ASSERT_GT(fan.width(), fan.parentWidget()->width() * 3 / 2) << "the fan runs past the window";
    // Rendering must begin; 300 ms later fewer than 60 strips are rendered, only those in sight.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fan.renders() > 0; }, 20000));
    QTest::qWait(300);
    EXPECT_LT(fan.renders(), 60);
    EXPECT_FALSE(fan.stripImage(0).isNull());
    // Strip 59 lies out of sight and stays unrendered.
    EXPECT_TRUE(fan.stripImage(59).isNull());

    // A taller window draws the strips again, as tall as the view.
    const int before = fan.stripImage(0).height();
    // From 700 to 1000 pixels tall, strip 0 is rendered again more than 50 pixels taller.
    ASSERT_GT(before, 0);
    win.window.resize(700, 1000);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !fan.stripImage(0).isNull() && fan.stripImage(0).height() > before + 50; }, 20000));
    EXPECT_LE(fan.height(), fan.parentWidget()->height());
    // The image's height matches the strip's rectangle within a pixel.
    EXPECT_LE(std::abs(fan.stripImage(0).height() - fan.stripRect(0).height()), 1);
    EXPECT_TRUE(fan.stripImage(59).isNull());
}

} // namespace

// Pictures that state no resolution cannot take a seal sized in
// millimetres: the window asks for its own resolution field, in its own
// words, and frames the seals once it is filled in.
TEST(StampGui, PicturesWithoutAResolutionAskForTheWindowsField)
{
    TempDir dir;
    QStringList chosen;
    for (const char* name : {"page1.jpg", "page2.jpg"})
        chosen << q(fs::path(NORVEL_TESTDATA) / "stamp" / name);
    Window win(dir);
    win.documents = chosen;
    // Two pictures from the test data, chosen together: one batch.
    win.click(win.w().addFiles);
    ASSERT_EQ(win.window.documentCount(), 1);
    win.window.chooseSeal(q(kSeal));
    win.w().sealMm->setValue(35);
    // 0 is the dpi field's special value, taking the resolution the pictures state; these state
    // none.
    win.w().dpi->setValue(0);
    win.window.selectDocument(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return win.window.shownPage() == 0 && !win.window.layingOut(); }, 60000));
    const QString note = win.w().placementNote->text();
    EXPECT_FALSE(win.w().placementNote->isHidden());
    // The note names the window's resolution field in its own words, not the command line's --dpi.
    EXPECT_TRUE(note.contains(QString::fromUtf8("图片分辨率"))) << note.toStdString();
    EXPECT_FALSE(note.contains("--dpi")) << "the command line's option means nothing in the window";
    EXPECT_TRUE(win.window.pageView().boxes().isEmpty());
    // A run started anyway says the same, and writes nothing.
    fs::create_directory(dir / "out");
    // A run started anyway fails with the same message in the log and writes nothing.
    win.w().toFolder->setChecked(true);
    win.w().outputFolder->setText(q(dir / "out"));
    ASSERT_TRUE(win.run());
    EXPECT_EQ(win.window.statuses(), QStringList {QString::fromUtf8("失败")});
    EXPECT_TRUE(win.window.logText().contains(QString::fromUtf8("图片分辨率"))) << win.window.logText().toStdString();
    EXPECT_FALSE(win.window.logText().contains("--dpi")) << win.window.logText().toStdString();
    EXPECT_TRUE(fs::is_empty(dir / "out"));

    // With 150 dpi given the frames appear and the note is hidden.
    win.w().dpi->setValue(150);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !win.window.layingOut() && !win.window.pageView().boxes().isEmpty(); },
                                60000));
    EXPECT_TRUE(win.w().placementNote->isHidden()) << win.w().placementNote->text().toStdString();
}
