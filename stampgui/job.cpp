#include "stampgui/job.h"

#include "stamp/core/error.h"
#include "stamp/core/files.h"
#include "stamp/core/options.h"
#include "stamp/pdf/pdf.h"
#include "stamp/seal/seal.h"

#include <QMetaObject>
#include <QThread>

#include <exception>
#include <new>
#include <string>

namespace stampgui {

namespace {

// Thrown from the progress callback to leave the library at once. It is no
// std::exception, so that no handler on the way turns it into a failure;
// the library's output is committed only at its very end, so nothing of
// the document is left behind.
struct Cancelled {};

} // namespace

QStringList stampArguments(const SealSettings& s, const QString& input, const QString& output)
{
    QStringList args {"--seal", s.seal, "--position", QString::number(s.position), "--seal-mm",
                      QString::number(s.sealMm, 'g', 10), "--opacity", QString::number(s.opacity),
                      s.trim ? QStringLiteral("--trim") : QStringLiteral("--no-trim")};
    const QString pages = s.pages.trimmed();
    if (!pages.isEmpty() && pages != QLatin1String("all"))
        args << "--pages" << pages;
    if (s.group > 0)
        args << "--group" << QString::number(s.group);
    if (s.force)
        args << "--force";
    // "--" keeps a document whose name starts with a dash a document.
    args << "-o" << output << "--" << input;
    return args;
}

StampJob::StampJob(std::vector<DocumentTask> tasks, SealSettings settings, bool dryRun, QObject* parent)
    : QObject(parent)
    , m_tasks(std::move(tasks))
    , m_settings(std::move(settings))
    , m_dryRun(dryRun)
{
}

StampJob::~StampJob()
{
    cancel();
    wait();
}

void StampJob::start()
{
    if (m_thread)
        return;
    m_thread = QThread::create([this] { run(); });
    m_thread->start();
}

bool StampJob::isRunning() const
{
    return m_thread && !m_thread->isFinished();
}

void StampJob::wait()
{
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
        m_thread = nullptr;
    }
}

void StampJob::run()
{
    // Signals reach the window through its event loop, in order.
    const auto post = [this](auto f) { QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection); };
    for (int i = 0; i < static_cast<int>(m_tasks.size()); ++i) {
        if (m_cancel) {
            post([this] { emit finished(true); });
            return;
        }
        post([this, i] { emit documentStarted(i); });
        const DocumentTask& task = m_tasks[static_cast<size_t>(i)];
        DocumentResult result;
        try {
            std::vector<std::string> args;
            for (const QString& a : stampArguments(m_settings, task.input, task.output))
                args.push_back(a.toStdString());
            const stamp::Options options = stamp::parseOptions(args);
            const stamp::Progress progressed = [this, i](int done, int total) {
                if (pageHook)
                    pageHook(i, done, total);
                if (m_cancel)
                    throw Cancelled {};
                QMetaObject::invokeMethod(
                    this, [this, i, done, total] { emit progress(i, done, total); }, Qt::QueuedConnection);
            };
            if (m_dryRun) {
                const std::string& input = options.inputs.front();
                const img::RgbaImage seal = stamp::readySeal(options.seal, options.trim, options.opacity);
                const std::vector<uint8_t> document = stamp::readWholeFile(input, input);
                result.report = stamp::stampPdfBytes(document, input, seal, options, progressed,
                                                     [](std::span<const uint8_t>) {});
            } else {
                result.report = stamp::stampPdf(options, progressed);
            }
            result.outcome = DocumentOutcome::Stamped;
        } catch (const Cancelled&) {
            result.outcome = DocumentOutcome::Cancelled;
        } catch (const std::bad_alloc&) {
            result.message = task.input + QStringLiteral(": not enough memory");
        } catch (const std::exception& e) {
            result.message = QString::fromStdString(e.what());
        }
        post([this, i, result] { emit documentFinished(i, result); });
        if (result.outcome == DocumentOutcome::Cancelled) {
            post([this] { emit finished(true); });
            return;
        }
    }
    post([this] { emit finished(false); });
}

} // namespace stampgui
