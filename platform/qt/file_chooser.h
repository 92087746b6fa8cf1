#pragma once

// Asking the user for files and folders: the window says what it wants, a
// chooser asks. The real one shows Qt's file dialog; a scripted one answers
// from a list, for tests without anyone at the screen.

#include <QString>
#include <QStringList>

#include <deque>
#include <optional>
#include <vector>

class QWidget;

namespace platform {

struct FileQuestion {
    enum class Kind { OneFile, Files, Folder };
    Kind kind = Kind::OneFile;
    QString title;
    QString startFolder;
    QStringList nameFilters; // Qt form: "PDF (*.pdf)"; none for a folder
};

class FileChooser {
public:
    virtual ~FileChooser() = default;
    // The paths chosen (one for OneFile and Folder), or nothing on cancel.
    virtual std::optional<QStringList> choose(QWidget* parent, const FileQuestion& question) = 0;
};

// Qt's file dialog.
class DialogFileChooser final : public FileChooser {
public:
    std::optional<QStringList> choose(QWidget* parent, const FileQuestion& question) override;
};

// Answers each question with the next answer given, and keeps the questions.
// With no answer left it answers as a cancel.
class ScriptedChooser final : public FileChooser {
public:
    void answer(QStringList paths) { m_answers.push_back({false, std::move(paths)}); }
    void cancel() { m_answers.push_back({true, {}}); }
    std::optional<QStringList> choose(QWidget* parent, const FileQuestion& question) override;

    const std::vector<FileQuestion>& questions() const { return m_questions; }
    size_t pending() const { return m_answers.size(); }

private:
    struct Answer {
        bool cancelled = false;
        QStringList paths;
    };
    std::deque<Answer> m_answers;
    std::vector<FileQuestion> m_questions;
};

// The one path of an answer, or an empty text for a cancel.
QString onePath(const std::optional<QStringList>& answer);

} // namespace platform
