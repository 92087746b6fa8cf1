// The window, offscreen: scripted dialogs choose the files, the widgets are
// set, the run is started and waited for, and what it wrote is compared with
// what norvel-stamp writes for the same arguments.

#include "stampgui/command_line.h"
#include "stampgui/job.h"
#include "stampgui/main_window.h"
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
#include <QDropEvent>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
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

const fs::path kSeal = fs::path(NORVEL_TESTDATA) / "stamp" / "seal.png";

// `pages` A4 pages, each with a line of text; page k (1-based) of a list in
// `rotated` carries /Rotate 90.
void makePdf(const fs::path& path, int pages, const std::vector<int>& rotated = {})
{
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle font = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    QPDFPageDocumentHelper doc(pdf);
    for (int i = 0; i < pages; ++i) {
        const std::string content = "BT /F1 14 Tf 80 300 Td (Page " + std::to_string(i + 1) + ") Tj ET\n";
        QPDFObjectHandle page = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595 842] /Resources << /Font << >> >> >>"));
        page.getKey("/Resources").getKey("/Font").replaceKey("/F1", font);
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
        if (std::find(rotated.begin(), rotated.end(), i + 1) != rotated.end())
            page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
        doc.addPage(QPDFPageObjectHelper(page), false);
    }
    QPDFWriter w(pdf, path.c_str());
    w.write();
}

std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The document's bytes with the second string of its trailer's /ID blanked:
// the writer makes that one new for every write.
std::string withoutChangingId(std::string bytes)
{
    const size_t id = bytes.rfind("/ID [<");
    if (id == std::string::npos)
        return bytes;
    const size_t second = bytes.find("><", id);
    const size_t end = bytes.find(">]", id);
    if (second == std::string::npos || end == std::string::npos || end < second)
        return bytes;
    return bytes.replace(second + 2, end - second - 2, end - second - 2, '0');
}

QString q(const fs::path& p)
{
    return QString::fromStdString(p.string());
}

// A window over a settings file of the test's own, with every dialog
// answered by the test.
struct Window {
    explicit Window(const TempDir& dir)
        : settings(q(dir / "settings.ini"), QSettings::IniFormat)
        , window(settings)
    {
        stampgui::Dialogs d;
        d.chooseDocuments = [this] { return documents; };
        d.chooseFolder = [this] { return folder; };
        d.chooseOutputFolder = [this] { return outputFolder; };
        d.chooseSeal = [this] { return seal; };
        d.error = [this](const QString& title, const QString& text) { errors << title + ": " + text; };
        d.openFolder = [this](const QString& f) { opened << f; };
        window.setDialogs(d);
    }
    const MainWindow::Widgets& w() const { return window.widgets(); }
    void click(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
    // Starts and waits for the run's end; false when it did not end.
    bool run()
    {
        QSignalSpy done(&window, &MainWindow::runFinished);
        click(w().start);
        return done.wait(120000);
    }

    QSettings settings;
    MainWindow window;
    QStringList documents;
    QString folder, outputFolder, seal;
    QStringList errors, opened;
};

// The slices' boxes norvel-stamp reports with --json, page by page
// (stamped pages only, by 0-based page).
std::map<int, QRectF> cliBoxes(const std::string& json)
{
    std::map<int, QRectF> boxes;
    const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
    for (const QJsonValue& v : root["pages"].toArray()) {
        const QJsonObject p = v.toObject();
        const QJsonObject s = p["slice"].toObject();
        if (p["status"].toString() == "stamped")
            boxes[p["page"].toInt() - 1] = QRectF(s["x"].toDouble(), s["y"].toDouble(), s["width"].toDouble(),
                                                  s["height"].toDouble());
    }
    return boxes;
}

struct OptionsCase {
    const char* name;
    int position;
    double sealMm;
    int opacity;
    int pagesIndex; // all, odd, even, list
    const char* pageList;
    bool trim;
    int group;
};

class StampLikeTheCommandLine : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(StampLikeTheCommandLine, WritesTheSameDocumentAndShowsItsBoxes)
{
    const OptionsCase& c = GetParam();
    TempDir dir;
    makePdf(dir / "contract.pdf", 6, {3});
    fs::create_directory(dir / "out");
    Window win(dir);
    win.documents = {q(dir / "contract.pdf")};
    win.seal = q(kSeal);
    win.outputFolder = q(dir / "out");
    win.click(win.w().addFiles);
    ASSERT_EQ(win.window.documentCount(), 1);
    EXPECT_EQ(win.w().documents->topLevelItem(0)->text(1), "6");
    QPushButton* chooseSeal = nullptr;
    for (QPushButton* b : win.window.findChildren<QPushButton*>())
        if (b->text() == QString::fromUtf8("选择印章…"))
            chooseSeal = b;
    ASSERT_NE(chooseSeal, nullptr);
    win.click(chooseSeal);
    EXPECT_EQ(win.window.sealSettings().seal, QFileInfo(q(kSeal)).absoluteFilePath());
    win.w().position->setValue(c.position);
    win.w().sealMm->setValue(c.sealMm);
    win.w().opacity->setValue(c.opacity);
    win.w().pages->setCurrentIndex(c.pagesIndex);
    win.w().pageList->setText(c.pageList);
    win.w().trim->setChecked(c.trim);
    win.w().group->setValue(c.group);
    QPushButton* browse = nullptr;
    for (QPushButton* b : win.window.findChildren<QPushButton*>())
        if (b->text() == QString::fromUtf8("浏览…"))
            browse = b;
    ASSERT_NE(browse, nullptr);
    win.click(browse);
    EXPECT_TRUE(win.w().toFolder->isChecked());

    ASSERT_TRUE(win.run());
    EXPECT_EQ(win.window.statuses(), QStringList {QString::fromUtf8("已盖章")}) << win.window.logText().toStdString();
    EXPECT_TRUE(win.errors.isEmpty());
    const fs::path written = dir / "out" / "contract.pdf";
    ASSERT_TRUE(fs::exists(written));

    // The same job from the command line.
    QStringList args = stampgui::stampArguments(win.window.sealSettings(), q(dir / "contract.pdf"), q(dir / "cli.pdf"));
    std::vector<std::string> argv {NORVEL_STAMP_EXE, "--json"};
    for (const QString& a : args)
        argv.push_back(a.toStdString());
    const testsupport::RunResult cli = testsupport::run(argv);
    ASSERT_EQ(cli.status, 0) << cli.err;
    EXPECT_EQ(withoutChangingId(readAll(written)), withoutChangingId(readAll(dir / "cli.pdf")))
        << "the window writes what norvel-stamp writes";
    const std::map<int, QRectF> boxes = cliBoxes(cli.out);
    ASSERT_FALSE(boxes.empty());

    // The preview frames each page's slice where the library put it.
    win.window.selectDocument(0);
    for (int page = 0; page < 6; ++page) {
        win.window.showPage(page);
        ASSERT_TRUE(QTest::qWaitFor([&] { return win.window.shownPage() == page; }, 20000));
        const auto found = boxes.find(page);
        if (found == boxes.end()) {
            EXPECT_TRUE(win.window.pageView().boxes().isEmpty()) << "page " << page + 1;
            continue;
        }
        ASSERT_EQ(win.window.pageView().boxes().size(), 1) << "page " << page + 1;
        const QRectF b = win.window.pageView().boxes().front();
        EXPECT_NEAR(b.x(), found->second.x(), 0.01) << "page " << page + 1; // the report prints 6 digits
        EXPECT_NEAR(b.y(), found->second.y(), 0.01) << "page " << page + 1; // the report prints 6 digits
        EXPECT_NEAR(b.width(), found->second.width(), 0.01) << "page " << page + 1; // the report prints 6 digits
        EXPECT_NEAR(b.height(), found->second.height(), 0.01) << "page " << page + 1; // the report prints 6 digits
    }
}

INSTANTIATE_TEST_SUITE_P(Options, StampLikeTheCommandLine,
                         ::testing::Values(OptionsCase {"Defaults", 50, 40, 100, 0, "", true, 0},
                                           OptionsCase {"OddPagesFadedLow", 85, 30, 60, 1, "", false, 0},
                                           OptionsCase {"ListInGroups", 10, 42, 100, 3, "2-5", true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// The smallest rectangle holding every strongly red pixel of `image`.
QRect redPixels(const QImage& image)
{
    QRect r;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb p = rgb.pixel(x, y);
            if (qRed(p) > 180 && qGreen(p) < 100 && qBlue(p) < 100)
                r |= QRect(x, y, 1, 1);
        }
    return r;
}

TEST(StampGui, ThePreviewFramesEachSliceWhereTheWrittenPageShowsIt)
{
    TempDir dir;
    makePdf(dir / "doc.pdf", 3, {2});
    // An opaque seal: every pixel of a slice's box is red on the page.
    QImage seal(240, 160, QImage::Format_ARGB32);
    seal.fill(QColor(230, 0, 0));
    ASSERT_TRUE(seal.save(q(dir / "red.png")));
    Window win(dir);
    win.window.resize(1100, 800);
    win.window.chooseSeal(q(dir / "red.png"));
    win.window.addDocuments({q(dir / "doc.pdf")});
    win.w().position->setValue(30);
    win.w().sealMm->setValue(60);
    ASSERT_TRUE(win.run());
    ASSERT_EQ(win.window.statuses(), QStringList {QString::fromUtf8("已盖章")});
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
        const QRectF pageShown = view.toWidget(QRectF(QPointF(0, 0), view.pageSizePt()));
        const QRectF boxShown = view.toWidget(view.boxes().front());
        const double f = view.image().width() / pageShown.width();
        const QRectF drawn((boxShown.x() - pageShown.x()) * f, (boxShown.y() - pageShown.y()) * f,
                           boxShown.width() * f, boxShown.height() * f);
        const QImage out = written->page(page)->renderToImage(72 * scale, 72 * scale);
        ASSERT_LE(std::abs(out.width() - view.image().width()), 1);
        const QRect red = redPixels(out);
        ASSERT_FALSE(red.isEmpty()) << "page " << page + 1;
        EXPECT_NEAR(red.left(), drawn.left(), 1.0) << "page " << page + 1;
        EXPECT_NEAR(red.right() + 1, drawn.right(), 1.0) << "page " << page + 1;
        EXPECT_NEAR(red.top(), drawn.top(), 1.0) << "page " << page + 1;
        EXPECT_NEAR(red.bottom() + 1, drawn.bottom(), 1.0) << "page " << page + 1;
    }
}

TEST(StampGui, CancelLeavesNoOutputAndStartsNothingAfter)
{
    TempDir dir;
    makePdf(dir / "a.pdf", 30);
    makePdf(dir / "b.pdf", 3);
    fs::create_directory(dir / "out");
    Window win(dir);
    win.window.chooseSeal(q(kSeal));
    win.window.addDocuments({q(dir / "a.pdf"), q(dir / "b.pdf")});
    win.w().toFolder->setChecked(true);
    win.w().outputFolder->setText(q(dir / "out"));
    int seen = 0;
    win.window.jobPageHook = [&](int document, int done, int) {
        seen = std::max(seen, done);
        if (document == 0 && done == 5)
            win.window.job()->cancel();
    };
    ASSERT_TRUE(win.run());
    EXPECT_EQ(seen, 5) << "no page is stamped after the cancel";
    EXPECT_EQ(win.window.statuses(),
              (QStringList {QString::fromUtf8("已取消"), QString::fromUtf8("未开始")}));
    EXPECT_TRUE(fs::is_empty(dir / "out")) << "no output and no temporary is left";
    EXPECT_TRUE(win.errors.isEmpty()) << "a cancel is no error";
    EXPECT_TRUE(win.w().start->isEnabled());
}

TEST(StampGui, AFailedDocumentIsReportedAndTheOthersAreStamped)
{
    TempDir dir;
    makePdf(dir / "good.pdf", 2);
    {
        std::ofstream(dir / "broken.pdf") << "%PDF-1.4\nthis is no document\n";
    }
    makePdf(dir / "taken.pdf", 2);
    std::ofstream(dir / "taken-sealed.pdf") << "already here";
    Window win(dir);
    win.window.chooseSeal(q(kSeal));
    win.window.addDocuments({q(dir / "broken.pdf"), q(dir / "good.pdf"), q(dir / "taken.pdf")});
    win.w().beside->setChecked(true);
    win.w().suffix->setText("-sealed");
    win.w().force->setChecked(false);
    ASSERT_TRUE(win.run());
    EXPECT_EQ(win.window.statuses(), (QStringList {QString::fromUtf8("失败"), QString::fromUtf8("已盖章"),
                                                   QString::fromUtf8("失败")}));
    EXPECT_FALSE(fs::exists(dir / "broken-sealed.pdf"));
    EXPECT_TRUE(fs::exists(dir / "good-sealed.pdf"));
    EXPECT_EQ(readAll(dir / "taken-sealed.pdf"), "already here") << "an existing file stays without force";
    ASSERT_EQ(win.errors.size(), 1) << "one message box for the run";
    EXPECT_TRUE(win.errors.front().contains("broken.pdf"));
    EXPECT_TRUE(win.window.logText().contains("exists")) << win.window.logText().toStdString();

    win.click(win.w().openOutput);
    EXPECT_EQ(win.opened, QStringList {q(dir.path())});
}

TEST(StampGui, AnOpenedDocumentRendersOnlyThePagesShown)
{
    TempDir dir;
    makePdf(dir / "one.pdf", 1);
    std::vector<std::string> argv {"qpdf", "--empty", "--pages"};
    for (int i = 0; i < 500; ++i)
        argv.push_back((dir / "one.pdf").string());
    argv.insert(argv.end(), {"--", (dir / "big.pdf").string()});
    ASSERT_EQ(testsupport::run(argv).status, 0);

    Window win(dir);
    win.window.resize(900, 700);
    QSignalSpy shown(&win.window.renderer(), &stampgui::PageRenderer::rendered);
    win.window.addDocuments({q(dir / "big.pdf")});
    EXPECT_EQ(win.w().documents->topLevelItem(0)->text(1), "500");
    ASSERT_TRUE(shown.wait(20000));
    EXPECT_EQ(shown.takeFirst().at(0).toInt(), 0);
    EXPECT_EQ(win.window.renderer().renders(), 1);

    win.window.showPage(1);
    ASSERT_TRUE(shown.wait(20000));
    win.window.showPage(499);
    ASSERT_TRUE(shown.wait(20000));
    EXPECT_EQ(win.window.renderer().renders(), 3);
    shown.clear();
    win.window.showPage(0);
    ASSERT_EQ(shown.count(), 1) << "a page shown before comes from the cache at once";
    EXPECT_EQ(win.window.renderer().renders(), 3);
    EXPECT_FALSE(shown.front().at(1).value<QImage>().isNull());
}

TEST(StampGui, AProtectedDocumentIsShownWithItsPassword)
{
    TempDir dir;
    makePdf(dir / "plain.pdf", 2);
    ASSERT_EQ(testsupport::run({"qpdf", "--encrypt", "open-me", "owner-pw", "256", "--", (dir / "plain.pdf").string(),
                                (dir / "locked.pdf").string()})
                  .status,
              0);
    Window win(dir);
    win.window.addDocuments({q(dir / "locked.pdf")});
    EXPECT_EQ(win.window.statuses(), QStringList {QString::fromUtf8("需要密码")});
    EXPECT_TRUE(win.window.pageView().image().isNull());
    EXPECT_EQ(win.window.renderer().pageCount(), 0);

    win.w().password->setText("wrong");
    emit win.w().password->editingFinished();
    EXPECT_EQ(win.window.renderer().pageCount(), 0);

    win.w().password->setText("open-me");
    emit win.w().password->editingFinished();
    EXPECT_EQ(win.window.renderer().pageCount(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return win.window.shownPage() == 0; }, 20000));
    EXPECT_FALSE(win.window.pageView().image().isNull());
}

TEST(StampGui, SettingsComeBackButNeverThePassword)
{
    TempDir dir;
    {
        Window win(dir);
        win.window.chooseSeal(q(kSeal));
        win.w().position->setValue(73);
        win.w().sealMm->setValue(38.5);
        win.w().opacity->setValue(80);
        win.w().pages->setCurrentIndex(3);
        win.w().pageList->setText("1-3,7");
        win.w().trim->setChecked(false);
        win.w().group->setValue(12);
        win.w().toFolder->setChecked(true);
        win.w().outputFolder->setText("/somewhere/out");
        win.w().password->setText("s3cret-pass");
        win.window.close();
    }
    EXPECT_EQ(readAll(dir / "settings.ini").find("s3cret-pass"), std::string::npos);
    Window again(dir);
    EXPECT_EQ(again.w().position->value(), 73);
    EXPECT_DOUBLE_EQ(again.w().sealMm->value(), 38.5);
    EXPECT_EQ(again.w().opacity->value(), 80);
    EXPECT_EQ(again.window.sealSettings().pages, "1-3,7");
    EXPECT_FALSE(again.w().trim->isChecked());
    EXPECT_EQ(again.w().group->value(), 12);
    EXPECT_TRUE(again.w().toFolder->isChecked());
    EXPECT_EQ(again.w().outputFolder->text(), "/somewhere/out");
    EXPECT_TRUE(again.w().password->text().isEmpty());
    EXPECT_EQ(again.window.sealSettings().seal, QFileInfo(q(kSeal)).absoluteFilePath());
    EXPECT_EQ(again.w().recentSeals->count(), 1);
}

TEST(StampGui, DroppedPdfsAndFoldersAreAddedOnce)
{
    TempDir dir;
    fs::create_directory(dir / "folder");
    makePdf(dir / "folder" / "x.pdf", 2);
    makePdf(dir / "folder" / "y.PDF", 3);
    std::ofstream(dir / "folder" / "notes.txt") << "text";
    makePdf(dir / "z.pdf", 4);
    Window win(dir);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(q(dir / "z.pdf")), QUrl::fromLocalFile(q(dir / "folder")),
                  QUrl::fromLocalFile(q(dir / "folder" / "notes.txt")), QUrl::fromLocalFile(q(dir / "z.pdf"))});
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Straight to the window's handler: a drop sent through the application
    // outside of a drag is refused.
    static_cast<QObject&>(win.window).event(&drop);
    ASSERT_EQ(win.window.documentCount(), 3);
    QStringList pages;
    for (int i = 0; i < 3; ++i)
        pages << win.w().documents->topLevelItem(i)->text(1);
    EXPECT_EQ(pages, (QStringList {"4", "2", "3"}));
    EXPECT_TRUE(win.window.logText().contains("notes.txt"));

    win.folder = q(dir / "folder");
    win.click(win.w().addFolder);
    EXPECT_EQ(win.window.documentCount(), 3) << "a document already listed is not added again";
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
    win.w().force->setChecked(true);
    win.click(win.w().start);
    EXPECT_FALSE(win.window.isRunning());
    ASSERT_EQ(win.errors.size(), 1);
    EXPECT_TRUE(win.errors.front().contains(q(dir / "out" / "contract.pdf")));
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

TEST(StampGui, OutputsGoIntoTheFolderOrBesideWithTheSuffix)
{
    TempDir dir;
    Window win(dir);
    win.w().toFolder->setChecked(true);
    win.w().outputFolder->setText("/data/out");
    EXPECT_EQ(win.window.outputFor("/home/a/contract.v2.pdf"), "/data/out/contract.v2.pdf");
    win.w().beside->setChecked(true);
    win.w().suffix->setText("_sealed");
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
    const Case cases[] = {
        {{"--seal", "s.png", "a.pdf", "b.pdf"}, "s.png", {"a.pdf", "b.pdf"}, false},
        {{"a.pdf", "--seal=t.png"}, "t.png", {"a.pdf"}, false},
        {{"--", "--seal", "x.pdf"}, "", {"--seal", "x.pdf"}, false},
        {{"--seal"}, "", {}, true},
        {{"--frobnicate", "a.pdf"}, "", {}, true},
    };
    for (const Case& c : cases) {
        const stampgui::CommandLine line = stampgui::parseCommandLine(c.args);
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
    ASSERT_TRUE(english.load(":/i18n/norvel-stamp-gui_en.qm"));
    QApplication::installTranslator(&english);
    {
        TempDir dir;
        Window win(dir);
        EXPECT_EQ(win.window.windowTitle(), "Seal PDFs");
        EXPECT_EQ(win.w().start->text(), "Start");
        EXPECT_EQ(win.w().pages->itemText(1), "Odd pages");
    }
    QApplication::removeTranslator(&english);
    TempDir dir;
    Window win(dir);
    EXPECT_EQ(win.window.windowTitle(), QString::fromUtf8("PDF 骑缝章"));
}

} // namespace
