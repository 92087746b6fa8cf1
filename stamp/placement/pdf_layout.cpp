/*
 * Works out from page boxes alone where each riding slice and each ordinary seal goes on a PDF, in
 * points on the page as shown. layOutPdf runs the riding seal, if any, before the ordinary seals,
 * both appending to one PdfLayout, so the seal reports list riding slices first. Ordinary seals
 * are placed in millimetres and then turned into points. PdfPageBoxes opens the document with
 * qpdf, reads each page's shown box and keeps a message for each page that failed, so box() throws
 * only when such a page is asked for.
 */
#include "stamp/placement/pdf_layout.h"

#include "stamp/core/error.h"
#include "stamp/pdf/pdf_page.h"
#include "stamp/seal/seal.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <utility>

namespace stamp {

namespace {

// 72 points to the inch and 25.4 mm to the inch make one point about 0.353 mm.
constexpr double kMmPerPoint = 25.4 / 72;

SealReport pdfSealReport(const std::string& kind, const std::string& seal, int page, const Box& box,
                         double degrees)
{
    // Every box here is in points, so both axes get the same millimetres per point.
    return placedSeal(kind, seal, page, box, degrees, std::pair {kMmPerPoint, kMmPerPoint});
}

// The riding seal cut over the chosen pages and placed along the edge.
void layOutRiding(int total, const PageBoxOf& boxOf, const img::RgbaImage& upright, const Options& o,
                  const std::string& input, uint64_t seed, PdfLayout& layout)
{
    // A one-page document gets a note rather than an error, before its pages are resolved.
    if (total == 1) {
        layout.notes.push_back(input + ": has only one page; it gets no riding seal");
        return;
    }
    const std::vector<int> chosen = o.pages.resolve(total, input);
    if (chosen.size() < 2)
        throw StampError(input + ": only one page is chosen; a cross-page seal needs at least two");
    // A positive maxSlices takes precedence over the group size.
    const std::vector<Assignment> plan =
        o.maxSlices > 0 ? assignAtMost(chosen, o.maxSlices) : assignSlices(chosen, o.group);

    const double sealMm = o.sealMm.value_or(kDefaultPdfSealMm);
    // --seal-mm is the seal's width as drawn; turned, it keeps its scale.
    const double pointsPerPixel = sealMm / 25.4 * 72 / upright.width;
    // Run 0 gives one variation for the whole document, so every slice moves and turns alike.
    const Variation vary = o.jitter ? ridingVariation(seed, 0) : Variation {};
    const double degrees = o.rotate + vary.degrees;
    layout.ridingDegrees = degrees;
    // pointsPerPixel comes from the upright width, so the turned image keeps that scale; trimming
    // applies only to a turned seal.
    layout.ridingSeal = degrees != 0 ? turnSeal(upright, degrees) : upright;
    if (degrees != 0 && o.trim)
        layout.ridingSeal = trimSeal(std::move(layout.ridingSeal));
    const img::RgbaImage& seal = layout.ridingSeal;
    const bool across = slicesAcross(o.edge);

    int longest = 0;
    for (const Assignment& a : plan)
        longest = std::max(longest, a.runLength);
    // The seal's length across the cuts divided by the longest run: a seal 40 mm long there, cut
    // over runs of at most 8 pages, gives 5 mm slices, warned about when below kNarrowSliceMm.
    const double narrowest = (across ? seal.height : seal.width) * pointsPerPixel * kMmPerPoint / longest;
    if (narrowest < kNarrowSliceMm)
        layout.warnings.push_back(narrowSliceWarning(narrowest));

    const double sealWidth = seal.width * pointsPerPixel, sealHeight = seal.height * pointsPerPixel;
    // boxOf is asked once for each planned page, only those; a StampError it throws leaves this
    // function.
    std::map<int, PageBox> boxes;
    for (const Assignment& a : plan)
        boxes[a.page] = boxOf(a.page);
    // Checks that each page holds its slice, may warn about differing page sizes, and gives the
    // distance along the edge for any page length.
    const SlicePlacement placement = placeOnPdfPages(
        plan,
        [&](int p) {
            const PageBox& b = boxes.at(p);
            return PageSize {b.shownWidthPt(), b.shownHeightPt()};
        },
        sealWidth, sealHeight, o.position, o.align, input, layout.warnings, across);

    for (const Assignment& a : plan) {
        // Runs of the same length share one cut; the map starts each length empty, so the seal is
        // split only once for it.
        auto& cut = layout.cuts[a.runLength];
        if (cut.empty())
            cut = across ? splitSealRows(seal, a.runLength, o.seal) : splitSeal(seal, a.runLength, o.seal);
        // The page's place in its run becomes a slice index, reversed for the left and top edges.
        const int which = sliceForPage(o.edge, a.slice, a.runLength);
        const img::RgbaImage& slice = cut[static_cast<size_t>(which)];

        const PageBox& box = boxes.at(a.page);
        const double pageWidth = box.shownWidthPt(), pageHeight = box.shownHeightPt();
        const double w = slice.width * pointsPerPixel, h = slice.height * pointsPerPixel;
        const double pageAlong = lengthAlong(o.edge, pageWidth, pageHeight);
        const double sealAlong = across ? w : h;
        // The variation moves the whole seal, kept on the page.
        const double along = std::clamp(placement.top(pageAlong) + vary.dy / kMmPerPoint, 0.0,
                                        std::max(0.0, pageAlong - sealAlong));
        // On a page 842 points along the edge with a slice 100 points along it, the clamp above
        // holds the distance within 0..742.
        const Box where = ridingBox(o.edge, pageWidth, pageHeight, w, h, along);
        layout.slices.push_back({a, which, where});
        SealReport s = pdfSealReport("riding", o.seal, a.page, where, degrees);
        // The report counts slices from 1.
        s.slice = which + 1;
        s.slices = a.runLength;
        layout.seals.push_back(s);
    }
}

// The ordinary seals, each on its pages at its point.
void layOutOrdinary(int total, const PageBoxOf& boxOf, std::span<const img::RgbaImage> seals, const Options& o,
                    const std::string& input, uint64_t seed, PdfLayout& layout)
{
    // Stops at whichever of the stamp options and the seal images runs out first.
    for (size_t i = 0; i < o.stamps.size() && i < seals.size(); ++i) {
        const Options::Ordinary& stamp = o.stamps[i];
        const img::RgbaImage& seal = seals[i];
        const double widthMm = stamp.mm.value_or(kDefaultPdfSealMm);
        // The height keeps the image's proportions: a 30 mm seal from a 400 x 200 pixel image is
        // 15 mm high.
        const double heightMm = widthMm * seal.height / seal.width;
        for (int p : stamp.pages.resolve(total, input)) {
            const PageBox box = boxOf(p);
            const double pageWidthMm = box.shownWidthPt() * kMmPerPoint;
            const double pageHeightMm = box.shownHeightPt() * kMmPerPoint;
            Point centre = stampCentre(stamp.at, pageWidthMm, pageHeightMm, widthMm, heightMm);
            // A seal's own turn overrides the run's.
            double degrees = stamp.rotate.value_or(o.rotate);
            if (o.jitter) {
                // The variation depends only on the seed, the seal's index and the page, so reruns
                // give the same result.
                const Variation v = stampVariation(seed, static_cast<int>(i), p);
                centre.x += v.dx;
                centre.y += v.dy;
                degrees += v.degrees;
            }
            const Box turnedMm = turnedBox(centre, widthMm, heightMm, degrees);
            // The turned box is checked, with half a millimetre of slack, so a turned corner off
            // the page is caught.
            if (!boxOnPage(turnedMm, pageWidthMm, pageHeightMm, 0.5)) {
                char text[240];
                std::snprintf(text, sizeof text,
                              ": page %d (%.0f x %.0f mm): the seal %.0f mm wide centred at %.0f,%.0f mm does not "
                              "fit on the page; choose another --stamp-at or a smaller --stamp-mm",
                              p + 1, pageWidthMm, pageHeightMm, widthMm, centre.x, centre.y);
                throw UsageError(input + " (" + stamp.seal + ")" + text);
            }
            // Drawing gets the unturned box in points and turns it about its centre; the report
            // below gets the turned bounding box.
            const Box upright {(centre.x - widthMm / 2) / kMmPerPoint, (centre.y - heightMm / 2) / kMmPerPoint,
                               widthMm / kMmPerPoint, heightMm / kMmPerPoint};
            layout.stamps.push_back({i, p, upright, degrees});
            const Box turned {turnedMm.x / kMmPerPoint, turnedMm.y / kMmPerPoint, turnedMm.width / kMmPerPoint,
                              turnedMm.height / kMmPerPoint};
            layout.seals.push_back(pdfSealReport("ordinary", stamp.seal, p, turned, degrees));
        }
    }
}

} // namespace

PdfLayout layOutPdf(int pageCount, const PageBoxOf& boxOf, const img::RgbaImage* riding,
                    std::span<const img::RgbaImage> ordinary, const Options& options, const std::string& label,
                    uint64_t seed)
{
    PdfLayout layout;
    // Without a riding seal only the ordinary seals are laid out.
    if (riding)
        layOutRiding(pageCount, boxOf, *riding, options, label, seed, layout);
    layOutOrdinary(pageCount, boxOf, ordinary, options, label, seed, layout);
    return layout;
}

PdfPageBoxes::PdfPageBoxes(std::span<const uint8_t> document, const std::string& label, const std::string& password)
{
    // Each attempt to open builds its own QPDF object.
    const auto open = [&](const char* pass) {
        auto pdf = std::make_unique<QPDF>();
        pdf->setSuppressWarnings(true);
        pdf->processMemoryFile(label.c_str(), reinterpret_cast<const char*>(document.data()), document.size(), pass);
        return pdf;
    };
    try {
        std::unique_ptr<QPDF> pdf;
        try {
            pdf = open(nullptr);
        } catch (const QPDFExc& e) {
            // A document that only restricts what may be done opens
            // without the password; one locked needs it.
            if (e.getErrorCode() != qpdf_e_password || password.empty())
                throw;
            pdf = open(password.c_str());
        }
        QPDFPageDocumentHelper pages(*pdf);
        int number = 0;
        for (QPDFPageObjectHelper page : pages.getAllPages()) {
            ++number;
            try {
                // A page whose box cannot be read keeps an empty box and its message instead of
                // failing the whole document; m_boxes and m_errors stay the same length.
                m_boxes.push_back(shownBox(page, label, number));
                m_errors.emplace_back();
            } catch (const StampError& e) {
                m_boxes.emplace_back();
                m_errors.emplace_back(e.what());
            }
        }
    } catch (const StampError&) {
        // StampError passes through unchanged, ahead of the catches below that reword other
        // failures.
        throw;
    } catch (const QPDFExc& e) {
        // After the second attempt, the message tells apart a missing password from a wrong one.
        if (e.getErrorCode() == qpdf_e_password)
            throw StampError(label + (password.empty() ? ": needs a password to open"
                                                       : ": the password given does not open it"));
        throw StampError(label + ": damaged beyond repair: " + e.getMessageDetail());
    } catch (const std::bad_alloc&) {
        throw StampError(label + ": not enough memory to read its pages");
    } catch (const std::exception& e) {
        throw StampError(label + ": damaged beyond repair: " + e.what());
    }
}

PageBox PdfPageBoxes::box(int page) const
{
    // The message counts pages from 1.
    if (page < 0 || page >= count())
        throw StampError("no page " + std::to_string(page + 1));
    // The failure recorded while reading is thrown only now, when this page is asked for.
    if (!m_errors[static_cast<size_t>(page)].empty())
        throw StampError(m_errors[static_cast<size_t>(page)]);
    return m_boxes[static_cast<size_t>(page)];
}

} // namespace stamp
