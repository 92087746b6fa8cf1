#pragma once

// The preview window "签章预览": a tool window beside the main window that
// shows the batch fanned with the seal where stamping puts it, and after
// stamping the written pages read back from the output folder. It reads the
// main window's controls, as the handlers do, and keeps no state of its own
// beyond what it has decoded.

#include "app/fan.h"
#include "app/page_cache.h"

#include <QMap>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include <vector>

class QLabel;
class QPainter;
class QScrollArea;

namespace app {

class Form1;

// One page of the batch as the preview shows it.
struct PreviewSheet {
    QString name;      // as the lists name it (Windows form)
    QString host;      // host path; empty when the name maps to none
    qint64 version = 0;
    QSize size;        // from the size probe; empty when unknown
    QString problem;   // why it cannot be shown, or why stamping failed
    // Its slice: a slice file, or columns of the seal when the seal has not
    // been split yet.
    QString sliceHost;
    qint64 sliceVersion = 0;
    QSize sliceSize;
    int sealColumn = -1; // first seal column of the slice, or -1 for a file
};

struct PreviewBatch {
    std::vector<PreviewSheet> sheets;
    QString sealHost; // set when the slices are cut from the seal here
    qint64 sealVersion = 0;
    QSize sealSize;
    bool stamped = false;

    std::vector<FanPage> fanPages() const;
};

// Reads the batch from the window's lists, seal and size fields: the slice
// list when it pairs with the pages, otherwise the seal cut as the crop
// command will cut it.
PreviewBatch readBatch(const Form1& form);
// The pages written by the latest stamping run, in D:\norvelImage, with the
// failures the log reports marked.
PreviewBatch readStampedBatch(const Form1& form, const PreviewBatch& before);

// Draws the fan, back to front, with what the cache has so far.
void drawFan(QPainter& painter, const Fan& fan, const PreviewBatch& batch, PageCache& cache, int selected);
// Draws one page whole, with its slice, at the fan's scale.
void drawPage(QPainter& painter, const Fan& fan, const PreviewBatch& batch, PageCache& cache, int page);

class PreviewWindow : public QWidget {
    Q_OBJECT
public:
    explicit PreviewWindow(Form1* form);

    // What the window shows now.
    const Fan& fan() const { return m_fan; }
    const PreviewBatch& batch() const { return m_batch; }
    int selectedPage() const { return m_selected; }
    // Everything shown has been decoded (or found unreadable).
    bool loaded() const { return m_cache.idle(); }
    // There is a batch with a seal or slices to show.
    bool hasBatch() const;
    QWidget* fanView() const { return m_fanView; }
    QWidget* pageView() const { return m_pageView; }

    static constexpr int FanHeight = 420;

public slots:
    // Reads the batch again, before stamping.
    void refresh();
    // Shows the output files of the run that just ended.
    void showStamped();
    void selectPage(int page);
    // Beside the main window's right edge.
    void place();

private:
    void compose();
    void updateStatus();

    Form1* m_form;
    PageCache m_cache;
    PreviewBatch m_batch;
    PreviewBatch m_beforeStamping;
    Fan m_fan;
    int m_selected = 0;
    QScrollArea* m_scroll;
    QWidget* m_fanView;
    QWidget* m_pageView;
    QLabel* m_pageCaption;
    QLabel* m_status;
};

} // namespace app
