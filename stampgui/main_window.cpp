/*
 * A main window for stamping PDFs and batches of page pictures with a riding seal across page
 * edges, ordinary seals and an optional digital signature. Documents go into a tree, one row per
 * PDF or picture batch, and the current row is shown by a background page renderer or read
 * straight from its picture file, with seal boxes drawn over it. Every option change bumps a
 * settings generation, marks earlier results stale and lays the seals out again. Start and trial
 * runs build DocumentTask lists and hand them to a StampJob on its own thread, whose signals
 * update row statuses, the log, the progress bar and the edge fan view. Options are read from the
 * settings store at construction and written back at each start and on close.
 */
#include "stampgui/main_window.h"

#include "stampgui/fan_view.h"
#include "stampgui/page_preview.h"

#include "platform/qt/common_dialog.h"
#include "platform/qt/file_chooser.h"
#include "platform/qt/open_folder.h"
#include "platform/qt/settings_store.h"
#include "stamp/placement/density.h"

#include <poppler-qt6.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace stampgui {

namespace {

// How many recently chosen seal paths are kept, newest first; setSeal trims the list to this
// length after each choice.
constexpr int kRecentSeals = 8;
// Columns of the document tree; the name column also carries the item's data roles below.
enum Column { NameColumn, PagesColumn, StatusColumn };
// On the name column: a PDF's absolute path, or a picture batch's first picture. This value is the
// task's input and the key of m_boxes.
constexpr int kPathRole = Qt::UserRole;
// A batch of page pictures: its pictures in page order (none for a PDF).
constexpr int kPicturesRole = Qt::UserRole + 1;

// A null item (nothing current) gives an empty list, so callers treat "no item" the same as "a
// PDF".
QStringList picturesOf(const QTreeWidgetItem* item)
{
    return item ? item->data(NameColumn, kPicturesRole).toStringList() : QStringList();
}

// Matches by extension only, in any letter case, so "SCAN.PDF" counts; the file's contents are not
// looked at.
bool isPdfName(const QString& path)
{
    return path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
}

// `word` as a POSIX shell reads it back: quoted when it holds anything but
// plain characters.
QString shellWord(const QString& word)
{
    // Compiled once. "/tmp/a.pdf" passes unchanged, and so does the "…" placeholder, since the
    // ellipsis is in the plain set.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_@%+=:,./…-]+$"));
    if (plain.match(word).hasMatch())
        return word;
    // Each single quote ends the quoted run, adds an escaped quote and reopens it: "it's" becomes
    // 'it'\''s'.
    return "'" + QString(word).replace("'", "'\\''") + "'";
}

} // namespace

MainWindow::MainWindow(platform::SettingsStore& settings, QWidget* parent)
    : QMainWindow(parent)
    , m_settings(settings)
{
    // Asks the chooser held in m_chooser when one is set, otherwise a dialog chooser made afresh
    // for this question. The answer comes back as given, so each caller decides what a cancelled
    // question means.
    const auto ask = [this](platform::FileQuestion::Kind kind, const QString& title, const QString& start,
                            const QStringList& filters) {
        platform::DialogFileChooser dialog;
        platform::FileChooser& chooser = m_chooser ? *m_chooser : dialog;
        return chooser.choose(this, {kind, title, start, filters});
    };
    using Kind = platform::FileQuestion::Kind;
    // A cancelled question gives an empty list, which addDocuments goes through without adding
    // anything.
    m_dialogs.chooseDocuments = [this, ask] {
        return ask(Kind::Files, tr("添加 PDF 文件或页面图片"), m_settings.value("lastFolder").toString(),
                   {tr("PDF 文件和页面图片 (*.pdf *.PDF *.jpg *.JPG *.jpeg *.JPEG *.png *.PNG)"),
                    tr("PDF 文件 (*.pdf *.PDF)"), tr("页面图片 (*.jpg *.JPG *.jpeg *.JPEG *.png *.PNG)")})
            .value_or(QStringList());
    };
    // Starts in the folder that documents last came from, which addDocuments and addPictures
    // record on each add.
    m_dialogs.chooseFolder = [this, ask] {
        return platform::onePath(
            ask(Kind::Folder, tr("添加文件夹中的 PDF 和页面图片"), m_settings.value("lastFolder").toString(), {}));
    };
    m_dialogs.chooseOutputFolder = [this, ask] {
        return platform::onePath(ask(Kind::Folder, tr("输出文件夹"), m_w.outputFolder->text(), {}));
    };
    m_dialogs.chooseSeal = [this, ask] {
        return platform::onePath(ask(Kind::OneFile, tr("选择印章图片"), QFileInfo(m_seal).absolutePath(),
                                     {tr("PNG 图片 (*.png *.PNG)")}));
    };
    m_dialogs.chooseKey = [this, ask] {
        return platform::onePath(ask(Kind::OneFile, tr("选择证书文件"), QFileInfo(m_w.p12->text()).absolutePath(),
                                     {tr("PKCS#12 证书 (*.p12 *.pfx)")}));
    };
    // Errors are modal warnings owned by this window; setDialogs can replace this along with every
    // chooser.
    m_dialogs.error = [this](const QString& title, const QString& text) {
        QMessageBox::warning(this, title, text);
    };
    // When no program opens the folder, the failure goes to the log, not to a dialog.
    m_dialogs.openFolder = [this](const QString& folder) {
        if (!platform::openFolder(folder))
            log(tr("%1：没有能打开文件夹的程序").arg(folder));
    };
    m_renderer = new PageRenderer(this);
    m_pictureFrames = new PictureFrames(this);
    // Each updateLayout for a picture batch takes a new request number. An answer for an older
    // number is dropped, so with requests 3 and 4 in flight the late answer to 3 never replaces
    // the options behind 4.
    connect(m_pictureFrames, &PictureFrames::laidOut, this, [this](int request, const LiveLayout& layout) {
        if (request != m_pictureRequest)
            return;
        m_layout = layout;
        m_layoutCurrent = true;
        showLayoutNote();
        showBoxes();
    });
    // Widgets and their connections must exist before loadSettings sets values, and each value it
    // sets runs the connected handlers; updateButtons comes last so the buttons reflect the loaded
    // seal.
    buildUi();
    loadSettings();
    setAcceptDrops(true);
    updateButtons();
}

// The job's thread may still be reading the window's tasks; cancelling and waiting keeps it from
// outliving the members it reports to.
MainWindow::~MainWindow()
{
    if (m_job) {
        m_job->cancel();
        m_job->wait();
    }
}

// Replaces all callbacks at once. A chooser or openFolder left empty makes its button do nothing,
// since each handler checks it first; error is called without such a check.
void MainWindow::setDialogs(Dialogs dialogs)
{
    m_dialogs = std::move(dialogs);
}

// Builds both panes, then wires every control. Most option controls end in settingsChanged, and
// those that change which choices make sense also run updateSealChoices first.
void MainWindow::buildUi()
{
    setWindowTitle(tr("PDF 骑缝章"));
    auto* central = new QWidget(this);
    auto* split = new QSplitter(Qt::Horizontal, central);
    auto* outer = new QVBoxLayout(central);
    outer->addWidget(split, 1);

    // Left: documents, seal, options, output.
    // The choices scroll when the screen is shorter than all of them.
    auto* leftScroll = new QScrollArea(split);
    // The inner widget follows the scroll area's width, and no horizontal bar appears; a minimum
    // width set below keeps the choices from being squeezed.
    leftScroll->setWidgetResizable(true);
    leftScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    leftScroll->setFrameShape(QFrame::NoFrame);
    auto* left = new QWidget(leftScroll);
    auto* leftLayout = new QVBoxLayout(left);

    auto* docsBox = new QGroupBox(tr("文档"), left);
    auto* docsLayout = new QVBoxLayout(docsBox);
    m_w.documents = new QTreeWidget(docsBox);
    m_w.documents->setHeaderLabels({tr("文件"), tr("页数"), tr("状态")});
    m_w.documents->setRootIsDecorated(false);
    m_w.documents->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_w.documents->header()->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
    m_w.documents->header()->setStretchLastSection(false);
    docsLayout->addWidget(m_w.documents);
    auto* docButtons = new QHBoxLayout;
    m_w.addFiles = new QPushButton(tr("添加文件…"), docsBox);
    m_w.addFolder = new QPushButton(tr("添加文件夹…"), docsBox);
    m_w.remove = new QPushButton(tr("移除"), docsBox);
    docButtons->addWidget(m_w.addFiles);
    docButtons->addWidget(m_w.addFolder);
    docButtons->addWidget(m_w.remove);
    docsLayout->addLayout(docButtons);
    auto* passwordRow = new QFormLayout;
    m_w.password = new QLineEdit(docsBox);
    m_w.password->setEchoMode(QLineEdit::Password);
    m_w.password->setPlaceholderText(tr("受保护的文档才需要"));
    passwordRow->addRow(tr("PDF 密码："), m_w.password);
    docsLayout->addLayout(passwordRow);
    leftLayout->addWidget(docsBox, 1);

    auto* sealBox = new QGroupBox(tr("印章"), left);
    auto* sealLayout = new QHBoxLayout(sealBox);
    m_w.sealThumbnail = new QLabel(sealBox);
    m_w.sealThumbnail->setFixedSize(72, 72);
    m_w.sealThumbnail->setAlignment(Qt::AlignCenter);
    m_w.sealThumbnail->setFrameShape(QFrame::StyledPanel);
    sealLayout->addWidget(m_w.sealThumbnail);
    auto* sealRight = new QVBoxLayout;
    m_w.recentSeals = new QComboBox(sealBox);
    m_w.recentSeals->setToolTip(tr("最近用过的印章"));
    m_w.recentSeals->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_w.recentSeals->setMinimumContentsLength(16);
    auto* chooseSealButton = new QPushButton(tr("选择印章…"), sealBox);
    sealRight->addWidget(m_w.recentSeals);
    sealRight->addWidget(chooseSealButton);
    m_w.whiteToAlpha = new QCheckBox(tr("白色变透明（纸上扫描的印章）"), sealBox);
    sealRight->addWidget(m_w.whiteToAlpha);
    sealLayout->addLayout(sealRight, 1);
    leftLayout->addWidget(sealBox);

    auto* rideBox = new QGroupBox(tr("骑缝章"), left);
    auto* form = new QFormLayout(rideBox);
    m_w.riding = new QCheckBox(tr("盖骑缝章"), rideBox);
    form->addRow(QString(), m_w.riding);
    m_w.edge = new QComboBox(rideBox);
    m_w.edge->addItem(tr("右边"), "right");
    m_w.edge->addItem(tr("左边"), "left");
    m_w.edge->addItem(tr("上边"), "top");
    m_w.edge->addItem(tr("下边"), "bottom");
    form->addRow(tr("骑在哪条边："), m_w.edge);
    m_w.position = new QSpinBox(rideBox);
    // Percent along the riding edge; the slider next to it has the same range and is kept equal to
    // it by the two connections below.
    m_w.position->setRange(0, 100);
    m_w.position->setSuffix(tr(" %"));
    m_w.position->setToolTip(tr("印章在页面上的高度：0 顶端，100 底端"));
    m_w.positionSlider = new QSlider(Qt::Horizontal, rideBox);
    m_w.positionSlider->setRange(0, 100);
    m_w.positionSlider->setToolTip(m_w.position->toolTip());
    auto* positionRow = new QHBoxLayout;
    positionRow->addWidget(m_w.positionSlider, 1);
    positionRow->addWidget(m_w.position);
    form->addRow(tr("位置："), positionRow);
    m_w.sealMm = new QDoubleSpinBox(rideBox);
    m_w.sealMm->setRange(5, 300);
    m_w.sealMm->setDecimals(1);
    m_w.sealMm->setSuffix(tr(" 毫米"));
    form->addRow(tr("印章宽度："), m_w.sealMm);
    m_w.dpi = new QSpinBox(rideBox);
    // 0 shows the special text and means no resolution is given, so showPicture then uses only the
    // resolution a picture states.
    m_w.dpi->setRange(0, 2400);
    m_w.dpi->setSuffix(tr(" dpi"));
    m_w.dpi->setSpecialValueText(tr("按图片所写"));
    m_w.dpi->setToolTip(tr("页面图片没有写明分辨率时，按这个分辨率换算毫米（只用于图片）"));
    form->addRow(tr("图片分辨率："), m_w.dpi);
    m_w.opacity = new QSpinBox(rideBox);
    // The lowest choice is 1, so the opacity handed on is never 0.
    m_w.opacity->setRange(1, 100);
    m_w.opacity->setSuffix(tr(" %"));
    form->addRow(tr("不透明度："), m_w.opacity);
    auto* pagesRow = new QHBoxLayout;
    m_w.pages = new QComboBox(rideBox);
    m_w.pages->addItem(tr("全部页"), "all");
    m_w.pages->addItem(tr("奇数页"), "odd");
    m_w.pages->addItem(tr("偶数页"), "even");
    m_w.pages->addItem(tr("指定页"), "list");
    m_w.pageList = new QLineEdit(rideBox);
    m_w.pageList->setPlaceholderText(tr("如 1-3,7 或 5-"));
    pagesRow->addWidget(m_w.pages);
    pagesRow->addWidget(m_w.pageList, 1);
    form->addRow(tr("盖章页："), pagesRow);
    m_w.trim = new QCheckBox(tr("裁掉印章四周的透明边"), rideBox);
    form->addRow(QString(), m_w.trim);
    // 1 is no choice the library takes (a seal is split in two at least):
    // it stands for no limit.
    m_w.maxSlices = new QSpinBox(rideBox);
    m_w.maxSlices->setRange(1, 1000000);
    m_w.maxSlices->setSpecialValueText(tr("不限"));
    m_w.maxSlices->setToolTip(tr("每一枚印章最多分成几片；页多时盖几枚，切片才不会太窄"));
    form->addRow(tr("每枚印章最多分几片："), m_w.maxSlices);
    m_w.rotate = new QDoubleSpinBox(rideBox);
    m_w.rotate->setRange(-360, 360);
    m_w.rotate->setDecimals(1);
    m_w.rotate->setSuffix(tr(" 度"));
    m_w.rotate->setToolTip(tr("印章顺时针转的角度，骑缝章和普通章都转"));
    form->addRow(tr("旋转："), m_w.rotate);
    // Hand-stamped look: each seal a little off its place and turn, the
    // same for the same number.
    m_w.jitter = new QCheckBox(tr("像手盖的一样（位置和角度略有偏差）"), rideBox);
    m_w.seed = new QLineEdit(rideBox);
    // Any number of up to 19 digits fits in 64 bits, so sealSettings' toULongLong never overflows;
    // an empty field reads as 0.
    m_w.seed->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{1,19}")), m_w.seed));
    m_w.seed->setToolTip(tr("同一个编号盖出同样的偏差"));
    m_w.newSeed = new QPushButton(tr("换一个"), rideBox);
    auto* jitterRow = new QHBoxLayout;
    jitterRow->addWidget(m_w.seed, 1);
    jitterRow->addWidget(m_w.newSeed);
    form->addRow(QString(), m_w.jitter);
    form->addRow(tr("偏差编号："), jitterRow);
    leftLayout->addWidget(rideBox);

    auto* stampBox = new QGroupBox(tr("普通印章"), left);
    auto* stampForm = new QFormLayout(stampBox);
    auto* stampPagesRow = new QHBoxLayout;
    m_w.stampPages = new QComboBox(stampBox);
    // Empty data stands for "no ordinary seal", and every check of the ordinary seal in this file
    // tests this data for emptiness.
    m_w.stampPages->addItem(tr("不盖"), "");
    m_w.stampPages->addItem(tr("首页"), "first");
    m_w.stampPages->addItem(tr("末页"), "last");
    m_w.stampPages->addItem(tr("每一页"), "all");
    m_w.stampPages->addItem(tr("除首页外"), "not-first");
    m_w.stampPages->addItem(tr("除末页外"), "not-last");
    m_w.stampPages->addItem(tr("指定页"), "list");
    m_w.stampPageList = new QLineEdit(stampBox);
    m_w.stampPageList->setPlaceholderText(tr("如 1,3-4"));
    stampPagesRow->addWidget(m_w.stampPages);
    stampPagesRow->addWidget(m_w.stampPageList, 1);
    stampForm->addRow(tr("盖在："), stampPagesRow);
    m_w.stampAt = new QLineEdit(stampBox);
    m_w.stampAt->setPlaceholderText(tr("右下角；在预览页面上点击选定位置"));
    m_w.stampAt->setToolTip(tr("印章中心到页面左上角的距离，毫米：横,竖"));
    stampForm->addRow(tr("位置（毫米）："), m_w.stampAt);
    m_w.stampMm = new QDoubleSpinBox(stampBox);
    m_w.stampMm->setRange(1, 500);
    m_w.stampMm->setDecimals(1);
    m_w.stampMm->setSuffix(tr(" 毫米"));
    stampForm->addRow(tr("印章宽度："), m_w.stampMm);
    m_w.stampOwnTurn = new QCheckBox(tr("单独旋转"), stampBox);
    m_w.stampOwnTurn->setToolTip(tr("不勾选时按上面“旋转”的角度"));
    m_w.stampRotate = new QDoubleSpinBox(stampBox);
    m_w.stampRotate->setRange(-360, 360);
    m_w.stampRotate->setDecimals(1);
    m_w.stampRotate->setSuffix(tr(" 度"));
    auto* stampTurnRow = new QHBoxLayout;
    stampTurnRow->addWidget(m_w.stampOwnTurn);
    stampTurnRow->addWidget(m_w.stampRotate, 1);
    stampForm->addRow(tr("这枚的旋转："), stampTurnRow);
    m_w.moreStamps = new QListWidget(stampBox);
    m_w.moreStamps->setMaximumHeight(70);
    m_w.moreStamps->setToolTip(tr("已经放好的其他印章，和上面这一枚一起盖"));
    auto* moreRow = new QHBoxLayout;
    m_w.addStamp = new QPushButton(tr("放好这一枚，再放一枚"), stampBox);
    m_w.removeStamp = new QPushButton(tr("移除选中的"), stampBox);
    moreRow->addWidget(m_w.addStamp);
    moreRow->addWidget(m_w.removeStamp);
    stampForm->addRow(tr("其他印章："), m_w.moreStamps);
    stampForm->addRow(QString(), moreRow);
    leftLayout->addWidget(stampBox);

    auto* signBox = new QGroupBox(tr("数字签名"), left);
    auto* signForm = new QFormLayout(signBox);
    m_w.signing = new QComboBox(signBox);
    m_w.signing->addItem(tr("不签名"), "none");
    m_w.signing->addItem(tr("自制证书"), "self");
    m_w.signing->addItem(tr("PKCS#12 证书文件"), "p12");
    signForm->addRow(tr("签名："), m_w.signing);
    m_w.signName = new QLineEdit(signBox);
    m_w.signName->setPlaceholderText(tr("签名人的名字"));
    signForm->addRow(tr("证书上的名字："), m_w.signName);
    auto* p12Row = new QHBoxLayout;
    m_w.p12 = new QLineEdit(signBox);
    m_w.chooseP12 = new QPushButton(tr("选择…"), signBox);
    p12Row->addWidget(m_w.p12, 1);
    p12Row->addWidget(m_w.chooseP12);
    signForm->addRow(tr("证书文件："), p12Row);
    m_w.signPassword = new QLineEdit(signBox);
    m_w.signPassword->setEchoMode(QLineEdit::Password);
    m_w.signPassword->setToolTip(tr("只在这次盖章时用，不会保存"));
    signForm->addRow(tr("证书密码："), m_w.signPassword);
    m_w.signOnStamp = new QCheckBox(tr("签名显示在普通印章上"), signBox);
    signForm->addRow(QString(), m_w.signOnStamp);
    leftLayout->addWidget(signBox);

    auto* outBox = new QGroupBox(tr("输出"), left);
    auto* outLayout = new QGridLayout(outBox);
    m_w.toFolder = new QRadioButton(tr("保存到文件夹："), outBox);
    m_w.outputFolder = new QLineEdit(outBox);
    auto* browseOut = new QPushButton(tr("浏览…"), outBox);
    m_w.beside = new QRadioButton(tr("保存在原文件旁，文件名加后缀："), outBox);
    m_w.suffix = new QLineEdit(outBox);
    m_w.force = new QCheckBox(tr("覆盖已有的输出文件（也允许给已签名的文档盖章）"), outBox);
    outLayout->addWidget(m_w.toFolder, 0, 0);
    outLayout->addWidget(m_w.outputFolder, 0, 1);
    outLayout->addWidget(browseOut, 0, 2);
    outLayout->addWidget(m_w.beside, 1, 0);
    outLayout->addWidget(m_w.suffix, 1, 1, 1, 2);
    outLayout->addWidget(m_w.force, 2, 0, 1, 3);
    leftLayout->addWidget(outBox);

    // Right: the preview, then the run.
    auto* right = new QWidget(split);
    auto* rightLayout = new QVBoxLayout(right);
    m_w.previewTabs = new QTabWidget(right);
    m_view = new PageView(m_w.previewTabs);
    m_w.previewTabs->addTab(m_view, tr("页面"));
    auto* fanScroll = new FanArea(m_w.previewTabs);
    m_fan = fanScroll->fan();
    m_w.previewTabs->addTab(fanScroll, tr("骑缝展开"));
    // The fan is tab 1; showFan and its comparison with index 1 depend on this order.
    m_w.previewTabs->setTabToolTip(1, tr("盖好章的每一页的边缘按印章的顺序并排，看骑缝章能否拼回完整"));
    rightLayout->addWidget(m_w.previewTabs, 5);
    m_w.placementNote = new QLabel(right);
    m_w.placementNote->setWordWrap(true);
    m_w.placementNote->setStyleSheet(QStringLiteral("color: #b00000"));
    m_w.placementNote->hide();
    rightLayout->addWidget(m_w.placementNote);
    auto* nav = new QHBoxLayout;
    m_previous = new QPushButton(tr("上一页"), right);
    m_next = new QPushButton(tr("下一页"), right);
    m_previous->setShortcut(QKeySequence(Qt::Key_PageUp));
    m_next->setShortcut(QKeySequence(Qt::Key_PageDown));
    m_w.pageLabel = new QLabel(right);
    m_w.pageLabel->setAlignment(Qt::AlignCenter);
    m_w.placement = new QPushButton(tr("试盖"), right);
    m_w.placement->setToolTip(tr("在内存中盖一遍章（不写文件），在“骑缝展开”里看每一页的边缘"));

    nav->addWidget(m_previous);
    nav->addWidget(m_w.pageLabel, 1);
    nav->addWidget(m_next);
    nav->addWidget(m_w.placement);
    rightLayout->addLayout(nav);

    auto* runRow = new QHBoxLayout;
    m_w.start = new QPushButton(tr("开始盖章"), right);
    m_w.cancel = new QPushButton(tr("取消"), right);
    m_w.openOutput = new QPushButton(tr("打开输出文件夹"), right);
    m_w.progress = new QProgressBar(right);
    runRow->addWidget(m_w.start);
    runRow->addWidget(m_w.cancel);
    runRow->addWidget(m_w.progress, 1);
    runRow->addWidget(m_w.openOutput);
    rightLayout->addLayout(runRow);
    m_w.log = new QPlainTextEdit(right);
    m_w.log->setReadOnly(true);
    // Once the log holds 5000 lines, the oldest are dropped as new ones come.
    m_w.log->setMaximumBlockCount(5000);
    m_w.log->setMinimumHeight(90);
    // The page gets most of the height; the log a fifth of what is left.
    m_w.log->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    rightLayout->addWidget(m_w.log, 1);
    leftScroll->setWidget(left);
    // Wide enough for the choices plus a vertical scroll bar, so the bar never covers them.
    leftScroll->setMinimumWidth(left->sizeHint().width() + leftScroll->verticalScrollBar()->sizeHint().width());
    // Extra width on resizing goes to the preview; the choices keep their width.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    setCentralWidget(central);
    resize(1100, 760);

    connect(m_w.addFiles, &QPushButton::clicked, this, [this] {
        if (m_dialogs.chooseDocuments)
            addDocuments(m_dialogs.chooseDocuments());
    });
    connect(m_w.addFolder, &QPushButton::clicked, this, [this] {
        if (!m_dialogs.chooseFolder)
            return;
        const QString folder = m_dialogs.chooseFolder();
        if (!folder.isEmpty())
            addFolder(folder);
    });
    connect(m_w.remove, &QPushButton::clicked, this, &MainWindow::removeSelected);
    connect(chooseSealButton, &QPushButton::clicked, this, [this] {
        if (!m_dialogs.chooseSeal)
            return;
        const QString path = m_dialogs.chooseSeal();
        if (!path.isEmpty())
            chooseSeal(path);
    });
    // activated fires only when the user picks an item, not on setCurrentIndex, so setSeal
    // refilling this box does not call itself again.
    connect(m_w.recentSeals, &QComboBox::activated, this, [this](int index) {
        setSeal(m_w.recentSeals->itemData(index).toString());
    });
    connect(browseOut, &QPushButton::clicked, this, [this] {
        if (!m_dialogs.chooseOutputFolder)
            return;
        const QString folder = m_dialogs.chooseOutputFolder();
        // Picking a folder also switches output to that folder.
        if (!folder.isEmpty()) {
            m_w.outputFolder->setText(folder);
            m_w.toFolder->setChecked(true);
        }
    });
    connect(m_w.documents, &QTreeWidget::currentItemChanged, this, &MainWindow::currentDocumentChanged);
    connect(m_previous, &QPushButton::clicked, this, [this] { showPage(m_page - 1); });
    connect(m_next, &QPushButton::clicked, this, [this] { showPage(m_page + 1); });
    connect(m_w.placement, &QPushButton::clicked, this, &MainWindow::previewPlacement);
    connect(m_w.previewTabs, &QTabWidget::currentChanged, this, &MainWindow::showFan);
    connect(m_w.start, &QPushButton::clicked, this, &MainWindow::startStamping);
    connect(m_w.cancel, &QPushButton::clicked, this, &MainWindow::cancel);
    connect(m_w.openOutput, &QPushButton::clicked, this, [this] {
        if (!m_lastOutputFolder.isEmpty() && m_dialogs.openFolder)
            m_dialogs.openFolder(m_lastOutputFolder);
    });
    // A new PDF password reopens the current document, so a locked PDF can be shown once its
    // password is typed.
    connect(m_w.password, &QLineEdit::editingFinished, this, &MainWindow::currentDocumentChanged);
    connect(m_renderer, &PageRenderer::rendered, this, [this](int page, const QImage& image, QSizeF sizePt) {
        // Renders arrive late: one for a page no longer current, or any that arrives while a
        // picture batch is shown, is dropped.
        if (page != m_page || !m_pictures.isEmpty())
            return;
        if (image.isNull())
            m_view->clear(tr("无法显示这一页"));
        else
            m_view->setPage(image, sizePt);
        m_shownPage = page;
        showBoxes();
    });
    // Rendering again after a resize waits until the size has settled.
    auto* resizeTimer = new QTimer(this);
    resizeTimer->setSingleShot(true);
    resizeTimer->setInterval(150);
    connect(resizeTimer, &QTimer::timeout, this, &MainWindow::requestPage);
    // Each resize restarts the 150 ms timer, so a drag of the window edge renders once, 150 ms
    // after it stops.
    connect(m_view, &PageView::resized, resizeTimer, qOverload<>(&QTimer::start));

    // The two are wired both ways without looping, since setValue with an unchanged value emits
    // nothing.
    connect(m_w.positionSlider, &QSlider::valueChanged, m_w.position, &QSpinBox::setValue);
    connect(m_w.position, &QSpinBox::valueChanged, m_w.positionSlider, &QSlider::setValue);
    for (QSpinBox* s : {m_w.position, m_w.opacity, m_w.maxSlices, m_w.dpi})
        connect(s, &QSpinBox::valueChanged, this, &MainWindow::settingsChanged);
    for (QDoubleSpinBox* s : {m_w.sealMm, m_w.rotate, m_w.stampMm, m_w.stampRotate})
        connect(s, &QDoubleSpinBox::valueChanged, this, &MainWindow::settingsChanged);
    // Edge, ordinary-seal pages and signing mode change which other fields make sense, so their
    // enabling is recomputed before the settings change is handled.
    for (QComboBox* c : {m_w.edge, m_w.stampPages, m_w.signing})
        connect(c, &QComboBox::currentIndexChanged, this, [this] {
            updateSealChoices();
            settingsChanged();
        });
    for (QCheckBox* c : {m_w.riding, m_w.whiteToAlpha, m_w.stampOwnTurn, m_w.jitter})
        connect(c, &QCheckBox::toggled, this, [this] {
            updateSealChoices();
            settingsChanged();
        });
    // Runs after the toggled handler above. Filling an empty seed then triggers settingsChanged
    // once more through the seed field's textChanged.
    connect(m_w.jitter, &QCheckBox::toggled, this, [this](bool on) {
        if (on && m_w.seed->text().isEmpty())
            newSeed();
    });
    connect(m_w.newSeed, &QPushButton::clicked, this, &MainWindow::newSeed);
    for (QLineEdit* e : {m_w.stampPageList, m_w.stampAt, m_w.seed})
        connect(e, &QLineEdit::textChanged, this, &MainWindow::settingsChanged);
    connect(m_view, &PageView::clicked, this, &MainWindow::pageClicked);
    connect(m_w.addStamp, &QPushButton::clicked, this, &MainWindow::addStamp);
    // Emptying the position also removes the click cross; the seal then goes to the bottom-right
    // corner.
    connect(m_w.stampAt, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text.trimmed().isEmpty())
            m_view->setMarker(std::nullopt); // back to the corner
    });
    connect(m_w.removeStamp, &QPushButton::clicked, this, [this] {
        const int row = m_w.moreStamps->currentRow();
        // currentRow is -1 when nothing is selected, and that is rejected here.
        if (row < 0 || row >= static_cast<int>(m_moreStamps.size()))
            return;
        m_moreStamps.erase(m_moreStamps.begin() + row);
        showMoreStamps();
        settingsChanged();
    });
    // Stored as an absolute path, so the setting keeps working when the working folder changes.
    connect(m_w.chooseP12, &QPushButton::clicked, this, [this] {
        if (!m_dialogs.chooseKey)
            return;
        const QString path = m_dialogs.chooseKey();
        if (!path.isEmpty())
            m_w.p12->setText(QFileInfo(path).absoluteFilePath());
    });
    // The riding pages choice has its own connection because it enables the page list field.
    connect(m_w.pages, &QComboBox::currentIndexChanged, this, [this] {
        updateSealChoices();
        settingsChanged();
    });
    connect(m_w.pageList, &QLineEdit::textChanged, this, &MainWindow::settingsChanged);
    connect(m_w.trim, &QCheckBox::toggled, this, &MainWindow::settingsChanged);
    // Only the field of the chosen output mode can be edited.
    connect(m_w.toFolder, &QRadioButton::toggled, this, [this](bool on) {
        m_w.outputFolder->setEnabled(on);
        m_w.suffix->setEnabled(!on);
    });
}

// Stored values that match no combo item fall back to the first item. Because buildUi's
// connections already exist, each value that changes here runs settingsChanged.
void MainWindow::loadSettings()
{
    platform::SettingsStore& s = m_settings;
    m_w.position->setValue(s.value("position", 50).toInt());
    m_w.sealMm->setValue(s.value("sealMm", 40.0).toDouble());
    m_w.dpi->setValue(s.value("dpi", 0).toInt());
    m_w.opacity->setValue(s.value("opacity", 100).toInt());
    const int pagesIndex = m_w.pages->findData(s.value("pages", "all").toString());
    m_w.pages->setCurrentIndex(pagesIndex < 0 ? 0 : pagesIndex);
    m_w.pageList->setText(s.value("pageList").toString());
    m_w.pageList->setEnabled(m_w.pages->currentData().toString() == "list");
    m_w.trim->setChecked(s.value("trim", true).toBool());
    // A stored 0 is below the box's range of 1 and is clamped to 1, which shows as the "no limit"
    // text.
    m_w.maxSlices->setValue(s.value("maxSlices", 0).toInt());
    m_w.riding->setChecked(s.value("riding", true).toBool());
    const int edge = m_w.edge->findData(s.value("edge", "right").toString());
    m_w.edge->setCurrentIndex(edge < 0 ? 0 : edge);
    m_w.rotate->setValue(s.value("rotate", 0.0).toDouble());
    m_w.whiteToAlpha->setChecked(s.value("whiteToAlpha", false).toBool());
    const int stampPages = m_w.stampPages->findData(s.value("stampPages", "").toString());
    m_w.stampPages->setCurrentIndex(stampPages < 0 ? 0 : stampPages);
    m_w.stampPageList->setText(s.value("stampPageList").toString());
    m_w.stampAt->setText(s.value("stampAt").toString());
    m_w.stampMm->setValue(s.value("stampMm", 40.0).toDouble());
    m_w.stampOwnTurn->setChecked(s.value("stampOwnTurn", false).toBool());
    m_w.stampRotate->setValue(s.value("stampRotate", 0.0).toDouble());
    // The seed is set before jitter is checked, so the toggled handler finds it filled in and
    // keeps the saved number.
    m_w.seed->setText(s.value("seed").toString());
    m_w.jitter->setChecked(s.value("jitter", false).toBool());
    m_moreStamps.clear();
    // Each extra seal is stored as pages, position, width and an optional rotation. Lists of 3 are
    // accepted too, and an empty 4th item means no own rotation; an entry with empty pages is
    // skipped.
    for (const QVariant& v : s.value("moreStamps").toList()) {
        const QStringList parts = v.toStringList();
        if ((parts.size() == 3 || parts.size() == 4) && !parts[0].isEmpty()) {
            SealSettings::Ordinary o {parts[0], parts[1], parts[2].toDouble(), std::nullopt};
            if (parts.size() == 4 && !parts[3].isEmpty())
                o.rotate = parts[3].toDouble();
            m_moreStamps.push_back(o);
        }
    }
    showMoreStamps();
    const int signing = m_w.signing->findData(s.value("signing", "none").toString());
    m_w.signing->setCurrentIndex(signing < 0 ? 0 : signing);
    m_w.signName->setText(s.value("signName").toString());
    m_w.p12->setText(s.value("p12").toString());
    m_w.signOnStamp->setChecked(s.value("signOnStamp", false).toBool());
    // Runs after m_moreStamps and the signing mode are loaded, since showing the signature on a
    // seal depends on both.
    updateSealChoices();
    m_w.outputFolder->setText(s.value("outputFolder").toString());
    m_w.suffix->setText(s.value("suffix", "-sealed").toString());
    // Enabling is set here as well, because toggled fires only on a change and the folder button
    // may stay unchecked.
    const bool beside = s.value("beside", true).toBool();
    m_w.beside->setChecked(beside);
    m_w.toFolder->setChecked(!beside);
    m_w.outputFolder->setEnabled(!beside);
    m_w.suffix->setEnabled(beside);
    // Loaded before setSeal, so restoring the saved seal moves it to the front of this list
    // instead of starting a new one.
    m_recentSeals = s.value("recentSeals").toStringList();
    for (const QString& seal : m_recentSeals)
        m_w.recentSeals->addItem(QFileInfo(seal).fileName(), seal);
    const QString seal = s.value("seal").toString();
    // A saved seal whose file is gone is skipped quietly; one that exists but cannot be read is
    // logged by setSeal.
    if (!seal.isEmpty() && QFileInfo::exists(seal))
        setSeal(seal);
    const QByteArray geometry = s.value("geometry").toByteArray();
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
}

// Const on the window, yet it writes through the m_settings reference; the values mirror
// loadSettings key for key.
void MainWindow::saveSettings() const
{
    // Neither the PDF's password nor the key's is ever written anywhere.
    platform::SettingsStore& s = m_settings;
    s.setValue("position", m_w.position->value());
    s.setValue("sealMm", m_w.sealMm->value());
    s.setValue("dpi", m_w.dpi->value());
    s.setValue("opacity", m_w.opacity->value());
    s.setValue("pages", m_w.pages->currentData().toString());
    s.setValue("pageList", m_w.pageList->text());
    s.setValue("trim", m_w.trim->isChecked());
    // Same mapping as sealSettings: 1 ("no limit") is stored as 0, and loadSettings' clamp turns
    // it back into 1.
    s.setValue("maxSlices", m_w.maxSlices->value() > 1 ? m_w.maxSlices->value() : 0);
    s.setValue("riding", m_w.riding->isChecked());
    s.setValue("edge", m_w.edge->currentData().toString());
    s.setValue("rotate", m_w.rotate->value());
    s.setValue("whiteToAlpha", m_w.whiteToAlpha->isChecked());
    s.setValue("stampPages", m_w.stampPages->currentData().toString());
    s.setValue("stampPageList", m_w.stampPageList->text());
    s.setValue("stampAt", m_w.stampAt->text());
    s.setValue("stampMm", m_w.stampMm->value());
    s.setValue("stampOwnTurn", m_w.stampOwnTurn->isChecked());
    s.setValue("stampRotate", m_w.stampRotate->value());
    s.setValue("jitter", m_w.jitter->isChecked());
    s.setValue("seed", m_w.seed->text());
    // Always writes four items; the rotation is empty when the seal uses the general rotation.
    QVariantList more;
    for (const SealSettings::Ordinary& o : m_moreStamps)
        more << QStringList {o.pages, o.at, QString::number(o.mm, 'g', 10),
                             o.rotate ? QString::number(*o.rotate, 'g', 10) : QString()};
    s.setValue("moreStamps", more);
    s.setValue("signing", m_w.signing->currentData().toString());
    s.setValue("signName", m_w.signName->text());
    s.setValue("p12", m_w.p12->text());
    s.setValue("signOnStamp", m_w.signOnStamp->isChecked());
    s.setValue("outputFolder", m_w.outputFolder->text());
    s.setValue("suffix", m_w.suffix->text());
    s.setValue("beside", m_w.beside->isChecked());
    s.setValue("seal", m_seal);
    s.setValue("recentSeals", m_recentSeals);
    s.setValue("geometry", saveGeometry());
    // Flushes to storage at once, as this also runs at the start of each job, not only on close.
    s.sync();
}

// The job is stopped and waited for before the settings are saved and the window closes.
void MainWindow::closeEvent(QCloseEvent* event)
{
    if (m_job) {
        m_job->cancel();
        m_job->wait();
    }
    saveSettings();
    event->accept();
}

// Paths may be files, folders or pictures. PDFs get one row each, and all pictures given in one
// call become one batch. The first new row becomes current only if no row is current already.
void MainWindow::addDocuments(const QStringList& paths)
{
    QTreeWidgetItem* first = nullptr;
    QStringList pictures;
    for (const QString& given : paths) {
        if (given.isEmpty())
            continue;
        const QString path = QFileInfo(given).absoluteFilePath();
        // A folder is expanded by addFolder, which calls back here with its files, so its pictures
        // form their own batch apart from the pictures of this call.
        if (QFileInfo(path).isDir()) {
            addFolder(path);
            continue;
        }
        // Anything that is not a folder or a picture is tried as a PDF below, whatever its name.
        if (isPictureName(path)) {
            if (!pictures.contains(path))
                pictures << path;
            continue;
        }
        bool known = false;
        // A PDF already in the tree, compared by absolute path, is not added twice.
        for (int i = 0; i < m_w.documents->topLevelItemCount(); ++i)
            known = known || m_w.documents->topLevelItem(i)->data(NameColumn, kPathRole).toString() == path;
        if (known)
            continue;
        auto* item = new QTreeWidgetItem(m_w.documents);
        item->setText(NameColumn, QFileInfo(path).fileName());
        item->setToolTip(NameColumn, path);
        item->setData(NameColumn, kPathRole, path);
        // Counting pages reads the cross-reference table, never a page.
        std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(path);
        // A null document marks the row unreadable; it is still added and still goes into a run.
        if (!doc) {
            item->setText(StatusColumn, tr("无法读取"));
        } else if (doc->isLocked()) {
            item->setText(StatusColumn, tr("需要密码"));
        } else {
            item->setText(PagesColumn, QString::number(doc->numPages()));
            item->setText(StatusColumn, tr("待盖章"));
        }
        m_settings.setValue("lastFolder", QFileInfo(path).absolutePath());
        if (!first)
            first = item;
    }
    // The batch becomes the first new row only when no PDF was added in this call.
    if (QTreeWidgetItem* batch = addPictures(pictures); batch && !first)
        first = batch;
    // A document already on show stays current when more are added.
    if (first && !m_w.documents->currentItem())
        m_w.documents->setCurrentItem(first);
    updateButtons();
}

// Makes one row for a set of pictures, sorted into page order; nullptr when the set is empty or
// equals an existing batch.
QTreeWidgetItem* MainWindow::addPictures(QStringList pictures)
{
    if (pictures.isEmpty())
        return nullptr;
    // Pages in the order of their names, numbers by value: page2 before page10.
    platform::sortNaturally(pictures);
    // Only an identical sorted list counts as a duplicate; a set that merely overlaps another
    // batch still makes a new row.
    for (int i = 0; i < m_w.documents->topLevelItemCount(); ++i)
        if (picturesOf(m_w.documents->topLevelItem(i)) == pictures)
            return nullptr;
    auto* item = new QTreeWidgetItem(m_w.documents);
    // Named after the first picture with the count: 12 pictures starting "p01.jpg" read as that
    // name and 12.
    item->setText(NameColumn, tr("%1 等 %2 张图片").arg(QFileInfo(pictures.front()).fileName()).arg(pictures.size()));
    item->setToolTip(NameColumn, pictures.join('\n'));
    item->setData(NameColumn, kPathRole, pictures.front());
    item->setData(NameColumn, kPicturesRole, pictures);
    item->setText(PagesColumn, QString::number(pictures.size()));
    item->setText(StatusColumn, tr("待盖章"));
    m_settings.setValue("lastFolder", QFileInfo(pictures.front()).absolutePath());
    return item;
}

// Reads the folder's readable files in name order, without entering subfolders, and keeps PDFs and
// pictures by name.
void MainWindow::addFolder(const QString& folder)
{
    QDir dir(folder);
    QStringList paths;
    for (const QFileInfo& f : dir.entryInfoList(QDir::Files | QDir::Readable, QDir::Name))
        if (isPdfName(f.fileName()) || isPictureName(f.fileName()))
            paths << f.absoluteFilePath();
    // An empty folder is logged, and the call below then only refreshes the buttons.
    if (paths.isEmpty())
        log(tr("%1：文件夹里没有 PDF 文件或页面图片").arg(folder));
    addDocuments(paths);
}

void MainWindow::removeSelected()
{
    // Rows are left alone during a run, since the job's m_jobRows refer to them by position.
    if (isRunning())
        return;
    for (QTreeWidgetItem* item : m_w.documents->selectedItems())
        delete item;
    // With no rows left, the renderer's document is closed and the view is emptied.
    if (m_w.documents->topLevelItemCount() == 0) {
        m_renderer->close();
        m_view->clear();
    }
    updateButtons();
}

void MainWindow::chooseSeal(const QString& path)
{
    setSeal(QFileInfo(path).absoluteFilePath());
}

// Makes a readable picture the current seal, puts it at the top of the recent list and refreshes
// what depends on it; an unreadable file is logged and the previous seal stays.
void MainWindow::setSeal(const QString& path)
{
    QImageReader reader(path);
    const QImage image = reader.read();
    if (image.isNull()) {
        log(tr("%1：无法读取印章图片").arg(path));
        return;
    }
    m_seal = path;
    m_w.sealThumbnail->setPixmap(QPixmap::fromImage(
        image.scaled(m_w.sealThumbnail->size() - QSize(4, 4), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    m_w.sealThumbnail->setToolTip(path);
    // Moves the path to the front without repeats: [a, b, c] and choosing b gives [b, a, c].
    m_recentSeals.removeAll(path);
    m_recentSeals.prepend(path);
    while (m_recentSeals.size() > kRecentSeals)
        m_recentSeals.removeLast();
    m_w.recentSeals->clear();
    for (const QString& seal : m_recentSeals)
        m_w.recentSeals->addItem(QFileInfo(seal).fileName(), seal);
    m_w.recentSeals->setCurrentIndex(0);
    // Read afresh: the file may have changed since.
    m_live.forget();
    settingsChanged();
    updateButtons();
}

// Takes a snapshot of every option from the widgets into the value handed to the layout, the job
// and the settings.
SealSettings MainWindow::sealSettings() const
{
    SealSettings s;
    s.seal = m_seal;
    s.position = m_w.position->value();
    s.sealMm = m_w.sealMm->value();
    s.dpi = m_w.dpi->value();
    s.opacity = m_w.opacity->value();
    const QString pages = m_w.pages->currentData().toString();
    // "list" passes the typed page list; any other mode passes its own code, such as "odd".
    s.pages = pages == "list" ? m_w.pageList->text().trimmed() : pages;
    s.trim = m_w.trim->isChecked();
    // The spin box's 1 becomes 0: 1 → 0, 5 → 5.
    s.maxSlices = m_w.maxSlices->value() > 1 ? m_w.maxSlices->value() : 0;
    s.force = m_w.force->isChecked();
    s.riding = m_w.riding->isChecked();
    s.edge = m_w.edge->currentData().toString();
    s.rotate = m_w.rotate->value();
    s.whiteToAlpha = m_w.whiteToAlpha->isChecked();
    // The seal being edited is added after the stored ones, so it is always the last; showBoxes
    // relies on that when it reads the last entry of stampPages.
    s.stamps = m_moreStamps;
    const QString stampPages = m_w.stampPages->currentData().toString();
    if (!stampPages.isEmpty())
        s.stamps.push_back(editedStamp());
    s.jitter = m_w.jitter->isChecked();
    s.seed = m_w.seed->text().toULongLong();
    const QString signing = m_w.signing->currentData().toString();
    s.signing = signing == "self"  ? SealSettings::Signing::SelfMade
                : signing == "p12" ? SealSettings::Signing::Pkcs12
                                   : SealSettings::Signing::None;
    s.signName = m_w.signName->text().trimmed();
    s.p12 = m_w.p12->text().trimmed();
    // A disabled check box is ignored even if checked, so the signature is only put on a seal when
    // signing is on and an ordinary seal exists.
    s.signOnStamp = m_w.signOnStamp->isEnabled() && m_w.signOnStamp->isChecked();
    return s;
}

// Enables each field only when its choice applies: riding options with riding on, ordinary-seal
// fields with an ordinary seal chosen, seed fields with jitter on, signer fields by signing mode.
void MainWindow::updateSealChoices()
{
    const bool riding = m_w.riding->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*> {m_w.edge, m_w.position, m_w.positionSlider, m_w.sealMm, m_w.pages, m_w.maxSlices})
        w->setEnabled(riding);
    m_w.pageList->setEnabled(riding && m_w.pages->currentData().toString() == "list");
    const QString stampPages = m_w.stampPages->currentData().toString();
    m_w.stampPageList->setEnabled(stampPages == "list");
    m_w.stampAt->setEnabled(!stampPages.isEmpty());
    m_w.addStamp->setEnabled(!stampPages.isEmpty());
    m_w.stampMm->setEnabled(!stampPages.isEmpty());
    m_w.stampOwnTurn->setEnabled(!stampPages.isEmpty());
    m_w.stampRotate->setEnabled(!stampPages.isEmpty() && m_w.stampOwnTurn->isChecked());
    m_w.seed->setEnabled(m_w.jitter->isChecked());
    m_w.newSeed->setEnabled(m_w.jitter->isChecked());
    const QString signing = m_w.signing->currentData().toString();
    m_w.signName->setEnabled(signing == "self");
    m_w.p12->setEnabled(signing == "p12");
    m_w.chooseP12->setEnabled(signing == "p12");
    m_w.signPassword->setEnabled(signing == "p12");
    // The signature can show only on an ordinary seal.
    m_w.signOnStamp->setEnabled(signing != "none" && (!stampPages.isEmpty() || !m_moreStamps.empty()));
}

// Without its own rotation the seal's rotate stays empty, so the general rotation applies to it.
SealSettings::Ordinary MainWindow::editedStamp() const
{
    const QString pages = m_w.stampPages->currentData().toString();
    SealSettings::Ordinary o {pages == "list" ? m_w.stampPageList->text().trimmed() : pages,
                              m_w.stampAt->text().trimmed(), m_w.stampMm->value(), std::nullopt};
    if (m_w.stampOwnTurn->isChecked())
        o.rotate = m_w.stampRotate->value();
    return o;
}

// bounded's upper end is excluded, so the seed runs from 0 to 10^18 − 1.
void MainWindow::newSeed()
{
    // At most 19 digits, as the field takes.
    m_w.seed->setText(QString::number(QRandomGenerator::global()->bounded(Q_UINT64_C(1000000000000000000))));
}

// Moves the seal being edited into the list of placed seals, then clears its position so the next
// one starts afresh.
void MainWindow::addStamp()
{
    const QString pages = m_w.stampPages->currentData().toString();
    // With no ordinary seal chosen there is nothing to add; the button is disabled then as well.
    if (pages.isEmpty())
        return;
    m_moreStamps.push_back(editedStamp());
    // The next seal is placed afresh, by a click or at the corner.
    m_w.stampAt->clear();
    m_view->setMarker(std::nullopt);
    showMoreStamps();
    settingsChanged();
}

// Rebuilds the list view from m_moreStamps and refreshes enabling, since the signature-on-seal
// choice depends on the list not being empty.
void MainWindow::showMoreStamps()
{
    m_w.moreStamps->clear();
    for (const SealSettings::Ordinary& o : m_moreStamps)
        m_w.moreStamps->addItem(tr("%1 页，%2，%3 毫米")
                                    .arg(o.pages, o.at.isEmpty() ? tr("右下角") : o.at + tr(" 毫米"),
                                         QString::number(o.mm, 'g', 10)) +
                                (o.rotate ? tr("，转 %1 度").arg(QString::number(*o.rotate, 'g', 10)) : QString()));
    m_w.removeStamp->setEnabled(!m_moreStamps.empty());
    updateSealChoices();
}

// Sets the ordinary seal's centre from a click on the shown page, in millimetres for the position
// field.
void MainWindow::pageClicked(QPointF pointPt)
{
    if (m_w.stampPages->currentData().toString().isEmpty())
        return;
    // Where the seal's centre goes, in millimetres from the page's top-left
    // as shown, as the library measures --stamp-at.
    // A picture's pixels are millimetres by the resolution it states.
    const double mmPerUnit = m_pictures.isEmpty() ? 25.4 / 72 : m_pictureMmPerPixel;
    // showPicture sets 0 when no resolution is known, and a click then cannot be turned into
    // millimetres.
    if (mmPerUnit <= 0) {
        log(tr("这张图片没有写明分辨率，无法用点击确定印章的位置"));
        return;
    }
    m_view->setMarker(pointPt);
    m_w.stampAt->setText(QStringLiteral("%1,%2")
                             .arg(QString::number(pointPt.x() * mmPerUnit, 'f', 1),
                                  QString::number(pointPt.y() * mmPerUnit, 'f', 1)));
}

// Either the same name in the output folder, or beside the input with the suffix before the
// extension: "a.b.pdf" with "-sealed" gives "a.b-sealed.pdf", and "notes" gives "notes-sealed".
QString MainWindow::outputFor(const QString& input) const
{
    const QFileInfo in(input);
    if (m_w.toFolder->isChecked())
        return QDir(m_w.outputFolder->text()).absoluteFilePath(in.fileName());
    const QString suffix = in.suffix().isEmpty() ? QString() : "." + in.suffix();
    return in.absoluteDir().absoluteFilePath(in.completeBaseName() + m_w.suffix->text() + suffix);
}

// The batch goes into a folder. "/scans/p1.jpg" with "-sealed" gives "/scans-sealed". A folder
// with no parent gives "sealed" plus the suffix inside it.
QString MainWindow::outputForPictures(const QStringList& pictures) const
{
    if (m_w.toFolder->isChecked())
        return QDir(m_w.outputFolder->text()).absolutePath();
    // A folder beside the pictures' own: "scans" gives "scans-sealed".
    const QDir folder = QFileInfo(pictures.value(0)).absoluteDir();
    QDir parent = folder;
    if (!parent.cdUp())
        return folder.absoluteFilePath(QStringLiteral("sealed") + m_w.suffix->text());
    return parent.absoluteFilePath(folder.dirName() + m_w.suffix->text());
}

int MainWindow::documentCount() const
{
    return m_w.documents->topLevelItemCount();
}

QStringList MainWindow::statuses() const
{
    QStringList out;
    for (int i = 0; i < documentCount(); ++i)
        out << m_w.documents->topLevelItem(i)->text(StatusColumn);
    return out;
}

QString MainWindow::logText() const
{
    return m_w.log->toPlainText();
}

// True only while the job's thread runs, whereas updateButtons counts a job as running until the
// finished handler drops it.
bool MainWindow::isRunning() const
{
    return m_job && m_job->isRunning();
}

void MainWindow::log(const QString& line)
{
    m_w.log->appendPlainText(line);
}

// A row that no longer exists is ignored, so a late status does not crash.
void MainWindow::setStatus(int row, const QString& status)
{
    if (QTreeWidgetItem* item = m_w.documents->topLevelItem(row))
        item->setText(StatusColumn, status);
}

// Start needs documents and a seal, unless the run only signs: riding off, no ordinary seal chosen
// or placed, and a signing mode set.
void MainWindow::updateButtons()
{
    const bool running = m_job != nullptr;
    const bool signingAlone = !m_w.riding->isChecked() && m_w.stampPages->currentData().toString().isEmpty() &&
                              m_moreStamps.empty() && m_w.signing->currentData().toString() != "none";
    m_w.start->setEnabled(!running && documentCount() > 0 && (!m_seal.isEmpty() || signingAlone));
    m_w.placement->setEnabled(!running && m_w.documents->currentItem() && !m_seal.isEmpty());
    m_w.cancel->setEnabled(running);
    m_w.addFiles->setEnabled(!running);
    m_w.addFolder->setEnabled(!running);
    m_w.remove->setEnabled(!running);
    m_w.openOutput->setEnabled(!m_lastOutputFolder.isEmpty());
}

// Checks the options in order and stops at the first problem with a dialog; then it builds one
// task per row, checks that no two outputs collide and starts the job.
void MainWindow::startStamping()
{
    if (m_job)
        return;
    const SealSettings chosen = sealSettings();
    const bool signingAlone = !chosen.riding && chosen.stamps.empty() && chosen.signing != SealSettings::Signing::None;
    if (m_seal.isEmpty() && !signingAlone) {
        m_dialogs.error(tr("没有印章"), tr("请先选择一个印章图片。"));
        return;
    }
    if (!chosen.riding && chosen.stamps.empty() && !signingAlone) {
        m_dialogs.error(tr("没有要盖的章"), tr("请选择盖骑缝章，或者选择普通印章盖在哪些页，或者只签名。"));
        return;
    }
    if (chosen.signing == SealSettings::Signing::SelfMade && chosen.signName.isEmpty()) {
        m_dialogs.error(tr("没有签名人"), tr("自制证书需要签名人的名字。"));
        return;
    }
    if (chosen.signing == SealSettings::Signing::Pkcs12 && chosen.p12.isEmpty()) {
        m_dialogs.error(tr("没有证书文件"), tr("请选择 PKCS#12 证书文件（.p12）。"));
        return;
    }
    if (m_w.toFolder->isChecked() && m_w.outputFolder->text().trimmed().isEmpty()) {
        m_dialogs.error(tr("没有输出文件夹"), tr("请选择输出文件夹，或者选“保存在原文件旁”。"));
        return;
    }
    if (m_w.beside->isChecked() && m_w.suffix->text().isEmpty()) {
        m_dialogs.error(tr("没有后缀"), tr("保存在原文件旁时需要一个文件名后缀，以免覆盖原文件。"));
        return;
    }
    // Kept in step: task i belongs to tree row rows[i], and the job's signals report i.
    std::vector<DocumentTask> tasks;
    std::vector<int> rows;
    for (int i = 0; i < documentCount(); ++i) {
        const QTreeWidgetItem* item = m_w.documents->topLevelItem(i);
        const QString input = item->data(NameColumn, kPathRole).toString();
        const QStringList pictures = picturesOf(item);
        if (!pictures.isEmpty())
            tasks.push_back({input, outputForPictures(pictures), pictures});
        else
            tasks.push_back({input, outputFor(input), {}});
        rows.push_back(i);
        setStatus(i, tr("等待"));
    }
    // One log line is enough: it names the first picture batch; the batches are still stamped
    // without a signature.
    if (chosen.signing != SealSettings::Signing::None)
        for (const DocumentTask& t : tasks)
            if (!t.pictures.isEmpty()) {
                log(tr("页面图片不能签名：%1 只盖章").arg(t.input));
                break;
            }
    // Two documents of one name would be written to one file.
    std::map<QString, QString> outputs;
    // Two "x.pdf" files from different folders, both saved to one output folder, map to the same
    // key and stop the run. A batch claims one file per picture inside its output folder.
    for (const DocumentTask& t : tasks) {
        QStringList files {t.output};
        if (!t.pictures.isEmpty()) {
            files.clear();
            for (const QString& picture : t.pictures)
                files << QDir(t.output).filePath(QFileInfo(picture).fileName());
        }
        bool clash = false;
        for (const QString& file : files) {
            // emplace leaves the map as it is for a key already present, and "at" then points to
            // the earlier claimant.
            const auto [at, added] = outputs.emplace(QFileInfo(file).absoluteFilePath(), t.input);
            if (!added) {
                clash = true;
                m_lastError = tr("%1 和 %2 会写到同一个文件 %3。").arg(at->second, t.input, at->first);
                break;
            }
        }
        if (clash) {
            // The statuses just set to waiting are reset to pending, since nothing ran.
            for (int row : rows)
                setStatus(row, tr("待盖章"));
            m_dialogs.error(tr("输出重名"), m_lastError);
            return;
        }
    }
    // The folder the "open output folder" button opens: the chosen output folder, else the first
    // PDF's folder, or the first batch's own output folder.
    m_lastOutputFolder = m_w.toFolder->isChecked() ? m_w.outputFolder->text()
                         : tasks.front().pictures.isEmpty() ? QFileInfo(tasks.front().output).absolutePath()
                                                            : tasks.front().output;
    saveSettings();
    runJob(std::move(tasks), std::move(rows), false);
}

// A trial run of the current row, kept in memory; unlike startStamping it needs a seal, and
// signing alone is not enough.
void MainWindow::previewPlacement()
{
    QTreeWidgetItem* item = m_w.documents->currentItem();
    if (m_job || !item || m_seal.isEmpty())
        return;
    const SealSettings chosen = sealSettings();
    if (!chosen.riding && chosen.stamps.empty()) {
        m_dialogs.error(tr("没有要盖的章"), tr("请选择盖骑缝章，或者选择普通印章盖在哪些页。"));
        return;
    }
    const QString input = item->data(NameColumn, kPathRole).toString();
    const QStringList pictures = picturesOf(item);
    // One task with the output a real run would use, and the row's position in the tree.
    runJob({{input, pictures.isEmpty() ? outputFor(input) : outputForPictures(pictures), pictures}},
           {m_w.documents->indexOfTopLevelItem(item)}, true);
}

// Starts one StampJob and wires its signals to this window; m_job stays set until the finished
// handler takes it, which also keeps a second run from starting.
void MainWindow::runJob(std::vector<DocumentTask> tasks, std::vector<int> rows, bool dryRun)
{
    m_jobRows = std::move(rows);
    m_jobDry = dryRun;
    // The boxes drawn are the library's own; a cross left from a click
    // would stand for a seal shown elsewhere.
    m_view->setMarker(std::nullopt);
    // Results of this job count as current only if no option changes before they arrive.
    m_jobSettingsGeneration = m_settingsGeneration;
    const SealSettings settings = sealSettings();
    if (!dryRun) {
        log(tr("开始：%1 个文档").arg(tasks.size()));
        // The same job from a terminal.
        QStringList shown;
        // Shows the equivalent command line, with ellipses in place of two arguments and each word
        // quoted by shellWord.
        for (const QString& a : stampArguments(settings, "…", "…"))
            shown << shellWord(a);
        log("norvel-stamp " + shown.join(' '));
    }
    // The passwords go only to the job; saveSettings never writes them.
    m_job = std::make_unique<StampJob>(std::move(tasks), settings,
                                       Secrets {m_w.password->text(), m_w.signPassword->text()}, dryRun);
    m_job->pageHook = jobPageHook;
    m_w.progress->setValue(0);
    connect(m_job.get(), &StampJob::documentStarted, this, [this](int index) {
        if (!m_jobDry)
            setStatus(m_jobRows[static_cast<size_t>(index)], tr("正在盖章…"));
    });
    connect(m_job.get(), &StampJob::progress, this, [this](int, int done, int total) {
        m_w.progress->setMaximum(total);
        m_w.progress->setValue(done);
    });
    // Stores each stamped result under the row's path for the boxes and the fan, and reports the
    // outcome in the row and the log. Trial runs leave statuses untouched.
    connect(m_job.get(), &StampJob::documentFinished, this, [this](int index, const DocumentResult& result) {
        const int row = m_jobRows[static_cast<size_t>(index)];
        QTreeWidgetItem* item = m_w.documents->topLevelItem(row);
        const QString input = item ? item->data(NameColumn, kPathRole).toString() : QString();
        switch (result.outcome) {
        case DocumentOutcome::Stamped:
            // Reset first, so nothing from an earlier result of this path remains.
            m_boxes[input] = Boxes {};
            m_boxes[input].pages = result.report.pages;
            m_boxes[input].current = m_jobSettingsGeneration == m_settingsGeneration;
            if (m_jobDry) {
                // One document held in memory at a time: the latest previewed.
                for (auto& [path, boxes] : m_boxes)
                    boxes.stamped.reset();
                // Shared and const, so showFan can pass the bytes on while other entries drop
                // theirs.
                m_boxes[input].stamped = std::make_shared<const QByteArray>(result.stamped);
            }
            else if (picturesOf(item).isEmpty())
                m_boxes[input].stampedPath = QString::fromStdString(result.report.output);
            // The bytes are kept for a trial run; a real PDF run keeps the output path; a picture
            // batch keeps neither, and showFan declines batches anyway.
            m_boxes[input].edge = result.report.edge;
            // A new serial for each result lets showFan see a new result even for the same path.
            m_boxes[input].serial = ++m_boxesSerial;
            if (!m_jobDry) {
                setStatus(row, tr("已盖章"));
                log(tr("%1 → %2").arg(input, QString::fromStdString(result.report.output)));
            }
            for (const std::string& w : result.report.warnings)
                log(QString::fromStdString(w));
            break;
        case DocumentOutcome::Cancelled:
            if (!m_jobDry)
                setStatus(row, tr("已取消"));
            log(tr("%1：已取消，没有写出文件").arg(input));
            break;
        case DocumentOutcome::Failed:
            if (!m_jobDry)
                setStatus(row, tr("失败"));
            m_lastError = result.message;
            log(tr("错误：%1").arg(result.message));
            break;
        }
        // Only the current row's result is drawn at once; other rows are drawn when they become
        // current.
        if (item == m_w.documents->currentItem()) {
            showBoxes();
            showFan();
        }
    });
    // Ends a run: it takes the job, collects failed rows by their status text, marks rows never
    // started, and reports failures in a dialog.
    connect(m_job.get(), &StampJob::finished, this, [this](bool cancelled) {
        // The job's thread has ended or is about to; wait for it here.
        std::unique_ptr<StampJob> job = std::move(m_job);
        job->wait();
        const bool dry = m_jobDry;
        QStringList failed;
        for (int row : m_jobRows)
            if (row < documentCount() && m_w.documents->topLevelItem(row)->text(StatusColumn) == tr("失败"))
                failed << m_w.documents->topLevelItem(row)->text(NameColumn);
        if (!dry) {
            // Rows still waiting were never reached, for example after a cancel.
            for (int row : m_jobRows)
                if (row < documentCount() && m_w.documents->topLevelItem(row)->text(StatusColumn) == tr("等待"))
                    setStatus(row, tr("未开始"));
            log(cancelled ? tr("已取消。") : tr("完成。"));
        }
        updateButtons();
        if (!failed.isEmpty() && !dry)
            m_dialogs.error(tr("有文档没有盖上章"), tr("这些文档失败了，原因见日志：\n%1").arg(failed.join('\n')));
        else if (dry && !failed.isEmpty())
            m_dialogs.error(tr("无法试盖"), m_lastError);
        emit runFinished(cancelled);
    });
    // The buttons are disabled before the thread starts, so no second start can slip in.
    updateButtons();
    m_job->start();
}

// Only asks the job to stop; the documentFinished and finished handlers do the rest.
void MainWindow::cancel()
{
    if (m_job)
        m_job->cancel();
}

// An index past the last row gives a null item and nothing changes.
void MainWindow::selectDocument(int index)
{
    if (QTreeWidgetItem* item = m_w.documents->topLevelItem(index))
        m_w.documents->setCurrentItem(item);
}

// Shows the new current row: lays out its seals, then either shows the first picture or opens the
// PDF and asks for its first page; with no row, every view is cleared.
void MainWindow::currentDocumentChanged()
{
    QTreeWidgetItem* item = m_w.documents->currentItem();
    updateButtons();
    // Nothing of the new document is on show until its first page arrives.
    m_shownPage = -1;
    updateLayout();
    if (!item) {
        m_pictures.clear();
        m_renderer->close();
        m_fan->clear();
        m_fanShows.clear();
        m_view->clear();
        m_w.pageLabel->clear();
        return;
    }
    const QString path = item->data(NameColumn, kPathRole).toString();
    QString error;
    m_pictures = picturesOf(item);
    showFan();
    // For a batch, the renderer is closed, and m_page is reset to -1 so showPage(0) is not skipped
    // as "already shown".
    if (!m_pictures.isEmpty()) {
        m_renderer->close();
        m_page = -1;
        showPage(0);
        return;
    }
    // The PDF password is passed as UTF-8. A failure message shows in the view, and no pages can
    // be browsed.
    if (!m_renderer->open(path, m_w.password->text().toUtf8(), &error)) {
        m_view->clear(error);
        m_w.pageLabel->clear();
        return;
    }
    m_page = -1;
    m_shownPage = -1;
    showPage(0);
    showFan();
}

int MainWindow::pageCount() const
{
    return m_pictures.isEmpty() ? m_renderer->pageCount() : static_cast<int>(m_pictures.size());
}

// Clamps to the pages there are: with 5 pages, 7 gives page 4 and -1 gives 0. An unchanged page is
// not drawn again.
void MainWindow::showPage(int page)
{
    if (pageCount() == 0)
        return;
    page = std::clamp(page, 0, pageCount() - 1);
    if (page == m_page)
        return;
    m_page = page;
    // A click cross belongs to one page, so it goes when the page changes.
    m_view->setMarker(std::nullopt);
    m_w.pageLabel->setText(tr("第 %1 页，共 %2 页").arg(page + 1).arg(pageCount()));
    m_previous->setEnabled(page > 0);
    m_next->setEnabled(page + 1 < pageCount());
    requestPage();
}

// Reads the picture of the current page synchronously, shows it scaled and works out its
// millimetres per pixel for clicks.
void MainWindow::showPicture()
{
    // A page picture as it is shown (turned as its EXIF orientation says),
    // fitted into the view; its frames are in its pixels.
    QImageReader reader(m_pictures.value(m_page));
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    m_shownPage = m_page;
    if (image.isNull()) {
        m_view->clear(tr("无法显示这一页：%1").arg(reader.errorString()));
        m_pictureMmPerPixel = 0;
        return;
    }
    // Scaled to the view's device pixels for sharpness, while the page size given is the picture's
    // own, so boxes in picture pixels land in place.
    const QSize box = m_view->size() * m_view->devicePixelRatioF();
    // expandedTo keeps the target at least 1 by 1 while the view has no size yet.
    m_view->setPage(image.scaled(box.expandedTo(QSize(1, 1)), Qt::KeepAspectRatio, Qt::SmoothTransformation),
                    QSizeF(image.size()));
    // Millimetres per pixel as the library counts them: by the resolution
    // the picture states, else the one given; none: 0.
    std::optional<double> dpi;
    QFile file(m_pictures.value(m_page));
    if (file.open(QIODevice::ReadOnly)) {
        // Only the first MiB is read for the stated resolution.
        const QByteArray head = file.read(1 << 20);
        dpi = stamp::statedDpi(std::span(reinterpret_cast<const uint8_t*>(head.constData()),
                                         static_cast<size_t>(head.size())));
    }
    if (!dpi && m_w.dpi->value() > 0)
        dpi = m_w.dpi->value();
    // 300 dpi gives 25.4 / 300 ≈ 0.0847 mm per pixel; no usable resolution gives 0.
    m_pictureMmPerPixel = dpi && *dpi > 0 ? 25.4 / *dpi : 0;
    showBoxes();
}

// Also the resize timer's target: a picture is read again at the new size, and a PDF page is asked
// of the renderer only when a document is open.
void MainWindow::requestPage()
{
    if (!m_pictures.isEmpty()) {
        if (m_page >= 0)
            showPicture();
        return;
    }
    if (m_renderer->pageCount() > 0)
        m_renderer->request(m_page, m_view->size() * m_view->devicePixelRatioF());
}

// Lays the seals out for the current row: in the background for a picture batch, or at once
// through m_live for a PDF or no row, then redraws the note and the boxes.
void MainWindow::updateLayout()
{
    QTreeWidgetItem* item = m_w.documents->currentItem();
    const QStringList pictures = picturesOf(item);
    if (!pictures.isEmpty()) {
        // Laid from the pictures' headers in the background; until it answers the
        // frames shown are of the options before.
        m_layoutCurrent = false;
        m_pictureRequest = m_pictureFrames->request(sealSettings(), pictures);
        showBoxes();
        return;
    }
    // With no row the layout stays empty, so the boxes and the note are cleared.
    m_layout = {};
    m_layoutCurrent = true;
    if (item)
        m_layout = m_live.layOut(sealSettings(), item->data(NameColumn, kPathRole).toString(), m_w.password->text());
    showLayoutNote();
    showBoxes();
}

void MainWindow::showLayoutNote()
{
    m_w.placementNote->setText(m_layout.error);
    m_w.placementNote->setVisible(!m_layout.error.isEmpty());
}

// Draws the layout's boxes for the shown page, dashed when stale, and drops the click cross once a
// seal box takes its place.
void MainWindow::showBoxes()
{
    QList<QRectF> boxes;
    // The layout counts pages from 1 and m_page from 0, hence the +1.
    for (const stamp::SealReport& seal : m_layout.seals)
        if (seal.page == m_page + 1)
            boxes << QRectF(seal.x, seal.y, seal.width, seal.height);
    // An error or a picture layout still pending makes the boxes count as stale.
    const bool current = m_layout.error.isEmpty() && m_layoutCurrent;
    m_view->setBoxes(boxes, current);
    // The cross stays while the seal clicked for has no box on this page.
    const size_t edited = m_layout.stampPages.size();
    if (current && !m_w.stampPages->currentData().toString().isEmpty() && edited > 0) {
        // stampPages is compared with the 0-based m_page. Its last entry belongs to the seal being
        // edited, because sealSettings adds that seal last.
        const std::vector<int>& on = m_layout.stampPages[edited - 1];
        if (std::find(on.begin(), on.end(), m_page) != on.end())
            m_view->setMarker(std::nullopt);
    }
    // A batch of pictures tells no seal's number with its boxes: the cross
    // goes once an ordinary seal's box on this page holds it.
    if (current && !m_pictures.isEmpty() && m_view->marker())
        for (const stamp::SealReport& seal : m_layout.seals)
            if (seal.kind == "ordinary" && seal.page == m_page + 1 &&
                QRectF(seal.x, seal.y, seal.width, seal.height).contains(*m_view->marker()))
                m_view->setMarker(std::nullopt);
}

// Loads the stamped result of the current PDF into the fan, unless that same result is already
// shown.
void MainWindow::showFan()
{
    // Opened only while in sight: the fan of a long document reads every
    // stamped page's size.
    if (m_w.previewTabs->currentIndex() != 1)
        return;
    QTreeWidgetItem* item = m_w.documents->currentItem();
    const QString path = item ? item->data(NameColumn, kPathRole).toString() : QString();
    if (!picturesOf(item).isEmpty()) {
        m_fanShows.clear();
        m_fan->clear(tr("骑缝展开只用于 PDF 文档"));
        return;
    }
    const auto found = m_boxes.find(path);
    if (!item || found == m_boxes.end()) {
        // Clears when a document was on show or the fan holds no strips; otherwise the fan is left
        // as it is.
        if (!m_fanShows.isEmpty() || m_fan->stripCount() == 0) {
            m_fanShows.clear();
            m_fan->clear(item ? tr("先点“试盖”或盖章") : QString());
        }
        return;
    }
    const Boxes& boxes = found->second;
    if (!boxes.stamped && boxes.stampedPath.isEmpty()) {
        m_fanShows.clear();
        m_fan->clear(tr("先点“试盖”或盖章"));
        return;
    }
    m_fan->setCurrent(boxes.current);
    // Path and serial name one result, so a repeated call with the same result reloads nothing.
    const QString shows = path + '\n' + QString::number(boxes.serial);
    if (shows == m_fanShows)
        return;
    m_fanShows = shows;
    stamp::Report report;
    report.pages = boxes.pages;
    report.edge = boxes.edge;
    QString error;
    // Passes the bytes of a trial run or the path of a real run, whichever is kept, with the PDF
    // password; a failure goes to the log.
    if (!m_fan->setDocument(boxes.stamped ? *boxes.stamped : QByteArray(), boxes.stampedPath,
                            m_w.password->text().toUtf8(), report, &error))
        log(tr("%1：%2").arg(path, error));
}

// The single place an option change lands: it invalidates every stored result, refreshes the
// buttons, lays out again and updates the fan's stale mark.
void MainWindow::settingsChanged()
{
    // Boxes computed before show dashed until computed again.
    ++m_settingsGeneration;
    // Results already stored are all marked stale; the generation lets a running job tell whether
    // its own result is still current.
    for (auto& [path, boxes] : m_boxes)
        boxes.current = false;
    updateButtons();
    updateLayout();
    showFan();
}

// Any URL drag is accepted here; dropEvent then filters the files.
void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

// Takes local folders, PDFs and pictures by name and logs each other local file; URLs that are not
// local files are skipped without a line.
void MainWindow::dropEvent(QDropEvent* event)
{
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) {
            const QString path = url.toLocalFile();
            if (QFileInfo(path).isDir() || isPdfName(path) || isPictureName(path))
                paths << path;
            else
                log(tr("%1：不是 PDF 文件或页面图片（JPEG、PNG），没有加入").arg(path));
        }
    // An empty list still runs addDocuments, which then only refreshes the buttons.
    addDocuments(paths);
    event->acceptProposedAction();
}

} // namespace stampgui
