// The least a qpdf program does to give every page of a document a slice of
// a seal the way norvel-stamp lays it out: per page a shared stream before
// its content and one after it that draws an image, the page's /Contents an
// array of the three, its /Resources a copy with an /XObject entry; SLICES
// images with soft masks, shared by the pages in turn. No page's content is
// read, nothing is laid out, no seal is read: the floor for that work, to
// set beside `qpdf in.pdf out.pdf`.
//
// usage: qpdf_edits_peer IN.pdf OUT.pdf SLICES

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: qpdf_edits_peer IN.pdf OUT.pdf SLICES\n");
        return 2;
    }
    try {
        const int slices = std::max(1, std::atoi(argv[3]));
        QPDF pdf;
        pdf.processFile(argv[1]);
        // A slice as wide as a 400-pixel seal cut into SLICES, 400 high.
        const int width = std::max(1, 400 / slices), height = 400;
        std::vector<QPDFObjectHandle> images;
        for (int i = 0; i < slices; ++i) {
            auto stream = [&](size_t channels, const char* space) {
                QPDFObjectHandle s = QPDFObjectHandle::newStream(
                    &pdf, std::string(static_cast<size_t>(width * height) * channels, static_cast<char>(0x80 + i)));
                QPDFObjectHandle d = s.getDict();
                d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
                d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
                d.replaceKey("/Width", QPDFObjectHandle::newInteger(width));
                d.replaceKey("/Height", QPDFObjectHandle::newInteger(height));
                d.replaceKey("/ColorSpace", QPDFObjectHandle::newName(space));
                d.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
                return s;
            };
            QPDFObjectHandle image = stream(3, "/DeviceRGB");
            image.getDict().replaceKey("/SMask", stream(1, "/DeviceGray"));
            images.push_back(image);
        }
        QPDFObjectHandle before = QPDFObjectHandle::newStream(&pdf, std::string("q\n"));
        std::vector<QPDFObjectHandle> after;
        for (int i = 0; i < slices; ++i)
            after.push_back(QPDFObjectHandle::newStream(
                &pdf, "\nQ\nq\n11.3386 0 0 113.3858 583.6614 364.3071 cm\n/NorvelSeal Do\nQ\n"));
        int n = 0;
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            const int slice = n++ % slices;
            QPDFObjectHandle object = page.getObjectHandle();
            std::vector<QPDFObjectHandle> contents{before};
            for (QPDFObjectHandle c : page.getPageContents())
                contents.push_back(c);
            contents.push_back(after[static_cast<size_t>(slice)]);
            object.replaceKey("/Contents", QPDFObjectHandle::newArray(contents));
            QPDFObjectHandle resources = page.getAttribute("/Resources", false);
            resources = resources.isDictionary() ? resources.shallowCopy() : QPDFObjectHandle::newDictionary();
            QPDFObjectHandle xobjects = resources.getKey("/XObject");
            xobjects = xobjects.isDictionary() ? xobjects.shallowCopy() : QPDFObjectHandle::newDictionary();
            xobjects.replaceKey("/NorvelSeal", images[static_cast<size_t>(slice)]);
            resources.replaceKey("/XObject", xobjects);
            object.replaceKey("/Resources", resources);
        }
        QPDFWriter writer(pdf, argv[2]);
        writer.setMinimumPDFVersion("1.4");
        writer.write();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qpdf_edits_peer: %s\n", e.what());
        return 1;
    }
    return 0;
}
