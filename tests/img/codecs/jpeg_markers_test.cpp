/*
 * Tests img::walkJpegSegments, which steps from segment to segment by their length fields, hands
 * each one to a callback and reports how and where the walk ended. The walk helper records every
 * segment it is shown and can make the callback ask to stop after a given count. The first test
 * checks offsets and body sizes, that FF DA inside a segment body does not end the walk, and that
 * fill bytes are skipped. The second checks each way a walk ends early without reading past the
 * file.
 */
#include "img/codecs/jpeg_markers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// offset is where the segment's FF stands; bodySize excludes the two length bytes.
struct Seen {
    uint8_t marker;
    size_t offset;
    bool whole;
    size_t bodySize;
};

struct Walked {
    img::JpegWalk walk;
    std::vector<Seen> seen;
};

// With the default stopAfter of -1 the count, which is at least 1, never matches, so every segment
// is visited; otherwise the callback returns false on the stopAfter-th segment.
Walked walk(const std::vector<uint8_t>& file, int stopAfter = -1)
{
    Walked w;
    w.walk = img::walkJpegSegments(file, [&](const img::JpegSegment& s) {
        w.seen.push_back({s.marker, s.offset, s.whole, s.body.size()});
        return static_cast<int>(w.seen.size()) != stopAfter;
    });
    return w;
}

TEST(JpegMarkersTest, WalksSegmentsByTheirLengthsUpToTheScan)
{
    // SOI; APP1 whose body holds FF DA (a thumbnail's scan); a fill byte;
    // COM of one byte; SOS; data.
    const std::vector<uint8_t> file = {0xFF, 0xD8,                                     //
                                       0xFF, 0xE1, 0x00, 0x06, 0xFF, 0xDA, 0x00, 0x02, // APP1 at 2
                                       0xFF,                                           // fill
                                       0xFF, 0xFE, 0x00, 0x03, 'x',                    // COM at 11
                                       0xFF, 0xDA, 0x00, 0x08, 1, 2, 3, 4};            // SOS at 16
    const Walked w = walk(file);
    EXPECT_EQ(w.walk.end, img::JpegWalkEnd::Scan);
    // at is the offset of the SOS marker that ended the walk.
    EXPECT_EQ(w.walk.at, 16u);
    ASSERT_EQ(w.seen.size(), 2u);
    EXPECT_EQ(w.seen[0].marker, 0xE1);
    EXPECT_EQ(w.seen[0].offset, 2u);
    // APP1's length 0x0006 counts its own two bytes, leaving a body of 4: FF DA 00 02, which is
    // skipped rather than taken as the scan.
    EXPECT_EQ(w.seen[0].bodySize, 4u);
    EXPECT_EQ(w.seen[1].marker, 0xFE);
    EXPECT_EQ(w.seen[1].offset, 11u);
    // COM's length 3 leaves a body of 1, the 'x'; the lone FF before it is a fill byte.
    EXPECT_EQ(w.seen[1].bodySize, 1u);

    // Stopping on the first segment ends the walk as Stopped, with at on that segment's offset, 2.
    const Walked stopped = walk(file, 1);
    EXPECT_EQ(stopped.walk.end, img::JpegWalkEnd::Stopped);
    EXPECT_EQ(stopped.walk.at, 2u);
}

// Each case names how the walk must end, how many segments the callback sees and whether the last
// one was whole.
TEST(JpegMarkersTest, EndsWithoutReadingPastTheFile)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        img::JpegWalkEnd end;
        size_t segments;
        bool lastWhole;
    };
    const Case cases[] = {
        {"end of image first", {0xFF, 0xD8, 0xFF, 0xD9, 0, 0}, img::JpegWalkEnd::EndOfImage, 0, false},
        {"not a marker", {0xFF, 0xD8, 0x12, 0x34, 0, 0}, img::JpegWalkEnd::NotAMarker, 0, false},
        {"segment longer than the file", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J'}, img::JpegWalkEnd::OutOfData, 1,
         false},
        {"length that does not count itself", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0, 0}, img::JpegWalkEnd::OutOfData,
         1, false},
        {"too short for a marker", {0xFF, 0xD8, 0xFF}, img::JpegWalkEnd::OutOfData, 0, false},
        {"empty", {}, img::JpegWalkEnd::OutOfData, 0, false},
    };
    // A segment cut short is still handed to the callback, marked not whole and with an empty
    // body, as the 16-byte and 1-byte lengths show.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Walked w = walk(c.file);
        EXPECT_EQ(w.walk.end, c.end);
        ASSERT_EQ(w.seen.size(), c.segments);
        if (!w.seen.empty()) {
            EXPECT_EQ(w.seen.back().whole, c.lastWhole);
            // An incomplete segment's body must be empty, so no byte past the file's end is
            // exposed.
            EXPECT_EQ(w.seen.back().bodySize, 0u);
        }
    }
}

} // namespace
