// The preview's decoding: a large JPEG scaled inside libjpeg shows the same
// picture as a full decode scaled down, whole or clipped, and pages decoded
// at once on the cache's threads come out as decoded one by one.

#include "app/page_cache.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace app;

namespace {

// A page-sized picture with colour in every channel and hard edges that a
// shifted or swapped decode would move: red grows to the right, green
// downwards, blue is a checkerboard of 64-pixel squares, with black bars
// like lines of text. `seed` moves the bars, so pages differ.
QImage testPage(int width, int height, int seed = 0)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = qRgb(x * 255 / width, y * 255 / height, ((x / 64 + y / 64) % 2) * 220);
    }
    QPainter painter(&image);
    for (int y = 150 + seed * 37; y < height - 100; y += 90)
        painter.fillRect(QRect(120 + (y * 7 + seed * 13) % 200, y, width / 2 + (y * 13) % (width / 3), 24), Qt::black);
    return image;
}

QString saveJpeg(const testsupport::TempDir& dir, const QString& name, const QImage& image, int quality = 92)
{
    const QString path = QString::fromStdString((dir / name.toStdString()).string());
    EXPECT_TRUE(image.save(path, "JPEG", quality));
    return path;
}

// Mean absolute difference per channel of two pictures of the same size.
double meanDifference(const QImage& a, const QImage& b)
{
    EXPECT_EQ(a.size(), b.size());
    if (a.size() != b.size())
        return 1e9;
    const QImage ca = a.convertToFormat(QImage::Format_RGB32), cb = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = 0; y < ca.height(); ++y) {
        const auto* ra = reinterpret_cast<const QRgb*>(ca.constScanLine(y));
        const auto* rb = reinterpret_cast<const QRgb*>(cb.constScanLine(y));
        for (int x = 0; x < ca.width(); ++x)
            sum += std::abs(qRed(ra[x]) - qRed(rb[x])) + std::abs(qGreen(ra[x]) - qGreen(rb[x])) +
                std::abs(qBlue(ra[x]) - qBlue(rb[x]));
    }
    return sum / (3.0 * ca.width() * ca.height());
}

// What the preview must show: the file decoded whole, cut, scaled smoothly.
QImage reference(const QString& path, QRect clip, QSize size)
{
    QImage full(path);
    if (!clip.isEmpty())
        full = full.copy(clip);
    return full.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

TEST(PageDecode, DenominatorIsTheLargestThatKeepsTheShownSize)
{
    struct Case {
        QSize part, shown;
        int denominator;
    };
    const Case cases[] = {
        {{2480, 3508}, {310, 438}, 8},   // exactly an eighth
        {{2480, 3508}, {311, 438}, 4},   // a column more than an eighth
        {{2480, 3508}, {300, 439}, 4},   // a row more than an eighth
        {{2480, 3508}, {620, 877}, 4},
        {{2480, 3508}, {621, 877}, 2},
        {{2480, 3508}, {1240, 1754}, 2},
        {{2480, 3508}, {1241, 1754}, 1}, // less than twice the shown size
        {{2480, 3508}, {2480, 3508}, 1},
        {{2480, 3508}, {4000, 6000}, 1}, // shown larger than the picture
        {{100, 8000}, {50, 100}, 2},     // the narrow side decides
        {{2480, 3508}, {}, 1},
        {{}, {310, 438}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dctDenominator(c.part, c.shown), c.denominator) << c.part.width() << "x" << c.part.height() << " at "
                                                                  << c.shown.width() << "x" << c.shown.height();
}

TEST(PageDecode, AScaledJpegShowsTheFullDecodeScaledDown)
{
    testsupport::TempDir dir;
    const QString page = saveJpeg(dir, "page.jpg", testPage(1600, 2264));
    // Sizes that take each denominator, and one too large for any.
    const QSize sizes[] = {{200, 283}, {190, 270}, {400, 566}, {700, 990}, {1000, 1415}};
    for (const QSize size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        QString error;
        const QImage shown = decodeScaled(page, QRect(), size, &error);
        ASSERT_FALSE(shown.isNull()) << error.toStdString();
        EXPECT_EQ(shown.size(), size);
        EXPECT_EQ(shown.format(), QImage::Format_RGB32);
        EXPECT_LT(meanDifference(shown, reference(page, QRect(), size)), 2.5);
    }
}

TEST(PageDecode, AClippedJpegShowsTheSamePartAsAFullDecode)
{
    testsupport::TempDir dir;
    const QImage picture = testPage(1600, 2264, 3);
    const QString baseline = saveJpeg(dir, "page.jpg", picture);
    QImageWriter writer(QString::fromStdString((dir / "progressive.jpg").string()), "jpeg");
    writer.setProgressiveScanWrite(true);
    writer.setQuality(92);
    ASSERT_TRUE(writer.write(picture));
    // Parts that start and end off the 8-pixel grid, as the fan asks for.
    const struct {
        QRect clip;
        QSize size;
    } cases[] = {
        {{1003, 517, 597, 1747}, {70, 216}},  // eighths
        {{261, 0, 1339, 2264}, {300, 507}},   // quarters
        {{5, 33, 1591, 2201}, {700, 969}},    // halves
        {{1333, 0, 267, 2264}, {133, 1132}},  // a narrow strip at the right edge
    };
    for (const auto& [c, page] : [&] {
             std::vector<std::pair<decltype(cases[0]), QString>> all;
             for (const auto& c : cases)
                 for (const QString& page : {baseline, writer.fileName()})
                     all.emplace_back(c, page);
             return all;
         }()) {
        SCOPED_TRACE(testing::Message() << page.toStdString() << " " << c.clip.x() << "," << c.clip.y() << " " << c.clip.width() << "x"
                                        << c.clip.height());
        ASSERT_GT(dctDenominator(c.clip.size(), c.size), 1);
        const QImage shown = decodeScaled(page, c.clip, c.size);
        ASSERT_EQ(shown.size(), c.size);
        const QImage wanted = reference(page, c.clip, c.size);
        const double difference = meanDifference(shown, wanted);
        EXPECT_LT(difference, 4.0);
        // What is shown is clearly the part asked for, not one a little
        // to the side or above.
        const QImage beside = reference(page, c.clip.translated(c.clip.x() >= 16 ? -16 : 16, 0), c.size);
        EXPECT_GT(meanDifference(shown, beside), difference + 3.0);
        const QImage above = reference(page, c.clip.translated(0, c.clip.y() >= 16 ? -16 : 16), c.size);
        EXPECT_GT(meanDifference(shown, above), difference + 3.0);
    }
}

TEST(PageDecode, GreyscaleJpegsArePlainGreys)
{
    testsupport::TempDir dir;
    const QString page = saveJpeg(dir, "grey.jpg", testPage(1600, 2264, 1).convertToFormat(QImage::Format_Grayscale8));
    const QSize size(400, 566);
    const QImage shown = decodeScaled(page, QRect(), size);
    ASSERT_EQ(shown.size(), size);
    EXPECT_TRUE(shown.allGray());
    EXPECT_LT(meanDifference(shown, reference(page, QRect(), size)), 2.5);
}

TEST(PageDecode, WhatLibjpegDoesNotTakeIsDecodedAsBefore)
{
    testsupport::TempDir dir;
    const QImage picture = testPage(800, 1132, 2);
    // A PNG, and a JPEG shown near its own size, go through the reader.
    const QString png = QString::fromStdString((dir / "page.png").string());
    ASSERT_TRUE(picture.save(png, "PNG"));
    const QString jpeg = saveJpeg(dir, "page.jpg", picture);
    for (const QString& path : {png, jpeg}) {
        const QSize size(600, 849);
        EXPECT_EQ(decodeScaled(path, QRect(), size), decodeByReader(path, QRect(), size)) << path.toStdString();
    }

    // Files that are no picture, or a JPEG whose data breaks off, name why.
    QFile junk(QString::fromStdString((dir / "junk.jpg").string()));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray("\xFF\xD8\xFF\xE0 not really a JPEG", 22));
    junk.close();
    QString error;
    EXPECT_TRUE(decodeScaled(junk.fileName(), QRect(), QSize(100, 100), &error).isNull());
    EXPECT_FALSE(error.isEmpty());
    error.clear();
    EXPECT_TRUE(decodeScaled(QString::fromStdString((dir / "missing.jpg").string()), QRect(), QSize(100, 100), &error)
                    .isNull());
    EXPECT_FALSE(error.isEmpty());

    // Cut short, libjpeg would make up the rest: the reader's way decides.
    QFile whole(jpeg);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    QFile cut(QString::fromStdString((dir / "cut.jpg").string()));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(bytes.left(bytes.size() / 2));
    cut.close();
    const QSize small(100, 141);
    EXPECT_EQ(decodeScaled(cut.fileName(), QRect(), small), decodeByReader(cut.fileName(), QRect(), small));
}

TEST(PageDecode, PagesDecodedAtOnceAreThoseDecodedOneByOne)
{
    testsupport::TempDir dir;
    QStringList pages;
    for (int i = 0; i < 6; ++i)
        pages << saveJpeg(dir, QStringLiteral("p%1.jpg").arg(i), testPage(1200, 1698, i));
    const QSize size(150, 212);
    const QRect clip(601, 13, 599, 1600);
    std::vector<QImage> oneByOne;
    for (const QString& p : pages)
        oneByOne.push_back(decodeScaled(p, QRect(), size));
    for (const QString& p : pages)
        oneByOne.push_back(decodeScaled(p, clip, QSize(75, 200)));

    // The same calls on four threads at once.
    for (int round = 0; round < 3; ++round) {
        std::vector<QImage> together(12);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = t; i < 12; i += 4)
                    together[static_cast<size_t>(i)] = i < 6 ? decodeScaled(pages[i], QRect(), size)
                                                             : decodeScaled(pages[i - 6], clip, QSize(75, 200));
            });
        for (std::thread& t : threads)
            t.join();
        for (size_t i = 0; i < 12; ++i)
            EXPECT_EQ(together[i], oneByOne[static_cast<size_t>(i)]) << "round " << round << ", call " << i;
    }

    // Through the cache: every page asked for at once, each ready as decoded
    // alone, the next ask answered from what is kept.
    PageCache cache;
    QSignalSpy ready(&cache, &PageCache::ready);
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(cache.image(pages[i], 1, QRect(), size).isNull());
    EXPECT_FALSE(cache.idle());
    ASSERT_TRUE(QTest::qWaitFor([&] { return cache.idle(); }, 30000));
    EXPECT_GE(ready.count(), 1);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(cache.image(pages[i], 1, QRect(), size), oneByOne[static_cast<size_t>(i)]) << i;
    EXPECT_TRUE(cache.idle());
}

TEST(PageDecode, TheCacheTakesResultsInTheOrderAskedFor)
{
    testsupport::TempDir dir;
    // A slow page first, then small ones that other threads finish sooner.
    QStringList pages;
    pages << saveJpeg(dir, "large.jpg", testPage(3000, 4200, 5));
    for (int i = 0; i < 5; ++i)
        pages << saveJpeg(dir, QStringLiteral("small%1.jpg").arg(i), testPage(320, 452, i));
    const QSize sizes[] = {{1500, 2100}, {160, 226}, {160, 226}, {160, 226}, {160, 226}, {160, 226}};

    PageCache cache;
    for (int i = 0; i < pages.size(); ++i)
        ASSERT_TRUE(cache.image(pages[i], 7, QRect(), sizes[i]).isNull());
    // Whenever the cache says it has something new, what it has is the
    // first pages asked for, never a later one before an earlier one.
    int readies = 0;
    QObject::connect(&cache, &PageCache::ready, [&] {
        ++readies;
        bool gap = false;
        for (int i = 0; i < pages.size(); ++i) {
            const bool kept = !cache.image(pages[i], 7, QRect(), sizes[i]).isNull();
            EXPECT_FALSE(kept && gap) << "page " << i << " before an earlier one";
            gap = gap || !kept;
        }
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return cache.idle(); }, 60000));
    EXPECT_GE(readies, 1);
    for (int i = 0; i < pages.size(); ++i)
        EXPECT_EQ(cache.image(pages[i], 7, QRect(), sizes[i]).size(), sizes[i]) << i;
}

} // namespace
