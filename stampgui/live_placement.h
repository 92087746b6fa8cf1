#pragma once

// Where the library will lay every seal on the selected document, worked
// out again whenever an option changes: from the pages' boxes, read once
// per document, and the seal, read once per look, without stamping
// anything. The boxes are the stamping's own.

#include "stampgui/job.h"

#include "img/core/rgba_image.h"
#include "stamp/core/report.h"
#include "stamp/placement/pdf_layout.h"

#include <QString>

#include <map>
#include <memory>
#include <vector>

namespace stampgui {

struct LiveLayout {
    // Every seal the run would lay, as its report gives them.
    std::vector<stamp::SealReport> seals;
    // For each ordinary seal of SealSettings::stamps, the pages (0-based) it goes on.
    std::vector<std::vector<int>> stampPages;
    // Why the document cannot be stamped so; empty when it can.
    QString error;
};

class LivePlacement {
public:
    // The layout for `input` (a PDF) under `settings`; `password` opens it
    // when protected. Reads the document's page boxes and the seal only when
    // not read before.
    LiveLayout layOut(const SealSettings& settings, const QString& input, const QString& password);

    // Forgets what was read (the files may have changed).
    void forget();
    // Documents whose pages were read since the last forget() (tests).
    int pageReads() const { return m_pageReads; }

private:
    std::shared_ptr<const stamp::PdfPageBoxes> pages(const QString& input, const QString& password);
    // The seal ready as a run gets it, and `copies` of it for the ordinary seals.
    void readySeal(const QString& path, bool trim, int opacity, bool whiteToAlpha, size_t copies);

    struct Read {
        QString password;
        std::shared_ptr<const stamp::PdfPageBoxes> pages;
        QString error;
    };
    std::map<QString, Read> m_documents;
    QString m_sealKey;
    img::RgbaImage m_seal;
    std::vector<img::RgbaImage> m_ordinary;
    int m_pageReads = 0;
};

} // namespace stampgui

#include <QObject>
#include <QStringList>

#include <optional>

class QThread;

namespace stampgui {

// The frames of a batch of page pictures: the library lays the batch's
// seals from the pictures' headers, on a worker thread, decoding and
// writing nothing, and its report gives every seal's box (pixels on the
// page as shown). Only the latest request waits while one is under way.
class PictureFrames : public QObject {
    Q_OBJECT
public:
    explicit PictureFrames(QObject* parent = nullptr);
    ~PictureFrames() override;

    // Asks for the frames of `pictures` under `settings`; answered by
    // laidOut() with the number returned here.
    int request(const SealSettings& settings, const QStringList& pictures);
    bool busy() const { return m_worker != nullptr; }

signals:
    void laidOut(int request, const stampgui::LiveLayout& layout);

private:
    struct Request {
        int number = 0;
        SealSettings settings;
        QStringList pictures;
    };
    void startNext();

    int m_requests = 0;
    QThread* m_worker = nullptr;
    std::optional<Request> m_pending;
};

} // namespace stampgui
