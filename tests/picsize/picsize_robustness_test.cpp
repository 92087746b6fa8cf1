// Mutated and random headers: the probe answers every one with one of its
// texts, never reads outside the bytes it is given (run it under ASan), and
// the file path answers exactly like the in-memory one.
#include "picsize/mdLSPicSize.h"
#include "tests/picsize/fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

namespace {

namespace fs = std::filesystem;
using namespace picsize_fixtures;

std::vector<Bytes> seeds()
{
    return {
        jpeg(0xC0, 640, 480),
        jpeg(0xC2, 3, 4),
        cat({ soi(), app0(), dht(), sof(0xC0, 1, 1), eoi() }),
        cat({ soi(), segment(0xE1, 300), sof(0xC9, 1, 1), sof(0xC1, 7, 7), eoi() }),
        bmp(10, -10),
        png(300, 200),
        gif("GIF89a", 16, 16),
        text("plain text"),
    };
}

Bytes mutate(Bytes b, std::mt19937& rng)
{
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(rng); };
    const int edits = 1 + static_cast<int>(pick(3));
    for (int i = 0; i < edits; ++i) {
        switch (pick(5)) {
        case 0: // flip a byte
            if (!b.empty())
                b[pick(b.size() - 1)] = static_cast<std::uint8_t>(rng());
            break;
        case 1: // truncate
            b.resize(pick(b.size()));
            break;
        case 2: // plant a marker the walk reacts to
            if (b.size() >= 2) {
                const std::size_t at = pick(b.size() - 2);
                static const std::uint8_t kinds[] = { 0xC0, 0xC2, 0xC4, 0xC8, 0xD9, 0xFF };
                b[at] = 0xFF;
                b[at + 1] = kinds[pick(std::size(kinds) - 1)];
            }
            break;
        case 3: // a huge or tiny length field
            if (b.size() >= 2) {
                const std::size_t at = pick(b.size() - 2);
                b[at] = pick(1) ? 0xFF : 0x00;
                b[at + 1] = static_cast<std::uint8_t>(rng());
            }
            break;
        case 4: // append noise
            for (std::size_t n = pick(16); n > 0; --n)
                b.push_back(static_cast<std::uint8_t>(rng()));
            break;
        default: // insert a byte, shifting the rest
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size())), static_cast<std::uint8_t>(rng()));
            break;
        }
    }
    return b;
}

// The answer is one of the probe's texts, and the outputs agree with it.
void expectWellFormed(const std::string& text, std::int32_t w, std::int32_t h)
{
    if (text == "JPEG error" || text == "unknow") {
        EXPECT_EQ(w, 0);
        EXPECT_EQ(h, 0);
    } else if (text == "BMP") {
        SUCCEED();
    } else if (text.rfind("GIF--", 0) == 0) {
        EXPECT_EQ(text, "GIF--Width：" + std::to_string(w) + ",Height：" + std::to_string(h));
    } else {
        EXPECT_EQ(text, std::to_string(w) + ":" + std::to_string(h));
    }
}

// Exactly sized heap copy, so one byte past the end is caught by ASan.
std::string probeExact(const Bytes& b, std::int32_t& w, std::int32_t& h)
{
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[b.size() ? b.size() : 1]);
    std::copy(b.begin(), b.end(), exact.get());
    return mdLSPicSize::readPicSizeFromBytes({ exact.get(), b.size() }, w, h);
}

// Probes `b` from memory and checks the form of the answer; false once any
// check of the test has failed.
bool wellFormedAnswer(const Bytes& b, int iteration)
{
    std::int32_t w = 9, h = 9;
    const std::string text = probeExact(b, w, h);
    SCOPED_TRACE("iteration " + std::to_string(iteration));
    expectWellFormed(text, w, h);
    return !::testing::Test::HasFailure();
}

TEST(PicSizeRobustness, MutatedHeadersGetAWellFormedAnswer)
{
    std::mt19937 rng(20240601);
    const auto base = seeds();
    for (int i = 0; i < 40000; ++i) {
        const Bytes b = mutate(base[static_cast<std::size_t>(i) % base.size()], rng);
        if (!wellFormedAnswer(b, i))
            return;
    }
}

TEST(PicSizeRobustness, RandomShortInputs)
{
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i) {
        Bytes b(std::uniform_int_distribution<std::size_t>(0, 40)(rng));
        for (auto& x : b)
            x = static_cast<std::uint8_t>(rng());
        // Steer half of them into each format's branch.
        static const Bytes heads[] = { { 0xFF, 0xD8 }, { 'B', 'M' }, { 0x89, 'P', 'N', 'G' }, { 'G', 'I', 'F', '8' } };
        if (i % 2 == 0) {
            const Bytes& head = heads[static_cast<std::size_t>(i / 2) % std::size(heads)];
            std::copy_n(head.begin(), std::min(head.size(), b.size()), b.begin());
        }
        if (!wellFormedAnswer(b, i))
            return;
    }
}

TEST(PicSizeRobustness, FileAnswersLikeMemory)
{
    const testsupport::TempDriveD drive;
    const fs::path& dir = drive.root();
    std::mt19937 rng(99);
    const auto base = seeds();
    for (int i = 0; i < 400; ++i) {
        const Bytes b = mutate(base[static_cast<std::size_t>(i) % base.size()], rng);
        {
            std::ofstream out(dir / "m.bin", std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        }
        std::int32_t fw = 1, fh = 1, mw = 2, mh = 2;
        const std::string fromFile = mdLSPicSize::readPicSize("D:\\m.bin", fw, fh);
        const std::string fromMemory = probeExact(b, mw, mh);
        SCOPED_TRACE("iteration " + std::to_string(i));
        EXPECT_EQ(fromFile, fromMemory);
        EXPECT_EQ(fw, mw);
        EXPECT_EQ(fh, mh);
        if (HasFailure())
            break;
    }
}

} // namespace
