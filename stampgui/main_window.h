#pragma once

// The window: documents to seal, the seal and how it rides over the pages'
// edges, where the results go, a preview of the selected document and the
// run's progress and log.

#include "stampgui/job.h"
#include "stampgui/live_placement.h"

#include <QMainWindow>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace platform {
class FileChooser;
class SettingsStore;
} // namespace platform

namespace stampgui {

class FanView;
class PageRenderer;
class PageView;

// The questions the window asks the user; tests answer them with scripts.
struct Dialogs {
    std::function<QStringList()> chooseDocuments;
    std::function<QString()> chooseFolder;      // a folder of documents
    std::function<QString()> chooseOutputFolder;
    std::function<QString()> chooseSeal;
    std::function<QString()> chooseKey; // a PKCS#12 file
    std::function<void(const QString& title, const QString& text)> error;
    std::function<void(const QString& folder)> openFolder;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Settings are read from and written to `settings`, which outlives
    // the window.
    MainWindow(platform::SettingsStore& settings, QWidget* parent = nullptr);
    ~MainWindow() override;

    void setDialogs(Dialogs dialogs);
    // Files and folders are asked for through `chooser` (not owned; none:
    // the file dialog), unless setDialogs() replaced the questions.
    void setFileChooser(platform::FileChooser* chooser) { m_chooser = chooser; }

    // Documents and seal named on the command line.
    void addDocuments(const QStringList& paths);
    void chooseSeal(const QString& path);

    SealSettings sealSettings() const;
    // Where `input` is written under the current output choice.
    QString outputFor(const QString& input) const;

    void startStamping();
    void cancel();
    bool isRunning() const;
    // True while the frames of the selected batch of pictures are laid again.
    bool layingOut() const { return !m_layoutCurrent; }
    // Every document's status text, in list order.
    QStringList statuses() const;
    int documentCount() const;
    PageRenderer& renderer() { return *m_renderer; }
    PageView& pageView() { return *m_view; }
    FanView& fanView() { return *m_fan; }
    int currentPage() const { return m_page; }
    // The page the preview shows, once rendered; -1 before.
    int shownPage() const { return m_shownPage; }
    void showPage(int page);
    void selectDocument(int index);
    StampJob* job() { return m_job.get(); }
    const LiveLayout& layout() const { return m_layout; }
    LivePlacement& livePlacement() { return m_live; }
    // Handed to every job as its pageHook (tests).
    std::function<void(int document, int done, int total)> jobPageHook;
    QString logText() const;

    // The widgets, for tests and for scripted use.
    struct Widgets {
        QTreeWidget* documents = nullptr;
        QPushButton* addFiles = nullptr;
        QPushButton* addFolder = nullptr;
        QPushButton* remove = nullptr;
        QRadioButton* toFolder = nullptr;
        QRadioButton* beside = nullptr;
        QLineEdit* outputFolder = nullptr;
        QLineEdit* suffix = nullptr;
        QComboBox* recentSeals = nullptr;
        QLabel* sealThumbnail = nullptr;
        QSpinBox* position = nullptr;
        QSlider* positionSlider = nullptr;
        QDoubleSpinBox* sealMm = nullptr;
        QSpinBox* dpi = nullptr; // pictures that state no resolution; 0: none given
        QSpinBox* opacity = nullptr;
        QComboBox* pages = nullptr;
        QLineEdit* pageList = nullptr;
        QCheckBox* trim = nullptr;
        QSpinBox* maxSlices = nullptr;
        QCheckBox* riding = nullptr;
        QComboBox* edge = nullptr;
        QDoubleSpinBox* rotate = nullptr;
        QCheckBox* jitter = nullptr;
        QLineEdit* seed = nullptr; // --seed: the same number, the same variation
        QPushButton* newSeed = nullptr;
        QCheckBox* whiteToAlpha = nullptr;
        QComboBox* stampPages = nullptr;
        QLineEdit* stampPageList = nullptr;
        QLineEdit* stampAt = nullptr; // "X,Y" in millimetres; a click on the preview sets it
        QDoubleSpinBox* stampMm = nullptr;
        QCheckBox* stampOwnTurn = nullptr; // off: the seal turns as --rotate says
        QDoubleSpinBox* stampRotate = nullptr;
        // Seals laid besides the one above, in the order added.
        QListWidget* moreStamps = nullptr;
        QPushButton* addStamp = nullptr;
        QPushButton* removeStamp = nullptr;
        QComboBox* signing = nullptr;
        QLineEdit* signName = nullptr;
        QLineEdit* p12 = nullptr;
        QPushButton* chooseP12 = nullptr;
        QLineEdit* signPassword = nullptr;
        QCheckBox* signOnStamp = nullptr;
        QCheckBox* force = nullptr;
        QLineEdit* password = nullptr;
        QPushButton* start = nullptr;
        QPushButton* cancel = nullptr;
        QPushButton* openOutput = nullptr;
        QPushButton* placement = nullptr;
        QProgressBar* progress = nullptr;
        QPlainTextEdit* log = nullptr;
        QLabel* pageLabel = nullptr;
        // Why the seals cannot be laid with the options shown, when they cannot.
        QLabel* placementNote = nullptr;
        // The page preview's tab and the fan view's.
        QTabWidget* previewTabs = nullptr;
    };
    const Widgets& widgets() const { return m_w; }

signals:
    // A run (stamping or a placement preview) has ended.
    void runFinished(bool cancelled);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildUi();
    void loadSettings();
    void saveSettings() const;
    void addFolder(const QString& folder);
    // One entry for a batch of page pictures; none when it is there already.
    QTreeWidgetItem* addPictures(QStringList pictures);
    QString outputForPictures(const QStringList& pictures) const;
    int pageCount() const;
    void showPicture();
    void showLayoutNote();
    void removeSelected();
    void setSeal(const QString& path);
    void currentDocumentChanged();
    void requestPage();
    // Lays the seals on the selected document again with the options shown.
    void updateLayout();
    void showBoxes();
    // The selected document's edges in the fan view, when that is shown.
    void showFan();
    void previewPlacement();
    void settingsChanged();
    void pageClicked(QPointF pointPt);
    void updateSealChoices();
    void addStamp();
    // The ordinary seal the fields above describe.
    SealSettings::Ordinary editedStamp() const;
    void newSeed();
    void showMoreStamps();
    void runJob(std::vector<DocumentTask> tasks, std::vector<int> rows, bool dryRun);
    void log(const QString& line);
    void setStatus(int row, const QString& status);
    void updateButtons();

    platform::SettingsStore& m_settings;
    platform::FileChooser* m_chooser = nullptr;
    Dialogs m_dialogs;
    Widgets m_w;
    PageView* m_view = nullptr;
    FanView* m_fan = nullptr;
    QString m_fanShows; // the document and run the fan view shows, if any
    PageRenderer* m_renderer = nullptr;
    QPushButton* m_previous = nullptr;
    QPushButton* m_next = nullptr;
    int m_page = 0;
    int m_shownPage = -1;
    std::unique_ptr<StampJob> m_job;
    std::vector<int> m_jobRows; // the list row of each of the job's documents
    bool m_jobDry = false;
    // Counts changes of the options; a run's boxes are current when none
    // came while it ran.
    int m_settingsGeneration = 0;
    int m_jobSettingsGeneration = 0;
    std::vector<SealSettings::Ordinary> m_moreStamps;
    QStringList m_recentSeals;
    QString m_seal;
    QString m_lastOutputFolder;
    QString m_lastError;
    // Per document (by path), for the fan view: the slices' boxes the last
    // run reported, and whether it ran with the settings now shown.
    struct Boxes {
        std::vector<stamp::PageReport> pages;
        bool current = false;
        // The stamped document the fan view cuts its strips from: held in
        // memory by a placement preview, or the file a run wrote.
        std::shared_ptr<const QByteArray> stamped;
        QString stampedPath;
        stamp::Edge edge = stamp::Edge::Right;
        int serial = 0;
    };
    int m_boxesSerial = 0;
    std::map<QString, Boxes> m_boxes;
    LivePlacement m_live;
    LiveLayout m_layout; // the selected document's, with the options shown
    bool m_layoutCurrent = true; // false while a picture batch's frames are laid again
    PictureFrames* m_pictureFrames = nullptr;
    int m_pictureRequest = 0;
    QStringList m_pictures; // the selected batch's pictures; empty for a PDF
    double m_pictureMmPerPixel = 0;
};

} // namespace stampgui
