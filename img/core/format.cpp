/*
 * Picks a picture's format in two ways: from a file's leading bytes when reading, and from an
 * output path's extension when writing. Both give Format::Jpeg or Format::Png, and anything else
 * throws ImgError with the caller's label in front.
 */
#include "img/core/format.h"

#include "img/core/error.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace img {

Format sniffFormat(std::span<const uint8_t> file, const std::string& label)
{
    static const uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF)
        return Format::Jpeg;
    if (file.size() >= 8 && std::memcmp(file.data(), pngSignature, 8) == 0)
        return Format::Png;
    // This runs only after both signature checks fail, so an empty file gets its own message while
    // a one- or two-byte file gets the general one.
    if (file.empty())
        throw ImgError(label + ": empty file, not a picture");
    throw ImgError(label + ": not a JPEG or PNG picture");
}

Format formatFromName(const std::filesystem::path& path, const std::string& label)
{
    std::string ext = path.extension().string();
    // Each char goes through unsigned char so that tolower never sees a negative value;
    // "PHOTO.JPG" becomes ".jpg".
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".jpg" || ext == ".jpeg")
        return Format::Jpeg;
    if (ext == ".png")
        return Format::Png;
    throw ImgError(label + ": cannot tell the output format from the name (use .jpg, .jpeg or .png)");
}

} // namespace img
