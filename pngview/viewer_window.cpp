/*
 * A main window that loads one PNG at a time through loadInto into a shared picture box and shows
 * the loader's property lines, or the load's error, in a read-only panel beside it. The menu slots
 * change a private copy of the options (the two switches, the background colour, the drawing
 * position) or the background picture, then call reload. reload copies the two checkboxes into the
 * options and reopens the current file, so every change shows at once. Opening from the dialog,
 * dropping a file and reloading all end in openFile, the only place a load happens.
 */
#include "pngview/viewer_window.h"

#include "platform/qt/message_box.h"
#include "pngview/properties.h"
#include "pngview/viewer.h"

#include <QAction>
#include <QColorDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSplitter>

namespace pngview {

// The options are copied, so menu changes never reach the caller's Options; the box is held by
// shared pointer because both the view and loadInto take it that way.
ViewerWindow::ViewerWindow(const Options& options, QWidget* parent)
    : QMainWindow(parent), m_Options(options), m_Box(std::make_shared<platform::QtPictureBox>(true))
{
    // A bgpic path that cannot be read leaves m_Background null, so the window runs as if no
    // background picture were given, and shows no message.
    if (m_Options.bgpic)
        m_Background = QImage(QString::fromStdString(*m_Options.bgpic));
    auto* scroll = new QScrollArea;
    // The view gets the same shared box that loadInto draws into, so each load appears in the view
    // without being handed over.
    scroll->setWidget(new platform::PictureBoxView(m_Box));
    scroll->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scroll->setBackgroundRole(QPalette::Dark);
    m_Properties = new QPlainTextEdit;
    m_Properties->setReadOnly(true);
    m_Properties->setObjectName(QStringLiteral("properties"));
    auto* splitter = new QSplitter;
    splitter->addWidget(scroll);
    splitter->addWidget(m_Properties);
    // Stretch 3:1 gives the picture three quarters of any extra width; 620 + 280 is the starting
    // split of the 900-pixel-wide window.
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({620, 280});
    setCentralWidget(splitter);
    setAcceptDrops(true);
    // Must come before updateActions, which dereferences the two clear actions that createActions
    // sets.
    createActions();
    updateActions();
    setWindowTitle(QStringLiteral("pngview"));
    resize(900, 600);
}

void ViewerWindow::createActions()
{
    QMenu* file = menuBar()->addMenu(tr("&File"));
    file->addAction(tr("&Open..."), QKeySequence::Open, this, &ViewerWindow::open);
    file->addAction(tr("&Background picture..."), this, &ViewerWindow::chooseBackgroundPicture);
    m_ClearBackgroundAct = file->addAction(tr("&No background picture"), this, &ViewerWindow::clearBackgroundPicture);
    file->addSeparator();
    file->addAction(tr("&Quit"), QKeySequence::Quit, this, &QWidget::close);

    QMenu* options = menuBar()->addMenu(tr("&Options"));
    // Both switch entries only call reload, which reads their checked state into m_Options, so
    // ticking one reloads the current file at once.
    m_AlphaAct = options->addAction(tr("Blend &alpha (SetAlpha)"), this, &ViewerWindow::reload);
    m_AlphaAct->setCheckable(true);
    m_AlphaAct->setChecked(m_Options.alpha);
    m_TransAct = options->addAction(tr("Apply &tRNS (SetTrans)"), this, &ViewerWindow::reload);
    m_TransAct->setCheckable(true);
    m_TransAct->setChecked(m_Options.trans);
    options->addSeparator();
    options->addAction(tr("Background &colour..."), this, &ViewerWindow::chooseColour);
    m_ClearColourAct = options->addAction(tr("Background colour from the &file"), this, &ViewerWindow::clearColour);
    options->addAction(tr("Drawing &position..."), this, &ViewerWindow::choosePosition);
}

void ViewerWindow::updateActions()
{
    // The clear entries are enabled only when there is something to clear: a loaded background
    // picture, or a chosen colour.
    m_ClearBackgroundAct->setEnabled(!m_Background.isNull());
    m_ClearColourAct->setEnabled(m_Options.color.has_value());
}

void ViewerWindow::open()
{
    // The dialog opens in the last file's folder; before any file, QFileInfo of an empty path
    // gives "." and so the current directory.
    const QString path = QFileDialog::getOpenFileName(this, tr("Open PNG"), QFileInfo(m_File).path(),
                                                      tr("PNG pictures (*.png);;All files (*)"));
    // A cancelled dialog returns an empty path and changes nothing.
    if (!path.isEmpty())
        openFile(path);
}

void ViewerWindow::chooseBackgroundPicture()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Background picture"), QString(),
                                                      tr("Pictures (*.png *.jpg *.jpeg *.bmp);;All files (*)"));
    if (path.isEmpty())
        return;
    const QImage image(path);
    // An unreadable picture keeps the previous background and reports the path.
    if (image.isNull()) {
        platform::MessageBox(platform::windowHandle(this), tr("Cannot read %1").arg(path).toStdString());
        return;
    }
    m_Background = image;
    // The new background only takes effect through reload; with no file open it is stored for the
    // next open.
    reload();
}

void ViewerWindow::clearBackgroundPicture()
{
    // A null image is what marks "no background picture" for updateActions and loadInto.
    m_Background = QImage();
    reload();
}

void ViewerWindow::chooseColour()
{
    // The colour is packed with red in the lowest byte: 0xFF8040 gives red 0x40, green 0x80, blue
    // 0xFF. With no colour set the dialog starts at black.
    const uint32_t c = m_Options.color.value_or(0);
    const QColor initial(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    const QColor colour = QColorDialog::getColor(initial, this, tr("Background colour"));
    // Cancelling returns an invalid colour, which leaves the options untouched.
    if (!colour.isValid())
        return;
    // Packs the same way it is unpacked above: (64, 128, 255) gives 64 + 32768 + 16711680 =
    // 16744512, that is 0xFF8040.
    m_Options.color = static_cast<uint32_t>(colour.red() + 256 * colour.green() + 65536 * colour.blue());
    reload();
}

void ViewerWindow::clearColour()
{
    // An empty optional means the load is given no background colour of its own.
    m_Options.color.reset();
    reload();
}

void ViewerWindow::choosePosition()
{
    bool ok = false;
    const QString text = QInputDialog::getText(this, tr("Drawing position"), tr("X,Y in pixels:"), QLineEdit::Normal,
                                               QStringLiteral("%1,%2").arg(m_Options.x).arg(m_Options.y), &ok);
    if (!ok)
        return;
    const QStringList parts = text.split(',');
    bool okX = false;
    bool okY = false;
    // Anything but exactly two comma-separated parts leaves okX and okY false, so "10" or "1,2,3"
    // is refused; spaces around the numbers are trimmed and negative numbers pass toInt.
    const int x = parts.size() == 2 ? parts[0].trimmed().toInt(&okX) : 0;
    const int y = parts.size() == 2 ? parts[1].trimmed().toInt(&okY) : 0;
    if (!okX || !okY) {
        platform::MessageBox(platform::windowHandle(this), tr("Give the position as X,Y, for example 10,20.").toStdString());
        return;
    }
    m_Options.x = x;
    m_Options.y = y;
    reload();
}

void ViewerWindow::reload()
{
    // Slots other than the switches also pass through here, so the checkboxes are the single
    // source for alpha and trans.
    m_Options.alpha = m_AlphaAct->isChecked();
    m_Options.trans = m_TransAct->isChecked();
    updateActions();
    // With no file yet, the changed settings simply wait for the next open.
    if (!m_File.isEmpty())
        openFile(m_File);
}

void ViewerWindow::openFile(const QString& path)
{
    // The path is kept even when the load fails, so a later reload retries the same file.
    m_File = path;
    setWindowTitle(QStringLiteral("%1 - pngview").arg(QFileInfo(path).fileName()));
    const LoadResult result = loadInto(*m_Box, m_Box, m_Options, m_Background, path.toStdString());
    // A null loader means the load raised an error; the panel shows the error text, so
    // propertiesText then returns that text rather than property lines.
    if (!result.loader) {
        m_Properties->setPlainText(tr("The file could not be decoded:\n%1").arg(result.error));
        const QString reason = tr("%1 could not be decoded: %2").arg(QFileInfo(path).fileName(), result.error);
        platform::MessageBox(platform::windowHandle(this), reason.toStdString());
        return;
    }
    QStringList lines;
    for (const std::string& line : propertyLines(*result.loader))
        lines << QString::fromStdString(line);
    m_Properties->setPlainText(lines.join('\n'));
}

QString ViewerWindow::propertiesText() const
{
    return m_Properties->toPlainText();
}

void ViewerWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // Accepting here is what lets a drop arrive; only the first URL counts, and it must be a local
    // file.
    if (event->mimeData()->hasUrls() && !event->mimeData()->urls().isEmpty() &&
        event->mimeData()->urls().first().isLocalFile())
        event->acceptProposedAction();
}

void ViewerWindow::dropEvent(QDropEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    // Repeats the drag test; the dropped file is not checked for being a PNG, so a failing load is
    // reported by openFile.
    if (urls.isEmpty() || !urls.first().isLocalFile())
        return;
    event->acceptProposedAction();
    openFile(urls.first().toLocalFile());
}

} // namespace pngview
