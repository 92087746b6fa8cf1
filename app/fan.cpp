/*
 * Turns page and slice sizes into the preview's fan geometry, and reads stamping failures back out
 * of the log. fanScale picks a scale from the tallest page. composeFan uses slicePlacement to
 * place each page so that its slice starts where the previous slice ended. It then shifts the
 * whole fan onto the margin and trims each later page's shown area to begin just after the page
 * above it. pageAt hit-tests the laid-out items, and stampFailures parses the newest-first log
 * text.
 */
#include "app/fan.h"

#include "app/numbers.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

// std::lround rounds halves away from zero; for example 333 × 0.3 = 99.9 gives 100 fan pixels.
int scaled(double pixels, double scale)
{
    return static_cast<int>(std::lround(pixels * scale));
}

} // namespace

double fanScale(std::span<const FanPage> pages, int height)
{
    int tallest = 0;
    for (const FanPage& p : pages)
        tallest = std::max(tallest, p.page.height());
    // With no pages, or only zero-height ones, the scale stays 1.0; a height of 600 with a tallest
    // page of 2400 gives 0.25.
    return tallest > 0 ? static_cast<double>(height) / tallest : 1.0;
}

Fan composeFan(std::span<const FanPage> pages, int v, double scale, int margin, int bareStrip)
{
    Fan fan;
    fan.scale = scale;
    if (pages.empty())
        return fan;

    // The seal runs left to right from slice 0; `edge` is where the next
    // slice starts, kept unrounded so that rounding never drifts along a
    // long batch.
    std::vector<SlicePlacement> at;
    at.reserve(pages.size());
    double edge = 0;
    for (size_t k = 0; k < pages.size(); ++k) {
        const FanPage& p = pages[k];
        const bool bare = p.slice.isEmpty();
        // The bare strip is converted back to page pixels, so sw·scale below comes out at exactly
        // bareStrip fan pixels; a zero sh puts Y at v percent of the whole page height.
        const double sw = bare ? bareStrip / scale : p.slice.width();
        const double sh = bare ? 0 : p.slice.height();
        at.push_back(slicePlacement(p.page.width(), p.page.height(), sw, sh, v));
        if (k == 0)
            edge = at[0].x * scale;
        const int left = static_cast<int>(std::lround(edge));
        edge += sw * scale;
        // Both ends are rounded from the running edge, so widths vary but never drift; slices of
        // 25.25 fan pixels give lefts 0, 25, 51, 76.
        const int right = static_cast<int>(std::lround(edge));

        FanItem item;
        item.page = QRect(left - scaled(at[k].x, scale), 0, scaled(p.page.width(), scale),
                          scaled(p.page.height(), scale));
        if (!bare)
            item.slice = QRect(left, scaled(at[k].y, scale), std::max(1, right - left), std::max(1, scaled(sh, scale)));
        // Later pages show only from their slice's column, floored and clamped inside the page;
        // page 0 shows from column 0.
        const int firstColumn = k == 0 ? 0 : std::clamp(static_cast<int>(std::floor(at[k].x)), 0, p.page.width());
        item.source = QRect(firstColumn, 0, p.page.width() - firstColumn, p.page.height());
        fan.items.push_back(item);
    }

    // Shift everything so the leftmost and topmost pixel sit on the margin.
    QRect bounds;
    // Empty slice rects add nothing to the union.
    for (const FanItem& item : fan.items)
        bounds |= item.page | item.slice;
    const QPoint shift(margin - bounds.left(), margin - bounds.top());
    for (size_t k = 0; k < fan.items.size(); ++k) {
        FanItem& item = fan.items[k];
        item.page.translate(shift);
        if (!item.slice.isEmpty())
            item.slice.translate(shift);
        // Each page shows where the one above it ends.
        item.shown = item.page;
        if (k > 0)
            item.shown.setLeft(std::max(item.page.left(), fan.items[k - 1].page.right() + 1));
    }
    fan.size = QSize(bounds.width() + 2 * margin, bounds.height() + 2 * margin);
    return fan;
}

int pageAt(const Fan& fan, QPoint point)
{
    // Items are tested from index 0, which lies on top, so the first hit is the topmost page.
    for (size_t k = 0; k < fan.items.size(); ++k)
        if (fan.items[k].shown.contains(point) || fan.items[k].slice.contains(point))
            return static_cast<int>(k);
    return -1;
}

QMap<int, QString> stampFailures(const QString& log)
{
    static const QRegularExpression failed(QStringLiteral("^第(\\d+)张图片签章失败：(.*)$"));
    static const QString firstPage = QStringLiteral("第1张图片正在签章，请稍后……");
    QMap<int, QString> failures;
    // Newest first: everything above the run's first progress line belongs
    // to the latest run.
    for (const QString& line : log.split(QStringLiteral("\r\n"))) {
        if (line == firstPage)
            break;
        const QRegularExpressionMatch m = failed.match(line);
        // The first match for a page number is kept, so the newest message wins over older ones in
        // the same run.
        if (m.hasMatch() && !failures.contains(m.captured(1).toInt()))
            failures.insert(m.captured(1).toInt(), m.captured(2));
    }
    return failures;
}

} // namespace app
