/*
 * Builds the preview window and the drawing behind it. readBatch turns the main window's page
 * list, slice list and seal into a PreviewBatch, and readStampedBatch turns the numbered output
 * files into one after a stamping run. compose lays the batch out with composeFan at the pager
 * slider's position. The two PaintedView widgets then draw that layout through PageCache. Painting
 * only asks the cache and draws what is already decoded; each ready signal repaints both views,
 * which asks again. m_beforeStamping keeps the pre-stamping batch, so showStamped and a slider
 * change can rebuild from it, and compose must follow every change of m_batch because m_fan is
 * derived from it.
 */
#include "app/preview.h"

#include "app/form1.h"
#include "img/pixels/crop.h"
#include "platform/paths.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace app {

namespace {

// Failure colour: painted as a wash at alpha 90 over the page, and as its outline and caption
// colour.
const QColor kFailed(220, 30, 30);

// Maps a list name to its host path and sets `version` to the modification time in milliseconds
// XOR the file size. Either a new time or a new size changes it. It is 0 when the file is missing
// or the name maps to no host path; in the second case the host is empty too, and callers skip
// decoding.
QString hostOf(const QString& name, qint64* version)
{
    try {
        const QString host = QString::fromStdString(platform::toHostPath(name.toStdString()).string());
        const QFileInfo info(host);
        *version = info.exists() ? info.lastModified().toMSecsSinceEpoch() ^ info.size() : 0;
        return host;
    } catch (const platform::PathError&) {
        *version = 0;
        return {};
    }
}

// The probe's size, or an empty size and its answer in `problem`.
QSize probeSize(const QString& name, QString* problem)
{
    // Form1::getPicSize answers with width and height as text, and both must parse as integers
    // into a non-empty size. Otherwise the message quotes the raw answer: `w` alone when `h` is
    // empty, else "w:h".
    QString w, h;
    Form1::getPicSize(name, w, h);
    bool okW = false, okH = false;
    const QSize size(w.toInt(&okW), h.toInt(&okH));
    if (okW && okH && !size.isEmpty())
        return size;
    if (problem)
        *problem = QStringLiteral("无法读取图片大小（%1）").arg(h.isEmpty() ? w : w + QLatin1Char(':') + h);
    return {};
}

QStringList listOf(const QString& text)
{
    QStringList entries;
    Form1::splitString(text, QStringLiteral("|"), entries);
    return entries;
}

// Draws sheet k's slice into `target`. Stamped batches are skipped because their output pages
// carry the slice already.
void drawSlice(QPainter& painter, const Fan& fan, const PreviewBatch& batch, PageCache& cache, size_t k, QRect target)
{
    const PreviewSheet& sheet = batch.sheets[k];
    if (batch.stamped || target.isEmpty())
        return;
    if (sheet.sealColumn >= 0) {
        // One decode of the seal serves every slice cut from it.
        const QSize sealSize(static_cast<int>(std::lround(batch.sealSize.width() * fan.scale)),
                             static_cast<int>(std::lround(batch.sealSize.height() * fan.scale)));
        const QImage seal = cache.image(batch.sealHost, batch.sealVersion, QRect(), sealSize);
        if (seal.isNull())
            return;
        // Each slice takes seal columns at its fan offset from the first slice. At fan scale 0.5,
        // an 800x200 seal decodes at 400x100; a slice 150 px right of slice 0 copies columns 150
        // to 150 plus the target width.
        const int sourceX = fan.items[k].slice.left() - fan.items[0].slice.left();
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, seal, QRect(sourceX, 0, target.width(), seal.height()));
        painter.restore();
        return;
    }
    if (sheet.sliceHost.isEmpty())
        return;
    // A slice file is decoded at the target size and drawn unscaled; while it is pending nothing
    // is drawn, until ready repaints.
    const QImage slice = cache.image(sheet.sliceHost, sheet.sliceVersion, QRect(), target.size());
    if (!slice.isNull())
        painter.drawImage(target.topLeft(), slice);
}

// Widget whose painting and left clicks go to callbacks set by PreviewWindow. The base colour is
// filled first, so with no paint callback it stays blank.
class PaintedView : public QWidget {
public:
    std::function<void(QPainter&)> paint;
    std::function<void(QPoint)> clicked;

    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Base));
        if (paint)
            paint(painter);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (clicked && event->button() == Qt::LeftButton)
            clicked(event->position().toPoint());
    }
};

} // namespace

// Keeps one FanPage per sheet, in order, so fan item k matches sheet k. When no sheet has a size,
// every page gets 1240x1754.
std::vector<FanPage> PreviewBatch::fanPages() const
{
    // A page of unknown size takes the size of the first known one, so the
    // fan keeps its shape.
    QSize fallback(1240, 1754);
    for (const PreviewSheet& s : sheets)
        if (!s.size.isEmpty()) {
            fallback = s.size;
            break;
        }
    std::vector<FanPage> pages;
    pages.reserve(sheets.size());
    for (const PreviewSheet& s : sheets)
        pages.push_back({s.size.isEmpty() ? fallback : s.size, s.sliceSize});
    return pages;
}

PreviewBatch readBatch(const Form1& form)
{
    PreviewBatch batch;
    const QStringList pages = listOf(form.jpgs->text());
    const QStringList slices = listOf(form.pngs->text());
    // Each page gets its host, version and probed size. A failed probe leaves the size empty and
    // sets `problem`, which later keeps it from being decoded.
    for (const QString& name : pages) {
        PreviewSheet sheet;
        sheet.name = name;
        sheet.host = hostOf(name, &sheet.version);
        sheet.size = probeSize(name, &sheet.problem);
        batch.sheets.push_back(sheet);
    }
    if (batch.sheets.empty())
        return batch;

    // Slices pair with pages by index only when the two lists are the same length; otherwise the
    // slice list is ignored.
    if (slices.size() == pages.size()) {
        for (qsizetype k = 0; k < slices.size(); ++k) {
            PreviewSheet& sheet = batch.sheets[static_cast<size_t>(k)];
            sheet.sliceHost = hostOf(slices[k], &sheet.sliceVersion);
            sheet.sliceSize = probeSize(slices[k], nullptr);
        }
        return batch;
    }

    // Not split yet: cut the seal as the crop command will.
    const QString seal = form.markPic->text();
    if (seal.isEmpty())
        return batch;
    const QSize sealSize = probeSize(seal, nullptr);
    // Each page gets an equal share of the seal's width: a 1000 px seal over 4 pages gives 250.
    // Below 1, there are more pages than seal columns, and no slices are set.
    const double tile = static_cast<double>(sealSize.width()) / static_cast<double>(pages.size());
    if (sealSize.isEmpty() || tile < 1)
        return batch;
    batch.sealHost = hostOf(seal, &batch.sealVersion);
    batch.sealSize = sealSize;
    const std::vector<img::Span> spans = img::tileSpans(sealSize.width(), tile);
    // Bounded by both counts: sheets beyond the spans keep sealColumn -1 and an empty slice size.
    for (size_t k = 0; k < spans.size() && k < batch.sheets.size(); ++k) {
        batch.sheets[k].sealColumn = spans[k].start;
        batch.sheets[k].sliceSize = QSize(spans[k].end - spans[k].start, sealSize.height());
    }
    return batch;
}

PreviewBatch readStampedBatch(const Form1& form, const PreviewBatch& before)
{
    PreviewBatch batch;
    batch.stamped = true;
    const QMap<int, QString> failures = stampFailures(form.info->text());
    for (size_t k = 0; k < before.sheets.size(); ++k) {
        PreviewSheet sheet;
        // Output pages are named by 1-based position in Form1::OutputFolder, the same numbering
        // stampFailures keys its failures by.
        sheet.name = Form1::OutputFolder + QStringLiteral("\\%1.jpg").arg(k + 1);
        sheet.host = hostOf(sheet.name, &sheet.version);
        // Slice sizes carry over from before stamping so the fan keeps its layout. A failed page
        // also keeps its earlier size instead of being probed.
        sheet.sliceSize = before.sheets[k].sliceSize;
        if (failures.contains(static_cast<int>(k + 1))) {
            sheet.problem = failures.value(static_cast<int>(k + 1));
            sheet.size = before.sheets[k].size;
        } else {
            sheet.size = probeSize(sheet.name, &sheet.problem);
        }
        batch.sheets.push_back(sheet);
    }
    return batch;
}

void drawFan(QPainter& painter, const Fan& fan, const PreviewBatch& batch, PageCache& cache, int selected)
{
    // Only what shows of a page is decoded: the top page whole, the others
    // from their slice's edge on.
    auto shownPart = [&](size_t k, QString* error) {
        const FanItem& item = fan.items[k];
        const PreviewSheet& sheet = batch.sheets[k];
        if (item.shown.isEmpty() || !sheet.problem.isEmpty() || sheet.host.isEmpty())
            return QImage();
        const bool whole = item.shown == item.page;
        return cache.image(sheet.host, sheet.version, whole ? QRect() : item.source, item.shown.size(), error);
    };
    // Pages are painted back to front, but asked for front to back, so the
    // top pages are decoded first.
    for (size_t k = 0; k < fan.items.size(); ++k)
        shownPart(k, nullptr);
    for (size_t k = fan.items.size(); k-- > 0;) {
        const FanItem& item = fan.items[k];
        const PreviewSheet& sheet = batch.sheets[k];
        // Items with neither page nor slice visible are skipped.
        if (item.shown.isEmpty() && item.slice.isEmpty())
            continue;
        QString error;
        const QImage image = shownPart(k, &error);
        if (!image.isNull())
            painter.drawImage(item.shown.topLeft(), image);
        else
            painter.fillRect(item.shown, QColor(225, 225, 225));
        drawSlice(painter, fan, batch, cache, k, item.slice);
        if (!sheet.problem.isEmpty() || !error.isEmpty()) {
            QColor wash = kFailed;
            wash.setAlpha(90);
            painter.fillRect(item.shown, wash);
            painter.setPen(kFailed);
            painter.drawRect(item.shown.adjusted(0, 0, -1, -1));
        } else if (item.shown.width() >= 4) {
            painter.setPen(QColor(0, 0, 0, 60));
            painter.drawLine(item.shown.topLeft(), item.shown.bottomLeft());
        }
    }
    // The selected page gets a 2 px outline inset by 1; an index outside the fan draws nothing.
    if (selected >= 0 && static_cast<size_t>(selected) < fan.items.size()) {
        painter.setPen(QPen(QColor(40, 110, 220), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(fan.items[static_cast<size_t>(selected)].shown.adjusted(1, 1, -1, -1));
    }
}

void drawPage(QPainter& painter, const Fan& fan, const PreviewBatch& batch, PageCache& cache, int page)
{
    if (page < 0 || static_cast<size_t>(page) >= fan.items.size())
        return;
    const FanItem& item = fan.items[static_cast<size_t>(page)];
    const PreviewSheet& sheet = batch.sheets[static_cast<size_t>(page)];
    // Moves the page's top-left to (8, 8), and right by however far the slice sticks out left of
    // the page. With page left 100 and slice left 80, min(0, -20) adds 20, so the slice starts at
    // x = 8.
    const QPoint origin = -item.page.topLeft() + QPoint(8, 8) - QPoint(std::min(0, item.slice.left() - item.page.left()), 0);
    painter.translate(origin);
    QString error;
    const QImage image = sheet.problem.isEmpty() && !sheet.host.isEmpty()
        ? cache.image(sheet.host, sheet.version, QRect(), item.page.size(), &error)
        : QImage();
    if (!image.isNull())
        painter.drawImage(item.page.topLeft(), image);
    else
        painter.fillRect(item.page, QColor(225, 225, 225));
    drawSlice(painter, fan, batch, cache, static_cast<size_t>(page), item.slice);
    // A problem from the batch outranks the decode error; either one is written across the page,
    // inset 10 px.
    const QString problem = sheet.problem.isEmpty() ? error : sheet.problem;
    if (!problem.isEmpty()) {
        QColor wash = kFailed;
        wash.setAlpha(90);
        painter.fillRect(item.page, wash);
        painter.setPen(kFailed);
        painter.drawRect(item.page.adjusted(0, 0, -1, -1));
        painter.setPen(Qt::black);
        painter.drawText(item.page.adjusted(10, 10, -10, -10), Qt::AlignCenter | Qt::TextWordWrap, problem);
    }
}

PreviewWindow::PreviewWindow(Form1* form)
    : QWidget(form, Qt::Tool)
    , m_form(form)
{
    setObjectName(QStringLiteral("preview"));
    setWindowTitle(QStringLiteral("签章预览"));
    setToolTip(QStringLiteral("签章预览：点击一页查看整页；关闭后在主窗口按F2或双击日志重新打开"));

    auto* fanView = new PaintedView;
    fanView->paint = [this](QPainter& p) { drawFan(p, m_fan, m_batch, m_cache, m_selected); };
    fanView->clicked = [this](QPoint at) { selectPage(pageAt(m_fan, at)); };
    m_fanView = fanView;
    m_scroll = new QScrollArea;
    m_scroll->setWidget(m_fanView);
    // Not resizable, because compose gives the fan view a fixed size and the area scrolls it
    // sideways only.
    m_scroll->setWidgetResizable(false);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* pageView = new PaintedView;
    pageView->paint = [this](QPainter& p) { drawPage(p, m_fan, m_batch, m_cache, m_selected); };
    m_pageView = pageView;
    m_pageCaption = new QLabel;
    m_pageCaption->setWordWrap(true);
    m_status = new QLabel;
    m_status->setWordWrap(true);

    auto* right = new QVBoxLayout;
    right->addWidget(m_pageCaption);
    right->addWidget(m_pageView, 1);
    auto* top = new QHBoxLayout;
    top->addWidget(m_scroll, 1);
    top->addLayout(right);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addWidget(m_status);

    connect(&m_cache, &PageCache::ready, this, [this] {
        m_fanView->update();
        m_pageView->update();
    });
    // While the thumb is dragged the seal follows it; the main window takes
    // the value when it is let go.
    connect(form->pngLocation, &QScrollBar::sliderMoved, this, &PreviewWindow::compose);
    // A new seal position no longer matches the stamped output, so the view falls back to the
    // pre-stamping batch. sliderMoved recomposes on each drag step, since compose reads
    // sliderPosition.
    connect(form->pngLocation, &QScrollBar::valueChanged, this, [this] {
        if (m_batch.stamped) {
            m_batch = m_beforeStamping;
        }
        compose();
    });
    resize(760, FanHeight + 90);
}

bool PreviewWindow::hasBatch() const
{
    // True when any sheet has a slice size, from a slice file or from cutting the seal.
    if (m_batch.sheets.empty())
        return false;
    return std::any_of(m_batch.sheets.begin(), m_batch.sheets.end(),
                       [](const PreviewSheet& s) { return !s.sliceSize.isEmpty(); });
}

void PreviewWindow::refresh()
{
    // Queued decodes of the old batch are dropped first, so they do not hold back the new batch's
    // pages; decoded images stay cached.
    m_cache.dropPending();
    m_batch = readBatch(*m_form);
    m_beforeStamping = m_batch;
    // Clamps the selection to the last sheet, or to 0 when there are none: selection 5 with 3
    // sheets becomes 2.
    m_selected = std::min<int>(m_selected, std::max<int>(0, static_cast<int>(m_batch.sheets.size()) - 1));
    compose();
}

void PreviewWindow::showStamped()
{
    // Stamped pages are counted and sized from the pre-stamping batch, so nothing is shown without
    // one.
    if (m_beforeStamping.sheets.empty())
        return;
    m_batch = readStampedBatch(*m_form, m_beforeStamping);
    compose();
}

void PreviewWindow::selectPage(int page)
{
    if (page < 0 || static_cast<size_t>(page) >= m_batch.sheets.size())
        return;
    m_selected = page;
    updateStatus();
    m_fanView->update();
    m_pageView->update();
}

void PreviewWindow::place()
{
    const QRect main = m_form->frameGeometry();
    // Leaves an 8 px gap right of the main window's frame, with the tops aligned.
    move(main.right() + 1 + 8, main.top());
}

void PreviewWindow::compose()
{
    const std::vector<FanPage> pages = m_batch.fanPages();
    m_fan = composeFan(pages, m_form->pngLocation->sliderPosition(), fanScale(pages, FanHeight));
    // At least 1 px wide and FanHeight plus 16 high, so the scroll area keeps its height even for
    // an empty fan.
    m_fanView->setFixedSize(m_fan.size.expandedTo(QSize(1, FanHeight + 16)));
    int pageWidth = 0;
    for (const FanItem& item : m_fan.items)
        pageWidth = std::max(pageWidth, item.page.width() + std::max(0, item.page.left() - item.slice.left()));
    m_pageView->setFixedWidth(pageWidth + 16);
    m_pageView->setMinimumHeight(FanHeight + 16);
    m_scroll->setMinimumHeight(m_fanView->height() + m_scroll->horizontalScrollBar()->sizeHint().height() + 4);
    updateStatus();
    m_fanView->update();
    m_pageView->update();
}

void PreviewWindow::updateStatus()
{
    const int count = static_cast<int>(m_batch.sheets.size());
    QString status;
    // After stamping, the status counts pages with a problem; before stamping, it shows the slider
    // position.
    if (m_batch.stamped) {
        int failed = 0;
        for (const PreviewSheet& s : m_batch.sheets)
            failed += s.problem.isEmpty() ? 0 : 1;
        status = QStringLiteral("签章后：%1 张，读自%2").arg(count).arg(Form1::OutputFolder);
        if (failed > 0)
            status += QStringLiteral("；%1 张失败，已用红色标出").arg(failed);
    } else {
        status = QStringLiteral("签章前预览：%1 张，位置 %2%").arg(count).arg(m_form->pngLocation->sliderPosition());
    }
    m_status->setText(status);
    if (m_selected >= 0 && m_selected < count) {
        const PreviewSheet& sheet = m_batch.sheets[static_cast<size_t>(m_selected)];
        QString caption = QStringLiteral("第%1张：%2").arg(m_selected + 1).arg(sheet.name);
        if (!sheet.problem.isEmpty())
            caption += QStringLiteral("\n") + sheet.problem;
        m_pageCaption->setText(caption);
        // The caption turns red only when the selected sheet has a problem.
        m_pageCaption->setStyleSheet(sheet.problem.isEmpty() ? QString() : QStringLiteral("color: rgb(220,30,30);"));
    } else {
        m_pageCaption->clear();
    }
}

} // namespace app
