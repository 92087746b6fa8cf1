#pragma once

// Several documents in one run: PDFs, folders (each PDF in one a document
// of its own, its page pictures one batch) and page pictures, each stamped
// with a seal split over its own pages. A document that fails is listed and
// the others are still done.

#include "stamp/core/options.h"
#include "stamp/core/report.h"

#include <functional>
#include <string>
#include <vector>

namespace stamp {

struct Document {
    // A PDF; a batch of page pictures written into a folder; a batch of
    // page pictures written as one PDF.
    enum class Kind { Pdf, Pictures, PicturesPdf };
    Kind kind = Kind::Pdf;
    std::string label;               // the PDF, the pictures' folder, or "the page pictures"
    std::vector<std::string> inputs; // one PDF, or the pictures in page order
    std::string output;
    std::string error;               // why it fails before it is stamped (a folder with nothing to stamp)
};

// True when the inputs are more than one document, name a folder, or
// --beside is given: the run then goes through stampDocuments.
bool severalDocuments(const Options& options);

// "p2.jpg" before "p10.jpg": digits compared as numbers, the rest byte by
// byte; names equal so compare as they are.
bool naturalLess(const std::string& a, const std::string& b);

// The documents the inputs make, with their outputs: under -o DIR a PDF
// keeps its name, a folder's pictures go into DIR/FOLDER/, pictures given
// one by one into DIR/; with --beside SUFFIX a PDF NAME.pdf is written
// beside it as "NAME SUFFIX.pdf", a folder's pictures beside the folder as
// "FOLDER SUFFIX.pdf". Throws UsageError, before anything is written, for
// outputs that clash or are inputs.
std::vector<Document> listDocuments(const Options& options);

struct DocumentResult {
    Document document;
    Report report;
    bool failed() const { return !report.error.empty() || report.failures() > 0; }
};

// Stamps every document; one that fails does not stop the others. Throws
// UsageError or StampError, before anything is written, when no document
// can be stamped (the seal cannot be read, the outputs clash).
std::vector<DocumentResult> stampDocuments(const Options& options,
                                           const std::function<Progress(const Document&)>& progressFor);

// The --json report of a run of several documents.
std::string documentsJson(const Options& options, const std::vector<DocumentResult>& results,
                          const std::string& error);

} // namespace stamp
