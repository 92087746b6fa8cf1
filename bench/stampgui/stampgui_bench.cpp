// stampgui_bench [pages=500]: how soon the window shows the first page of a
// long PDF, beside rendering every page once at the same size (what a
// preview that renders the whole document pays before it shows anything);
// how long a change of the seal's position or turn takes to lay the seals
// again and redraw, beside stamping the whole document in memory; how long
// a batch of pictures takes to lay out, beside stamping it in memory; and, after the
// placement preview, how soon the fan view shows the edge strips in sight,
// beside rendering every stamped page's strip. Offscreen.

#include "stampgui/fan_view.h"
#include "stampgui/main_window.h"
#include "platform/qt/settings_store.h"
#include "stampgui/page_preview.h"
#include "stamp/core/options.h"
#include "stamp/pictures/pictures.h"

#include <poppler-qt6.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QSlider>
#include <QSpinBox>
#include <QDoubleSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void makePdf(const std::string& path, int pages)
{
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle font = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    QPDFPageDocumentHelper doc(pdf);
    for (int i = 0; i < pages; ++i) {
        std::string content;
        for (int line = 0; line < 40; ++line)
            content += "BT /F1 11 Tf 60 " + std::to_string(780 - line * 18) + " Td (Page " + std::to_string(i + 1) +
                       ", clause " + std::to_string(line + 1) + ": the parties agree as follows.) Tj ET\n";
        QPDFObjectHandle page = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595 842] /Resources << /Font << >> >> >>"));
        page.getKey("/Resources").getKey("/Font").replaceKey("/F1", font);
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
        doc.addPage(QPDFPageObjectHelper(page), false);
    }
    QPDFWriter w(pdf, path.c_str());
    w.write();
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int pages = argc > 1 ? std::atoi(argv[1]) : 500;
    if (pages < 2) {
        std::fprintf(stderr, "usage: stampgui_bench [pages >= 2]\n");
        return 2;
    }
    QTemporaryDir dir;
    const QString pdf = dir.filePath("long.pdf");
    makePdf(pdf.toStdString(), pages);

    platform::SettingsStore settings(dir.filePath("settings.ini"));
    stampgui::MainWindow window(settings);
    window.resize(1100, 800);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "the window was never shown\n");
        return 1;
    }

    QElapsedTimer t;
    t.start();
    window.addDocuments({pdf});
    if (!QTest::qWaitFor([&] { return window.shownPage() == 0; }, 60000)) {
        std::fprintf(stderr, "the first page was never shown\n");
        return 1;
    }
    const double firstMs = t.nsecsElapsed() / 1e6;
    const QSize box = window.pageView().image().size();

    // The seal chosen: the pages' boxes are read once and the seals laid.
    const QString seal = dir.filePath("seal.png");
    QImage sealImage(400, 400, QImage::Format_ARGB32);
    sealImage.fill(QColor(200, 0, 0));
    if (!sealImage.save(seal))
        return 1;
    window.widgets().maxSlices->setValue(10); // a seal every ten pages, as a long document gets
    t.restart();
    window.chooseSeal(seal);
    window.pageView().repaint();
    const double sealMs = t.nsecsElapsed() / 1e6;
    if (window.pageView().boxes().size() != 1) {
        std::fprintf(stderr, "no frame after the seal was chosen: %s\n", qPrintable(window.layout().error));
        return 1;
    }

    // A change of the seal's position, laid again and drawn at once.
    constexpr int redraws = 50;
    double lastY[2] = {0, 0};
    t.restart();
    for (int i = 0; i < redraws; ++i) {
        window.widgets().positionSlider->setValue(i % 2 ? 30 : 70);
        window.pageView().repaint();
        if (window.pageView().boxes().size() != 1)
            return 1;
        lastY[i % 2] = window.pageView().boxes().front().y();
    }
    const double redrawMs = t.nsecsElapsed() / 1e6 / redraws;
    if (!(lastY[0] > lastY[1])) {
        std::fprintf(stderr, "the frame did not follow the position\n");
        return 1;
    }
    // A change of the turn: the seal is turned again as well.
    t.restart();
    for (int i = 0; i < redraws; ++i) {
        window.widgets().rotate->setValue(i % 2 ? 10 : -10);
        window.pageView().repaint();
    }
    const double turnMs = t.nsecsElapsed() / 1e6 / redraws;
    window.widgets().rotate->setValue(0);

    // The peer of a redraw: stamping the whole document in memory, as the
    // placement preview does.
    QSignalSpy previewed(&window, &stampgui::MainWindow::runFinished);
    t.restart();
    QTest::mouseClick(window.widgets().placement, Qt::LeftButton);
    if (!previewed.wait(600000)) {
        std::fprintf(stderr, "the placement preview never ended\n");
        return 1;
    }
    const double stampedMs = t.nsecsElapsed() / 1e6;

    // The peer: every page rendered once at the size the window shows one.
    std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(pdf);
    doc->setRenderHint(Poppler::Document::Antialiasing);
    doc->setRenderHint(Poppler::Document::TextAntialiasing);
    t.restart();
    for (int i = 0; i < doc->numPages(); ++i) {
        std::unique_ptr<Poppler::Page> page = doc->page(i);
        const QSizeF pt = page->pageSizeF();
        const double dpi = 72.0 * std::min(box.width() / pt.width(), box.height() / pt.height());
        if (page->renderToImage(dpi, dpi).isNull())
            return 1;
    }
    const double allMs = t.nsecsElapsed() / 1e6;

    // The fan view after the placement preview: the strips in sight.
    window.widgets().previewTabs->setCurrentIndex(1);
    t.restart();
    stampgui::FanView& fan = window.fanView();
    const QRect inSight = fan.visibleRegion().boundingRect();
    const auto shown = [&] {
        bool any = false;
        for (int i = 0; i < fan.stripCount(); ++i)
            if (fan.stripRect(i).intersects(inSight)) {
                any = true;
                if (fan.stripImage(i).isNull())
                    return false;
            }
        return any;
    };
    if (fan.stripCount() == 0 || !QTest::qWaitFor(shown, 60000)) {
        std::fprintf(stderr, "the fan view showed no strips\n%s\n", qPrintable(window.logText()));
        return 1;
    }
    const double fanMs = t.nsecsElapsed() / 1e6;
    const int fanRenders = fan.renders();

    // The peer: every stamped page's right-edge strip rendered at the fan's scale.
    const double fanDpi = 72.0 * fan.stripHeight() / 842.0;
    t.restart();
    for (int i = 0; i < fan.stripCount(); ++i) {
        std::unique_ptr<Poppler::Page> page = doc->page(fan.stripPage(i));
        const int w = std::max(1, fan.stripRect(i).width());
        const int pageW = static_cast<int>(page->pageSizeF().width() * fanDpi / 72.0);
        if (page->renderToImage(fanDpi, fanDpi, pageW - w, 0, w, fan.stripHeight()).isNull())
            return 1;
    }
    const double allStripsMs = t.nsecsElapsed() / 1e6;

    std::printf("pages %d, page shown at %dx%d px, %d render(s) by the window\n", pages, box.width(), box.height(),
                window.renderer().renders());
    std::printf("first page shown        %9.1f ms\n", firstMs);
    std::printf("seal chosen, frames laid %8.1f ms (the pages' boxes read once)\n", sealMs);
    std::printf("position change redraw  %9.2f ms\n", redrawMs);
    std::printf("turn change redraw      %9.2f ms\n", turnMs);
    std::printf("stamped in memory       %9.1f ms (the trial stamp)\n", stampedMs);
    std::printf("ratio stamped in memory / position change redraw: %.1fx\n", stampedMs / redrawMs);
    std::printf("every page rendered     %9.1f ms\n", allMs);
    std::printf("ratio every page / first page shown: %.1fx\n", allMs / firstMs);
    std::printf("fan view: %d strips, %d rendered for the view\n", fan.stripCount(), fanRenders);
    std::printf("strips in sight shown   %9.1f ms\n", fanMs);
    std::printf("every strip rendered    %9.1f ms\n", allStripsMs);
    std::printf("ratio every strip / strips in sight shown: %.1fx\n", allStripsMs / fanMs);

    // A batch of page pictures: its frames laid from the pictures' headers,
    // beside stamping the batch in memory (what framing it would otherwise take).
    std::vector<std::string> args {"--seal", (std::string(NORVEL_TESTDATA) + "/stamp/seal.png"), "--dpi", "150",
                                   "-o", dir.filePath("pictures-out").toStdString(), "--"};
    for (int i = 0; i < 10; ++i)
        args.push_back(std::string(NORVEL_TESTDATA) + "/stamp/page" + std::to_string(i % 3 + 1) + ".jpg");
    const stamp::Options pictures = stamp::parseOptions(args);
    constexpr int layouts = 5;
    t.restart();
    size_t laidSeals = 0;
    for (int i = 0; i < layouts; ++i)
        laidSeals += stamp::layOutPictures(pictures).seals.size();
    const double laidMs = t.nsecsElapsed() / 1e6 / layouts;
    t.restart();
    const stamp::Report stamped = stamp::stampPictures(pictures, {}, [](std::vector<stamp::StampedPage>&&) {});
    const double stampedPicturesMs = t.nsecsElapsed() / 1e6;
    if (laidSeals != layouts * stamped.seals.size() || stamped.seals.empty()) {
        std::fprintf(stderr, "the pictures' layout and their stamping disagree\n");
        return 1;
    }
    std::printf("10 pictures: frames laid %9.1f ms\n", laidMs);
    std::printf("10 pictures stamped in memory %9.1f ms\n", stampedPicturesMs);
    std::printf("ratio stamped in memory / frames laid: %.1fx\n", stampedPicturesMs / laidMs);
    return 0;
}
