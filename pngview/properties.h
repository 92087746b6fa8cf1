#pragma once

// The public properties of a loader after a load, as "Name: value" lines.

#include "png/load_png.h"

#include <string>
#include <utility>
#include <vector>

namespace pngview {

// Keyword and text pairs of a Text or zText value (split at NUL).
std::vector<std::pair<std::string, std::string>> textPairs(const std::string& joined);

// One line per property; texts one line per keyword/text pair, with line
// breaks inside a text shown as \n.
std::vector<std::string> propertyLines(const png::LoadPNG& loader);

} // namespace pngview
