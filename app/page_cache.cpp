#include "app/page_cache.h"

#include <QFile>
#include <QImageReader>
#include <QThread>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cmath>
#include <cstring>

#include <jpeglib.h>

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

int dctDenominator(QSize part, QSize shown)
{
    if (part.isEmpty() || shown.isEmpty())
        return 1;
    for (int d : {8, 4, 2})
        if (static_cast<qint64>(part.width()) >= static_cast<qint64>(d) * shown.width() &&
            static_cast<qint64>(part.height()) >= static_cast<qint64>(d) * shown.height())
            return d;
    return 1;
}

namespace {

struct JpegErrors {
    jpeg_error_mgr pub; // first, so libjpeg's pointer is also ours
    std::jmp_buf jump;
};

void onJpegError(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

// Warnings (a page cut short, a bad code) end the decode, which then goes
// the reader's way and reports what the reader says.
void onJpegMessage(j_common_ptr cinfo, int level)
{
    if (level < 0)
        std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

// What one scaled decode needs from the steps that may jump: plain data only,
// so a jump out of a step skips no destructor.
struct ScaledJob {
    const unsigned char* bytes;
    unsigned long length;
    QRect clip;  // file pixels, inside the picture
    int denominator;
    // Filled in by the steps.
    int cropX;   // first decoded column, scaled pixels
    int width;   // decoded columns
    int firstRow;
    int rows;
    unsigned char* pixels; // rows of width * 4 bytes, BGRA
    qsizetype stride;
};

// The steps of a decode between setjmp and the jumps libjpeg may make; false
// when libjpeg gave up. `prepare` is called once the decoded size is known
// and returns the rows to write into (null: give up).
template <class Prepare>
bool runScaled(jpeg_decompress_struct& cinfo, JpegErrors& errors, ScaledJob& job, const Prepare& prepare)
{
    if (setjmp(errors.jump) != 0)
        return false;
    jpeg_mem_src(&cinfo, job.bytes, job.length);
    jpeg_read_header(&cinfo, TRUE);
    const QRect whole(0, 0, static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height));
    if (job.clip.isEmpty())
        job.clip = whole;
    if (!whole.contains(job.clip))
        return false;
    if (cinfo.jpeg_color_space != JCS_GRAYSCALE && cinfo.jpeg_color_space != JCS_YCbCr &&
        cinfo.jpeg_color_space != JCS_RGB)
        return false;
    cinfo.out_color_space = JCS_EXT_BGRA;
    cinfo.scale_num = 1;
    cinfo.scale_denom = static_cast<unsigned>(job.denominator);
    jpeg_start_decompress(&cinfo);
    const int d = job.denominator;
    // The clip in scaled pixels, widened to whole pixels.
    const int x0 = job.clip.left() / d, y0 = job.clip.top() / d;
    const int x1 = std::min<int>((job.clip.left() + job.clip.width() + d - 1) / d, static_cast<int>(cinfo.output_width));
    const int y1 = std::min<int>((job.clip.top() + job.clip.height() + d - 1) / d, static_cast<int>(cinfo.output_height));
    if (x1 <= x0 || y1 <= y0)
        return false;
    JDIMENSION cropX = static_cast<JDIMENSION>(x0), cropWidth = static_cast<JDIMENSION>(x1 - x0);
    if (cropWidth < cinfo.output_width)
        jpeg_crop_scanline(&cinfo, &cropX, &cropWidth);
    job.cropX = static_cast<int>(cropX);
    job.width = static_cast<int>(cinfo.output_width);
    job.firstRow = y0;
    job.rows = y1 - y0;
    if (job.cropX > x0 || job.cropX + job.width < x1 || !prepare(job))
        return false;
    if (y0 > 0 && jpeg_skip_scanlines(&cinfo, static_cast<JDIMENSION>(y0)) != static_cast<JDIMENSION>(y0))
        return false;
    for (int y = 0; y < job.rows;) {
        JSAMPROW row = job.pixels + job.stride * y;
        const JDIMENSION got = jpeg_read_scanlines(&cinfo, &row, 1);
        if (got != 1)
            return false;
        y += static_cast<int>(got);
    }
    jpeg_abort_decompress(&cinfo);
    return true;
}

// For each of `count` shown pixels along one direction, the source pixels
// it covers and by how much: source [start + i * step, start + (i + 1) * step)
// of `length` pixels, the edges clamped.
struct Cover {
    int first;
    int count;
    int weights; // index of its first weight
};

void coverings(double start, double step, int count, int length, std::vector<Cover>& covers, std::vector<float>& weights)
{
    covers.clear();
    weights.clear();
    for (int i = 0; i < count; ++i) {
        const double a = start + i * step, b = a + step;
        const int first = std::clamp(static_cast<int>(std::floor(a)), 0, length - 1);
        const int last = std::min(length - 1, std::max(first, static_cast<int>(std::ceil(b)) - 1));
        Cover c {first, last - first + 1, static_cast<int>(weights.size())};
        double total = 0;
        for (int j = first; j <= last; ++j) {
            const double w = std::max(0.0, std::min(b, j + 1.0) - std::max(a, static_cast<double>(j)));
            weights.push_back(static_cast<float>(w));
            total += w;
        }
        for (int j = 0; j < c.count; ++j)
            weights[static_cast<size_t>(c.weights + j)] =
                total > 0 ? weights[static_cast<size_t>(c.weights + j)] / static_cast<float>(total) : 1.0f / c.count;
        covers.push_back(c);
    }
}

// `from` (pixels of `source`, fractions allowed) of an RGB32 picture, shown
// at `size`: each shown pixel the average of the area it covers.
QImage averageArea(const QImage& source, QRectF from, QSize size)
{
    QImage out(size, QImage::Format_RGB32);
    if (out.isNull())
        return {};
    std::vector<Cover> across, down;
    std::vector<float> acrossWeights, downWeights;
    coverings(from.left(), from.width() / size.width(), size.width(), source.width(), across, acrossWeights);
    coverings(from.top(), from.height() / size.height(), size.height(), source.height(), down, downWeights);

    // Rows averaged across first, each source row once, then down.
    const int firstRow = down.front().first;
    const int lastRow = down.back().first + down.back().count - 1;
    const size_t rowFloats = static_cast<size_t>(size.width()) * 3;
    std::vector<float> rows(static_cast<size_t>(lastRow - firstRow + 1) * rowFloats);
    for (int y = firstRow; y <= lastRow; ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        float* row = &rows[static_cast<size_t>(y - firstRow) * rowFloats];
        for (int x = 0; x < size.width(); ++x) {
            const Cover& c = across[static_cast<size_t>(x)];
            float r = 0, g = 0, b = 0;
            for (int j = 0; j < c.count; ++j) {
                const QRgb p = in[c.first + j];
                const float w = acrossWeights[static_cast<size_t>(c.weights + j)];
                r += w * qRed(p);
                g += w * qGreen(p);
                b += w * qBlue(p);
            }
            row[x * 3] = r;
            row[x * 3 + 1] = g;
            row[x * 3 + 2] = b;
        }
    }
    const auto channel = [](float v) { return std::clamp(static_cast<int>(v + 0.5f), 0, 255); };
    for (int y = 0; y < size.height(); ++y) {
        const Cover& c = down[static_cast<size_t>(y)];
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            float r = 0, g = 0, b = 0;
            for (int j = 0; j < c.count; ++j) {
                const float* p = &rows[static_cast<size_t>(c.first + j - firstRow) * rowFloats + static_cast<size_t>(x) * 3];
                const float w = downWeights[static_cast<size_t>(c.weights + j)];
                r += w * p[0];
                g += w * p[1];
                b += w * p[2];
            }
            line[x] = qRgb(channel(r), channel(g), channel(b));
        }
    }
    return out;
}

// libjpeg's decompressor made ready; false when it could not be.
bool created(jpeg_decompress_struct& cinfo, JpegErrors& errors)
{
    if (setjmp(errors.jump) != 0)
        return false;
    jpeg_create_decompress(&cinfo);
    return true;
}

// The picture's size from its header; false when libjpeg gave up.
bool readSize(jpeg_decompress_struct& cinfo, JpegErrors& errors, const ScaledJob& job, QSize* size)
{
    if (setjmp(errors.jump) != 0)
        return false;
    jpeg_mem_src(&cinfo, job.bytes, job.length);
    jpeg_read_header(&cinfo, TRUE);
    *size = QSize(static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height));
    jpeg_abort_decompress(&cinfo);
    return true;
}

// A JPEG's part decoded with DCT scaling; null when the file is not a JPEG
// this route takes, or libjpeg finds fault with it.
QImage decodeJpegScaled(const QString& hostPath, QRect clip, QSize size)
{
    // Read, not mapped: a file cut short by another program while it is
    // decoded must not take the window down.
    QFile file(hostPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    file.close();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    if (bytes.size() < 4 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF)
        return {};

    JpegErrors errors;
    jpeg_std_error(&errors.pub);
    errors.pub.error_exit = onJpegError;
    errors.pub.emit_message = onJpegMessage;
    jpeg_decompress_struct cinfo;
    cinfo.err = &errors.pub;
    if (!created(cinfo, errors)) {
        jpeg_destroy_decompress(&cinfo); // frees what was made, if anything
        return {};
    }

    QImage decoded;
    ScaledJob job {data, static_cast<unsigned long>(bytes.size()), clip, 1, 0, 0, 0, 0, nullptr, 0};
    // The denominator waits for the picture's size when the whole is shown.
    const auto prepare = [&decoded](ScaledJob& j) {
        decoded = QImage(j.width, j.rows, QImage::Format_RGB32);
        if (decoded.isNull())
            return false;
        j.pixels = decoded.bits();
        j.stride = decoded.bytesPerLine();
        return true;
    };
    bool ok = false;
    if (!clip.isEmpty()) {
        job.denominator = dctDenominator(clip.size(), size);
        ok = job.denominator > 1 && runScaled(cinfo, errors, job, prepare);
    } else {
        // The size from the header first, then the decode at its denominator.
        QSize whole;
        const bool header = readSize(cinfo, errors, job, &whole);
        job.denominator = header ? dctDenominator(whole, size) : 1;
        ok = job.denominator > 1 && runScaled(cinfo, errors, job, prepare);
    }
    jpeg_destroy_decompress(&cinfo);
    if (!ok)
        return {};

    // The part asked for, in decoded pixels, may start and end inside a
    // pixel: each shown pixel averages what it covers, parts of pixels by
    // their share.
    const double d = job.denominator;
    const QRectF from(job.clip.left() / d - job.cropX, job.clip.top() / d - job.firstRow, job.clip.width() / d,
                      job.clip.height() / d);
    return averageArea(decoded, from, size);
}

} // namespace

QImage decodeByReader(const QString& hostPath, QRect clip, QSize size, QString* error)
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

QImage decodeScaled(const QString& hostPath, QRect clip, QSize size, QString* error)
{
    if (!size.isEmpty()) {
        QImage image = decodeJpegScaled(hostPath, clip, size);
        if (!image.isNull())
            return image;
    }
    return decodeByReader(hostPath, clip, size, error);
}

PageCache::PageCache(QObject* parent)
    : QObject(parent)
{
    m_pool.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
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
        m_asked.push_back(key);
        const quint64 generation = m_generation;
        m_pool.start([this, key, hostPath, clip, size, generation] {
            Entry entry;
            entry.image = decodeScaled(hostPath, clip, size, &entry.error);
            QMetaObject::invokeMethod(
                this,
                [this, key, generation, entry = std::move(entry)]() mutable {
                    if (generation != m_generation)
                        return;
                    m_finished.insert(key, std::move(entry));
                    storeInOrder();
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

void PageCache::storeInOrder()
{
    bool stored = false;
    while (!m_asked.empty()) {
        auto it = m_finished.find(m_asked.front());
        if (it == m_finished.end())
            break;
        Entry entry = std::move(*it);
        m_finished.erase(it);
        const QString key = m_asked.front();
        m_asked.pop_front();
        m_pending.remove(key);
        store(key, std::move(entry));
        stored = true;
    }
    if (stored)
        emit ready();
}

void PageCache::dropPending()
{
    m_pool.clear();
    ++m_generation;
    m_pending.clear();
    m_asked.clear();
    m_finished.clear();
}

} // namespace app
