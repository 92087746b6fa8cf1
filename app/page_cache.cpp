#include "page_cache.h"

#include <QImageReader>

#include <algorithm>

namespace {

// Enough for whole pages of a few hundred-page batch at preview size; the
// fan keeps only page edges, which are far smaller.
constexpr qint64 kMaxBytes = 256LL * 1024 * 1024;

QString keyOf(const QString& hostPath, qint64 version, QSize size, int fromX)
{
    return QStringLiteral("%1\n%2\n%3x%4\n%5").arg(hostPath).arg(version).arg(size.width()).arg(size.height()).arg(fromX);
}

} // namespace

QImage decodeScaled(const QString& hostPath, QSize size, int fromX, QString* error)
{
    QImageReader reader(hostPath);
    reader.setAutoTransform(false);
    if (!size.isEmpty())
        reader.setScaledSize(size);
    QImage image = reader.read();
    if (image.isNull()) {
        if (error)
            *error = reader.errorString();
        return {};
    }
    image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    fromX = std::clamp(fromX, 0, image.width());
    if (fromX > 0)
        image = image.copy(fromX, 0, image.width() - fromX, image.height());
    return image;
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

QImage PageCache::image(const QString& hostPath, qint64 version, QSize size, int fromX, QString* error)
{
    const QString key = keyOf(hostPath, version, size, fromX);
    if (auto it = m_entries.constFind(key); it != m_entries.constEnd()) {
        if (error)
            *error = it->error;
        return it->image;
    }
    if (!m_pending.contains(key)) {
        m_pending.insert(key);
        const quint64 generation = m_generation;
        m_pool.start([this, key, hostPath, size, fromX, generation] {
            Entry entry;
            entry.image = decodeScaled(hostPath, size, fromX, &entry.error);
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

void PageCache::clear()
{
    m_pool.clear();
    ++m_generation;
    m_pending.clear();
    m_entries.clear();
    m_order.clear();
    m_bytes = 0;
}
