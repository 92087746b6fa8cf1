/*
 * Builds the fixed-size main window, wires its buttons to the click handlers, and keeps the
 * preview window in step with it. Files dropped on the page list, the slice list or the seal line
 * are checked like a dialog choice. They are then given to the dialog before the same click
 * handler runs, so drag and drop and the buttons share one path. run counts the external commands
 * still in flight. Closing the window only marks it closed, and finished is emitted once that
 * count reaches zero.
 */
#include "app/form1.h"

#include "app/preview.h"
#include "platform/cmdline.h"
#include "platform/program_starter.h"
#include "platform/qt/program_starter_qt.h"
#include "platform/qt/window.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>

#include <limits>

// Q_INIT_RESOURCE declares the resource's initializer, which lives in the
// global namespace, so it cannot be called from inside ours.
static void initResources()
{
    // The resources must be registered before createControls loads the window icon from them,
    // which is why the constructor calls this first.
    Q_INIT_RESOURCE(app);
}

namespace app {

using platform::twipsRect;

const QString Form1::OutputFolder = QStringLiteral("D:\\norvelImage");

LogBox::LogBox(QWidget* parent)
    : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
}

void LogBox::setText(const QString& text)
{
    // m_text keeps the CR LF ends so text() returns exactly what was set, while the widget shows
    // LF ends without the final break; "b\r\na\r\n" shows as "b\na".
    m_text = text;
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (shown.endsWith(QLatin1Char('\n')))
        shown.chop(1);
    setPlainText(shown);
}

void LogBox::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The base handler runs first so the usual selection on a double click still happens.
    QPlainTextEdit::mouseDoubleClickEvent(event);
    emit doubleClicked();
}

namespace {

QLabel* makeLabel(QWidget* parent, const char* name, const QString& caption, QRect r)
{
    auto* l = new QLabel(caption, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setGeometry(r);
    // Captions hang from the top, so a tall label never runs into the box below it.
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
}

// A list of a few hundred paths is far longer than a line edit's default
// 32767 characters; a box that cut it short would lose pages silently.
constexpr int kMaxListTooltipLines = 30;

QString listToolTip(const QString& text)
{
    const QStringList entries = text.split(QLatin1Char('|'));
    // Up to 30 entries show one per line; 45 entries show the first 30 plus a line giving the
    // total of 45.
    if (entries.size() <= kMaxListTooltipLines)
        return entries.join(QLatin1Char('\n'));
    return entries.mid(0, kMaxListTooltipLines).join(QLatin1Char('\n'))
        + QStringLiteral("\n……（共 %1 个）").arg(entries.size());
}

QLineEdit* makeTextBox(QWidget* parent, const char* name, QRect r, bool locked)
{
    auto* t = new QLineEdit(parent);
    t->setObjectName(QString::fromLatin1(name));
    t->setGeometry(r);
    t->setMaxLength(std::numeric_limits<int>::max());
    t->setReadOnly(locked);
    if (locked) {
        // Show where a path starts, and the list on hover.
        QObject::connect(t, &QLineEdit::textChanged, t, [t](const QString& text) {
            t->setCursorPosition(0);
            t->setToolTip(listToolTip(text));
        });
    }
    return t;
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption, QRect r)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(r);
    b->setAutoDefault(false);
    return b;
}

} // namespace

Form1::Form1(Services services, QWidget* parent)
    : QWidget(parent)
    , CommonDialog1(services.chooser, this)
    , m_starter(services.starter)
{
    initResources();
    createControls();
    // Form_Load needs the scroll bar, label and buttons, so it runs after createControls.
    Form_Load();

    // The preview exists only from here on; moveEvent checks for null because the window may move
    // earlier.
    preview = new PreviewWindow(this);
    connect(this, &Form1::stampingFinished, preview, &PreviewWindow::showStamped);
    // createControls connected the click handlers first, and Qt calls slots in connection order,
    // so afterChoice sees the list already filled.
    for (QPushButton* chooser : {Command1, Command2, png})
        connect(chooser, &QPushButton::clicked, this, &Form1::afterChoice);
    connect(new QShortcut(QKeySequence(Qt::Key_F2), this), &QShortcut::activated, this, &Form1::showPreview);
    connect(info, &LogBox::doubleClicked, this, &Form1::showPreview);
    info->setToolTip(QStringLiteral("双击日志或按F2打开签章预览"));
    for (QLineEdit* box : {jpgs, pngs, markPic}) {
        box->setAcceptDrops(true);
        // The filter takes over drag and drop on these three boxes; the boxes never handle a drop
        // themselves.
        box->installEventFilter(this);
    }
}

void Form1::showPreview()
{
    // The preview is placed before it is shown or raised, so it always appears beside the window.
    preview->place();
    if (preview->isVisible())
        preview->raise();
    else
        preview->show();
}

void Form1::afterChoice()
{
    preview->refresh();
    if (preview->hasBatch())
        showPreview();
}

void Form1::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    if (preview && preview->isVisible())
        preview->place();
}

bool Form1::acceptsDrop(QObject* box, const QList<QUrl>& urls, QStringList* hostPaths) const
{
    // What the box's dialog would let the user choose: two or more pages or
    // slices, one seal.
    const bool pages = box == jpgs;
    const bool seal = box == markPic;
    if (!pages && !seal && box != pngs)
        return false;
    const QString suffix = pages ? QStringLiteral("jpg") : QStringLiteral("png");
    // The seal takes exactly one file and the lists take two or more, matching loadBatch's refusal
    // of a single chosen file.
    if (seal ? urls.size() != 1 : urls.size() < 2)
        return false;
    QStringList paths;
    for (const QUrl& url : urls) {
        const QFileInfo file(url.toLocalFile());
        // One non-local URL, folder or wrong suffix refuses the whole drop; the suffix test
        // ignores case, so "A.JPG" passes.
        if (!url.isLocalFile() || !file.isFile() || file.suffix().compare(suffix, Qt::CaseInsensitive) != 0)
            return false;
        paths << file.absoluteFilePath();
    }
    if (hostPaths)
        *hostPaths = paths;
    return true;
}

bool Form1::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both event types.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (drag->mimeData()->hasUrls() && acceptsDrop(watched, drag->mimeData()->urls(), nullptr))
            drag->acceptProposedAction();
        else
            drag->ignore();
        // The event is consumed either way, so a line edit never inserts dropped URLs as text.
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        QStringList paths;
        if (!drop->mimeData()->hasUrls() || !acceptsDrop(watched, drop->mimeData()->urls(), &paths)) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        // The paths become the dialog's answer, and the handler then runs exactly as if the user
        // had chosen them.
        CommonDialog1.answerNextWith(paths);
        if (watched == jpgs)
            Command1_Click();
        else if (watched == pngs)
            Command2_Click();
        else
            png_Click();
        // No button was clicked, so afterChoice is not reached through a signal here and must be
        // called directly.
        afterChoice();
        return true;
    }
    default:
        return QWidget::eventFilter(watched, event);
    }
}

Form1::~Form1() = default;

void Form1::run(const QString& commandLine, std::function<void(const platform::ProgramExit&)> done)
{
    // Counting before the start means a callback that comes at once still finds its command
    // counted.
    ++m_runningCommands;
    QPointer<Form1> self(this);
    starter().Shell(commandLine.toStdString(), [self, done = std::move(done)](const platform::ProgramExit& exit) {
        // If the window was destroyed while the command ran, the callback does nothing.
        if (!self)
            return;
        --self->m_runningCommands;
        done(exit);
        // self is tested again because done may have led to the window's deletion.
        if (self && self->m_closed && self->m_runningCommands == 0)
            emit self->finished();
    });
}

// Closing the window does not cut a batch short: the pages already handed
// to the tool are finished before the program ends.
void Form1::closeEvent(QCloseEvent* event)
{
    event->accept();
    m_closed = true;
    if (preview)
        preview->close();
    // With commands still running, finished is left to run's callback when the last one ends.
    if (m_runningCommands == 0)
        emit finished();
}

platform::ProgramStarter& Form1::starter()
{
    // With no starter supplied, one is made on first use; m_ownStarter owns it, while m_starter
    // only points at it.
    if (!m_starter) {
        m_ownStarter = std::make_unique<QtProgramStarter>();
        m_starter = m_ownStarter.get();
    }
    return *m_starter;
}

void Form1::createControls()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("norvel骑缝章工具v1.0"));
    setWindowIcon(QIcon(QStringLiteral(":/norvel/icon32.png")));
    // platform::twips converts twips to pixels, as twipsRect does for every control below.
    setFixedSize(platform::twips(4140), platform::twips(3855));
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);

    Frame1 = new QGroupBox(this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(twipsRect(120, 120, 3855, 2775));

    Label1 = makeLabel(Frame1, "Label1", QStringLiteral("请打开一组待签章图片（jpg）"), twipsRect(120, 240, 2775, 255));
    jpgs = makeTextBox(Frame1, "jpgs", twipsRect(120, 480, 3135, 270), true);
    Command1 = makeButton(Frame1, "Command1", QStringLiteral(">>"), twipsRect(3240, 480, 375, 255));
    Label2 = makeLabel(Frame1, "Label2", QStringLiteral("请打开一张签章图片（png）"), twipsRect(120, 840, 2895, 255));
    markPic = makeTextBox(Frame1, "markPic", twipsRect(120, 1080, 2055, 270), true);
    png = makeButton(Frame1, "png", QStringLiteral(">>"), twipsRect(2160, 1080, 375, 255));
    Label3 = makeLabel(Frame1, "Label3", QStringLiteral("请打开拆分后的签章图片（png）"), twipsRect(120, 1440, 3015, 375));
    pngs = makeTextBox(Frame1, "pngs", twipsRect(120, 1680, 3135, 270), true);
    Command2 = makeButton(Frame1, "Command2", QStringLiteral(">>"), twipsRect(3240, 1680, 375, 255));
    Label4 = makeLabel(Frame1, "Label4", QString(), twipsRect(120, 2040, 3255, 255));

    pngLocation = new QScrollBar(Qt::Horizontal, Frame1);
    pngLocation->setObjectName(QStringLiteral("pngLocation"));
    pngLocation->setGeometry(twipsRect(120, 2280, 2415, 255));
    pngLocation->setRange(0, 100);
    pngLocation->setSingleStep(1);
    pngLocation->setPageStep(1);
    // The value counts only once the thumb is released.
    pngLocation->setTracking(false);
    pngLocation->setInvertedControls(false);
    pngLocation->setFocusPolicy(Qt::StrongFocus);

    Command3 = makeButton(Frame1, "Command3", QStringLiteral("拆分图片"), twipsRect(2640, 1080, 975, 255));
    Command4 = makeButton(Frame1, "Command4", QStringLiteral("开始签章"), twipsRect(2640, 2280, 975, 255));

    Frame2 = new QGroupBox(this);
    Frame2->setObjectName(QStringLiteral("Frame2"));
    Frame2->setGeometry(twipsRect(120, 2880, 3855, 855));
    info = new LogBox(Frame2);
    info->setObjectName(QStringLiteral("info"));
    info->setGeometry(twipsRect(0, 0, 3855, 855));

    // The page count and the seal's size text live in fields beyond the
    // client area; they hold state and are never shown.
    Label5 = makeLabel(this, "Label5", QStringLiteral("JPG_COUNT"), twipsRect(4920, 240, 855, 255));
    jpgCount = makeTextBox(this, "jpgCount", twipsRect(5760, 240, 975, 270), false);
    Label6 = makeLabel(this, "Label6", QStringLiteral("PNG_SIZE"), twipsRect(4920, 600, 855, 255));
    pngSize = makeTextBox(this, "pngSize", twipsRect(5760, 600, 975, 270), false);
    for (QWidget* w : {static_cast<QWidget*>(Label5), static_cast<QWidget*>(jpgCount), static_cast<QWidget*>(Label6),
                       static_cast<QWidget*>(pngSize)}) {
        w->setFocusPolicy(Qt::NoFocus);
        w->hide();
    }

    QWidget* order[] = {jpgs, Command1, markPic, png, pngs, Command2, pngLocation, Command3, Command4, info};
    // Each control is chained to the next, giving the order listed.
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);

    connect(pngLocation, &QScrollBar::valueChanged, this, &Form1::pngLocation_Change);
    connect(Command1, &QPushButton::clicked, this, &Form1::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &Form1::Command2_Click);
    connect(png, &QPushButton::clicked, this, &Form1::png_Click);
    connect(Command3, &QPushButton::clicked, this, &Form1::Command3_Click);
    connect(Command4, &QPushButton::clicked, this, &Form1::Command4_Click);
}

void Form1::Form_Load()
{
    platform::SetWindowPos(this, platform::HWND_TOPMOST, 0, 0, 0, 0, platform::SWP_NOSIZE | platform::SWP_NOMOVE);
    platform::SkinH_AttachEx("nor.vel", "");
    pngLocation->setValue(50);
    // setValue does not signal when the value is already 50.
    pngLocation_Change();
    updateButtons(ButtonEvent::Loaded);
}

void Form1::updateButtons(ButtonEvent event)
{
    switch (event) {
    case ButtonEvent::Loaded:
        Command3->setEnabled(false);
        Command4->setEnabled(false);
        break;
    case ButtonEvent::SealMeasured:
        Command3->setEnabled(true);
        break;
    case ButtonEvent::SlicesLoaded:
        if (!jpgs->text().isEmpty() && !pngs->text().isEmpty())
            Command4->setEnabled(true);
        break;
    }
}

void Form1::pngLocation_Change()
{
    // A value of 50 shows "签章上下位置调整（当前值：50%）".
    Label4->setText(QStringLiteral("签章上下位置调整（当前值：%1%）").arg(pngLocation->value()));
}

void Form1::splitString(const QString& str, const QString& splits, QStringList& arrays)
{
    // Empty input leaves arrays as it was, with no clearing; with KeepEmptyParts, "a||b" yields
    // three entries, one of them empty.
    if (str.isEmpty())
        return;
    arrays = str.split(splits, Qt::KeepEmptyParts, Qt::CaseSensitive);
}

void Form1::logLine(const QString& text)
{
    // The newest line goes on top and each line ends in CR LF, which is the form stampFailures
    // splits on.
    info->setText(text + QStringLiteral("\r\n") + info->text());
}

QString Form1::failureText(const platform::ProgramExit& exit)
{
    QString text;
    if (!exit.started)
        text = QStringLiteral("无法启动");
    else if (exit.crashed)
        text = QStringLiteral("异常退出");
    else
        text = QStringLiteral("退出码 %1").arg(exit.exitCode);
    // Exit code 2 with first error line "x" gives "退出码 2，x".
    if (!exit.firstErrorLine.empty())
        text += QStringLiteral("，") + QString::fromStdString(exit.firstErrorLine);
    return text;
}

QString Form1::quoted(const QString& argument)
{
    return QString::fromStdString(platform::quoteArgument(argument.toStdString()));
}

bool Form1::succeeded(const platform::ProgramExit& exit)
{
    // Success needs all three: the program started, did not crash and returned 0.
    return exit.started && !exit.crashed && exit.exitCode == 0;
}

} // namespace app
