#pragma once

// The preview's picture of a batch: the pages fanned as a person fans a
// stack to check a cross-page seal. Page 1 lies on top, whole; each later
// page shows only its right edge beside the one above it, exactly as wide as
// its slice, so the slices reassemble into the seal across the fan. Plain
// geometry, no display needed.

#include <QMap>
#include <QRect>
#include <QSize>
#include <QString>

#include <span>
#include <vector>

namespace app {

struct FanPage {
    QSize page;  // pixels of the page file
    QSize slice; // pixels of its slice; empty when there is none
};

struct FanItem {
    QRect page;  // the whole page in the fan, partly under the pages above it
    QRect slice; // where its slice is drawn; empty when there is none
    // What shows of the page: `shown` in the fan, `source` in page pixels.
    // The top page shows whole; the others show from their slice's left edge
    // (the composite command's X) to their right edge.
    QRect shown;
    QRect source;
};

struct Fan {
    double scale = 1;   // fan pixels per page pixel
    QSize size;         // what the fan covers, margins included
    std::vector<FanItem> items;
};

// Lays the pages out at `scale`. The slice of page k sits at the composite
// command's X and Y for position `v`, scaled and rounded:
// items[k].slice.topLeft() - items[k].page.topLeft() == (round(X·scale), round(Y·scale)).
// A page without a slice shows a strip `bareStrip` fan pixels wide.
Fan composeFan(std::span<const FanPage> pages, int v, double scale, int margin = 8, int bareStrip = 12);

// The scale that makes the tallest page `height` fan pixels high.
double fanScale(std::span<const FanPage> pages, int height);

// The page under `point`: the topmost one whose page or slice holds it, or -1.
int pageAt(const Fan& fan, QPoint point);

// The failed pages of the latest stamping run in `log` (newest line first),
// page number (from 1) to the reason the log gives.
QMap<int, QString> stampFailures(const QString& log);

} // namespace app
