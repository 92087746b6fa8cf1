#pragma once

// The 8x8 DCT of JPEG with libjpeg's scaling, in doubles, for blocks that
// are decoded, changed and coded again.

#include <array>
#include <cstddef>
#include <cstdint>

namespace img {

// Dequantises one block (64 coefficients, natural order) and writes its 8x8
// samples to `out`, rows `stride` apart, level shifted and neither rounded
// nor clamped, so an untouched block codes back to exactly its coefficients.
void inverseDct(const int16_t* coef, const std::array<uint16_t, 64>& quant, double* out, size_t stride);

// Transforms 8x8 samples (rows `stride` apart) and quantises them into the
// 64 coefficients of `coef`, natural order.
void forwardDct(const double* in, size_t stride, const std::array<uint16_t, 64>& quant, int16_t* coef);

} // namespace img
