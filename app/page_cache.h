#pragma once

// Pictures for the preview, decoded once at the size they are shown and kept.
// A JPEG page at least twice the shown size is decoded by libjpeg at 1/2, 1/4
// or 1/8 of its size (DCT scaling), only the rows and columns of the part
// shown, then scaled the rest of the way; other pictures go through
// QImageReader. Decoding runs on a pool of worker threads, one per core; the
// results enter the cache in the order they were asked for, and ready() tells
// the window to draw again.

#include <QHash>
#include <QImage>
#include <QObject>
#include <QRect>
#include <QSet>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <deque>

namespace app {

// The part `clip` (file pixels; empty for all of it) of `hostPath`, decoded
// at `size`. A null image and `error` set when the file cannot be read.
QImage decodeScaled(const QString& hostPath, QRect clip, QSize size, QString* error = nullptr);

// The same through QImageReader alone, whatever the picture.
QImage decodeByReader(const QString& hostPath, QRect clip, QSize size, QString* error = nullptr);

// The libjpeg scale denominator (8, 4 or 2) for showing `part` of a JPEG
// (file pixels) at `shown`: the largest that leaves the decoded part at
// least as large as shown both ways. 1 when the part is less than twice the
// shown size, or either is empty.
int dctDenominator(QSize part, QSize shown);

class PageCache : public QObject {
    Q_OBJECT
public:
    explicit PageCache(QObject* parent = nullptr);
    ~PageCache() override;

    // The picture as decodeScaled gives it, or a null image while it is being
    // decoded or when it could not be read (then `error` says why).
    // `version` tells apart two contents of the same file (its modification time).
    QImage image(const QString& hostPath, qint64 version, QRect clip, QSize size, QString* error = nullptr);

    // Nothing waiting to be decoded.
    bool idle() const { return m_pending.isEmpty(); }
    // Drops the requests not yet decoded; what is decoded stays, as a new
    // batch often shows the same pages again.
    void dropPending();

signals:
    void ready();

private:
    struct Entry {
        QImage image;
        QString error;
    };
    void store(const QString& key, Entry entry);
    // Moves the finished results at the front of m_asked into the cache.
    void storeInOrder();

    QThreadPool m_pool;
    QHash<QString, Entry> m_entries;
    std::deque<QString> m_order; // oldest first, for the memory cap
    qint64 m_bytes = 0;
    QSet<QString> m_pending;
    std::deque<QString> m_asked;        // pending keys, in the order asked for
    QHash<QString, Entry> m_finished;   // decoded, waiting for earlier ones
    quint64 m_generation = 0;
};

} // namespace app
