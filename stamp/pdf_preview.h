#pragma once

// The preview sheet of a stamped PDF, rendered with poppler.

#include "stamp/report.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace stamp {

// Renders each stamped page of `pdf` as it is shown and lays their right
// edges, as wide as their slices, side by side. Throws StampError.
std::vector<uint8_t> pdfPreviewSheet(const std::filesystem::path& pdf, const Report& report);

} // namespace stamp
