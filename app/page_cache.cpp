#include "app/page_cache.h"

#include <QImageReader>


namespace app {

namespace {

// Enough for whole pages of a few hundred-page batch at preview size; the
// fan keeps only page edges, which are far smaller.
constexpr qint64 kMaxBytes = 256LL * 1024 * 1024;

QString keyOf(const QString& hostPath, qint64 version, QRect clip, QSize size)
{
    return QStringLiteral("%1\n%2\n%3,%4,%5x%6\n%7x%8")
        .arg(hostPath)
        .arg(version)
        .arg(clip.x())
        .arg(clip.y())
        .arg(clip.width())
        .arg(clip.height())
        .arg(size.width())
        .arg(size.height());
}

} // namespace

QImage decodeScaled(const QString& hostPath, QRect clip, QSize size, QString* error)
{
    QImageReader reader(hostPath);
    reader.setAutoTransform(false);
    // A clipped JPEG skips the columns it does not need; a scaled one is
    // scaled in the DCT.
    if (!clip.isEmpty())
        reader.setClipRect(clip);
    if (!size.isEmpty())
        reader.setScaledSize(size);
    QImage image = reader.read();
    if (image.isNull()) {
        if (error)
            *error = reader.errorString();
        return {};
    }
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
}

PageCache::PageCache(QObject* parent)
    : QObject(parent)
{
    m_pool.setMaxThreadCount(1);
}

PageCache::~PageCache()
{
    m_pool.clear();
    m_pool.waitForDone();
}

QImage PageCache::image(const QString& hostPath, qint64 version, QRect clip, QSize size, QString* error)
{
    const QString key = keyOf(hostPath, version, clip, size);
    if (auto it = m_entries.constFind(key); it != m_entries.constEnd()) {
        if (error)
            *error = it->error;
        return it->image;
    }
    if (!m_pending.contains(key)) {
        m_pending.insert(key);
        const quint64 generation = m_generation;
        m_pool.start([this, key, hostPath, clip, size, generation] {
            Entry entry;
            entry.image = decodeScaled(hostPath, clip, size, &entry.error);
            QMetaObject::invokeMethod(
                this,
                [this, key, generation, entry = std::move(entry)]() mutable {
                    if (generation != m_generation)
                        return;
                    m_pending.remove(key);
                    store(key, std::move(entry));
                    emit ready();
                },
                Qt::QueuedConnection);
        });
    }
    return {};
}

void PageCache::store(const QString& key, Entry entry)
{
    m_bytes += entry.image.sizeInBytes();
    m_entries.insert(key, std::move(entry));
    m_order.push_back(key);
    while (m_bytes > kMaxBytes && m_order.size() > 1) {
        auto it = m_entries.find(m_order.front());
        if (it != m_entries.end()) {
            m_bytes -= it->image.sizeInBytes();
            m_entries.erase(it);
        }
        m_order.pop_front();
    }
}

void PageCache::dropPending()
{
    m_pool.clear();
    ++m_generation;
    m_pending.clear();
}

} // namespace app
