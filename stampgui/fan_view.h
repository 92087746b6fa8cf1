#pragma once

// The fan view: each stamped page's edge strip side by side in the seal's
// order, as the pages look fanned out, so that the riding seal shows
// reassembled. The strips are cut from the stamped document (written, or
// held in memory by a placement preview) at the boxes the library reported;
// only the strips in sight are rendered, in the background.

#include "stamp/core/report.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRect>
#include <QRectF>
#include <QScrollArea>
#include <QWidget>

#include <memory>
#include <vector>

namespace Poppler {
class Document;
}
class QThread;

namespace stampgui {

class FanView : public QWidget {
    Q_OBJECT
public:
    explicit FanView(QWidget* parent = nullptr);
    ~FanView() override;

    // The stamped document, as bytes or as a file, and the run's report of
    // it. False with `error` set when poppler cannot open it.
    bool setDocument(const QByteArray& pdf, const QString& path, const QByteArray& password,
                     const stamp::Report& report, QString* error);
    void clear(const QString& text = {});

    int stripCount() const { return static_cast<int>(m_strips.size()); }
    // The PDF page (0-based) of strip `index`, strips in the seal's order.
    int stripPage(int index) const { return m_strips[static_cast<size_t>(index)].page; }
    // Its rendered picture; null until rendered.
    QImage stripImage(int index) const { return m_strips[static_cast<size_t>(index)].image; }
    // Its place in the widget.
    QRect stripRect(int index) const { return m_strips[static_cast<size_t>(index)].slot; }
    // Whether the strips show the options now chosen; when not, a note
    // over them says so.
    void setCurrent(bool current);
    bool isCurrent() const { return m_current; }
    // Strips rendered since the document was set.
    int renders() const { return m_renders; }

    // Makes the longest strip `height` pixels high, laying the strips out
    // anew and rendering them again as they come into sight.
    void setStripHeight(int height);
    int stripHeight() const { return m_stripHeight; }

    static constexpr int kMinimumStripHeight = 120;
    static constexpr int kGap = 4;

signals:
    void stripRendered(int index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Strip {
        int page = 0;
        QRectF cutPt;   // on the page as shown, points from its top-left
        bool turned = false; // a top or bottom edge's strip, turned a quarter clockwise
        QRect slot;
        QImage image;
        bool asked = false;
    };
    void layOut();
    void requestVisible(const QRect& visible);
    void startNext();
    void stopWorker();

    std::shared_ptr<Poppler::Document> m_document;
    std::vector<Strip> m_strips;
    double m_scale = 1; // pixels per point
    double m_longestPt = 0; // the longest strip, in points
    int m_stripHeight = 400;
    bool m_current = true;
    QString m_text;
    QList<int> m_queue;
    QThread* m_worker = nullptr;
    int m_generation = 0;
    int m_renders = 0;
};

// The fan view in a scroll area, its strips as high as the area.
class FanArea : public QScrollArea {
    Q_OBJECT
public:
    explicit FanArea(QWidget* parent = nullptr);
    FanView* fan() const { return m_fan; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    FanView* m_fan = nullptr;
};

} // namespace stampgui
