#include "img/splice/table_fit.h"

#include <algorithm>
#include <vector>

namespace img {

namespace {

constexpr uint32_t kAllCodes = 1u << 16; // the code space in 16-bit codes

// 16-bit codes under one code of `length` bits.
uint32_t unitsOf(int length) { return 1u << (16 - length); }

// 16-bit codes the first `keep` symbols take, or all when keep < 0.
uint32_t unitsUsed(const HuffmanTable& t, int keep)
{
    uint32_t used = 0;
    int seen = 0;
    for (int l = 1; l <= 16; ++l)
        for (int i = 0; i < t.counts[static_cast<size_t>(l)]; ++i, ++seen) {
            if (keep >= 0 && seen >= keep)
                return used;
            used += unitsOf(l);
        }
    return used;
}

} // namespace

uint32_t freeCodes(const HuffmanTable& table)
{
    const uint32_t used = unitsUsed(table, -1);
    return used >= kAllCodes - 1 ? 0 : kAllCodes - 1 - used;
}

FittedTable fitAfter(const HuffmanTable& page, int keep, int minLength, std::span<const SymbolWeight> fitted)
{
    FittedTable out;
    const uint32_t used = unitsUsed(page, keep);
    // The all-ones 16-bit code stays free: then so does the all-ones code
    // of every shorter length.
    const uint32_t room = used >= kAllCodes - 1 ? 0 : kAllCodes - 1 - used;
    const size_t n = fitted.size();
    if (n > room || keep + static_cast<int>(n) > 256 || minLength < 1 || minLength > 16)
        return out;

    // Every symbol starts at 16 bits; then, while there is room, the symbol
    // that saves most bits for the codes it takes up is made a bit shorter.
    std::vector<int> length(n, 16);
    uint32_t taken = static_cast<uint32_t>(n);
    for (;;) {
        size_t best = n;
        for (size_t i = 0; i < n; ++i) {
            if (length[i] <= minLength || taken + unitsOf(length[i]) > room)
                continue;
            // Saves weight bits for unitsOf(length) more codes: compare
            // weight / unitsOf(length) as weight << length.
            if (best == n || (fitted[i].weight << length[i]) > (fitted[best].weight << length[best]))
                best = i;
        }
        if (best == n)
            break;
        taken += unitsOf(length[best]);
        --length[best];
    }

    HuffmanTable& t = out.table;
    t.present = true;
    int p = 0;
    for (int l = 1; l <= 16 && p < keep; ++l)
        for (int i = 0; i < page.counts[static_cast<size_t>(l)] && p < keep; ++i, ++p) {
            ++t.counts[static_cast<size_t>(l)];
            t.symbols[static_cast<size_t>(p)] = page.symbols[static_cast<size_t>(p)];
        }
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return length[a] < length[b]; });
    for (size_t i : order) {
        if (t.counts[static_cast<size_t>(length[i])] == 255)
            return out;
        ++t.counts[static_cast<size_t>(length[i])];
        t.symbols[static_cast<size_t>(p++)] = fitted[i].symbol;
        out.cost += fitted[i].weight * static_cast<uint64_t>(length[i]);
    }
    out.fits = true;
    return out;
}

} // namespace img
