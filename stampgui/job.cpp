#include "stampgui/job.h"

#include "stamp/core/error.h"
#include "stamp/core/files.h"
#include "stamp/core/options.h"
#include "stamp/pdf/pdf.h"
#include "stamp/pictures/pictures.h"
#include "stamp/seal/seal.h"
#include "stamp/sign/sign_run.h"

#include <QDir>
#include <QMetaObject>
#include <QTemporaryFile>
#include <QThread>

#include <exception>
#include <new>
#include <optional>
#include <string>

namespace stampgui {

namespace {

// Thrown from the progress callback to leave the library at once. It is no
// std::exception, so that no handler on the way turns it into a failure;
// the library's output is committed only at its very end, so nothing of
// the document is left behind.
struct Cancelled {};

} // namespace

bool isPictureName(const QString& path)
{
    for (const char* ext : {".jpg", ".jpeg", ".png"})
        if (path.endsWith(QLatin1String(ext), Qt::CaseInsensitive))
            return true;
    return false;
}

QString noResolutionText()
{
    return StampJob::tr("图片没有标明分辨率，无法按毫米放印章：请填写“图片分辨率”。");
}

QStringList pictureArguments(const SealSettings& settings, const QStringList& pictures, const QString& output)
{
    QStringList args = stampArguments(settings, pictures.value(0), output, false);
    if (settings.dpi > 0) {
        const qsizetype end = args.size() - 4; // before "-o OUTPUT -- PICTURE"
        args.insert(end, QString::number(settings.dpi));
        args.insert(end, QStringLiteral("--dpi"));
    }
    // The last one is the first picture; the others follow it.
    for (qsizetype i = 1; i < pictures.size(); ++i)
        args << pictures[i];
    return args;
}

QStringList stampArguments(const SealSettings& s, const QString& input, const QString& output, bool signing)
{
    QStringList args;
    if (s.riding) {
        args << "--seal" << s.seal << "--position" << QString::number(s.position) << "--seal-mm"
             << QString::number(s.sealMm, 'g', 10);
        const QString pages = s.pages.trimmed();
        if (!pages.isEmpty() && pages != QLatin1String("all"))
            args << "--pages" << pages;
        if (s.maxSlices > 0)
            args << "--max-slices" << QString::number(s.maxSlices);
        if (!s.edge.isEmpty() && s.edge != QLatin1String("right"))
            args << "--edge" << s.edge;
    }
    // Signing alone lays no seal and takes none of the seal's options.
    if (s.riding || !s.stamps.empty()) {
        args << "--opacity" << QString::number(s.opacity)
             << (s.trim ? QStringLiteral("--trim") : QStringLiteral("--no-trim"));
        if (s.rotate != 0)
            args << "--rotate" << QString::number(s.rotate, 'g', 10);
        if (s.whiteToAlpha)
            args << "--white-to-alpha";
    }
    for (const SealSettings::Ordinary& o : s.stamps) {
        args << "--stamp" << s.seal << "--stamp-pages" << o.pages.trimmed() << "--stamp-mm"
             << QString::number(o.mm, 'g', 10);
        if (!o.at.trimmed().isEmpty())
            args << "--stamp-at" << o.at.trimmed();
        if (o.rotate)
            args << "--stamp-rotate" << QString::number(*o.rotate, 'g', 10);
    }
    if (s.jitter && (s.riding || !s.stamps.empty()))
        args << "--jitter" << "--seed" << QString::number(s.seed);
    switch (signing ? s.signing : SealSettings::Signing::None) {
    case SealSettings::Signing::None:
        break;
    case SealSettings::Signing::SelfMade:
        args << "--sign-self" << s.signName;
        break;
    case SealSettings::Signing::Pkcs12:
        args << "--sign" << s.p12;
        break;
    }
    if (signing && s.signing != SealSettings::Signing::None && s.signOnStamp && !s.stamps.empty())
        args << "--sign-on-stamp";
    if (s.force)
        args << "--force";
    // "--" keeps a document whose name starts with a dash a document.
    args << "-o" << output << "--" << input;
    return args;
}

StampJob::StampJob(std::vector<DocumentTask> tasks, SealSettings settings, bool dryRun, QObject* parent)
    : StampJob(std::move(tasks), std::move(settings), Secrets {}, dryRun, parent)
{
}

StampJob::StampJob(std::vector<DocumentTask> tasks, SealSettings settings, Secrets secrets, bool dryRun,
                   QObject* parent)
    : QObject(parent)
    , m_tasks(std::move(tasks))
    , m_settings(std::move(settings))
    , m_secrets(std::move(secrets))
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
            const bool pictures = !task.pictures.isEmpty();
            if (pictures && !m_settings.riding && m_settings.stamps.empty())
                throw stamp::UsageError(task.input.toStdString() +
                                        ": page pictures cannot be signed, only sealed; choose a seal for them");
            // The placement preview signs nothing.
            QStringList arguments = pictures ? pictureArguments(m_settings, task.pictures, task.output)
                                             : stampArguments(m_settings, task.input, task.output, !m_dryRun);
            // The key's password goes to the library through a file only
            // this user can read (QTemporaryFile makes it 0600), removed as
            // soon as the key is read: never on an argument list, and never
            // in the environment, which every thread of the process shares.
            std::optional<QTemporaryFile> keyPassword;
            const bool signing = !m_dryRun && !pictures && m_settings.signing == SealSettings::Signing::Pkcs12;
            if (signing && !m_secrets.signPassword.isEmpty()) {
                if (m_secrets.signPassword.contains('\n') || m_secrets.signPassword.contains('\r'))
                    throw stamp::UsageError("the key's password cannot hold a line end");
                keyPassword.emplace(QDir::temp().filePath(QStringLiteral("norvel-stamp-gui-key.XXXXXX")));
                const QByteArray line = m_secrets.signPassword.toUtf8() + '\n';
                // Made 0600 by QTemporaryFile; said again before the password
                // goes in, in case of a Qt that made it otherwise.
                if (!keyPassword->open() ||
                    !keyPassword->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
                    keyPassword->write(line) != line.size() || !keyPassword->flush())
                    throw stamp::StampError("cannot hand the key's password to the signing step: " +
                                            keyPassword->errorString().toStdString());
                // Before "--" and the document, which end the list.
                const qsizetype end = arguments.size() - 2;
                arguments.insert(end, keyPassword->fileName());
                arguments.insert(end, "--sign-password-file");
            }
            std::vector<std::string> args;
            for (const QString& a : arguments)
                args.push_back(a.toStdString());
            stamp::Options options = stamp::parseOptions(args);
            // The document's password is handed over as it is, never written.
            options.password = m_secrets.pdfPassword.toStdString();
            stamp::PdfFinish finish;
            if (!m_dryRun && options.sign.signing())
                finish = stamp::signingStep(stamp::prepareSigning(options));
            keyPassword.reset();
            const stamp::Progress progressed = [this, i](int done, int total) {
                if (pageHook)
                    pageHook(i, done, total);
                if (m_cancel)
                    throw Cancelled {};
                QMetaObject::invokeMethod(
                    this, [this, i, done, total] { emit progress(i, done, total); }, Qt::QueuedConnection);
            };
            if (options.seal.empty() && options.stamps.empty()) {
                // Signing alone; the placement preview has nothing to lay.
                if (!m_dryRun)
                    result.report = stamp::signPdf(options);
            } else if (pictures) {
                // The pages are stamped on several threads and written all
                // at once at the end: a cancelled batch writes none.
                if (m_dryRun)
                    result.report =
                        stamp::stampPictures(options, progressed, [](std::vector<stamp::StampedPage>&&) {});
                else
                    result.report = stamp::stampPictures(options, progressed);
                for (const stamp::PageReport& page : result.report.pages)
                    if (page.needsResolution)
                        throw stamp::NoResolutionError(page.error);
                if (!result.report.error.empty())
                    throw stamp::StampError(result.report.error);
                for (const stamp::PageReport& page : result.report.pages)
                    if (page.status == stamp::PageReport::Status::Failed)
                        throw stamp::StampError(page.error.empty() ? page.input + ": cannot be stamped" : page.error);
            } else if (m_dryRun) {
                const std::string& input = options.inputs.front();
                std::optional<img::RgbaImage> riding;
                if (!options.seal.empty())
                    riding = stamp::readySeal(options.seal, options.trim, options.opacity, options.whiteToAlpha);
                stamp::SealImages seals {riding ? &*riding : nullptr, {}};
                for (const stamp::Options::Ordinary& o : options.stamps)
                    seals.ordinary.push_back(
                        stamp::readySeal(o.seal, options.trim, options.opacity, options.whiteToAlpha));
                const std::vector<uint8_t> document = stamp::readWholeFile(input, input);
                result.report = stamp::stampPdfBytes(document, input, seals, options, progressed,
                                                     [&result](std::span<const uint8_t> bytes) {
                                                         result.stamped.append(
                                                             reinterpret_cast<const char*>(bytes.data()),
                                                             static_cast<qsizetype>(bytes.size()));
                                                     });
            } else {
                result.report = stamp::stampPdf(options, progressed, finish);
            }
            result.outcome = DocumentOutcome::Stamped;
        } catch (const Cancelled&) {
            result.outcome = DocumentOutcome::Cancelled;
        } catch (const std::bad_alloc&) {
            result.message = task.input + QStringLiteral(": not enough memory");
        } catch (const stamp::NoResolutionError&) {
            result.message = tr("%1：%2").arg(task.input, noResolutionText());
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
