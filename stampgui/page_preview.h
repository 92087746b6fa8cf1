#pragma once

// The selected document's pages as poppler draws them, one page at a time:
// only the page shown is rendered, in the background, at the size it is
// shown, and kept in a small cache.

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

namespace Poppler {
class Document;
}
class QThread;

namespace stampgui {

class PageRenderer : public QObject {
    Q_OBJECT
public:
    explicit PageRenderer(QObject* parent = nullptr);
    ~PageRenderer() override;

    // Opens `path` for rendering; false with `error` set when poppler cannot
    // (damaged, or locked and `password` does not open it). Renders nothing.
    bool open(const QString& path, const QByteArray& password, QString* error);
    void close();
    const QString& path() const { return m_path; }
    int pageCount() const { return m_pages; }

    // Asks for page `page` (0-based) fitted into `box` pixels. A page in the
    // cache comes back at once through rendered(); another one is rendered
    // on a worker thread, after the render on the way, if any. Only the
    // latest request waits: pages asked for and left before their turn are
    // never rendered.
    void request(int page, QSize box);

    // Pages rendered since the document was opened.
    int renders() const { return m_renders; }

signals:
    // `sizePt` is the page as it is shown (CropBox, /Rotate), in points.
    void rendered(int page, const QImage& image, QSizeF sizePt);

private:
    struct Request {
        int page = 0;
        QSize box;
        bool operator==(const Request&) const = default;
    };
    struct Cached {
        Request request;
        QImage image;
        QSizeF sizePt;
    };
    void startNext();

    QString m_path;
    std::shared_ptr<Poppler::Document> m_document;
    int m_pages = 0;
    int m_renders = 0;
    int m_generation = 0;
    QThread* m_worker = nullptr;
    std::optional<Request> m_pending;
    QList<Cached> m_cache; // most recent first
};

// Shows one rendered page fitted into the widget, with boxes (points from
// the top-left of the page as shown) drawn over it.
class PageView : public QWidget {
    Q_OBJECT
public:
    explicit PageView(QWidget* parent = nullptr);

    void setPage(const QImage& image, QSizeF sizePt);
    void clear(const QString& text = {});
    void setBoxes(const QList<QRectF>& boxesPt, bool current);
    // Where a point of the page lands in the widget (after setPage).
    QRectF toWidget(const QRectF& pt) const;
    // The page's point (from its top-left as shown) under a widget position;
    // none off the page or before a page is shown.
    std::optional<QPointF> toPage(QPointF widget) const;
    const QList<QRectF>& boxes() const { return m_boxes; }
    // A cross where the ordinary seal's centre was asked for (points on the
    // page), until its box comes from the library; none: no cross.
    void setMarker(std::optional<QPointF> pointPt);
    std::optional<QPointF> marker() const { return m_marker; }
    const QImage& image() const { return m_image; }
    QSizeF pageSizePt() const { return m_sizePt; }

signals:
    void resized(QSize size);
    // The left button went down on the page, or was dragged over it held
    // down, at this point of it.
    void clicked(QPointF pointPt);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    QRectF imageRect() const;

    QImage m_image;
    QSizeF m_sizePt;
    QString m_text;
    QList<QRectF> m_boxes;
    bool m_boxesCurrent = true;
    std::optional<QPointF> m_marker;
};

} // namespace stampgui
