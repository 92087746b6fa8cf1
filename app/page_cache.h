#pragma once

// Pictures for the preview, decoded once at the size they are shown and kept.
// JPEG pages are scaled down inside the decoder (libjpeg's DCT scaling through
// QImageReader), so an A4 scan costs a fraction of a full decode. Decoding runs
// on one worker thread; ready() tells the window to draw again.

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

    QThreadPool m_pool;
    QHash<QString, Entry> m_entries;
    std::deque<QString> m_order; // oldest first, for the memory cap
    qint64 m_bytes = 0;
    QSet<QString> m_pending;
    quint64 m_generation = 0;
};

} // namespace app
