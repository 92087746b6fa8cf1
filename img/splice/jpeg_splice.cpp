/*
 * Runs the scan splice with the tables asked for, then once more with the standard tables when the
 * page's own lack room for the stamp. The last run's refusal is reported.
 */
#include "img/splice/jpeg_splice.h"

#include "img/splice/scan_walk.h"

namespace img {

std::optional<std::vector<uint8_t>> spliceStamp(std::span<const uint8_t> file, const RgbaImage& overlay, int x, int y,
                                                SpliceTables tables, SpliceRefusal* reason)
{
    std::vector<uint8_t> out;
    ScanResult result = stampScan(file, overlay, x, y, tables == SpliceTables::Standard, out);
    if (result.tablesTooSmall)
        result = stampScan(file, overlay, x, y, true, out);
    if (reason)
        *reason = result.refusal;
    if (!result.done())
        return std::nullopt;
    return out;
}

} // namespace img
