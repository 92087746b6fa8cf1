#include "common_dialog.h"

#include "message_box.h"
#include "platform/paths.h"

#include <QCollator>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>

namespace platform {

QStringList translateFilter(const QString& filter)
{
    QStringList out;
    const QStringList parts = filter.split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        out << QStringLiteral("%1 (%2)").arg(parts[i], patterns.simplified());
    }
    return out;
}

void sortNaturally(QStringList& hostPaths)
{
    QCollator collator;
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(hostPaths.begin(), hostPaths.end(), [&](const QString& a, const QString& b) {
        return collator.compare(QFileInfo(a).fileName(), QFileInfo(b).fileName()) < 0;
    });
}

std::optional<QStringList> QtFileChooser::choose(QWidget* parent, const OpenFileRequest& request)
{
    QFileDialog dialog(parent, request.title, request.startFolder);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (!request.nameFilters.isEmpty())
        dialog.setNameFilters(request.nameFilters);

    QList<QUrl> sidebar;
    if (auto d = driveRoot('D'))
        sidebar << QUrl::fromLocalFile(QString::fromStdString(d->string()));
    sidebar << QUrl::fromLocalFile(QDir::homePath()) << QUrl::fromLocalFile(QStringLiteral("/"));
    sidebar.erase(std::unique(sidebar.begin(), sidebar.end()), sidebar.end());
    dialog.setSidebarUrls(sidebar);

    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.selectedFiles();
}

std::optional<QStringList> ScriptedFileChooser::choose(QWidget*, const OpenFileRequest& request)
{
    m_requests.push_back(request);
    if (m_answers.empty())
        return std::nullopt;
    auto answer = std::move(m_answers.front());
    m_answers.pop_front();
    return answer;
}

CommonDialog::CommonDialog(OpenFileChooser* chooser, QWidget* parent)
    : m_chooser(chooser)
    , m_parent(parent)
{
    if (!m_chooser) {
        m_ownChooser = std::make_unique<QtFileChooser>();
        m_chooser = m_ownChooser.get();
    }
}

void CommonDialog::ShowOpen()
{
    OpenFileRequest request;
    request.title = DialogTitle;
    request.nameFilters = translateFilter(Filter);
    request.multiple = (Flags & cdlOFNAllowMultiselect) != 0;
    if (!m_lastFolder.isEmpty()) {
        request.startFolder = m_lastFolder;
    } else if (auto d = driveRoot('D')) {
        request.startFolder = QString::fromStdString(d->string());
    }

    std::optional<QStringList> chosen = m_chooser->choose(m_parent, request);
    if (!chosen || chosen->isEmpty()) {
        FileName.clear();
        if (CancelError)
            throw DialogCancelled();
        return;
    }

    QStringList paths = *chosen;
    sortNaturally(paths);
    const QFileInfo first(paths.front());
    m_lastFolder = first.absolutePath();

    QString result;
    if (paths.size() == 1) {
        result = QString::fromStdString(toWindowsPath(first.absoluteFilePath().toStdString()));
    } else {
        result = QString::fromStdString(toWindowsPath(first.absolutePath().toStdString()));
        for (const QString& p : paths) {
            result += QChar(0);
            result += QFileInfo(p).fileName();
        }
    }

    // A selection that does not fit is refused as a whole rather than cut
    // short: a cut list would silently lose pages.
    if (result.size() > MaxFileSize) {
        FileName.clear();
        MessageBox(m_parent,
                   QStringLiteral("选择的文件太多：文件名总长度 %1 个字符，超过了 %2 个字符的上限。请分批选择。")
                       .arg(result.size())
                       .arg(MaxFileSize),
                   QStringLiteral("提示"));
        if (CancelError)
            throw DialogCancelled();
        return;
    }
    FileName = result;
}

} // namespace platform
