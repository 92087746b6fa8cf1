#include "stamp/pdf/pdf_page.h"

#include "stamp/core/error.h"

#include <qpdf/Pipeline.hh>

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace stamp {

namespace {

// A number with four decimals, as "%.4f" writes it; -0 and what rounds
// to it as 0.
std::string fmt(double v)
{
    char buf[64];
    const auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, std::fabs(v) < 5e-5 ? 0.0 : v, std::chars_format::fixed, 4);
    if (ec != std::errc())
        return "0.0000"; // a number past 10^59: no page is that large
    return std::string(buf, end);
}

std::string pageLabel(const std::string& label, int pageNumber)
{
    return label + ": page " + std::to_string(pageNumber);
}

// Collects at most `limit` bytes of a stream, then stops its decoding.
class BoundedText : public Pipeline {
public:
    explicit BoundedText(size_t limit) : Pipeline("bounded text", nullptr), limit_(limit) {}
    void write(unsigned char const* data, size_t len) override
    {
        const size_t room = limit_ - text.size();
        text.append(reinterpret_cast<const char*>(data), std::min(len, room));
        if (len > room)
            throw std::length_error("stream longer than it may be");
    }
    void finish() override {}
    std::string text;

private:
    size_t limit_;
};

// XMP packets are kilobytes; a metadata stream past this is read this far.
constexpr size_t kMetadataLimit = 4u << 20;

std::string_view valueAfter(std::string_view xmp, std::string_view name, bool digits)
{
    const size_t at = xmp.find(name);
    if (at == std::string_view::npos)
        return {};
    size_t i = at + name.size();
    auto skipSpace = [&] {
        while (i < xmp.size() && std::isspace(static_cast<unsigned char>(xmp[i])))
            ++i;
    };
    skipSpace();
    if (i < xmp.size() && xmp[i] == '=') { // an attribute: pdfaid:part="1"
        ++i;
        skipSpace();
        if (i < xmp.size() && (xmp[i] == '"' || xmp[i] == '\''))
            ++i;
    } else if (i < xmp.size() && xmp[i] == '>') { // an element: <pdfaid:part>1</pdfaid:part>
        ++i;
    } else {
        return {};
    }
    skipSpace();
    const size_t from = i;
    while (i < xmp.size() &&
           (digits ? std::isdigit(static_cast<unsigned char>(xmp[i])) : std::isalpha(static_cast<unsigned char>(xmp[i]))))
        ++i;
    return xmp.substr(from, i - from);
}

// The classes of the bytes of a content stream.
enum : uint8_t { kRegular = 0, kSpace = 1, kDelimiter = 2 };

constexpr std::array<uint8_t, 256> byteClasses()
{
    std::array<uint8_t, 256> t{};
    for (unsigned char c : {' ', '\n', '\r', '\t', '\f', '\0'})
        t[c] = kSpace;
    for (unsigned char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'})
        t[c] = kDelimiter;
    return t;
}

constexpr std::array<uint8_t, 256> kClass = byteClasses();

// A word of up to three letters as a number, its first letter lowest.
constexpr uint32_t word(std::string_view w)
{
    uint32_t key = 0;
    for (size_t i = 0; i < w.size(); ++i)
        key |= static_cast<uint32_t>(static_cast<unsigned char>(w[i])) << (8 * i);
    return key;
}

// Decoded content goes to the scanner as it streams by, and no further
// than the limit.
class ScanPipeline : public Pipeline {
public:
    ScanPipeline(ContentScanner& scanner, uint64_t limit)
        : Pipeline("content scan", nullptr), scanner_(scanner), limit_(limit)
    {
    }
    void write(unsigned char const* data, size_t len) override
    {
        if (len > limit_ - seen_) {
            overLimit = true;
            throw std::length_error("content past the limit");
        }
        seen_ += len;
        scanner_.feed(std::string_view(reinterpret_cast<const char*>(data), len));
    }
    void finish() override {}
    uint64_t seen() const { return seen_; }
    bool overLimit = false;

private:
    ContentScanner& scanner_;
    uint64_t limit_;
    uint64_t seen_ = 0;
};

std::string mebibytes(uint64_t bytes)
{
    if (bytes < (uint64_t{1} << 20))
        return std::to_string(bytes) + " bytes";
    return std::to_string(bytes >> 20) + " MiB";
}

// More Q than q beyond this is not a page a viewer shows as meant.
constexpr uint64_t kMostUnmatchedRestores = 4096;

// A name for the stamp's image not yet used in `xobjects`.
std::string freeName(QPDFObjectHandle xobjects)
{
    std::string name = "/NorvelSeal";
    for (int i = 1; xobjects.hasKey(name); ++i)
        name = "/NorvelSeal" + std::to_string(i);
    return name;
}

// Gives the page its own /Resources (inherited ones copied in) and /XObject
// dictionaries (others may share them), both direct in the page object,
// and returns the latter.
QPDFObjectHandle ownXObjects(QPDFPageObjectHelper& page)
{
    QPDFObjectHandle pageObject = page.getObjectHandle();
    QPDFObjectHandle resources = page.getAttribute("/Resources", false);
    resources = resources.isDictionary() ? resources.shallowCopy() : QPDFObjectHandle::newDictionary();
    QPDFObjectHandle xobjects = resources.getKey("/XObject");
    xobjects = xobjects.isDictionary() ? xobjects.shallowCopy() : QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    pageObject.replaceKey("/Resources", resources);
    return xobjects;
}

// Compresses samples for image streams. A seal cut into hundreds of thin
// slices is hundreds of small streams: each gets a compressor whose window
// and tables are no larger than it needs (setting up one for 32 KiB costs
// more than packing a few kilobytes), kept for the next of its size.
class Deflater {
public:
    explicit Deflater(int windowBits)
    {
        ok_ = deflateInit2(&z_, kLevel, Z_DEFLATED, windowBits, std::max(1, windowBits - 7), Z_DEFAULT_STRATEGY) ==
              Z_OK;
    }
    ~Deflater()
    {
        if (ok_)
            deflateEnd(&z_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // False when zlib fails; `out` is then to be left unused.
    bool pack(const std::string& in, std::string& out)
    {
        if (!ok_ || deflateReset(&z_) != Z_OK || in.size() > (size_t{1} << 31))
            return false;
        out.resize(deflateBound(&z_, static_cast<uLong>(in.size())));
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z_.avail_in = static_cast<uInt>(in.size());
        z_.next_out = reinterpret_cast<Bytef*>(out.data());
        z_.avail_out = static_cast<uInt>(out.size());
        if (deflate(&z_, Z_FINISH) != Z_STREAM_END)
            return false;
        out.resize(out.size() - z_.avail_out);
        return true;
    }

    // The smallest window (9 to 15 bits) that holds `size` bytes.
    static int windowFor(size_t size)
    {
        int bits = 9;
        while (bits < 15 && (size_t{1} << bits) < size)
            ++bits;
        return bits;
    }

private:
    // Seals are flat colour on a clear background: the fastest level packs
    // them nearly as small as the default one.
    static constexpr int kLevel = Z_BEST_SPEED;
    z_stream z_ {};
    bool ok_ = false;
};

// A new stream holding `samples`, Flate-compressed when zlib can.
QPDFObjectHandle flateStream(QPDF& pdf, const std::string& samples)
{
    static thread_local std::array<std::unique_ptr<Deflater>, 7> deflaters;
    const int bits = Deflater::windowFor(samples.size());
    std::unique_ptr<Deflater>& deflater = deflaters[static_cast<size_t>(bits - 9)];
    if (!deflater)
        deflater = std::make_unique<Deflater>(bits);
    std::string packed;
    if (!deflater->pack(samples, packed))
        return QPDFObjectHandle::newStream(&pdf, samples);
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf);
    stream.replaceStreamData(packed, QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
    return stream;
}

} // namespace

void readPdfaId(std::string_view xmp, PdfClaims& claims)
{
    const std::string_view part = valueAfter(xmp, "pdfaid:part", true);
    if (!part.empty() && part.size() < 3)
        claims.pdfaPart = std::stoi(std::string(part));
    claims.conformance = std::string(valueAfter(xmp, "pdfaid:conformance", false));
    for (char& c : claims.conformance)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

PdfClaims readClaims(QPDF& pdf)
{
    PdfClaims claims;
    QPDFObjectHandle root = pdf.getRoot();
    QPDFObjectHandle metadata = root.getKey("/Metadata");
    if (metadata.isStream()) {
        BoundedText xmp(kMetadataLimit);
        metadata.pipeStreamData(&xmp, 0, qpdf_dl_specialized, true);
        readPdfaId(xmp.text, claims);
    }
    QPDFObjectHandle mark = root.getKey("/MarkInfo");
    claims.tagged = root.getKey("/StructTreeRoot").isDictionary() ||
                    (mark.isDictionary() && mark.getKey("/Marked").isBool() && mark.getKey("/Marked").getBoolValue());
    QPDFObjectHandle intents = root.getKey("/OutputIntents");
    if (intents.isArray())
        for (QPDFObjectHandle intent : intents.aitems()) {
            if (!intent.isDictionary() || !intent.getKey("/S").isNameAndEquals("/GTS_PDFA1"))
                continue;
            QPDFObjectHandle profile = intent.getKey("/DestOutputProfile");
            if (profile.isStream() && profile.getDict().getKey("/N").isInteger())
                claims.outputComponents = static_cast<int>(profile.getDict().getKey("/N").getIntValue());
            break;
        }
    return claims;
}

SliceStyle sliceStyle(const PdfClaims& claims, const std::string& label, std::vector<std::string>& warnings)
{
    SliceStyle style;
    style.artifact = claims.tagged;
    if (claims.pdfaPart == 0) {
        style.minimumVersion = "1.4"; // soft masks
        return style;
    }
    const std::string claim = "PDF/A-" + std::to_string(claims.pdfaPart) + claims.conformance;
    // PDF/A-1 allows no transparency: the alpha becomes a 1-bit mask.
    style.softMask = claims.pdfaPart != 1;
    if (style.softMask)
        style.minimumVersion = "1.4";
    // Device colour only in the colour space of the output intent.
    switch (claims.outputComponents) {
    case 1:
        style.colour = SliceColour::Grey;
        break;
    case 4:
        style.colour = SliceColour::Cmyk;
        break;
    case 3:
        break;
    default:
        warnings.push_back(label + ": claims " + claim +
                           " but has no PDF/A output intent in RGB, CMYK or grey; the seal's colours break the claim");
        break;
    }
    return style;
}

QPDFObjectHandle makeSliceImage(QPDF& pdf, const img::RgbaImage& slice, const SliceStyle& style,
                                std::vector<QPDFObjectHandle>& created)
{
    const size_t width = static_cast<size_t>(slice.width);
    const size_t height = static_cast<size_t>(slice.height);
    const size_t pixels = width * height;
    const size_t channels = style.colour == SliceColour::Rgb ? 3 : style.colour == SliceColour::Cmyk ? 4 : 1;
    std::string colour(pixels * channels, '\0');
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = &slice.rgba[i * 4];
        char* out = &colour[i * channels];
        switch (style.colour) {
        case SliceColour::Rgb:
            out[0] = static_cast<char>(p[0]);
            out[1] = static_cast<char>(p[1]);
            out[2] = static_cast<char>(p[2]);
            break;
        case SliceColour::Grey:
            out[0] = static_cast<char>((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
            break;
        case SliceColour::Cmyk: {
            const int c = 255 - p[0], m = 255 - p[1], y = 255 - p[2];
            const int k = std::min({c, m, y});
            out[0] = static_cast<char>(c - k);
            out[1] = static_cast<char>(m - k);
            out[2] = static_cast<char>(y - k);
            out[3] = static_cast<char>(k);
            break;
        }
        }
    }
    auto image = [&](const std::string& samples) {
        QPDFObjectHandle stream = flateStream(pdf, samples);
        QPDFObjectHandle d = stream.getDict();
        d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        d.replaceKey("/Width", QPDFObjectHandle::newInteger(slice.width));
        d.replaceKey("/Height", QPDFObjectHandle::newInteger(slice.height));
        created.push_back(stream);
        return stream;
    };

    QPDFObjectHandle mask;
    if (style.softMask) {
        std::string alpha(pixels, '\0');
        for (size_t i = 0; i < pixels; ++i)
            alpha[i] = static_cast<char>(slice.rgba[i * 4 + 3]);
        mask = image(alpha);
        mask.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
        mask.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    } else {
        // A stencil at the slice's own resolution: 1 paints the image, 0
        // leaves the page. Partial alpha (soft edges, --opacity) becomes
        // an ordered dither, the share of painted dots its opacity.
        static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
        const size_t stride = (width + 7) / 8;
        std::string bits(stride * height, '\0');
        for (size_t y = 0; y < height; ++y)
            for (size_t x = 0; x < width; ++x) {
                const int alpha = slice.rgba[(y * width + x) * 4 + 3];
                if (alpha > bayer[y & 3][x & 3] * 16 + 8)
                    bits[y * stride + x / 8] = static_cast<char>(bits[y * stride + x / 8] | (0x80 >> (x & 7)));
            }
        mask = image(bits);
        mask.getDict().replaceKey("/ImageMask", QPDFObjectHandle::newBool(true));
        mask.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(1));
        // A stencil's 0 marks where it paints; these samples say 1 there.
        mask.getDict().replaceKey("/Decode", QPDFObjectHandle::parse("[1 0]"));
    }

    QPDFObjectHandle picture = image(colour);
    const char* space = style.colour == SliceColour::Rgb    ? "/DeviceRGB"
                        : style.colour == SliceColour::Cmyk ? "/DeviceCMYK"
                                                            : "/DeviceGray";
    picture.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName(space));
    picture.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    picture.getDict().replaceKey(style.softMask ? "/SMask" : "/Mask", mask);
    return picture;
}

PageBox shownBox(QPDFPageObjectHelper& page, const std::string& label, int pageNumber)
{
    PageBox box;
    // Each of the inheritable attributes from the page or its nearest
    // ancestor that has it, in one walk up the page tree.
    QPDFObjectHandle media = QPDFObjectHandle::newNull(), crop = media, rotate = media;
    {
        QPDFObjectHandle node = page.getObjectHandle();
        std::set<QPDFObjGen> seen;
        for (;;) {
            if (media.isNull())
                media = node.getKey("/MediaBox");
            if (crop.isNull())
                crop = node.getKey("/CropBox");
            if (rotate.isNull())
                rotate = node.getKey("/Rotate");
            if ((!media.isNull() && !crop.isNull() && !rotate.isNull()) || !node.hasKey("/Parent"))
                break;
            seen.insert(node.getObjGen());
            node = node.getKey("/Parent");
            if (seen.count(node.getObjGen()))
                break;
        }
    }
    if (!media.isRectangle())
        throw StampError(pageLabel(label, pageNumber) + ": has no MediaBox; cannot tell where its edge is");
    auto normal = [](QPDFObjectHandle::Rectangle r) {
        return QPDFObjectHandle::Rectangle(std::min(r.llx, r.urx), std::min(r.lly, r.ury), std::max(r.llx, r.urx),
                                           std::max(r.lly, r.ury));
    };
    QPDFObjectHandle::Rectangle r = normal(media.getArrayAsRectangle());
    // What is shown is the CropBox clipped to the MediaBox.
    if (crop.isRectangle()) {
        const QPDFObjectHandle::Rectangle c = normal(crop.getArrayAsRectangle());
        const QPDFObjectHandle::Rectangle both(std::max(r.llx, c.llx), std::max(r.lly, c.lly), std::min(r.urx, c.urx),
                                               std::min(r.ury, c.ury));
        if (both.llx < both.urx && both.lly < both.ury)
            r = both;
    }
    box.llx = r.llx;
    box.lly = r.lly;
    box.width = r.urx - r.llx;
    box.height = r.ury - r.lly;
    if (rotate.isInteger()) {
        const long long deg = ((rotate.getIntValue() % 360) + 360) % 360;
        if (deg % 90 == 0)
            box.rotate = static_cast<int>(deg);
    }
    // Viewers take a unit that is not a positive number as the default.
    double unit = 1;
    QPDFObjectHandle userUnit = page.getObjectHandle().getKey("/UserUnit");
    if (userUnit.getValueAsNumber(unit) && std::isfinite(unit) && unit > 0)
        box.unit = unit;
    return box;
}

namespace {

// The first of a backslash or a parenthesis from `p` on, or `end`.
const unsigned char* stringStop(const unsigned char* p, const unsigned char* end)
{
#if defined(__SSE2__)
    const __m128i backslash = _mm_set1_epi8('\\'), open = _mm_set1_epi8('('), close = _mm_set1_epi8(')');
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmpeq_epi8(v, open)),
                                         _mm_cmpeq_epi8(v, close));
        const int mask = _mm_movemask_epi8(hit);
        if (mask != 0)
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p < end && *p != '\\' && *p != '(' && *p != ')')
        ++p;
    return p;
}

} // namespace

void ContentScanner::feed(std::string_view bytes)
{
    // Runs of bytes that change nothing but a position (inside strings,
    // comments and hexadecimal strings; the letters of a token) are passed
    // over in tight loops; every other byte goes through step().
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    while (p < end) {
        switch (state_) {
        case State::String:
            if (!escape_)
                p = stringStop(p, end);
            break;
        case State::Comment:
            while (p < end && *p != '\n' && *p != '\r')
                ++p;
            break;
        case State::Hex:
            while (p < end && *p != '>')
                ++p;
            break;
        case State::Normal: {
            const auto* const from = p;
            while (p < end && kClass[*p] == kRegular)
                ++p;
            const size_t run = static_cast<size_t>(p - from);
            size_t i = 0;
            for (; i < run && tokenLength_ < 3; ++i, ++tokenLength_)
                token_ |= static_cast<uint32_t>(from[i]) << (8 * tokenLength_);
            tokenLength_ += run - i;
            break;
        }
        default:
            break;
        }
        if (p < end)
            step(*p++);
    }
}

void ContentScanner::end()
{
    step('\n');
}

void ContentScanner::step(unsigned char c)
{
    switch (state_) {
    case State::Comment:
        if (c == '\n' || c == '\r')
            state_ = State::Normal;
        return;
    case State::String:
        if (escape_)
            escape_ = false;
        else if (c == '\\')
            escape_ = true;
        else if (c == '(')
            ++parens_;
        else if (c == ')' && --parens_ == 0)
            state_ = State::Normal;
        return;
    case State::Hex:
        if (c == '>')
            state_ = State::Normal;
        return;
    case State::Less:
        // "<<" opens a dictionary; a single "<" a hexadecimal string.
        state_ = c == '<' ? State::Normal : State::Hex;
        if (state_ == State::Hex && c == '>')
            state_ = State::Normal;
        return;
    case State::InlineData:
        // Inline image data ends at "EI" between white space (or a delimiter
        // after it), as readers find it.
        if (inlineStage_ == 3 && kClass[c] != kRegular) {
            state_ = State::Normal;
            break;
        }
        if (kClass[c] == kSpace)
            inlineStage_ = 1;
        else if (inlineStage_ == 1 && c == 'E')
            inlineStage_ = 2;
        else if (inlineStage_ == 2 && c == 'I')
            inlineStage_ = 3;
        else
            inlineStage_ = 0;
        return;
    case State::Normal:
        break;
    }

    const uint8_t cls = kClass[c];
    if (cls == kRegular) {
        if (tokenLength_ < 3)
            token_ |= static_cast<uint32_t>(c) << (8 * tokenLength_);
        ++tokenLength_;
        return;
    }
    if (cls == kSpace) {
        if (tokenLength_)
            endToken();
        return;
    }
    {
        endToken();
        switch (c) {
        case '%':
            state_ = State::Comment;
            break;
        case '(':
            state_ = State::String;
            parens_ = 1;
            escape_ = false;
            break;
        case '<':
            state_ = State::Less;
            break;
        case '/':
            tokenIsName_ = true;
            tokenLength_ = 1; // a name is never an operator, however it goes on
            break;
        default:
            break;
        }
        return;
    }
}

void ContentScanner::endToken()
{
    const size_t length = tokenLength_;
    const bool name = tokenIsName_;
    const uint32_t key = token_;
    tokenLength_ = 0;
    tokenIsName_ = false;
    token_ = 0;
    if (name || length == 0 || length > 3)
        return;
    switch (key) {
    case word("q"):
        ++ends_.openSaves;
        break;
    case word("Q"):
        if (ends_.openSaves > 0)
            --ends_.openSaves;
        else
            ++ends_.unmatchedRestores;
        break;
    case word("BT"):
        ends_.inText = true;
        break;
    case word("ET"):
        ends_.inText = false;
        break;
    case word("BMC"):
    case word("BDC"):
        ++ends_.openMarked;
        break;
    case word("EMC"):
        if (ends_.openMarked > 0)
            --ends_.openMarked;
        break;
    case word("ID"):
        // The white space that ended "ID" is the one before the data.
        state_ = State::InlineData;
        inlineStage_ = 1;
        break;
    default:
        break;
    }
}

namespace {

// True for a stream whose one filter is /FlateDecode without parameters:
// the content of nearly every page, which the scan inflates itself.
bool plainFlate(QPDFObjectHandle dict)
{
    QPDFObjectHandle filter = dict.getKey("/Filter");
    if (filter.isArray() && filter.getArrayNItems() == 1)
        filter = filter.getArrayItem(0);
    if (!filter.isNameAndEquals("/FlateDecode"))
        return false;
    QPDFObjectHandle parms = dict.getKey("/DecodeParms");
    if (parms.isArray() && parms.getArrayNItems() == 1)
        parms = parms.getArrayItem(0);
    return parms.isNull();
}

// Inflates Flate content straight into a scanner, a piece at a time, with
// one zlib stream reused from page to page.
class FlateScan : public Pipeline {
public:
    FlateScan() : Pipeline("content inflate", nullptr) { ok_ = inflateInit2(&z_, -15) == Z_OK; }
    ~FlateScan() override
    {
        if (ok_)
            inflateEnd(&z_);
    }
    FlateScan(const FlateScan&) = delete;
    FlateScan& operator=(const FlateScan&) = delete;

    enum class Result { Done, OverLimit, Failed };

    // Reads the stream's raw bytes as qpdf hands them over (decrypted, still
    // compressed) and feeds what they inflate to; Failed for data zlib does
    // not inflate to its end cleanly (the caller reads the stream the
    // general way then). The zlib wrapper is read here: its header checked
    // as zlib checks it, its checksum only required to be there, as qpdf
    // reads such streams without a word when it does not match.
    Result run(QPDFObjectHandle stream, ContentScanner& scanner, uint64_t limit, uint64_t& seen)
    {
        if (!ok_)
            return Result::Failed;
        scanner_ = &scanner;
        limit_ = limit;
        seen_ = &seen;
        state_ = State::Header;
        headerLength_ = 0;
        trailer_ = 0;
        bool filtered = false;
        const bool read = stream.pipeStreamData(this, &filtered, 0, qpdf_dl_none, false, false);
        scanner_ = nullptr;
        if (state_ == State::PastLimit)
            return Result::OverLimit;
        return read && state_ == State::Ended && trailer_ >= 4 ? Result::Done : Result::Failed;
    }

    void write(unsigned char const* data, size_t len) override
    {
        while (len > 0 && state_ == State::Header) {
            header_[headerLength_++] = *data++;
            --len;
            if (headerLength_ < 2)
                continue;
            // Deflate, a window of at most 32 KiB, no preset dictionary,
            // and the check bits right.
            const unsigned cmf = header_[0], flg = header_[1];
            const bool good = (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (flg & 0x20) == 0 && (cmf * 256 + flg) % 31 == 0;
            if (!good || inflateReset2(&z_, -static_cast<int>((cmf >> 4) + 8)) != Z_OK) {
                state_ = State::Broken;
                return;
            }
            state_ = State::Reading;
        }
        if (state_ == State::Ended) {
            trailer_ += len;
            return;
        }
        while (len > 0 && state_ == State::Reading) {
            const size_t piece = std::min<size_t>(len, 1u << 30);
            z_.next_in = const_cast<unsigned char*>(data);
            z_.avail_in = static_cast<uInt>(piece);
            data += piece;
            len -= piece;
            while (state_ == State::Reading) {
                z_.next_out = out_.data();
                z_.avail_out = static_cast<uInt>(out_.size());
                const int rc = inflate(&z_, Z_NO_FLUSH);
                const size_t made = out_.size() - z_.avail_out;
                if (made > limit_ - *seen_) {
                    state_ = State::PastLimit;
                    break;
                }
                *seen_ += made;
                scanner_->feed(std::string_view(reinterpret_cast<const char*>(out_.data()), made));
                if (rc == Z_STREAM_END) {
                    state_ = State::Ended; // what follows the checksum is not read, as qpdf does not
                    trailer_ = z_.avail_in + len;
                }
                else if (rc != Z_OK && rc != Z_BUF_ERROR)
                    state_ = State::Broken;
                else if (z_.avail_in == 0 && z_.avail_out != 0)
                    break; // the next piece, if any
            }
        }
    }
    void finish() override {}

private:
    enum class State { Header, Reading, Ended, PastLimit, Broken };
    z_stream z_ {};
    bool ok_ = false;
    State state_ = State::Header;
    unsigned char header_[2] {};
    int headerLength_ = 0;
    uint64_t trailer_ = 0; // bytes after the compressed data: the checksum and any others
    ContentScanner* scanner_ = nullptr;
    uint64_t limit_ = 0;
    uint64_t* seen_ = nullptr;
    std::array<unsigned char, 64 * 1024> out_ {};
};

[[noreturn]] void refusePastLimit(uint64_t limit, const std::string& label, int pageNumber)
{
    throw StampError(pageLabel(label, pageNumber) + ": its content decodes to more than " + mebibytes(limit) +
                     ", the memory limit (NORVEL_IMG_MEMORY_LIMIT); cannot stamp it");
}

// Scans one stream the general way: qpdf decodes it as it streams by.
void scanDecoded(QPDFObjectHandle stream, ContentScanner& scanner, uint64_t limit, uint64_t& seen,
                 const std::string& label, int pageNumber)
{
    ScanPipeline pipe(scanner, limit - seen);
    bool decoded = false;
    stream.pipeStreamData(&pipe, &decoded, 0, qpdf_dl_specialized);
    if (pipe.overLimit)
        refusePastLimit(limit, label, pageNumber);
    if (!decoded && stream.getDict().hasKey("/Filter"))
        throw StampError(pageLabel(label, pageNumber) +
                         ": its content is compressed in a way that cannot be read; cannot stamp it");
    seen += pipe.seen();
}

const ContentEnds& checkedEnds(const ContentEnds& ends, const std::string& label, int pageNumber)
{
    if (ends.unmatchedRestores > kMostUnmatchedRestores)
        throw StampError(pageLabel(label, pageNumber) + ": its content restores " +
                         std::to_string(ends.unmatchedRestores) +
                         " graphics states it never saved; too damaged to stamp");
    return ends;
}

ContentEnds scanStreams(const std::vector<QPDFObjectHandle>& streams, uint64_t limit, const std::string& label,
                        int pageNumber, bool direct)
{
    static thread_local FlateScan flate;
    ContentScanner scanner;
    uint64_t seen = 0;
    for (QPDFObjectHandle stream : streams) {
        if (direct && plainFlate(stream.getDict())) {
            switch (flate.run(stream, scanner, limit, seen)) {
            case FlateScan::Result::Done:
                scanner.end();
                continue;
            case FlateScan::Result::OverLimit:
                refusePastLimit(limit, label, pageNumber);
            case FlateScan::Result::Failed:
                // Damaged data: the page is read again as qpdf reads it,
                // with its warnings and its repairs.
                return scanStreams(streams, limit, label, pageNumber, false);
            }
        }
        scanDecoded(stream, scanner, limit, seen, label, pageNumber);
        // A page's content streams join at token boundaries.
        scanner.end();
    }
    return checkedEnds(scanner.ends(), label, pageNumber);
}

} // namespace

ContentEnds scanPageContent(QPDFPageObjectHelper& page, uint64_t limit, const std::string& label, int pageNumber)
{
    return scanStreams(page.getPageContents(), limit, label, pageNumber, true);
}

ContentEnds scanContentStreams(const std::vector<QPDFObjectHandle>& streams, uint64_t limit, const std::string& label,
                               int pageNumber)
{
    return scanStreams(streams, limit, label, pageNumber, true);
}

void drawImages(QPDF& pdf, QPDFPageObjectHelper& page, const ContentEnds& ends, const std::vector<PlacedImage>& images,
                const SliceStyle& style, PageEdit& edit)
{
    drawImages(pdf, page, page.getPageContents(), ends, images, style, edit);
}

void drawImages(QPDF& pdf, QPDFPageObjectHelper& page, const std::vector<QPDFObjectHandle>& contents,
                const ContentEnds& ends, const std::vector<PlacedImage>& images, const SliceStyle& style,
                PageEdit& edit)
{
    QPDFObjectHandle xobjects = ownXObjects(page);
    std::vector<std::string> names;
    for (const PlacedImage& placed : images) {
        names.push_back(freeName(xobjects));
        xobjects.replaceKey(names.back(), placed.image);
    }

    // The page's content runs inside q ... Q, so whatever graphics state it
    // leaves cannot move or tint the stamp; a Q it has too many pops one of
    // the q put before it for that, never the state the stamp is drawn in.
    std::string before;
    for (uint64_t i = 0; i <= ends.unmatchedRestores; ++i)
        before += "q\n";
    std::string draw = "\n";
    if (ends.inText)
        draw += "ET\n";
    for (uint64_t i = 0; i < ends.openMarked; ++i)
        draw += "EMC\n";
    for (uint64_t i = 0; i <= ends.openSaves; ++i)
        draw += "Q\n";
    for (size_t i = 0; i < images.size(); ++i) {
        if (style.artifact)
            draw += "/Artifact BMC\n";
        const Matrix& m = images[i].toUser;
        draw += "q\n" + fmt(m[0]) + " " + fmt(m[1]) + " " + fmt(m[2]) + " " + fmt(m[3]) + " " + fmt(m[4]) + " " +
                fmt(m[5]) + " cm\n";
        draw += names[i] + " Do\nQ\n";
        if (style.artifact)
            draw += "EMC\n";
    }

    // Pages that add the same bytes share one stream: a long document
    // stamped with a few slices gets a few streams, not two a page.
    auto stream = [&](std::string bytes) {
        auto [at, added] = edit.streams.try_emplace(std::move(bytes));
        if (added) {
            at->second = QPDFObjectHandle::newStream(&pdf, at->first);
            edit.created.push_back(at->second);
        }
        return at->second;
    };
    // The page's own streams between the two, in one new /Contents array.
    std::vector<QPDFObjectHandle> all;
    all.reserve(contents.size() + 2);
    all.push_back(stream(std::move(before)));
    all.insert(all.end(), contents.begin(), contents.end());
    all.push_back(stream(std::move(draw)));
    page.getObjectHandle().replaceKey("/Contents", QPDFObjectHandle::newArray(all));
    edit.changed.push_back(page.getObjectHandle());
}

} // namespace stamp
