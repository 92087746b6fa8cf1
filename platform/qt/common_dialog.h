#pragma once

// The open-file dialog object the window works with: properties that stay
// set between dialogs and a modal ShowOpen(). Names come back in Windows
// form: one file as its full path, several as folder NUL name NUL name ...,
// nothing as an empty text.

#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class QWidget;

namespace platform {

constexpr int cdlOFNAllowMultiselect = 0x200;
constexpr int cdlOFNExplorer = 0x80000;

struct OpenFileRequest {
    QString title;
    QStringList nameFilters; // Qt form: "jpg图片(*.jpg) (*.jpg)"
    bool multiple = false;
    QString startFolder;     // host folder
};

// What actually asks the user. Answers host paths, or nothing on cancel.
class OpenFileChooser {
public:
    virtual ~OpenFileChooser() = default;
    virtual std::optional<QStringList> choose(QWidget* parent, const OpenFileRequest& request) = 0;
};

// A real QFileDialog (Qt's own widget dialog, the same on every desktop).
class QtFileChooser final : public OpenFileChooser {
public:
    std::optional<QStringList> choose(QWidget* parent, const OpenFileRequest& request) override;
};

// Answers dialogs from a script, for tests without a display.
class ScriptedFileChooser final : public OpenFileChooser {
public:
    void answer(QStringList hostPaths) { m_answers.push_back({false, std::move(hostPaths)}); }
    void cancel() { m_answers.push_back({true, {}}); }
    std::optional<QStringList> choose(QWidget* parent, const OpenFileRequest& request) override;

    const std::vector<OpenFileRequest>& requests() const { return m_requests; }
    size_t pending() const { return m_answers.size(); }

private:
    struct Answer {
        bool cancelled;
        QStringList paths;
    };
    std::deque<Answer> m_answers;
    std::vector<OpenFileRequest> m_requests;
};

// Thrown by ShowOpen on a cancel when CancelError is set.
class DialogCancelled : public std::runtime_error {
public:
    DialogCancelled() : std::runtime_error("cancel was selected") {}
};

// Turns "desc|pattern|desc|pattern" into Qt name filters.
QStringList translateFilter(const QString& filter);

// The refusal of a selection whose answer (folder and names, or the one
// path) is `length` characters long, over the dialog's `limit`.
QString overflowText(int fileCount, int length, int limit);

// Natural order of file names, as the dialog's file list shows them
// (test-2 before test-10).
void sortNaturally(QStringList& hostPaths);

class CommonDialog {
public:
    explicit CommonDialog(OpenFileChooser* chooser = nullptr, QWidget* parent = nullptr);

    int MaxFileSize = 260;
    QString DialogTitle;
    int Flags = 0;
    QString Filter;
    bool CancelError = false;
    QString FileName;

    void ShowOpen();

    void setChooser(OpenFileChooser* chooser) { m_chooser = chooser; }

    // The next ShowOpen answers with these host paths instead of asking, as
    // if the user had chosen them: files dropped onto the window.
    void answerNextWith(QStringList hostPaths) { m_preset = std::move(hostPaths); }

private:
    OpenFileChooser* m_chooser;
    std::unique_ptr<QtFileChooser> m_ownChooser;
    QWidget* m_parent;
    QString m_lastFolder;
    std::optional<QStringList> m_preset;
};

} // namespace platform
