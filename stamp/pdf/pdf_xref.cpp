#include "stamp/pdf/pdf_xref.h"

#include "stamp/core/error.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <optional>
#include <stdexcept>
#include <string_view>

namespace stamp {

namespace {

// How far before a stream's data its dictionary may begin.
constexpr size_t kLongestDictionary = 64 * 1024;
// The most a byte of Flate data inflates to, for a stream whose filters
// are named indirectly and so cannot be run here.
constexpr uint64_t kMostInflation = 1032;

struct EntryWidths {
    uint64_t entry = 0; // 0: not known
    uint64_t type = 0;
};

// Counts what a stream inflates to, with the entries it lists by kind, and
// stops the inflating once the running estimate passes the budget.
class CostPipeline : public Pipeline {
public:
    CostPipeline(uint64_t spent, uint64_t budget, const EntryWidths& widths)
        : Pipeline("cross-reference cost", nullptr), spent_(spent), budget_(budget), widths_(widths)
    {
    }
    void write(unsigned char const* data, size_t len) override
    {
        bytes += len;
        if (widths_.entry != 0) {
            for (size_t i = 0; i < len; ++i) {
                if (at_ < widths_.type)
                    type_ = (type_ << 8) | data[i];
                if (++at_ == widths_.entry) {
                    // Without a type field every entry is an object's.
                    ++(widths_.type == 0 || type_ != 0 ? objects : freeEntries);
                    at_ = 0;
                    type_ = 0;
                }
            }
        }
        if (cost() > budget_) {
            overBudget = true;
            throw std::length_error("cross-reference stream past the budget");
        }
    }
    void finish() override {}

    uint64_t cost() const
    {
        return spent_ + bytes + freeEntries * kBytesPerFreeEntry + objects * kBytesPerObjectEntry;
    }

    uint64_t bytes = 0;
    uint64_t freeEntries = 0;
    uint64_t objects = 0;
    bool overBudget = false;

private:
    uint64_t spent_;
    uint64_t budget_;
    EntryWidths widths_;
    uint64_t at_ = 0;
    uint64_t type_ = 0;
};

// The widths /W gives; none when it is not three small widths (qpdf
// refuses such a stream before it inflates it).
EntryWidths entryWidths(QPDFObjectHandle dict)
{
    QPDFObjectHandle w = dict.getKey("/W");
    if (!w.isArray() || w.getArrayNItems() != 3)
        return {};
    EntryWidths widths;
    for (int i = 0; i < 3; ++i) {
        QPDFObjectHandle field = w.getArrayItem(i);
        if (!field.isInteger() || field.getIntValue() < 0 || field.getIntValue() > 8)
            return {};
        widths.entry += static_cast<uint64_t>(field.getIntValue());
    }
    widths.type = static_cast<uint64_t>(w.getArrayItem(0).getIntValue());
    return widths;
}

// The dictionary written just before the data starting at `streamWord`
// ("stream"), when it is one.
std::optional<QPDFObjectHandle> dictionaryBefore(std::string_view text, size_t streamWord, QPDF& scratch)
{
    const size_t from = streamWord > kLongestDictionary ? streamWord - kLongestDictionary : 0;
    const std::string_view window = text.substr(from, streamWord - from);
    const size_t obj = window.rfind("obj");
    if (obj == std::string_view::npos || (obj >= 3 && window.substr(obj - 3, 3) == "end"))
        return std::nullopt;
    const std::string_view body = window.substr(obj + 3);
    // Only a stream that says /XRef, or hides a name behind # escapes, can
    // be one qpdf reads as its cross-reference.
    if (body.find("/XRef") == std::string_view::npos && body.find('#') == std::string_view::npos)
        return std::nullopt;
    try {
        QPDFObjectHandle dict = QPDFObjectHandle::parse(&scratch, std::string(body), "cross-reference check");
        if (dict.isDictionary())
            return dict;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

} // namespace

CrossReferenceCost crossReferenceCost(std::span<const uint8_t> document, uint64_t budget)
{
    CrossReferenceCost total;
    const std::string_view text(reinterpret_cast<const char*>(document.data()), document.size());
    QPDF scratch;
    scratch.setSuppressWarnings(true);
    scratch.emptyPDF();

    for (size_t at = text.find("stream"); at != std::string_view::npos; at = text.find("stream", at + 6)) {
        if (at >= 3 && text.substr(at - 3, 3) == "end")
            continue;
        size_t data = at + 6;
        if (data < text.size() && text[data] == '\r')
            ++data;
        if (data < text.size() && text[data] == '\n')
            ++data;
        if (data == at + 6)
            continue;
        std::optional<QPDFObjectHandle> dict = dictionaryBefore(text, at, scratch);
        if (!dict || !dict->getKey("/Type").isNameAndEquals("/XRef"))
            continue;

        size_t end = text.find("endstream", data);
        if (end == std::string_view::npos)
            end = text.size();
        QPDFObjectHandle length = dict->getKey("/Length");
        if (length.isInteger() && length.getIntValue() >= 0 &&
            static_cast<uint64_t>(length.getIntValue()) < end - data)
            end = data + static_cast<size_t>(length.getIntValue());

        CostPipeline cost(total.bytes, budget, entryWidths(*dict));
        QPDFObjectHandle filter = dict->getKey("/Filter");
        QPDFObjectHandle parms = dict->getKey("/DecodeParms");
        if (filter.isIndirect() || parms.isIndirect()) {
            // Filters this check cannot see: assume the worst inflation.
            const EntryWidths widths = entryWidths(*dict);
            cost.bytes = (end - data) * kMostInflation;
            cost.objects = widths.entry == 0 ? 0 : cost.bytes / widths.entry;
            cost.overBudget = cost.cost() > budget;
        } else {
            QPDFObjectHandle stream = scratch.newStream();
            stream.replaceStreamData(std::string(text.substr(data, end - data)), filter, parms);
            try {
                stream.pipeStreamData(&cost, nullptr, 0, qpdf_dl_generalized, true);
            } catch (const std::exception&) {
                // Data qpdf cannot inflate either; what was counted stands.
            }
        }
        total.entries += cost.freeEntries + cost.objects;
        total.bytes = cost.cost();
        if (cost.overBudget || total.bytes > budget) {
            total.overBudget = true;
            break;
        }
    }
    return total;
}

void checkCrossReferenceCost(std::span<const uint8_t> document, const std::string& label, uint64_t budget)
{
    const CrossReferenceCost cost = crossReferenceCost(document, budget);
    if (cost.overBudget) {
        throw StampError(label + ": its cross-reference streams list more objects than reading them allows within " +
                         std::to_string(budget >> 20) +
                         " MiB, the memory limit (NORVEL_IMG_MEMORY_LIMIT); cannot stamp it");
    }
}

} // namespace stamp
