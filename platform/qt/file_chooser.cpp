/*
 * Answers a FileQuestion either through Qt's static file dialogs or from a queue of scripted
 * answers. Both report a cancel as no value at all, so callers test only for that.
 */
#include "platform/qt/file_chooser.h"

#include <QFileDialog>

namespace platform {

std::optional<QStringList> DialogFileChooser::choose(QWidget* parent, const FileQuestion& q)
{
    // Qt takes several name filters as one text joined by ";;".
    const QString filter = q.nameFilters.join(QStringLiteral(";;"));
    QStringList chosen;
    switch (q.kind) {
    case FileQuestion::Kind::OneFile: {
        const QString path = QFileDialog::getOpenFileName(parent, q.title, q.startFolder, filter);
        // The single-path calls give an empty text on cancel, so only a real path goes into the
        // list.
        if (!path.isEmpty())
            chosen << path;
        break;
    }
    case FileQuestion::Kind::Files:
        chosen = QFileDialog::getOpenFileNames(parent, q.title, q.startFolder, filter);
        break;
    case FileQuestion::Kind::Folder: {
        const QString path = QFileDialog::getExistingDirectory(parent, q.title, q.startFolder);
        if (!path.isEmpty())
            chosen << path;
        break;
    }
    }
    // An empty list from any kind, including getOpenFileNames on cancel, is answered as a cancel.
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

std::optional<QStringList> ScriptedChooser::choose(QWidget*, const FileQuestion& question)
{
    // The question is kept before anything else, so tests see every question, even one answered by
    // an empty queue.
    m_questions.push_back(question);
    if (m_answers.empty())
        return std::nullopt;
    const Answer next = std::move(m_answers.front());
    m_answers.pop_front();
    if (next.cancelled)
        return std::nullopt;
    return next.paths;
}

QString onePath(const std::optional<QStringList>& answer)
{
    // An empty list counts as a cancel too; with several paths only the first is taken.
    return answer && !answer->isEmpty() ? answer->front() : QString();
}

} // namespace platform
