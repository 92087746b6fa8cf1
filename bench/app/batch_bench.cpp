// The window's stamping batch against norvel-stamp on the same pages, in one
// run. Three ways over the same N copies of one page and the slices the
// window's own split cuts from the shipped seal:
//   - the window itself, headless: "开始签章" with the real program starter,
//     timed from the click to the completion line; then again with its
//     preview open, until the preview shows every stamped page;
//   - the window's img command lines (recorded from the same click) started
//     directly, as many at a time as the window's starter allows;
//   - norvel-stamp given the pages and the seal, one process.
// Prints wall time and CPU time (own and children's) per page for each, the
// img-per-page CPU against norvel-stamp's, and the window's wall time against
// norvel-stamp's. Medians of ROUNDS alternating rounds.
//
//   build/bin/batch_bench [pages=50] [rounds=3] [page.jpg]
// Without a page, an A4 page at 300 dpi (2480x3508, quality 85) is made
// from the shipped scan. img and norvel-stamp are taken from beside this
// program.

#include "app/form1.h"
#include "app/preview.h"
#include "platform/cmdline.h"
#include "platform/program_starter.h"
#include "platform/qt/common_dialog.h"
#include "platform/qt/program_starter_qt.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

using namespace app;

namespace {

const QString kStamp = QStringLiteral(NORVEL_TESTDATA "/stamp");

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// CPU seconds of this process and of its ended children so far.
struct Cpu {
    double self = 0;
    double children = 0;
    static Cpu now()
    {
        rusage self {}, children {};
        getrusage(RUSAGE_SELF, &self);
        getrusage(RUSAGE_CHILDREN, &children);
        return {seconds(self.ru_utime) + seconds(self.ru_stime),
                seconds(children.ru_utime) + seconds(children.ru_stime)};
    }
};

struct Sample {
    double wall = 0;     // seconds
    double self = 0;     // CPU seconds of this process
    double children = 0; // CPU seconds of the programs it started
};

Sample measure(const std::function<bool()>& run, bool* ok)
{
    const Cpu before = Cpu::now();
    QElapsedTimer timer;
    timer.start();
    *ok = run() && *ok;
    const double wall = timer.nsecsElapsed() / 1e9;
    const Cpu after = Cpu::now();
    return {wall, after.self - before.self, after.children - before.children};
}

// Starts every argument list, at most `jobs` at a time, and waits for all;
// false when one fails.
bool runAll(const std::vector<std::vector<std::string>>& commands, int jobs)
{
    bool ok = true;
    int running = 0;
    size_t next = 0;
    while (next < commands.size() || running > 0) {
        while (running < jobs && next < commands.size()) {
            std::vector<char*> argv;
            for (const std::string& a : commands[next])
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            pid_t pid = 0;
            if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
                std::fprintf(stderr, "cannot start %s\n", argv[0]);
                return false;
            }
            ++running;
            ++next;
        }
        int status = 0;
        if (::wait(&status) < 0)
            return false;
        --running;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ok = false;
    }
    return ok;
}

// Records the window's command lines without running them; each ends at once.
class Recorder final : public platform::ProgramStarter {
public:
    std::vector<std::string> lines;
    void Shell(const std::string& commandLine, platform::ProgramDone done) override
    {
        lines.push_back(commandLine);
        platform::ProgramExit exit;
        exit.started = true;
        exit.exitCode = 0;
        if (done)
            done(exit);
    }
};

// Runs the event loop until `condition` holds, looking at it after every
// event and at least every 10 ms; the loop sleeps in between, so the wait
// itself costs this process next to nothing.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 600000)
{
    QElapsedTimer timer;
    timer.start();
    QTimer tick;
    tick.start(10);
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

bool logShows(const Form1& form, const QString& prefix)
{
    return form.info->text().startsWith(prefix) || form.info->text().contains(QStringLiteral("\r\n") + prefix);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Way {
    const char* name;
    std::vector<Sample> samples;
    double wall() const
    {
        std::vector<double> v;
        for (const Sample& s : samples)
            v.push_back(s.wall);
        return median(v);
    }
    double cpu() const
    {
        std::vector<double> v;
        for (const Sample& s : samples)
            v.push_back(s.self + s.children);
        return median(v);
    }
    double selfCpu() const
    {
        std::vector<double> v;
        for (const Sample& s : samples)
            v.push_back(s.self);
        return median(v);
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int pageCount = argc > 1 ? std::max(2, std::atoi(argv[1])) : 50;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const QString bin = QCoreApplication::applicationDirPath();
    const std::string img = (bin + QStringLiteral("/img")).toStdString();
    const std::string stamp = (bin + QStringLiteral("/norvel-stamp")).toStdString();
    for (const std::string& tool : {img, stamp})
        if (!QFileInfo(QString::fromStdString(tool)).isExecutable()) {
            std::fprintf(stderr, "missing %s: build the img and norvel-stamp targets\n", tool.c_str());
            return 1;
        }

    QTemporaryDir drive;
    qputenv("NORVEL_DRIVE_D", drive.path().toLocal8Bit());
    QDir().mkpath(drive.filePath("scan"));
    const QString page = drive.filePath("page.jpg");
    if (argc > 3) {
        if (!QFile::copy(QString::fromLocal8Bit(argv[3]), page)) {
            std::fprintf(stderr, "cannot read %s\n", argv[3]);
            return 1;
        }
    } else {
        const QImage scan(kStamp + "/page1.jpg");
        if (scan.isNull() ||
            !scan.scaled(2480, 3508, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(page, "JPEG", 85)) {
            std::fprintf(stderr, "cannot make the A4 page from %s\n", qPrintable(kStamp));
            return 1;
        }
    }
    QStringList pages;
    for (int i = 0; i < pageCount; ++i) {
        pages << drive.filePath(QStringLiteral("scan/p%1.jpg").arg(i + 1, 3, 10, QLatin1Char('0')));
        QFile::copy(page, pages.back());
    }
    const QString seal = drive.filePath("seal.png");
    QFile::copy(kStamp + "/seal.png", seal);

    // The window splits the seal for the batch, as a user would.
    platform::ScriptedFileChooser chooser;
    Form1 form({&chooser, nullptr});
    chooser.answer(pages);
    form.Command1_Click();
    chooser.answer({seal});
    form.png_Click();
    form.Command3_Click();
    if (!waitFor([&] { return logShows(form, QStringLiteral("图片拆分")); }) ||
        !logShows(form, QStringLiteral("图片拆分成功"))) {
        std::fprintf(stderr, "the split failed:\n%s\n", qPrintable(form.info->text()));
        return 1;
    }
    QStringList slices;
    for (const QString& s : QDir(drive.filePath("norvelImage")).entryList({"test-*.png"}, QDir::Files))
        slices << drive.filePath("norvelImage/" + s);
    // In the order the crop numbered them, as a dialog sorted by name would not.
    std::sort(slices.begin(), slices.end(), [](const QString& a, const QString& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    chooser.answer(slices);
    form.Command2_Click();
    if (!form.Command4->isEnabled()) {
        std::fprintf(stderr, "the slices were not taken\n");
        return 1;
    }

    // The window's command lines, recorded from the same batch.
    Recorder recorder;
    platform::ScriptedFileChooser recordChooser;
    Form1 recording({&recordChooser, &recorder});
    recordChooser.answer(pages);
    recording.Command1_Click();
    recordChooser.answer(slices);
    recording.Command2_Click();
    recording.Command4_Click();
    if (static_cast<int>(recorder.lines.size()) != pageCount) {
        std::fprintf(stderr, "recorded %zu command lines for %d pages\n", recorder.lines.size(), pageCount);
        return 1;
    }
    std::vector<std::vector<std::string>> imgLines;
    for (const std::string& line : recorder.lines) {
        std::vector<std::string> args = platform::splitCommandLine(line);
        args.front() = img;
        imgLines.push_back(std::move(args));
    }
    const int jobs = QtProgramStarter().maxRunning();

    std::vector<std::string> stampLine {stamp, "--seal", seal.toStdString(), "--no-trim"};
    for (const QString& p : pages)
        stampLine.push_back(p.toStdString());
    stampLine.push_back("-o");
    const QString stampOut = drive.filePath("stamped");

    Way window {"window, headless", {}};
    Way previewed {"window + preview", {}};
    Way direct {"img per page", {}};
    Way together {"norvel-stamp", {}};
    bool ok = true;
    for (int r = 0; r < rounds; ++r) {
        window.samples.push_back(measure(
            [&] {
                bool done = false;
                const auto c = QObject::connect(&form, &Form1::stampingFinished, [&] { done = true; });
                form.Command4_Click();
                const bool ended = waitFor([&] { return done; });
                QObject::disconnect(c);
                return ended && logShows(form, QStringLiteral("图片签章成功"));
            },
            &ok));
        // The preview open beside it, showing the batch before stamping.
        form.preview->refresh();
        form.showPreview();
        if (!waitFor([&] {
                form.preview->fanView()->grab();
                form.preview->pageView()->grab();
                return form.preview->loaded();
            }))
            ok = false;
        previewed.samples.push_back(measure(
            [&] {
                bool done = false;
                const auto c = QObject::connect(&form, &Form1::stampingFinished, [&] { done = true; });
                form.Command4_Click();
                bool ended = waitFor([&] { return done; });
                QObject::disconnect(c);
                ended = ended && waitFor([&] {
                    form.preview->fanView()->grab();
                    form.preview->pageView()->grab();
                    return form.preview->loaded();
                });
                return ended && form.preview->batch().stamped && logShows(form, QStringLiteral("图片签章成功"));
            },
            &ok));
        form.preview->hide();
        direct.samples.push_back(measure([&] { return runAll(imgLines, jobs); }, &ok));
        QDir(stampOut).removeRecursively();
        std::vector<std::string> line = stampLine;
        line.push_back(stampOut.toStdString());
        together.samples.push_back(measure([&] { return runAll({line}, 1); }, &ok));
        if (!ok) {
            std::fprintf(stderr, "a way failed in round %d:\n%s\n", r + 1, qPrintable(form.info->text().left(2000)));
            return 1;
        }
    }

    std::printf("%d pages (%s), %d img at a time, median of %d rounds\n", pageCount,
                argc > 3 ? argv[3] : "A4 2480x3508 q85", jobs, rounds);
    std::printf("  %-18s %9s %12s %14s\n", "", "wall s", "CPU s", "CPU ms/page");
    for (const Way* w : {&window, &previewed, &direct, &together})
        std::printf("  %-18s %9.2f %12.2f %14.1f\n", w->name, w->wall(), w->cpu(), w->cpu() * 1000 / pageCount);
    std::printf("  the window's own CPU  %.1f ms/page\n", window.selfCpu() * 1000 / pageCount);
    std::printf("img per page / norvel-stamp, CPU   %.2fx   (target <= 1.5)\n", direct.cpu() / together.cpu());
    std::printf("window / norvel-stamp, wall        %.2fx   (target <= 2)\n", window.wall() / together.wall());
    std::printf("window / norvel-stamp, CPU         %.2fx\n", window.cpu() / together.cpu());
    std::printf("window + preview / norvel-stamp, wall  %.2fx\n", previewed.wall() / together.wall());
    return 0;
}
