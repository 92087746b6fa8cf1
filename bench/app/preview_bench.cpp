// The preview's redraw when the seal position changes, for a batch of A4
// scans (the shipped 1240x1754 pages, copied), measured through the window
// itself: a new scroll bar value, then a full paint of the fan and the page.
// The peer is the naive redraw that decodes every page at full size and
// scales it down each time. Prints milliseconds and the ratio.
// Then the first decode alone, of exactly the parts the fan and the page
// view ask for: libjpeg's DCT scaling on a thread per core, on one thread,
// and the old way (QImageReader, one thread), with the ratios.
//
//   build/bin/preview_bench [pages=50] [redraws=101] [page.jpg]
// A page given is copied for every page instead of the shipped ones.

#include "app/form1.h"
#include "app/preview.h"
#include "platform/qt/common_dialog.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

using namespace app;

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int pageCount = argc > 1 ? std::max(2, atoi(argv[1])) : 50;
    const int redraws = argc > 2 ? std::max(1, atoi(argv[2])) : 101;

    QTemporaryDir drive;
    qputenv("NORVEL_DRIVE_D", drive.path().toLocal8Bit());
    const QString stamp = QStringLiteral(NORVEL_TESTDATA "/stamp");
    QDir().mkpath(drive.filePath("scan"));
    QStringList pages;
    for (int i = 0; i < pageCount; ++i) {
        pages << drive.filePath(QStringLiteral("scan/page%1.jpg").arg(i + 1, 3, 10, QLatin1Char('0')));
        const QString from = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("%1/page%2.jpg").arg(stamp).arg(i % 3 + 1);
        if (!QFile::copy(from, pages.back())) {
            std::fprintf(stderr, "cannot copy the shipped pages from %s\n", qPrintable(stamp));
            return 1;
        }
    }
    QFile::copy(stamp + "/seal.png", drive.filePath("seal.png"));

    platform::ScriptedFileChooser chooser;
    Form1 form({&chooser, nullptr});
    PreviewWindow& preview = *form.preview;

    QElapsedTimer timer;
    timer.start();
    chooser.answer(pages);
    form.Command1->click();
    chooser.answer({drive.filePath("seal.png")});
    form.png->click();
    const double chooseMs = timer.nsecsElapsed() / 1e6;
    timer.restart();
    while (true) {
        preview.fanView()->grab();
        preview.pageView()->grab();
        if (preview.loaded())
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    const double firstDecodeMs = timer.nsecsElapsed() / 1e6;

    std::vector<double> redraw;
    for (int i = 0; i < redraws; ++i) {
        timer.restart();
        form.pngLocation->setValue(i % 101);
        preview.fanView()->grab();
        preview.pageView()->grab();
        redraw.push_back(timer.nsecsElapsed() / 1e6);
    }

    // The peer: every page decoded whole and scaled on each redraw.
    std::vector<double> naive;
    const Fan& fan = preview.fan();
    for (int i = 0; i < 3; ++i) {
        timer.restart();
        QImage canvas(fan.size, QImage::Format_RGB32);
        QPainter painter(&canvas);
        for (size_t k = fan.items.size(); k-- > 0;)
            painter.drawImage(fan.items[k].page, QImageReader(pages[static_cast<int>(k)]).read());
        naive.push_back(timer.nsecsElapsed() / 1e6);
    }

    // Decoding alone, one thread: scaled in the DCT against full size.
    timer.restart();
    for (size_t k = 0; k < fan.items.size(); ++k)
        decodeScaled(pages[static_cast<int>(k)], QRect(), fan.items[k].page.size());
    const double scaledDecodeMs = timer.nsecsElapsed() / 1e6;
    timer.restart();
    for (size_t k = 0; k < fan.items.size(); ++k)
        QImageReader(pages[static_cast<int>(k)]).read();
    const double fullDecodeMs = timer.nsecsElapsed() / 1e6;

    // The first decode's requests, as the fan and the page view make them.
    struct Request {
        QString path;
        QRect clip;
        QSize size;
    };
    std::vector<Request> requests;
    for (size_t k = 0; k < fan.items.size(); ++k) {
        const FanItem& item = fan.items[k];
        if (item.shown.isEmpty())
            continue;
        requests.push_back({pages[static_cast<int>(k)], item.shown == item.page ? QRect() : item.source, item.shown.size()});
    }
    requests.push_back({pages[0], QRect(), fan.items[0].page.size()});
    double pooledCpuMs = 0, pooledWallMs = 0; // of the latest run on threads
    auto cpuMs = [] {
        rusage u {};
        getrusage(RUSAGE_SELF, &u);
        return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
    };
    auto decodeAll = [&](auto decode, int threads) {
        const double cpuBefore = cpuMs();
        QElapsedTimer t;
        t.start();
        if (threads <= 1) {
            for (const Request& r : requests)
                decode(r.path, r.clip, r.size, nullptr);
        } else {
            QThreadPool pool;
            pool.setMaxThreadCount(threads);
            for (const Request& r : requests)
                pool.start([&decode, r] { decode(r.path, r.clip, r.size, nullptr); });
            pool.waitForDone();
            pooledCpuMs = cpuMs() - cpuBefore;
            pooledWallMs = t.nsecsElapsed() / 1e6;
        }
        return t.nsecsElapsed() / 1e6;
    };
    const int threads = std::max(2, QThread::idealThreadCount());
    std::vector<double> pooled, single, reader;
    for (int i = 0; i < 3; ++i) {
        pooled.push_back(decodeAll(decodeScaled, threads));
        single.push_back(decodeAll(decodeScaled, 1));
        reader.push_back(decodeAll(decodeByReader, 1));
    }
    const double pooledMs = median(pooled), singleMs = median(single), readerMs = median(reader);

    const double ours = median(redraw);
    const double peer = median(naive);
    std::printf("pages %d, fan %dx%d px\n", pageCount, fan.size.width(), fan.size.height());
    std::printf("reading the batch (size probe, layout)   %8.2f ms\n", chooseMs);
    std::printf("first decode at preview size (DCT scaled) %8.2f ms\n", firstDecodeMs);
    std::printf("  decoding alone at preview size          %8.2f ms (full size %.2f ms)\n", scaledDecodeMs, fullDecodeMs);
    std::printf("redraw on a new position, median of %d   %8.2f ms\n", redraws, ours);
    std::printf("peer: full decode and scale per redraw    %8.2f ms\n", peer);
    std::printf("ratio peer / ours                         %8.1f\n", ours > 0 ? peer / ours : 0.0);
    std::printf("first decode of the %zu parts shown, median of 3:\n", requests.size());
    std::printf("  libjpeg DCT scaling, %d threads           %8.2f ms (last run: CPU / wall %.2f)\n", threads,
                pooledMs, pooledWallMs > 0 ? pooledCpuMs / pooledWallMs : 0.0);
    std::printf("  libjpeg DCT scaling, one thread           %8.2f ms\n", singleMs);
    std::printf("  old way: QImageReader, one thread         %8.2f ms\n", readerMs);
    std::printf("  old / new (threads)                       %8.2f\n", pooledMs > 0 ? readerMs / pooledMs : 0.0);
    std::printf("  old / new (one thread)                    %8.2f\n", singleMs > 0 ? readerMs / singleMs : 0.0);
    return 0;
}
