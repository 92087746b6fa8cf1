/*
 * Gathers picture files into one PDF with a page for each, either as whole documents through
 * writePicturesPdf or inside a stamping run through stampPicturesToPdf. For each picture,
 * writePicturesPdf reads its resolution and format and builds an image XObject. A JPEG goes in
 * through jpegCoding and jpegImage with its bytes unchanged, and other formats go through pngImage
 * as raw pixels. pictureOnPage then turns the stored size, resolution and EXIF orientation into a
 * MediaBox and a "cm" matrix, and number() writes both as short decimals. stampPicturesToPdf
 * checks paths and resolutions before stamping, then merges stamped and unstamped pages by page
 * index and opens the output only once the writer produces bytes.
 */
#include "stamp/pdf/pdf_from_pictures.h"

#include "img/codecs/picture_codec.h"
#include "img/core/error.h"
#include "img/core/format.h"
#include "picsize/exif_orientation.h"
#include "stamp/core/error.h"
#include "stamp/core/files.h"
#include "stamp/pdf/pdf_sink.h"
#include "stamp/placement/density.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

namespace stamp {

namespace fs = std::filesystem;

// Returns the page size in points and the matrix for the content stream. For example, 200 x 100
// pixels at 144 dpi with orientation 1 gives kx = ky = 0.5, a 100 x 50 pt page and the matrix
// {100, 0, 0, 50, 0, 0}.
PictureOnPage pictureOnPage(int width, int height, double dpiX, double dpiY, int orientation)
{
    // Out-of-range values, including the 0 that means no orientation was found, are drawn as
    // stored.
    if (orientation < 1 || orientation > 8)
        orientation = 1;
    // Orientations 5 to 8 turn the picture a quarter, so the shown width comes from the stored
    // height and each axis takes the other axis's resolution.
    const bool quarter = orientation >= 5;
    const double w = width, h = height;
    // Shown pixels, and points a shown pixel spans across and down.
    const double shownW = quarter ? h : w, shownH = quarter ? w : h;
    // After a quarter turn, a shown column runs along the stored rows, so the shown horizontal
    // scale uses dpiY.
    const double kx = 72.0 / (quarter ? dpiY : dpiX), ky = 72.0 / (quarter ? dpiX : dpiY);
    PictureOnPage on;
    on.widthPt = shownW * kx;
    on.heightPt = shownH * ky;
    // The image's unit square: (a, b) is the stored point (a w, (1 - b) h),
    // shown where the orientation puts it, then in points from the bottom.
    const auto place = [&](double a, double b, double& px, double& py) {
        const double x = a * w, y = (1 - b) * h;
        double sx = x, sy = y;
        // Each case maps a stored pixel (x, y), measured from the top-left, to where it shows
        // after the EXIF transform. Case 1 and anything else keep the point as it is.
        switch (orientation) {
        case 2: sx = w - x; sy = y; break;
        case 3: sx = w - x; sy = h - y; break;
        case 4: sx = x; sy = h - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = h - y; sy = x; break;
        case 7: sx = h - y; sy = w - x; break;
        case 8: sx = y; sy = w - x; break;
        default: break;
        }
        px = sx * kx;
        // PDF's y axis runs up from the bottom, while sy runs down from the top.
        py = (shownH - sy) * ky;
    };
    double ox, oy, ax, ay, bx, by;
    place(0, 0, ox, oy);
    place(1, 0, ax, ay);
    place(0, 1, bx, by);
    // The images of (0,0), (1,0) and (0,1) fix the affine map. For example, 100 x 50 pixels at 72
    // dpi with orientation 6 gives a 50 x 100 pt page and the matrix {0, -100, 50, 0, 0, 100},
    // which sends the stored top-left corner to the page's top-left.
    on.matrix = {ax - ox, ay - oy, bx - ox, by - oy, ox, oy};
    return on;
}

namespace {

// What a PDF needs to know of a JPEG's coding, from its markers.
struct JpegCoding {
    // These fields are filled from the first frame header only. Zero means no frame header was
    // seen.
    int width = 0, height = 0, components = 0, precision = 0;
    int frame = -1;         // the SOF marker's low nibble: 0 baseline, 2 progressive, ...
    int adobeTransform = -1; // APP14 "Adobe": 0 none, 1 YCbCr, 2 YCCK; -1 no such marker
};

// Walks the marker segments after SOI up to the first scan or EOI and keeps the first frame header
// and any Adobe APP14 transform byte. It throws StampError naming label when the markers cannot be
// followed.
JpegCoding jpegCoding(std::span<const uint8_t> f, const std::string& label)
{
    JpegCoding c;
    const auto damaged = [&] { return StampError(label + ": damaged picture, its JPEG markers cannot be read"); };
    // The file must be at least 4 bytes long and start with the SOI marker.
    if (f.size() < 4 || f[0] != 0xFF || f[1] != 0xD8)
        throw damaged();
    size_t pos = 2;
    while (pos + 4 <= f.size()) {
        if (f[pos] != 0xFF)
            throw damaged();
        const uint8_t marker = f[pos + 1];
        // Any number of 0xFF fill bytes may come before a marker, so the walk moves on one byte at
        // a time.
        if (marker == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) // end of image, start of scan
            break;
        // RSTn and TEM are standalone markers with no length field.
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            pos += 2;
            continue;
        }
        // The big-endian length counts its own two bytes but not the marker. The check keeps seg +
        // n inside the span.
        const size_t length = static_cast<size_t>(f[pos + 2]) << 8 | f[pos + 3];
        if (length < 2 || length > f.size() - pos - 2)
            throw damaged();
        const uint8_t* seg = f.data() + pos + 4; // n bytes, maybe none
        const size_t n = length - 2;
        // C4, C8 and CC fall in the C0 to CF range but are not frame headers.
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof && c.frame < 0) {
            if (n < 6)
                throw damaged();
            c.frame = marker & 0x0F;
            c.precision = seg[0];
            c.height = seg[1] << 8 | seg[2];
            c.width = seg[3] << 8 | seg[4];
            c.components = seg[5];
        } else if (marker == 0xEE && n >= 12 && std::memcmp(seg, "Adobe", 5) == 0) {
            // Byte 11 of the APP14 payload holds the transform byte. This is read only when the
            // payload has at least 12 bytes and starts with "Adobe".
            c.adobeTransform = seg[11];
        }
        // The step is 2 bytes of marker plus the segment length, which already counts its length
        // field.
        pos += 2 + length;
    }
    // A file with no frame header, or with a zero dimension, cannot be described to a PDF reader.
    if (c.frame < 0 || c.width < 1 || c.height < 1)
        throw damaged();
    return c;
}

// Copies the bytes into a new qpdf stream with no filter, so the data is stored exactly as given
// until a writer compresses it.
QPDFObjectHandle streamOf(QPDF& pdf, const uint8_t* data, size_t size)
{
    auto buffer = std::make_shared<Buffer>(size);
    if (size)
        std::memcpy(buffer->getBuffer(), data, size);
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf);
    stream.replaceStreamData(buffer, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    return stream;
}

// The JPEG as an image XObject holding its coded data as it is.
QPDFObjectHandle jpegImage(QPDF& pdf, const StampedPage& page, const JpegCoding& c)
{
    if (c.precision != 8)
        throw StampError(page.input + ": a JPEG of " + std::to_string(c.precision) +
                         " bits a sample cannot go into a PDF as it is");
    // PDF readers take Huffman-coded baseline, extended and progressive JPEGs.
    if (c.frame != 0 && c.frame != 1 && c.frame != 2)
        throw StampError(page.input + ": its JPEG coding (lossless or arithmetic) cannot go into a PDF as it is; "
                                      "write the pages as Huffman-coded JPEGs or as PNGs");
    // The colour space follows from the component count of 1, 3 or 4. Any other count is refused.
    const char* space = c.components == 1 ? "/DeviceGray" : c.components == 3 ? "/DeviceRGB"
                        : c.components == 4 ? "/DeviceCMYK" : nullptr;
    if (!space)
        throw StampError(page.input + ": a JPEG of " + std::to_string(c.components) +
                         " components cannot go into a PDF");
    // The whole file, markers and all, becomes the stream data under /DCTDecode.
    QPDFObjectHandle image = streamOf(pdf, page.bytes.data(), page.bytes.size());
    QPDFObjectHandle dict = image.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(c.width));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(c.height));
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(space));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    dict.replaceKey("/Filter", QPDFObjectHandle::newName("/DCTDecode"));
    // Adobe's CMYK JPEGs store every sample inverted.
    if (c.components == 4 && c.adobeTransform >= 0)
        dict.replaceKey("/Decode", QPDFObjectHandle::parse("[1 0 1 0 1 0 1 0]"));
    return image;
}

// The PNG as its pixels, and its transparency as a soft mask; the writer
// compresses both.
QPDFObjectHandle pngImage(QPDF& pdf, const StampedPage& page)
{
    // Any format that decodes to RGBA comes through here. A decoder error is rethrown as a
    // StampError with the same text.
    img::RgbaImage pixels;
    try {
        pixels = img::decodePicture(page.bytes, page.input);
    } catch (const img::ImgError& e) {
        throw StampError(e.what());
    }
    // The multiplication is done in size_t so that large pictures do not overflow int.
    const size_t count = static_cast<size_t>(pixels.width) * static_cast<size_t>(pixels.height);
    std::vector<uint8_t> rgb(count * 3);
    std::vector<uint8_t> alpha;
    bool transparent = false;
    for (size_t i = 0; i < count; ++i) {
        std::memcpy(&rgb[i * 3], &pixels.rgba[i * 4], 3);
        // The image is marked transparent as soon as one pixel's alpha is not 255. A fully opaque
        // picture gets no /SMask.
        transparent = transparent || pixels.rgba[i * 4 + 3] != 255;
    }
    auto describe = [&](QPDFObjectHandle stream, const char* space) {
        QPDFObjectHandle dict = stream.getDict();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        dict.replaceKey("/Width", QPDFObjectHandle::newInteger(pixels.width));
        dict.replaceKey("/Height", QPDFObjectHandle::newInteger(pixels.height));
        dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(space));
        dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    };
    QPDFObjectHandle image = streamOf(pdf, rgb.data(), rgb.size());
    describe(image, "/DeviceRGB");
    if (transparent) {
        alpha.resize(count);
        for (size_t i = 0; i < count; ++i)
            alpha[i] = pixels.rgba[i * 4 + 3];
        QPDFObjectHandle mask = streamOf(pdf, alpha.data(), alpha.size());
        describe(mask, "/DeviceGray");
        image.getDict().replaceKey("/SMask", mask);
    }
    return image;
}

// Formats v with six decimals and drops trailing zeros and a bare point. For example, 1.5 gives
// "1.5", 2.0 gives "2", and -0.0000001 gives "-0.000000", which reduces to "-0" and is returned as
// "0".
std::string number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", v);
    // Trailing zeros carry nothing.
    std::string s = text;
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    return s == "-0" ? "0" : s;
}

} // namespace

void writePicturesPdf(const std::vector<StampedPage>& pages, std::optional<double> dpi, const ByteSink& write)
{
    // emptyPDF starts a document with no pages, and the pages are then appended in the order of
    // the vector.
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper document(pdf);
    for (const StampedPage& page : pages) {
        // A resolution stated in the file is used before the --dpi value. A page with neither
        // stops the whole PDF.
        std::optional<Density> density = statedDensity(page.bytes);
        if (!density && dpi)
            density = Density {*dpi, *dpi};
        if (!density)
            throw UsageError(page.input + ": the picture states no resolution, which its PDF page's size "
                                          "comes from; give --dpi");
        img::Format format;
        try {
            format = img::sniffFormat(page.bytes, page.input);
        } catch (const img::ImgError& e) {
            throw StampError(e.what());
        }
        QPDFObjectHandle image;
        int width = 0, height = 0, orientation = 1;
        // Any format other than JPEG goes to pngImage, and the sniffing error becomes a
        // StampError.
        if (format == img::Format::Jpeg) {
            const JpegCoding coding = jpegCoding(page.bytes, page.input);
            // Embedded as it is, a JPEG cut short would show grey in the PDF.
            if (!jpegComplete(page.bytes))
                throw StampError(page.input + ": damaged picture, the JPEG data ends early");
            image = jpegImage(pdf, page, coding);
            width = coding.width;
            height = coding.height;
            // Only JPEGs read an EXIF orientation. Other pictures keep orientation 1 and are drawn
            // as stored.
            orientation = picsize::exifOrientation(page.bytes);
        } else {
            image = pngImage(pdf, page);
            // The dimensions are read back from the image dictionary that pngImage filled from the
            // decoded pixels.
            width = image.getDict().getKey("/Width").getIntValueAsInt();
            height = image.getDict().getKey("/Height").getIntValueAsInt();
        }
        const PictureOnPage on = pictureOnPage(width, height, density->x, density->y, orientation);
        // q and Q save and restore the graphics state around the cm that scales the unit-square
        // image onto the page. Each page's resources name the image /Im0.
        std::string content = "q";
        for (double m : on.matrix)
            content += " " + number(m);
        content += " cm /Im0 Do Q\n";
        QPDFObjectHandle contents = QPDFObjectHandle::newStream(&pdf, content);
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
        xobjects.replaceKey("/Im0", image);
        resources.replaceKey("/XObject", xobjects);
        QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        dict.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 " + number(on.widthPt) + " " +
                                                             number(on.heightPt) + "]"));
        dict.replaceKey("/Resources", resources);
        dict.replaceKey("/Contents", contents);
        // The page dictionary becomes an indirect object and goes after the pages already added.
        document.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(dict)), false);
    }
    GatheringSinkPipeline sink(write);
    QPDFWriter writer(pdf);
    writer.setOutputPipeline(&sink);
    // PDF 1.4 is the lowest version that allows /SMask.
    writer.setMinimumPDFVersion("1.4"); // soft masks
    writer.write();
    sink.handOnRest();
}

// Checks the paths and, when --dpi is absent, each input's resolution before any stamping. It then
// stamps through stampPictures and writes the pages as one PDF, so a missing resolution fails
// before any work is done.
Report stampPicturesToPdf(const Options& o, const Progress& progress)
{
    std::vector<RunFile> inputs;
    for (const std::string& input : o.inputs)
        inputs.push_back({input, "the page " + input});
    inputs.push_back({o.seal, "the seal " + o.seal});
    std::vector<RunFile> outputs {{o.output, "the stamped document " + o.output, "choose another output name"}};
    if (!o.preview.empty())
        outputs.push_back({o.preview, "the preview sheet " + o.preview, "choose another preview name"});
    // The seal counts as an input, so neither the output nor the preview may be the seal file or
    // one of the pages.
    refuseOverlaps(inputs, outputs);
    std::error_code ec;
    // symlink_status also counts a dangling link as existing. Without --force, any entry at that
    // path is refused.
    if (!o.force && fs::symlink_status(o.output, ec).type() != fs::file_type::not_found)
        throw StampError(o.output + ": exists; use --force to replace it");
    // A folder is refused even with --force.
    if (fs::is_directory(o.output, ec))
        throw UsageError(o.output + ": is a folder; the pages go into one PDF file");

    // Each page's size comes from its resolution: known before anything is stamped.
    if (!o.dpi)
        for (const std::string& input : o.inputs) {
            // An unreadable input is skipped here so that stampPictures reports it together with
            // the other failures.
            std::vector<uint8_t> file;
            try {
                file = readWholeFile(input, input);
            } catch (const StampError&) {
                continue; // the batch names it with the rest
            }
            if (!statedDensity(file))
                throw UsageError(input + ": the picture states no resolution, which its PDF page's size comes "
                                         "from; give --dpi");
        }

    const int total = static_cast<int>(o.inputs.size());
    // Page indices are 0-based. The merge below uses binary_search, so it relies on this list
    // being sorted.
    const std::vector<int> chosen = o.pages.resolve(total, "the batch");
    Report report = stampPictures(o, progress, [&](std::vector<StampedPage>&& stamped) {
        // An empty batch is refused rather than writing an empty PDF.
        if (stamped.empty())
            throw StampError("no page was stamped");
        // The document's pages in order: the stamped ones, and those not
        // chosen for the seal as they are; one that failed (--keep-going)
        // is left out.
        std::sort(stamped.begin(), stamped.end(),
                  [](const StampedPage& a, const StampedPage& b) { return a.page < b.page; });
        std::vector<StampedPage> pages;
        size_t next = 0;
        // Pages are taken in input order by index. For example, with 4 inputs, pages {1, 2} chosen
        // and only page 1 stamped, the PDF holds pages 0, 1 and 3, and page 2 is dropped.
        for (int p = 0; p < total; ++p) {
            if (next < stamped.size() && stamped[next].page == p) {
                pages.push_back(std::move(stamped[next++]));
            } else if (!std::binary_search(chosen.begin(), chosen.end(), p)) {
                const std::string& input = o.inputs[static_cast<size_t>(p)];
                // An unchosen page is read again and written unstamped.
                pages.push_back({input, readWholeFile(input, input), p});
            }
        }
        std::optional<OutputFile> out;
        try {
            // The output file is opened only when the first bytes arrive, so a failure before that
            // leaves no file behind.
            writePicturesPdf(pages, o.dpi, [&](std::span<const uint8_t> bytes) {
                if (!out)
                    out.emplace(o.output, o.force);
                out->write(bytes);
            });
        } catch (const StampError&) {
            // Errors that already carry a message, and allocation failures, pass through
            // unchanged.
            throw;
        } catch (const UsageError&) {
            throw;
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            // Any other exception, such as one from qpdf, is wrapped with the output name.
            throw StampError(o.output + ": cannot write the PDF: " + e.what());
        }
        // The file is opened here if the writer produced no bytes, and commit then puts it in
        // place.
        if (!out)
            out.emplace(o.output, o.force);
        out->commit();
    });
    report.output = o.output;
    return report;
}

} // namespace stamp
