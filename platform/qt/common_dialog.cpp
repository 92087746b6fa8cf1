/*
 * Emulates a file-open common dialog over Qt. ShowOpen turns the pipe-separated Filter into Qt
 * name filters. It takes paths from a preset answer or from a chooser (a Qt file dialog, or a
 * scripted one for tests), sorts them naturally and writes FileName in Windows form. FileName
 * holds one full path, or, for several files, the folder followed by NUL-separated names. The
 * first file's folder becomes the next start folder; a cancel or an over-long result clears
 * FileName and may throw DialogCancelled.
 */
#include "platform/qt/common_dialog.h"

#include "platform/paths.h"
#include "platform/qt/message_box.h"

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
    // Filter alternates description and patterns, and an unpaired last entry is ignored.
    // "Images|*.jpg;*.png" becomes "Images (*.jpg *.png)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        patterns = patterns.simplified();
        // Qt reads the patterns from the last parentheses; a description
        // that already shows them is used as it stands.
        if (parts[i].endsWith(QLatin1Char('(') + patterns + QLatin1Char(')')))
            out << parts[i];
        else
            out << QStringLiteral("%1 (%2)").arg(parts[i], patterns);
    }
    return out;
}

namespace {

// Compares runs of digits by their value and everything else without case,
// so the order does not depend on the locale's collation.
int naturalCompare(const QString& a, const QString& b)
{
    // Both strings are walked in step, so "p2" sorts before "p10": after "p" matches, the digit
    // runs 2 and 10 differ in length.
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ie = i, je = j;
            while (ie < a.size() && a[ie].isDigit())
                ++ie;
            while (je < b.size() && b[je].isDigit())
                ++je;
            // Leading zeros do not change a value.
            qsizetype is = i, js = j;
            // Leading zeros are skipped but the last digit is kept, so "007" compares as "7" and
            // "0" stays "0".
            while (is + 1 < ie && a[is] == QLatin1Char('0'))
                ++is;
            while (js + 1 < je && b[js] == QLatin1Char('0'))
                ++js;
            // Once zeros are stripped, a longer run is a larger number; runs of equal length
            // compare digit by digit.
            if (ie - is != je - js)
                return ie - is < je - js ? -1 : 1;
            if (int c = QStringView(a).mid(is, ie - is).compare(QStringView(b).mid(js, je - js)))
                return c;
            i = ie;
            j = je;
            continue;
        }
        const QChar ca = a[i].toCaseFolded(), cb = b[j].toCaseFolded();
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    // When one string runs out first, it sorts first. Strings equal under these rules fall back to
    // a plain compare, so "01" and "1" still get a fixed order.
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    return a.compare(b);
}

} // namespace

// A single file is reported with its path length against the limit; several files with their
// count, total length and the limit.
QString overflowText(int fileCount, int length, int limit)
{
    if (fileCount == 1)
        return QStringLiteral("所选文件的路径长 %1 个字符，超过了 %2 个字符的上限，未选择任何文件。").arg(length).arg(limit);
    return QStringLiteral("所选 %1 个文件的名称共 %2 个字符，超过了 %3 个字符的上限，未选择任何文件。请分批选择。")
        .arg(fileCount)
        .arg(length)
        .arg(limit);
}

void sortNaturally(QStringList& hostPaths)
{
    // The sort is stable and looks only at file names, so equal names from different folders keep
    // their chosen order.
    std::stable_sort(hostPaths.begin(), hostPaths.end(), [](const QString& a, const QString& b) {
        return naturalCompare(QFileInfo(a).fileName(), QFileInfo(b).fileName()) < 0;
    });
}

std::optional<QStringList> QtFileChooser::choose(QWidget* parent, const OpenFileRequest& request)
{
    QFileDialog dialog(parent, request.title, request.startFolder);
    // The dialog is drawn by Qt rather than by the platform.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (!request.nameFilters.isEmpty())
        dialog.setNameFilters(request.nameFilters);

    QList<QUrl> sidebar;
    if (auto d = driveRoot('D'))
        sidebar << QUrl::fromLocalFile(QString::fromStdString(d->string()));
    sidebar << QUrl::fromLocalFile(QDir::homePath()) << QUrl::fromLocalFile(QStringLiteral("/"));
    // std::unique removes only adjacent duplicates, which covers drive D being the home folder.
    sidebar.erase(std::unique(sidebar.begin(), sidebar.end()), sidebar.end());
    dialog.setSidebarUrls(sidebar);

    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.selectedFiles();
}

std::optional<QStringList> ScriptedFileChooser::choose(QWidget*, const OpenFileRequest& request)
{
    // Every request is recorded, even when no answer is queued; an empty queue acts as a cancel.
    m_requests.push_back(request);
    if (m_answers.empty())
        return std::nullopt;
    Answer answer = std::move(m_answers.front());
    m_answers.pop_front();
    if (answer.cancelled)
        return std::nullopt;
    return answer.paths;
}

CommonDialog::CommonDialog(OpenFileChooser* chooser, QWidget* parent)
    : m_chooser(chooser)
    , m_parent(parent)
{
    // With no chooser passed in, a Qt chooser is created and owned by this object.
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
    // The last chosen folder wins; on the first call, drive D's root is used when it maps.
    if (!m_lastFolder.isEmpty()) {
        request.startFolder = m_lastFolder;
    } else if (auto d = driveRoot('D')) {
        request.startFolder = QString::fromStdString(d->string());
    }

    std::optional<QStringList> chosen;
    // A preset answer is used once and the chooser is not called. Moving out of the optional
    // leaves it engaged, so reset() is what empties it.
    if (m_preset) {
        chosen = std::move(m_preset);
        m_preset.reset();
    } else {
        chosen = m_chooser->choose(m_parent, request);
    }
    // A cancel and an empty selection are treated alike: FileName is cleared, and DialogCancelled
    // is thrown only when CancelError is set.
    if (!chosen || chosen->isEmpty()) {
        FileName.clear();
        if (CancelError)
            throw DialogCancelled();
        return;
    }

    QStringList paths = *chosen;
    sortNaturally(paths);
    // After sorting, the first file's folder is remembered and, for several files, is the folder
    // the names follow.
    const QFileInfo first(paths.front());
    m_lastFolder = first.absolutePath();

    QString result;
    if (paths.size() == 1) {
        result = QString::fromStdString(toWindowsPath(first.absoluteFilePath().toStdString()));
    } else {
        // For several files the result is "D:\scan", NUL, "a.jpg", NUL, "b.jpg", and so on.
        result = QString::fromStdString(toWindowsPath(first.absolutePath().toStdString()));
        for (const QString& p : paths) {
            result += QChar(0);
            result += QFileInfo(p).fileName();
        }
    }

    // A selection that does not fit is refused as a whole rather than cut
    // short: a cut list would silently lose pages.
    if (result.size() > MaxFileSize) {
        // The length counts QString code units, NUL separators included. Over the limit, the user
        // is told before the optional throw.
        FileName.clear();
        MessageBox(windowHandle(m_parent),
                   overflowText(static_cast<int>(paths.size()), static_cast<int>(result.size()), MaxFileSize).toStdString(),
                   "提示");
        if (CancelError)
            throw DialogCancelled();
        return;
    }
    // FileName is written only when the whole selection fits.
    FileName = result;
}

} // namespace platform
