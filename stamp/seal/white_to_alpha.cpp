#include "stamp/seal/white_to_alpha.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace stamp {

namespace {

// Below this a ring channel is not paper but ink.
constexpr uint8_t kLightest = 200;

} // namespace

std::array<uint8_t, 3> paperColour(const img::RgbaImage& seal)
{
    std::array<uint8_t, 3> paper {255, 255, 255};
    if (seal.width < 1 || seal.height < 1)
        return paper;
    std::vector<const uint8_t*> ring;
    for (int x = 0; x < seal.width; ++x) {
        ring.push_back(seal.pixel(x, 0));
        if (seal.height > 1)
            ring.push_back(seal.pixel(x, seal.height - 1));
    }
    for (int y = 1; y + 1 < seal.height; ++y) {
        ring.push_back(seal.pixel(0, y));
        if (seal.width > 1)
            ring.push_back(seal.pixel(seal.width - 1, y));
    }
    std::vector<uint8_t> values(ring.size());
    for (int c = 0; c < 3; ++c) {
        for (size_t i = 0; i < ring.size(); ++i)
            values[i] = ring[i][c];
        const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
        std::nth_element(values.begin(), middle, values.end());
        if (*middle >= kLightest)
            paper[static_cast<size_t>(c)] = *middle;
    }
    return paper;
}

void whiteToAlpha(img::RgbaImage& seal, std::array<uint8_t, 3> paper)
{
    for (int y = 0; y < seal.height; ++y) {
        for (int x = 0; x < seal.width; ++x) {
            uint8_t* p = seal.pixel(x, y);
            // How far each channel falls below the paper's, as a share of
            // the way to black.
            double below[3];
            double alpha = 0;
            for (int c = 0; c < 3; ++c) {
                const double white = paper[static_cast<size_t>(c)];
                below[c] = p[c] < white ? (white - p[c]) / white : 0.0;
                alpha = std::max(alpha, below[c]);
            }
            if (alpha <= 0) {
                p[0] = p[1] = p[2] = p[3] = 0;
                continue;
            }
            // pixel = alpha * ink + (1 - alpha) * paper, solved for the ink;
            // on the paper's scale, then back to 0..255.
            for (int c = 0; c < 3; ++c) {
                const double ink = 1.0 - below[c] / alpha; // 0..1 of the paper's level
                p[c] = static_cast<uint8_t>(std::lround(std::clamp(ink * 255.0, 0.0, 255.0)));
            }
            p[3] = static_cast<uint8_t>(std::lround(std::clamp(alpha * p[3], 0.0, 255.0)));
        }
    }
    seal.hasAlpha = true;
}

void whiteToAlpha(img::RgbaImage& seal) { whiteToAlpha(seal, paperColour(seal)); }

} // namespace stamp
