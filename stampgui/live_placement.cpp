/*
 * Works out where seals would go, for the preview, without stamping anything. LivePlacement runs
 * on the calling thread. It turns the window's settings into the command line's options and lays
 * the seals from page boxes and a readied seal, caching the boxes per document path and the seal
 * per path and look until forget(). PictureFrames does the same for a batch of pictures on one
 * worker thread at a time. It keeps only the newest waiting request, answers each through
 * laidOut() on its own thread, and then starts the request that waited.
 */
#include "stampgui/live_placement.h"

#include "stamp/core/error.h"
#include "stamp/core/files.h"
#include "stamp/core/options.h"
#include "stamp/seal/seal.h"

#include <exception>
#include <new>
#include <string>

namespace stampgui {

void LivePlacement::forget()
{
    m_documents.clear();
    m_sealKey.clear();
    m_seal = {};
    m_ordinary.clear();
    m_pageReads = 0;
}

std::shared_ptr<const stamp::PdfPageBoxes> LivePlacement::pages(const QString& input, const QString& password)
{
    auto found = m_documents.find(input);
    // A successful read is reused whatever password is given now. A failed read is reused only for
    // the same password, so a different password makes it read the file again.
    if (found != m_documents.end() && (found->second.pages || found->second.password == password)) {
        if (!found->second.error.isEmpty())
            throw stamp::StampError(found->second.error.toStdString());
        return found->second.pages;
    }
    Read read;
    read.password = password;
    ++m_pageReads;
    try {
        const std::string path = input.toStdString();
        const std::vector<uint8_t> document = stamp::readWholeFile(path, path);
        read.pages = std::make_shared<const stamp::PdfPageBoxes>(document, path, password.toStdString());
    } catch (const std::bad_alloc&) {
        read.error = input + QStringLiteral(": not enough memory");
    } catch (const std::exception& e) {
        read.error = QString::fromStdString(e.what());
    }
    // Failures are stored too, so the same wrong password does not read the document again on
    // every option change.
    m_documents[input] = read;
    if (!read.error.isEmpty())
        throw stamp::StampError(read.error.toStdString());
    return read.pages;
}

void LivePlacement::readySeal(const QString& path, bool trim, int opacity, bool whiteToAlpha, size_t copies)
{
    const QString key = path + '\n' + QString::number(trim) + ' ' + QString::number(opacity) + ' ' +
                        QString::number(whiteToAlpha);
    if (key != m_sealKey) {
        // The key is emptied before reading, so a seal that fails to load leaves no key and is
        // tried again on the next call.
        m_sealKey.clear();
        // The old copies are of the previous seal; clearing them lets the resize below fill with
        // the new one.
        m_ordinary.clear();
        m_seal = stamp::readySeal(path.toStdString(), trim, opacity, whiteToAlpha);
        m_sealKey = key;
    }
    // Only the ordinary seals' sizes are looked at; copies made once.
    m_ordinary.resize(copies, m_seal);
}

LiveLayout LivePlacement::layOut(const SealSettings& settings, const QString& input, const QString& password)
{
    LiveLayout live;
    try {
        // Nothing to lay gives an empty layout with an empty error.
        if (settings.seal.isEmpty() || (!settings.riding && settings.stamps.empty()))
            return live;
        std::vector<std::string> args;
        // No signing; the output name only satisfies the parser, as nothing is written here.
        for (const QString& a : stampArguments(settings, input, input + QStringLiteral(".out.pdf"), false))
            args.push_back(a.toStdString());
        const stamp::Options options = stamp::parseOptions(args);
        const std::shared_ptr<const stamp::PdfPageBoxes> boxes = pages(input, password);
        readySeal(settings.seal, options.trim, options.opacity, options.whiteToAlpha, options.stamps.size());
        // Without jitter the seed passed is 0, so a stored seed does not vary the layout.
        const stamp::PdfLayout layout = stamp::layOutPdf(
            boxes->count(), [&](int p) { return boxes->box(p); }, options.seal.empty() ? nullptr : &m_seal,
            m_ordinary, options, options.inputs.front(), options.jitter ? options.seed.value_or(0) : 0);
        live.seals = layout.seals;
        // There is one list per ordinary seal, so a seal laid on no page still has an empty entry;
        // each laid stamp's seal index picks its list.
        live.stampPages.resize(options.stamps.size());
        for (const stamp::LaidStamp& s : layout.stamps)
            live.stampPages[s.seal].push_back(s.page);
    } catch (const std::bad_alloc&) {
        // Partial results are dropped, so an error layout carries no seals.
        live = {};
        live.error = input + QStringLiteral(": not enough memory");
    } catch (const std::exception& e) {
        live = {};
        live.error = QString::fromStdString(e.what());
    }
    return live;
}

} // namespace stampgui

#include "stamp/pictures/pictures.h"

#include <QMetaObject>
#include <QThread>

namespace stampgui {

PictureFrames::PictureFrames(QObject* parent)
    : QObject(parent)
{
}

PictureFrames::~PictureFrames()
{
    // With no waiting request, the worker's queued callback has nothing to start; the running
    // worker is awaited before the object goes.
    m_pending.reset();
    if (m_worker) {
        m_worker->wait();
        delete m_worker;
    }
}

int PictureFrames::request(const SealSettings& settings, const QStringList& pictures)
{
    // A newer request replaces one still waiting, which is then never answered. The numbers rise
    // by one per call, so the caller can match answers to requests.
    m_pending = Request {++m_requests, settings, pictures};
    if (!m_worker)
        startNext();
    return m_requests;
}

void PictureFrames::startNext()
{
    if (!m_pending)
        return;
    const Request r = std::move(*m_pending);
    m_pending.reset();
    // The request is captured by value, so the worker never reads m_pending.
    m_worker = QThread::create([this, r] {
        LiveLayout live;
        try {
            // An empty message leaves the layout's error empty, matching LivePlacement's early
            // return.
            if (r.settings.seal.isEmpty() || (!r.settings.riding && r.settings.stamps.empty()) || r.pictures.isEmpty())
                throw std::runtime_error("");
            std::vector<std::string> args;
            // The output is never read when the pages are collected.
            for (const QString& a : pictureArguments(r.settings, r.pictures, QStringLiteral("unwritten")))
                args.push_back(a.toStdString());
            const stamp::Options options = stamp::parseOptions(args);
            // Resolution problems are checked first, then the report's own error, then each page's
            // failure.
            const stamp::Report report = stamp::layOutPictures(options);
            for (const stamp::PageReport& page : report.pages)
                if (page.needsResolution)
                    throw stamp::NoResolutionError(page.error);
            if (!report.error.empty())
                throw stamp::StampError(report.error);
            for (const stamp::PageReport& page : report.pages)
                if (page.status == stamp::PageReport::Status::Failed)
                    throw stamp::StampError(page.error);
            live.seals = report.seals;
        } catch (const std::bad_alloc&) {
            live = {};
            live.error = tr("内存不足");
        } catch (const stamp::NoResolutionError&) {
            live = {};
            live.error = noResolutionText();
        } catch (const std::exception& e) {
            live = {};
            live.error = QString::fromStdString(e.what());
        }
        QMetaObject::invokeMethod(
            this,
            [this, number = r.number, live] {
                // This runs on this object's thread after the worker has posted it; wait() ensures
                // the thread has ended before it is deleted.
                m_worker->wait();
                delete m_worker;
                m_worker = nullptr;
                emit laidOut(number, live);
                // Starts the request that arrived meanwhile, if there is one.
                startNext();
            },
            Qt::QueuedConnection);
    });
    m_worker->start();
}

} // namespace stampgui
