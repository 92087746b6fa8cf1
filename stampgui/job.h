#pragma once

// Stamping a list of documents in the background, one after another, each
// through the stamp library with the arguments norvel-stamp would take.

#include "stamp/core/report.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QThread;

namespace stampgui {

// What the window asks of every document of a run; the page choice is the
// command line's ("odd", "even", "1-3,7"; empty: every page).
struct SealSettings {
    QString seal;
    int position = 50;
    double sealMm = 40;
    int dpi = 0; // pictures that state no resolution are taken at this (0: none)
    int opacity = 100;
    QString pages;
    bool trim = true;
    int maxSlices = 0; // 0: one seal over all chosen pages
    bool force = false;
    QString edge = QStringLiteral("right"); // the riding seal's: right, left, top, bottom
    double rotate = 0;                       // degrees clockwise
    bool whiteToAlpha = false;               // a seal scanned on white paper
    bool riding = true;                      // off: ordinary seals only (or none: signing alone)
    bool jitter = false;                     // a hand-stamped look, varied by `seed`
    quint64 seed = 0;
    // Ordinary seals, each of the seal above: its pages as --stamp-pages
    // takes them ("first", "not-last", "1,3"...), its centre "X,Y" in
    // millimetres (empty: the bottom-right corner) and its width.
    struct Ordinary {
        QString pages;
        QString at;
        double mm = 40;
        std::optional<double> rotate; // its own turn; none: as `rotate`
    };
    std::vector<Ordinary> stamps;
    enum class Signing { None, SelfMade, Pkcs12 };
    Signing signing = Signing::None;
    QString signName; // the self-made certificate's
    QString p12;      // the PKCS#12 file
    bool signOnStamp = false;
};

// What opens the documents and the signing key: held in memory for one run,
// never put on an argument list, in the settings or in a file others read.
struct Secrets {
    QString pdfPassword;
    QString signPassword;
};

// norvel-stamp's arguments for stamping `input` into `output` so.
// Without `signing`, the seals alone (the placement preview signs nothing).
QStringList stampArguments(const SealSettings& settings, const QString& input, const QString& output,
                           bool signing = true);
// The same for a batch of page pictures, in page order, into the folder
// `output`; pictures are never signed.
QStringList pictureArguments(const SealSettings& settings, const QStringList& pictures, const QString& output);

// True for the names of the page pictures norvel-stamp takes (JPEG, PNG).
bool isPictureName(const QString& path);

// What the window says of pictures that state no resolution when none is
// given in its own field (the command line's --dpi means nothing there).
QString noResolutionText();

struct DocumentTask {
    QString input;
    QString output;
    // A batch of page pictures, in page order, stamped into the folder
    // `output`; empty for a PDF.
    QStringList pictures;
};

enum class DocumentOutcome { Stamped, Failed, Cancelled };

struct DocumentResult {
    DocumentOutcome outcome = DocumentOutcome::Failed;
    QString message; // why it failed
    stamp::Report report;
    QByteArray stamped; // a dry run's stamped document, held for the fan view (PDFs)
};

class StampJob : public QObject {
    Q_OBJECT
public:
    // A dry run stamps each document in memory and writes nothing: its
    // reports give the slices' boxes for the preview.
    StampJob(std::vector<DocumentTask> tasks, SealSettings settings, bool dryRun = false, QObject* parent = nullptr);
    StampJob(std::vector<DocumentTask> tasks, SealSettings settings, Secrets secrets, bool dryRun = false,
             QObject* parent = nullptr);
    ~StampJob() override;

    void start();
    // Stops at the next page; the document on the way is left unwritten
    // (of a batch of pictures, no page) and the ones after it are not
    // started. Any thread.
    void cancel() { m_cancel = true; }
    bool isRunning() const;
    // Blocks until the thread has ended (tests, closing the window).
    void wait();

    // Called on the worker thread after each page, before the cancel check
    // (tests cancel at a chosen page with it).
    std::function<void(int document, int done, int total)> pageHook;

signals:
    void documentStarted(int index);
    void progress(int index, int done, int total);
    void documentFinished(int index, const stampgui::DocumentResult& result);
    void finished(bool cancelled);

private:
    void run();

    std::vector<DocumentTask> m_tasks;
    SealSettings m_settings;
    Secrets m_secrets;
    bool m_dryRun = false;
    std::atomic<bool> m_cancel {false};
    QThread* m_thread = nullptr;
};

} // namespace stampgui
