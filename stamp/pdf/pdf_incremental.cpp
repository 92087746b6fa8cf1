/*
 * Writes a PDF as an incremental update to its original bytes. findXRefTail reads the startxref at
 * the end and decides whether the update ends in a cross-reference table or a cross-reference
 * stream. writeIncrementalUpdate may raise the catalog's /Version, collects the objects to write
 * through objectsToWrite, copies the original bytes, and appends each object with serialise. It
 * then writes the cross-reference section, whose /Prev points back at the original's and whose /ID
 * second half is an MD5 of the appended bytes. Every offset in that section comes from a running
 * byte count that starts at the original's size.
 */
#include "stamp/pdf/pdf_incremental.h"

#include "stamp/core/error.h"
#include "stamp/pdf/pdf_sink.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDFCryptoProvider.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <vector>

namespace stamp {

namespace {

bool isPdfSpace(uint8_t c)
{
    // These are the six PDF whitespace bytes: NUL, tab, LF, FF, CR and space.
    return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool isDigit(uint8_t c)
{
    return c >= '0' && c <= '9';
}

// Reads the unsigned decimal at `at`, moving past it; false when there is
// none or it has more digits than any offset in a file.
bool readNumber(std::span<const uint8_t> b, size_t& at, long long& value)
{
    const size_t start = at;
    value = 0;
    // The 18-digit cap keeps value within long long. When a 19th digit follows the cap, the final
    // test fails. For example, "123 " gives 123 and true.
    while (at < b.size() && isDigit(b[at]) && at - start < 18)
        value = value * 10 + (b[at++] - '0');
    return at > start && (at >= b.size() || !isDigit(b[at]));
}

void skipSpace(std::span<const uint8_t> b, size_t& at)
{
    while (at < b.size() && isPdfSpace(b[at]))
        ++at;
}

// "1.4" against "1.7": true when `a` is the earlier version.
bool versionBefore(const std::string& a, const std::string& b)
{
    int aMajor = 0, aMinor = 0, bMajor = 0, bMinor = 0;
    // A version that cannot be read counts as not earlier, so it never triggers a raise.
    if (std::sscanf(a.c_str(), "%d.%d", &aMajor, &aMinor) < 1 || std::sscanf(b.c_str(), "%d.%d", &bMajor, &bMinor) < 1)
        return false;
    return aMajor != bMajor ? aMajor < bMajor : aMinor < bMinor;
}

std::string deflate(std::string_view data)
{
    std::string out;
    // Pl_Flate hands its output to a SinkPipeline, which appends it to out. finish flushes the
    // last block.
    SinkPipeline sink([&](std::span<const uint8_t> b) { out.append(reinterpret_cast<const char*>(b.data()), b.size()); });
    Pl_Flate flate("deflate", &sink, Pl_Flate::a_deflate);
    flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    flate.finish();
    return out;
}

std::string rawData(QPDFObjectHandle stream)
{
    std::shared_ptr<Buffer> raw = stream.getRawStreamData();
    return {reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()};
}

bool differs(QPDFObjectHandle now, QPDFObjectHandle was)
{
    if (now.isStream() != was.isStream())
        return true;
    if (!now.isStream())
        return now.unparseResolved() != was.unparseResolved();
    // Streams are compared on their dictionary and still-encoded bytes. A stream that is
    // re-encoded to the same content therefore still counts as changed.
    return now.getDict().unparse() != was.getDict().unparse() || rawData(now) != rawData(was);
}

std::string header(QPDFObjGen og)
{
    return std::to_string(og.getObj()) + " " + std::to_string(og.getGen()) + " obj\n";
}

// One indirect object as it stands in `pdf`. A stream not compressed yet
// (a new one, as a rule) is compressed here.
std::string serialise(QPDFObjectHandle object)
{
    if (!object.isStream())
        return header(object.getObjGen()) + object.unparseResolved() + "\nendobj\n";
    // The length and filter are changed on a shallow copy, so the object in pdf keeps its own
    // dictionary.
    QPDFObjectHandle dict = object.getDict().shallowCopy();
    std::string data = rawData(object);
    // A stream that already has a filter is written with its encoded bytes unchanged. Only
    // unfiltered data is deflated here.
    if (!dict.hasKey("/Filter") && !dict.hasKey("/DecodeParms")) {
        data = deflate(data);
        dict.replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
    }
    dict.replaceKey("/Length", QPDFObjectHandle::newInteger(static_cast<long long>(data.size())));
    return header(object.getObjGen()) + dict.unparse() + "\nstream\n" + data + "\nendstream\nendobj\n";
}

// The objects to write: those of the original that `pdf` changed, and the
// new objects the changed ones (or the trailer) reach, directly or through
// other new objects. Sorted by number.
// `changed`, when given, names the changed objects of the original;
// otherwise `original` is compared with `pdf`.
std::vector<QPDFObjGen> objectsToWrite(QPDF& pdf, QPDF* original, const std::vector<QPDFObjGen>* changed)
{
    // Objects in the xref table came from the file. Any other number reached from a changed object
    // or from the trailer is new and must be written.
    const std::map<QPDFObjGen, QPDFXRefEntry> known = pdf.getXRefTable();
    std::set<QPDFObjGen> chosen;
    // The trailer is always scanned, so new objects it reaches are written even when nothing else
    // changed.
    std::vector<QPDFObjectHandle> toScan{pdf.getTrailer()};
    if (changed) {
        for (const QPDFObjGen& og : *changed)
            if (known.count(og) && chosen.insert(og).second)
                toScan.push_back(pdf.getObject(og));
    } else {
        for (const auto& [og, entry] : known) {
            // Only table entries of type 1 and 2 are compared, which in qpdf are objects in use in
            // the file or in object streams. Free entries are skipped.
            if (entry.getType() != 1 && entry.getType() != 2)
                continue;
            QPDFObjectHandle now = pdf.getObject(og);
            if (differs(now, original->getObject(og))) {
                chosen.insert(og);
                toScan.push_back(now);
            }
        }
    }
    // Depth-first walk. Direct arrays and dictionaries are walked through, and an indirect object
    // is followed only when it is new. The chosen set keeps an object from being queued twice and
    // stops cycles.
    while (!toScan.empty()) {
        QPDFObjectHandle h = toScan.back();
        toScan.pop_back();
        if (h.isStream())
            h = h.getDict();
        std::vector<QPDFObjectHandle> children;
        if (h.isArray())
            children = h.getArrayAsVector();
        else if (h.isDictionary())
            for (auto item : h.ditems())
                children.push_back(item.second);
        for (QPDFObjectHandle& c : children) {
            if (c.isIndirect()) {
                const QPDFObjGen og = c.getObjGen();
                // A reference to nothing stands for null; it needs no object.
                if (known.count(og) || chosen.count(og) || c.isNull())
                    continue;
                // Objects already in the file are not followed, because they stay valid through
                // /Prev unless they were chosen as changed.
                chosen.insert(og);
                toScan.push_back(c);
            } else if (c.isArray() || c.isDictionary()) {
                toScan.push_back(c);
            }
        }
    }
    // std::set orders by object number and then generation, and the cross-reference writers rely
    // on that order.
    return {chosen.begin(), chosen.end()};
}

// Consecutive numbers of `entries` (sorted) as [first, count] pairs.
std::vector<std::pair<int, int>> runs(const std::vector<std::pair<QPDFObjGen, long long>>& entries)
{
    std::vector<std::pair<int, int>> out;
    for (const auto& e : entries) {
        const int id = e.first.getObj();
        // For example, entries numbered 3, 4, 5 and 9 give [(3, 3), (9, 1)].
        if (!out.empty() && out.back().first + out.back().second == id)
            ++out.back().second;
        else
            out.emplace_back(id, 1);
    }
    return out;
}

} // namespace

XRefTail findXRefTail(std::span<const uint8_t> original, const std::string& label)
{
    static constexpr std::string_view keyword = "startxref";
    // startxref is looked for only in the last 1024 bytes, and the last occurrence is used.
    const size_t from = original.size() > 1024 ? original.size() - 1024 : 0;
    const std::string_view tail(reinterpret_cast<const char*>(original.data()) + from, original.size() - from);
    const size_t found = tail.rfind(keyword);
    // The declared return type lets fail() stand in a return statement although it always throws.
    auto fail = [&]() -> XRefTail {
        throw StampError(label + ": its cross-reference table is not where the file says; cannot append an "
                                 "update to it");
    };
    if (found == std::string_view::npos)
        return fail();
    XRefTail result;
    size_t at = from + found + keyword.size();
    skipSpace(original, at);
    // The offset must fall inside the file and past its first byte.
    if (!readNumber(original, at, result.offset) || result.offset <= 0 ||
        static_cast<unsigned long long>(result.offset) >= original.size())
        return fail();
    at = static_cast<size_t>(result.offset);
    skipSpace(original, at);
    // A classic table starts with the keyword xref.
    if (original.size() - at >= 4 && std::memcmp(original.data() + at, "xref", 4) == 0)
        return result;
    // Otherwise the offset must start an "n g obj" header, which is taken to be a cross-reference
    // stream.
    long long number = 0, generation = 0;
    if (!readNumber(original, at, number))
        return fail();
    skipSpace(original, at);
    if (!readNumber(original, at, generation))
        return fail();
    skipSpace(original, at);
    if (original.size() - at < 3 || std::memcmp(original.data() + at, "obj", 3) != 0)
        return fail();
    result.stream = true;
    return result;
}

void writeIncrementalUpdate(std::span<const uint8_t> original, QPDF& pdf, Pipeline& out, const std::string& label,
                            const std::string& minimumVersion, const std::vector<QPDFObjGen>* changed)
{
    // Nothing is written for an encrypted document.
    if (pdf.isEncrypted())
        throw StampError(label + ": is encrypted; cannot append an update to it");
    const XRefTail tail = findXRefTail(original, label);
    bool versionRaised = false;

    // The catalog is changed only when its /Version is missing, unreadable as a name, or lower
    // than the minimum.
    if (!minimumVersion.empty() && versionBefore(pdf.getPDFVersion(), minimumVersion)) {
        QPDFObjectHandle root = pdf.getRoot();
        QPDFObjectHandle stated = root.getKey("/Version");
        if (!stated.isName() || versionBefore(stated.getName().substr(1), minimumVersion)) {
            root.replaceKey("/Version", QPDFObjectHandle::newName("/" + minimumVersion));
            versionRaised = true;
        }
    }

    std::vector<QPDFObjGen> objects;
    if (changed) {
        std::vector<QPDFObjGen> withRoot = *changed;
        // A list supplied by the caller cannot know that the catalog was just changed, so the
        // catalog is added here.
        if (versionRaised)
            withRoot.push_back(pdf.getRoot().getObjGen());
        objects = objectsToWrite(pdf, nullptr, &withRoot);
    } else {
        // The original is parsed again so that differs() has an unchanged copy to compare against.
        QPDF read;
        read.setSuppressWarnings(true);
        read.processMemoryFile(label.c_str(), reinterpret_cast<const char*>(original.data()), original.size());
        objects = objectsToWrite(pdf, &read, nullptr);
    }

    std::shared_ptr<QPDFCryptoImpl> md5 = QPDFCryptoProvider::getImpl();
    md5->MD5_init();
    bool hashing = true; // the objects written, for the ID
    // The running offset starts at the end of the original, so every appended object's offset is
    // an absolute file position.
    unsigned long long at = original.size();
    auto put = [&](std::string_view s) {
        out.write(reinterpret_cast<const unsigned char*>(s.data()), s.size());
        if (hashing)
            md5->MD5_update(reinterpret_cast<const unsigned char*>(s.data()), s.size());
        at += s.size();
    };
    // The original bytes go out directly and are not hashed. Only what put() writes counts toward
    // the ID.
    out.write(original.data(), original.size());
    // The first object header must start on its own line.
    if (original.empty() || (original.back() != '\n' && original.back() != '\r'))
        put("\n");

    std::vector<std::pair<QPDFObjGen, long long>> entries;
    int size = 0;
    for (const QPDFObjGen& og : objects) {
        entries.emplace_back(og, static_cast<long long>(at));
        // /Size must exceed the highest object number written.
        size = std::max(size, og.getObj() + 1);
        put(serialise(pdf.getObject(og)));
    }

    QPDFObjectHandle trailer = pdf.getTrailer().shallowCopy();
    QPDFObjectHandle stated = trailer.getKey("/Size");
    // A larger /Size from the original is kept, but only below 2^30, so that it fits in int.
    if (stated.isInteger() && stated.getIntValue() > size && stated.getIntValue() < (1LL << 30))
        size = static_cast<int>(stated.getIntValue());
    // These keys either belong to the old cross-reference stream's dictionary or are set again
    // below. The trailer copy keeps only document keys such as /Root, /Info and /ID.
    for (const char* key : {"/Prev", "/XRefStm", "/Type", "/W", "/Index", "/Length", "/Filter", "/DecodeParms", "/F",
                            "/FFilter", "/FDecodeParms", "/DL", "/Size"})
        trailer.removeKey(key);
    trailer.replaceKey("/Prev", QPDFObjectHandle::newInteger(tail.offset));
    // The first half of the ID names the document, the second this version.
    md5->MD5_finalize();
    hashing = false;
    QPDFCryptoImpl::MD5_Digest digest;
    md5->MD5_digest(digest);
    QPDFObjectHandle id = trailer.getKey("/ID");
    if (id.isArray() && id.getArrayNItems() == 2 && id.getArrayItem(0).isString()) {
        QPDFObjectHandle updated = QPDFObjectHandle::newArray();
        updated.appendItem(id.getArrayItem(0));
        // The digest covers everything appended up to this point, so the second ID string changes
        // with each update.
        updated.appendItem(QPDFObjectHandle::newString(std::string(reinterpret_cast<const char*>(digest), sizeof digest)));
        trailer.replaceKey("/ID", updated);
    }

    const unsigned long long xrefAt = at;
    // The section type follows the original's last section.
    if (!tail.stream) {
        trailer.replaceKey("/Size", QPDFObjectHandle::newInteger(size));
        std::string table = "xref\n";
        size_t next = 0;
        for (const auto& [first, count] : runs(entries)) {
            table += std::to_string(first) + " " + std::to_string(count) + "\n";
            for (int i = 0; i < count; ++i, ++next) {
                char line[32];
                // Each entry line is exactly 20 bytes: 10 digits, a space, 5 digits, a space, "n"
                // and CRLF.
                std::snprintf(line, sizeof line, "%010lld %05d n\r\n", entries[next].second, entries[next].first.getGen());
                table += line;
            }
        }
        put(table + "trailer\n" + trailer.unparse() + "\nstartxref\n" + std::to_string(xrefAt) + "\n%%EOF\n");
        return;
    }

    // A cross-reference stream lists itself too.
    const QPDFObjGen self(size, 0);
    // The stream's number is one past every other number, so it goes last and the entries stay
    // sorted for runs().
    entries.emplace_back(self, static_cast<long long>(xrefAt));
    ++size;
    int offsetBytes = 1;
    // xrefAt is larger than every other offset, so it sets the width. For example, 70000 needs 3
    // bytes.
    while (offsetBytes < 8 && (xrefAt >> (8 * offsetBytes)) != 0)
        ++offsetBytes;
    std::string rows;
    for (const auto& [og, offset] : entries) {
        // Each row is type 1 (in use), then the offset in big-endian, then a 2-byte generation, to
        // match the /W widths [1 offsetBytes 2].
        rows += '\1';
        for (int b = offsetBytes - 1; b >= 0; --b)
            rows += static_cast<char>((static_cast<unsigned long long>(offset) >> (8 * b)) & 0xFF);
        rows += static_cast<char>((og.getGen() >> 8) & 0xFF);
        rows += static_cast<char>(og.getGen() & 0xFF);
    }
    const std::string data = deflate(rows);
    QPDFObjectHandle index = QPDFObjectHandle::newArray();
    for (const auto& [first, count] : runs(entries)) {
        index.appendItem(QPDFObjectHandle::newInteger(first));
        index.appendItem(QPDFObjectHandle::newInteger(count));
    }
    QPDFObjectHandle widths = QPDFObjectHandle::newArray();
    for (int w : {1, offsetBytes, 2})
        widths.appendItem(QPDFObjectHandle::newInteger(w));
    trailer.replaceKey("/Type", QPDFObjectHandle::newName("/XRef"));
    trailer.replaceKey("/Size", QPDFObjectHandle::newInteger(size));
    trailer.replaceKey("/Index", index);
    trailer.replaceKey("/W", widths);
    trailer.replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
    trailer.replaceKey("/Length", QPDFObjectHandle::newInteger(static_cast<long long>(data.size())));
    put(header(self) + trailer.unparse() + "\nstream\n" + data + "\nendstream\nendobj\nstartxref\n" +
        std::to_string(xrefAt) + "\n%%EOF\n");
}

} // namespace stamp
