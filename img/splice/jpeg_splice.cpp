#include "img/splice/jpeg_splice.h"

#include "img/splice/scan_walk.h"

namespace img {

std::optional<std::vector<uint8_t>> spliceStamp(std::span<const uint8_t> file, const RgbaImage& overlay, int x, int y,
                                                SpliceTables tables, SpliceRefusal* reason, bool* standardUsed)
{
    std::vector<uint8_t> out;
    bool standard = tables == SpliceTables::Standard;
    ScanResult result = stampScan(file, overlay, x, y, standard, out);
    if (result.tablesTooSmall) {
        standard = true;
        result = stampScan(file, overlay, x, y, true, out);
    }
    if (standardUsed)
        *standardUsed = standard;
    if (reason)
        *reason = result.refusal;
    if (!result.done())
        return std::nullopt;
    return out;
}

} // namespace img
