#pragma once

// The pngview window: the picture box in a scroll area, the properties
// beside it, a menu to open files and choose the switches, the background
// colour, a background picture and the drawing position; files can be
// dropped on it.

#include "platform/qt/picture_box_qt.h"
#include "pngview/options.h"

#include <QImage>
#include <QMainWindow>

#include <memory>

class QAction;
class QPlainTextEdit;

namespace pngview {

class ViewerWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit ViewerWindow(const Options& options, QWidget* parent = nullptr);

    // Loads the file with the current settings and shows its properties.
    void openFile(const QString& path);
    QString propertiesText() const;
    platform::QtPictureBox& box() { return *m_Box; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private slots:
    void open();
    void chooseBackgroundPicture();
    void clearBackgroundPicture();
    void chooseColour();
    void clearColour();
    void choosePosition();
    void reload();

private:
    void createActions();
    void updateActions();

    Options m_Options;
    QImage m_Background;
    QString m_File;
    std::shared_ptr<platform::QtPictureBox> m_Box;
    QPlainTextEdit* m_Properties = nullptr;
    QAction* m_AlphaAct = nullptr;
    QAction* m_TransAct = nullptr;
    QAction* m_ClearBackgroundAct = nullptr;
    QAction* m_ClearColourAct = nullptr;
};

} // namespace pngview
