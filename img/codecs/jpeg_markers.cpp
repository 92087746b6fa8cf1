/*
 * Walks a JPEG's marker segments after start-of-image without libjpeg, handing each to a visitor
 * until the first scan, end-of-image, a non-marker byte, the end of the data or a stop request.
 */
#include "img/codecs/jpeg_markers.h"
#include "platform/byte_order.h"

namespace img {

JpegWalk walkJpegSegments(std::span<const uint8_t> file, const std::function<bool(const JpegSegment&)>& visit)
{
    // Starts past the two start-of-image bytes, which are not checked here.
    size_t pos = 2;
    while (pos + 4 <= file.size()) {
        if (file[pos] != 0xFF)
            return {JpegWalkEnd::NotAMarker, pos};
        const uint8_t marker = file[pos + 1];
        if (marker == 0xFF) {
            ++pos; // fill byte
            continue;
        }
        if (marker == 0xDA)
            return {JpegWalkEnd::Scan, pos};
        if (marker == 0xD9)
            return {JpegWalkEnd::EndOfImage, pos};
        JpegSegment segment;
        segment.marker = marker;
        segment.offset = pos;
        segment.length = platform::loadBigEndian<uint16_t>(&file[pos + 2]);
        // A length under 2 or one running past the end leaves body empty, yet the walk still steps
        // on by the stated length.
        segment.whole = segment.length >= 2 && pos + 2 + segment.length <= file.size();
        if (segment.whole)
            segment.body = file.subspan(pos + 4, segment.length - 2);
        if (!visit(segment))
            return {JpegWalkEnd::Stopped, pos};
        pos += 2 + segment.length;
    }
    return {JpegWalkEnd::OutOfData, pos};
}

} // namespace img
