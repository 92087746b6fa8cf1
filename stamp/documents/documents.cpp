/*
 * Turns the run's inputs into a list of documents and stamps each one on its own. listDocuments
 * sorts every input into a folder, a PDF or a loose picture, gives each document its output path
 * under -o or beside its input, and refuses clashing or overlapping outputs before anything is
 * written. stampDocuments reads the seal once, creates the output folder when it is needed, and
 * hands each document to the PDF, pictures or pictures-to-PDF stamper, keeping one document's
 * failure in its own report. documentsJson folds those reports into one JSON object, and
 * naturalLess fixes the page order of a folder's pictures.
 */
#include "stamp/documents/documents.h"

#include "stamp/core/error.h"
#include "stamp/core/files.h"
#include "stamp/pdf/pdf.h"
#include "stamp/pdf/pdf_from_pictures.h"
#include "stamp/pictures/pictures.h"
#include "stamp/seal/seal.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>

namespace stamp {

namespace fs = std::filesystem;

namespace {

// Keeps the leading dot and lowers each byte, so ".JPG" and ".jpg" compare equal; a path with no
// extension gives "".
std::string lowerExtension(const fs::path& path)
{
    std::string ext = path.extension().string();
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Judged by name only; the contents are read later by the stamper.
bool pictureName(const fs::path& path)
{
    const std::string ext = lowerExtension(path);
    return ext == ".jpg" || ext == ".jpeg" || ext == ".png";
}

bool isFolder(const std::string& path)
{
    // Any error, such as a missing path or no permission, counts as not a folder, so that input
    // falls through to the PDF or picture branches.
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Whether the file's first kilobyte holds the PDF header; false when it
// cannot be read (the document then fails with the reason).
bool startsAsPdf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char head[1024];
    in.read(head, sizeof head);
    // gcount is the number of bytes actually read, so a file shorter than 1024 bytes is checked on
    // what it holds, and a file that cannot be opened reads 0 and gives false.
    const std::streamsize n = in.gcount();
    return n > 0 && looksLikePdf({reinterpret_cast<const uint8_t*>(head), static_cast<size_t>(n)});
}

// The folder's own name, also for "scans/" and ".".
std::string folderName(const std::string& folder)
{
    std::error_code ec;
    // Going through absolute and weakly_canonical turns "." and ".." into real names; errors are
    // only collected in ec.
    fs::path full = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    // A path that still ends in a separator has an empty last part, so its parent carries the
    // name.
    if (full.filename().empty())
        full = full.parent_path();
    return full.filename().string();
}

// The folder as a path whose last part is its name ("scans/" as "scans",
// "." as the folder's full path).
fs::path folderPath(const std::string& folder)
{
    // lexically_normal keeps a trailing separator: "scans/" stays "scans/" with an empty filename,
    // and its parent "scans" is the name.
    fs::path p = fs::path(folder).lexically_normal();
    if (p.filename().empty())
        p = p.parent_path();
    // ".", "..", "../" (whose parent is "..") and a path that normalizes to nothing have no name
    // of their own, so the resolved absolute path supplies one.
    if (p.empty() || p.filename() == "." || p.filename() == "..") {
        std::error_code ec;
        p = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    }
    return p;
}

// The place beside `input` named "STEM SUFFIX.pdf".
std::string besideName(const fs::path& input, const std::string& stem, const std::string& suffix)
{
    // For example, input "in/a.pdf" with stem "a" and suffix "stamped" gives "in/a stamped.pdf";
    // for a folder, its parent is where the folder sits, so the PDF lands beside it.
    return (input.parent_path() / (stem + " " + suffix + ".pdf")).string();
}

// The folder's entries in natural order; hidden ones left out.
std::vector<fs::path> folderEntries(const std::string& folder)
{
    std::vector<fs::path> entries;
    std::error_code ec;
    // Iteration stops at the first error. Only regular files are kept, and is_regular_file follows
    // symlinks, so a link to a file counts as a file.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Dot names are skipped, and this also skips the ".NAME.XXXXXX" temporaries that
        // OutputFile leaves beside its targets while writing.
        if (name.empty() || name[0] == '.')
            continue;
        std::error_code kind;
        if (it->is_regular_file(kind))
            entries.push_back(it->path());
    }
    // listDocuments catches this and records it as the error of that folder's document.
    if (ec)
        throw StampError(folder + ": cannot read the folder: " + ec.message());
    std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
        return naturalLess(a.filename().string(), b.filename().string());
    });
    return entries;
}

// An output written by an earlier run with the same --beside.
bool earlierOutput(const fs::path& path, const std::string& suffix)
{
    // Matches "NAME SUFFIX.pdf". For example, stem "a stamped" with suffix "stamped" ends in "
    // stamped" and is longer than it, so a rerun skips its own earlier output. Without --beside
    // the suffix is empty and nothing matches.
    const std::string stem = path.stem().string();
    const std::string tail = " " + suffix;
    return !suffix.empty() && lowerExtension(path) == ".pdf" && stem.size() > tail.size() &&
           stem.compare(stem.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

// Walks both strings at once. Where both are at a digit, each whole digit run is compared as a
// number; anything else is compared byte by byte; when one string runs out, the shorter remainder
// comes first.
bool naturalLess(const std::string& a, const std::string& b)
{
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
        const bool db = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
        if (da && db) {
            size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei])))
                ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej])))
                ++ej;
            // Leading zeros weigh nothing: compare the significant digits.
            size_t si = i, sj = j;
            // The bound si + 1 < ei keeps the last digit, so "000" compares as "0" and not as
            // nothing.
            while (si + 1 < ei && a[si] == '0')
                ++si;
            while (sj + 1 < ej && b[sj] == '0')
                ++sj;
            // A longer significant run is the larger number: "p2" against "p10" compares "2" with
            // "10", lengths 1 and 2, so "p2" comes first.
            if (ei - si != ej - sj)
                return ei - si < ej - sj;
            const int c = a.compare(si, ei - si, b, sj, ej - sj);
            if (c != 0)
                return c < 0;
            i = ei;
            j = ej;
            continue;
        }
        // Bytes are compared unsigned, so non-ASCII bytes sort after ASCII ones.
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    // Once either string is used up, the one with less left sorts first: "p1" before "p1a".
    if (a.size() - i != b.size() - j)
        return a.size() - i < b.size() - j;
    // Here the strings differ only in leading zeros, or not at all, and plain byte order gives a
    // total order: "p007" sorts before "p7" because '0' is below '7'.
    return a < b;
}

// --beside or any folder decides at once. Otherwise PDFs, found by header or by extension, are
// counted; a single PDF given with pictures counts as one document here, and listDocuments refuses
// that mix later.
bool severalDocuments(const Options& o)
{
    if (!o.beside.empty())
        return true;
    int pdfs = 0;
    for (const std::string& input : o.inputs) {
        if (isFolder(input))
            return true;
        // The bool adds 0 or 1.
        pdfs += startsAsPdf(input) || lowerExtension(input) == ".pdf";
    }
    return pdfs > 1;
}

std::vector<Document> listDocuments(const Options& o)
{
    const bool beside = !o.beside.empty();
    std::error_code ec;
    // -o counts as a folder when it ends in '/' or already is a directory. Without --beside,
    // back() needs a non-empty output.
    const bool folderNamed = !beside && (o.output.back() == '/' || fs::is_directory(o.output, ec));

    std::vector<Document> documents;
    // Pictures given one by one gather into this single document, which is added only after all
    // inputs have been seen.
    Document loose;
    loose.kind = Document::Kind::Pictures;
    loose.label = "the page pictures";
    bool loosePdf = false;
    // Under -o a PDF keeps its file name inside the output folder ("in/a.pdf" with -o out gives
    // "out/a.pdf"). With --beside it goes next to the input. A lone document may have this output
    // replaced below when -o names a .pdf file.
    auto addPdf = [&](const fs::path& path) {
        Document d;
        d.kind = Document::Kind::Pdf;
        d.label = path.string();
        d.inputs = {path.string()};
        d.output = beside ? besideName(path, path.stem().string(), o.beside)
                          : (fs::path(o.output) / path.filename()).string();
        documents.push_back(d);
    };
    for (const std::string& input : o.inputs) {
        if (isFolder(input)) {
            Document pictures;
            // With --beside a folder's pictures become one PDF beside the folder; under -o they
            // are written as pictures into DIR/FOLDER.
            pictures.kind = beside ? Document::Kind::PicturesPdf : Document::Kind::Pictures;
            pictures.label = input;
            const std::string name = folderName(input);
            pictures.output = beside ? besideName(folderPath(input), name, o.beside)
                                     : (fs::path(o.output) / name).string();
            // The count before this folder shows whether it added PDFs of its own, which decides
            // whether an empty picture list is an error.
            const size_t before = documents.size();
            std::vector<fs::path> entries;
            try {
                entries = folderEntries(input);
            } catch (const StampError& e) {
                // The document keeps its error with its output cleared, so it is skipped by the
                // output checks and is never written, and the run goes on.
                pictures.error = e.what();
                pictures.output.clear();
                documents.push_back(pictures);
                continue;
            }
            for (const fs::path& entry : entries) {
                if (earlierOutput(entry, o.beside))
                    continue;
                // Inside a folder PDFs are found by extension alone, and files that are neither
                // PDF nor picture are passed over without a word.
                if (lowerExtension(entry) == ".pdf")
                    addPdf(entry);
                else if (pictureName(entry))
                    pictures.inputs.push_back(entry.string());
            }
            if (!pictures.inputs.empty())
                documents.push_back(pictures);
            else if (documents.size() == before) {
                pictures.error = input + ": holds no PDF and no page picture (JPEG or PNG)";
                pictures.output.clear();
                documents.push_back(pictures);
            }
        } else if (startsAsPdf(input) || lowerExtension(input) == ".pdf") {
            // One named so that cannot be read or is no PDF fails as a document.
            addPdf(input);
            loosePdf = true;
        } else {
            loose.inputs.push_back(input);
        }
    }
    if (!loose.inputs.empty()) {
        // A directly named PDF is a document of its own, so loose pictures cannot join it. Under
        // --beside they have no folder or file to take a name from.
        if (loosePdf)
            throw UsageError("a PDF is stamped on its own: give one PDF, or page pictures only");
        if (beside)
            throw UsageError("--beside names each output after its document; page pictures given one by one "
                             "are no document of their own: give their folder, or -o DIR");
        // Loose pictures go into -o as given; the block below may turn them into a single PDF.
        loose.output = o.output;
        documents.push_back(loose);
    }

    // One document (a folder of pictures, or of one PDF) may go to a file
    // named by -o; several go into a folder.
    if (!beside && !folderNamed) {
        const bool pdfNamed = lowerExtension(o.output) == ".pdf";
        // Exactly one error-free document with -o ending in ".pdf" is written to that file.
        // Pictures then become one PDF, so Pictures changes to PicturesPdf; a PDF document already
        // has that kind.
        if (documents.size() == 1 && documents.front().error.empty() && pdfNamed) {
            Document& only = documents.front();
            only.output = o.output;
            if (only.kind == Document::Kind::Pictures)
                only.kind = Document::Kind::PicturesPdf;
        } else if (documents.size() > 1 && (fs::exists(o.output, ec) || pdfNamed || pictureName(o.output))) {
            throw UsageError(o.output + ": several documents are written into a folder; give -o DIR/ or "
                                        "--beside SUFFIX");
        }
    }
    if (!o.preview.empty() && documents.size() > 1)
        throw UsageError("--preview shows one document; leave it out when stamping several");

    // Every output distinct, and none an input.
    std::map<std::string, const Document*> taken;
    // The seal is listed as an input, so no output can land on it.
    std::vector<RunFile> inputs {{o.seal, "the seal " + o.seal}}, outputs;
    for (const Document& d : documents) {
        if (!d.error.empty())
            continue;
        for (const std::string& input : d.inputs)
            inputs.push_back({input, (d.kind == Document::Kind::Pdf ? "the document " : "the page ") + input});
        // A pictures document writes one file per page, named after that page inside the
        // document's output folder.
        if (d.kind == Document::Kind::Pictures) {
            for (const std::string& input : d.inputs) {
                const std::string out = (fs::path(d.output) / fs::path(input).filename()).string();
                outputs.push_back({out, "the stamped page " + out, "choose another output folder"});
            }
        } else {
            outputs.push_back({d.output, "the stamped document " + d.output,
                               beside ? "choose another --beside" : "choose another output folder"});
        }
        // Two folders of pictures of one name would share their output folder.
        auto [it, fresh] = taken.emplace(fs::absolute(d.output).lexically_normal().string(), &d);
        // Keys are absolute and lexically normal, so "out/a" and "./out/a" clash; symlinks are not
        // resolved. Documents that carry an error were skipped above and never clash.
        if (!fresh)
            throw UsageError(d.output + ": both " + it->second->label + " and " + d.label +
                             " would be written there; stamp them in separate runs");
    }
    refuseOverlaps(inputs, outputs);
    return documents;
}

std::vector<DocumentResult> stampDocuments(const Options& o,
                                           const std::function<Progress(const Document&)>& progressFor)
{
    // listDocuments throws before the seal is read or any folder is made, so a refused run leaves
    // no trace.
    const std::vector<Document> documents = listDocuments(o);
    // A seal that cannot be read fails every document: say it once.
    readySeal(o.seal, o.trim, o.opacity, o.whiteToAlpha);

    std::error_code ec;
    bool madeFolder = false;
    // A folder is made only without --beside, only when -o does not exist yet, and only when
    // outputs go inside it: several documents, or one whose output is not -o itself.
    if (o.beside.empty() && !fs::exists(o.output, ec) &&
        (documents.size() > 1 || documents.front().output != o.output)) {
        fs::create_directories(o.output, ec);
        if (ec)
            throw StampError(o.output + ": cannot create the folder: " + ec.message());
        madeFolder = true;
    }

    std::vector<DocumentResult> results;
    for (const Document& d : documents) {
        DocumentResult& result = results.emplace_back();
        result.document = d;
        Report& report = result.report;
        report.kind = d.kind == Document::Kind::Pdf ? "pdf" : "pictures";
        report.seal = o.seal;
        report.output = d.output;
        // A document that failed while being listed is reported as failed and not stamped.
        if (!d.error.empty()) {
            report.error = d.error;
            continue;
        }
        // Each stamper gets its own copy of the options, narrowed to this document's inputs and
        // output and with --beside cleared, so it writes exactly where listDocuments decided.
        Options one = o;
        one.inputs = d.inputs;
        one.output = d.output;
        one.beside.clear();
        const Progress progress = progressFor ? progressFor(d) : Progress();
        try {
            switch (d.kind) {
            case Document::Kind::Pdf:
                report = stampPdf(one, progress);
                break;
            case Document::Kind::Pictures:
                report = stampPictures(one, progress);
                break;
            case Document::Kind::PicturesPdf:
                report = stampPicturesToPdf(one, progress);
                break;
            }
        } catch (const std::exception& e) {
            // bad_alloc carries no file name, so failureText adds the label. Other exceptions keep
            // their own message, and the loop goes on with the next document.
            report.error = dynamic_cast<const std::bad_alloc*>(&e) ? failureText(d.label, e) : e.what();
        }
    }
    // fs::remove deletes only an empty folder, and any error lands in ec.
    if (madeFolder)
        fs::remove(o.output, ec); // only when nothing went into it
    return results;
}

// Builds the JSON text by hand. "failed" counts the documents whose report holds an error or any
// page failure, and the run-level error appears only when one is given.
std::string documentsJson(const Options& o, const std::vector<DocumentResult>& results, const std::string& error)
{
    int failed = 0;
    for (const DocumentResult& r : results)
        failed += r.failed();
    std::string out = "{\n  \"kind\": \"documents\",\n  \"seal\": " + jsonString(o.seal) + ",\n";
    if (!error.empty())
        out += "  \"error\": " + jsonString(error) + ",\n";
    out += "  \"failed\": " + std::to_string(failed) + ",\n  \"documents\": [";
    for (size_t i = 0; i < results.size(); ++i) {
        const DocumentResult& r = results[i];
        std::string report = toJson(r.report);
        // Trailing newlines are cut from each report so it nests inside its array entry.
        while (!report.empty() && report.back() == '\n')
            report.pop_back();
        out += std::string(i ? ",\n" : "\n") + "    {\"input\": " + jsonString(r.document.label) +
               ", \"output\": " + jsonString(r.document.output) + ", \"status\": " +
               jsonString(r.failed() ? "failed" : "stamped") + ",\n     \"report\": " + report + "}";
    }
    // With no results the array closes on the same line as "[]".
    out += results.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

} // namespace stamp
