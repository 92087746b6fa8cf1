#pragma once

// The main window. Like the form it models, it keeps all workflow state in
// its controls: the lists, the seal path and size, the page count, the
// position and the log are the texts and values of the widgets below.

#include "platform/qt/common_dialog.h"

#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;

namespace platform {
class ProgramStarter;
struct ProgramExit;
} // namespace platform

namespace app {

class PreviewWindow;

// A locked multi-line text box whose text keeps its CR LF line ends.
class LogBox : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit LogBox(QWidget* parent = nullptr);
    QString text() const { return m_text; }
    void setText(const QString& text);

signals:
    void doubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QString m_text;
};

// What the window asks of its surroundings. Null members get the real
// thing: the file dialog and the program starter of the platform.
struct FormServices {
    platform::OpenFileChooser* chooser = nullptr;
    platform::ProgramStarter* starter = nullptr;
};

class Form1 : public QWidget {
    Q_OBJECT
public:
    using Services = FormServices;

    explicit Form1(Services services = {}, QWidget* parent = nullptr);
    ~Form1() override;

    // The controls, in tab order.
    QGroupBox* Frame1;
    QLabel* Label1;
    QLineEdit* jpgs;
    QPushButton* Command1;
    QLabel* Label2;
    QLineEdit* markPic;
    QPushButton* png;
    QLabel* Label3;
    QLineEdit* pngs;
    QPushButton* Command2;
    QLabel* Label4;
    QScrollBar* pngLocation;
    QPushButton* Command3;
    QPushButton* Command4;
    QGroupBox* Frame2;
    LogBox* info;
    QLabel* Label5;
    QLineEdit* jpgCount;
    QLabel* Label6;
    QLineEdit* pngSize;
    platform::CommonDialog CommonDialog1;

    // The preview window beside this one; hidden until there is a batch to show.
    PreviewWindow* preview = nullptr;

    static void splitString(const QString& str, const QString& splits, QStringList& arrays);
    void logLine(const QString& text);
    static void getXY(const QString& wh, QString& Width, QString& Height);
    static void getPicSize(const QString& filename, QString& Width, QString& Height);

    static const QString OutputFolder;

    // Commands started by this window that have not ended yet.
    int runningCommands() const { return m_runningCommands; }

signals:
    // The window was closed and every command it started has ended.
    void finished();
    // Every command of a stamping run has ended.
    void stampingFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void Form_Load();
    void pngLocation_Change();
    void Command1_Click();
    void Command2_Click();
    void png_Click();
    void Command3_Click();
    void Command4_Click();

    // Shows the preview beside the window (F2, or a double click on the log).
    void showPreview();

private:
    // After a choice of pages, seal or slices: the preview reads the batch
    // again and opens when there is something to show.
    void afterChoice();
    // Files dropped onto a list or the seal line, handled as a choice in the
    // dialog; false when they are not what that box takes.
    bool acceptsDrop(QObject* box, const QList<QUrl>& urls, QStringList* hostPaths) const;

    void createControls();
    // Shows the batch dialog and fills `list`; returns the count, or -1 when
    // nothing was loaded.
    int loadBatch(QLineEdit* list, const QString& title, const QString& filter);
    platform::ProgramStarter& starter();
    // Starts a command line through the starter and counts it until it ends.
    void run(const QString& commandLine, std::function<void(const platform::ProgramExit&)> done);
    // A size text without ":" names no size: it is logged and refused.
    bool sizeKnown(const QString& filename, const QString& answer);
    // getPicSize for a picture that must have a size.
    bool measure(const QString& filename, QString& Width, QString& Height);
    // The one place that enables the buttons. Both are disabled at load; a
    // measured seal enables the split, and slices loaded while pages are
    // loaded enable the stamping. Once enabled, neither is disabled again.
    enum class ButtonEvent { Loaded, SealMeasured, SlicesLoaded };
    void updateButtons(ButtonEvent event);

    // Helpers of the command handlers (splitting and stamping).
    static bool succeeded(const platform::ProgramExit& exit);
    static QString failureText(const platform::ProgramExit& exit);
    // A path as one command-line argument, quoted only when it must be.
    static QString quoted(const QString& argument);

    std::unique_ptr<platform::ProgramStarter> m_ownStarter;
    platform::ProgramStarter* m_starter;
    int m_runningCommands = 0;
    bool m_closed = false;
};

} // namespace app
