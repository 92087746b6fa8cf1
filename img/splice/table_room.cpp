#include "img/splice/table_room.h"

#include "img/splice/table_fit.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace img {

namespace {

// Symbols a baseline block may need: DC sizes 0..11; AC end of block, sixteen
// zeros, and runs 0..15 with sizes 1..10.
bool possible(int sym, bool dc)
{
    if (dc)
        return sym <= kMaxDcBits;
    const int bits = sym & 15;
    return sym == 0x00 || sym == 0xF0 || (bits >= 1 && bits <= kMaxAcBits);
}

uint32_t lacking(const HuffEncoder& e)
{
    uint32_t n = 0;
    for (int sym = 0; sym < 256; ++sym)
        if (possible(sym, e.dc) && !e.size[static_cast<size_t>(sym)])
            ++n;
    return n;
}

int longestCode(const HuffmanTable& t)
{
    for (int l = 16; l >= 1; --l)
        if (t.counts[static_cast<size_t>(l)])
            return l;
    return 0;
}

// Symbols with codes shorter than `length`.
int shorterThan(const HuffmanTable& t, int length)
{
    int n = 0;
    for (int l = 1; l < length; ++l)
        n += t.counts[static_cast<size_t>(l)];
    return n;
}

// The table slots the scan uses, per class.
std::array<bool, 4> usedSlots(const Splice& s, bool dc)
{
    std::array<bool, 4> used {};
    for (int ci : s.h.scanComponents)
        used[static_cast<size_t>((dc ? s.h.dcTable : s.h.acTable)[static_cast<size_t>(ci)])] = true;
    return used;
}

// Room in the codes from `from` bits on for those codes and `need` more.
bool roomFrom(const HuffmanTable& page, int from, uint32_t need)
{
    HuffmanTable shorter = page;
    uint32_t longCodes = 0;
    for (int l = from; l <= 16; ++l) {
        longCodes += shorter.counts[static_cast<size_t>(l)];
        shorter.counts[static_cast<size_t>(l)] = 0;
    }
    return freeCodes(shorter) >= need + longCodes;
}

struct Choice {
    FittedTable fit;
    int from = 17; // codes of this length or longer fitted again; 17: none
    uint64_t cost = 0;
};

// The cheapest way to give table `slot` of one class the stamp's symbols.
std::optional<Choice> choose(const Splice& s, bool dc, size_t slot, const std::array<uint64_t, 256>& stamp)
{
    const HuffmanTable& page = (dc ? s.h.dc : s.h.ac)[slot];
    const HuffEncoder& enc = dc ? s.coding.dcEnc[slot] : s.coding.acEnc[slot];
    std::vector<SymbolWeight> missing;
    for (int sym = 0; sym < 256; ++sym)
        if (stamp[static_cast<size_t>(sym)] && !enc.size[static_cast<size_t>(sym)])
            missing.push_back({static_cast<uint8_t>(sym), stamp[static_cast<size_t>(sym)]});
    if (missing.empty())
        return std::nullopt;

    // How often each noted symbol is written: in the copied bits, and by
    // the stamp. Only AC codes are noted.
    static constexpr std::array<bool, 256> kNone {};
    const std::array<bool, 256>& noted = dc ? kNone : s.log.noted[slot];
    bool tracked = false;
    for (bool n : noted)
        tracked = tracked || n;
    std::array<uint64_t, 256> weight = stamp;
    if (!dc && tracked)
        for (const LongCode& c : s.log.codes)
            if (c.table == slot)
                ++weight[c.symbol];

    // What the noted symbols the fit leaves alone cost, to compare choices.
    auto keptCost = [&](int from) {
        uint64_t cost = 0;
        for (size_t sym = 0; sym < 256; ++sym)
            if (noted[sym] && enc.size[sym] < from)
                cost += weight[sym] * enc.size[sym];
        return cost;
    };

    std::optional<Choice> best;
    const int longest = longestCode(page);
    {
        Choice c;
        c.fit = fitAfter(page, enc.symbolCount, longest, missing);
        c.cost = c.fit.cost + keptCost(17);
        if (c.fit.fits)
            best = std::move(c);
    }
    if (dc || !tracked || s.log.full)
        return best;
    for (int from = s.log.from[slot]; from <= longest; ++from) {
        std::vector<SymbolWeight> fitted;
        std::array<bool, 256> in {};
        for (int sym = 0; sym < 256; ++sym) {
            const size_t i = static_cast<size_t>(sym);
            if (enc.size[i] >= from && weight[i] && !in[i]) {
                fitted.push_back({static_cast<uint8_t>(sym), weight[i]});
                in[i] = true;
            }
        }
        for (const SymbolWeight& m : missing)
            fitted.push_back(m);
        Choice c;
        c.fit = fitAfter(page, shorterThan(page, from), from, fitted);
        c.from = from;
        c.cost = c.fit.cost + keptCost(from);
        if (c.fit.fits && (!best || c.cost < best->cost))
            best = std::move(c);
    }
    return best;
}

} // namespace

bool prepareRoom(Splice& s)
{
    bool roomy = true;
    for (int cls = 0; cls < 2; ++cls) {
        const bool dc = cls == 0;
        const std::array<bool, 4> used = usedSlots(s, dc);
        for (size_t slot = 0; slot < 4; ++slot) {
            if (!used[slot])
                continue;
            const HuffmanTable& page = (dc ? s.h.dc : s.h.ac)[slot];
            const HuffEncoder& enc = dc ? s.coding.dcEnc[slot] : s.coding.acEnc[slot];
            const uint32_t need = lacking(enc);
            if (freeCodes(page) >= need)
                continue;
            if (dc) {
                roomy = roomy && enc.mayCodeAnything();
                continue;
            }
            // A table listing a symbol twice keeps all its codes: the walk
            // notes a symbol by its first.
            if (static_cast<int>(std::count_if(enc.size.begin(), enc.size.end(), [](uint8_t n) { return n != 0; })) !=
                enc.symbolCount) {
                roomy = roomy && enc.mayCodeAnything();
                continue;
            }
            // The longest codes may be fitted again, as few as leave room
            // for them and every symbol lacking, none shorter than
            // kShortestNoted bits: rarely written, so that the walk can
            // note them and the copies patch them.
            int from = longestCode(page) + 1;
            while (from > kShortestNoted && !roomFrom(page, from, need))
                --from;
            if (!roomFrom(page, from, need)) {
                roomy = false;
                continue;
            }
            s.log.from[slot] = from;
            for (size_t sym = 0; sym < 256; ++sym)
                s.log.noted[slot][sym] = enc.size[sym] >= from;
            buildDecoder(page, false, s.coding.acDec[slot], from);
        }
    }
    return roomy;
}

SpliceRefusal makeRoom(Splice& s, const StampCounts& stamp)
{
    for (int cls = 0; cls < 2; ++cls) {
        const bool dc = cls == 0;
        const std::array<bool, 4> used = usedSlots(s, dc);
        for (size_t slot = 0; slot < 4; ++slot) {
            if (!used[slot])
                continue;
            const std::optional<Choice> choice = choose(s, dc, slot, (dc ? stamp.dc : stamp.ac)[slot]);
            if (!choice)
                continue;
            if (!choice->fit.fits)
                return SpliceRefusal::NoCodeForSymbol;
            HuffEncoder& enc = dc ? s.coding.dcEnc[slot] : s.coding.acEnc[slot];
            const auto before = std::make_unique<HuffEncoder>(enc);
            enc = HuffEncoder {};
            buildEncoder(choice->fit.table, dc, enc);
            enc.extended = true;
            for (size_t sym = 0; sym < 256; ++sym) {
                if (!before->size[sym] || (before->size[sym] == enc.size[sym] && before->code[sym] == enc.code[sym]))
                    continue;
                // Only noted AC codes may change: the walk saw where they are.
                if (dc || !s.log.noted[slot][sym])
                    return SpliceRefusal::NoCodeForSymbol;
                s.moved[slot][sym] = true;
            }
        }
    }
    for (const LongCode& c : s.log.codes) {
        if (!s.moved[c.table][c.symbol])
            continue;
        const HuffEncoder& enc = s.coding.acEnc[c.table];
        if (!enc.size[c.symbol])
            return SpliceRefusal::NoCodeForSymbol;
        s.patches.push_back({c.pos, c.length, enc.size[c.symbol], enc.code[c.symbol], c.table, c.symbol});
    }
    return SpliceRefusal::None;
}

} // namespace img
