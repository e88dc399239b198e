#pragma once
// Packed images from 4:2:0 planes (stride = width, chroma (width + 1) / 2 x
// (height + 1) / 2): Windows bottom-up RGB for AVI codecs and the preview,
// and top-down YUY2.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qorva {

// BT.601 in 13-bit fixed point, no range expansion: Y 16 is black, Y 235
// gives 219 (R = (8192 (Y - 16) + 11485 (V - 128) + 4096) >> 13 ...).
// Chroma is brought to full size first: horizontally c[i], (c[i] + c[i+1]) >> 1,
// vertically the truncating average of the lines above and below.
// RGB32: B, G, R, 0 per pixel, width * 4 bytes per line; RGB24: B, G, R,
// width * 3 bytes per line (no padding); the first source line is the last
// line of the image. `out` holds width * height * 4 (or 3) bytes.
void convertToRgb32(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int width, int height,
                    std::uint8_t* out);
void convertToRgb24(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int width, int height,
                    std::uint8_t* out);
// YUY2: Y0 U Y1 V per pixel pair, top-down, (width + 1) / 2 * 4 bytes per line
// (an odd last pixel repeats its Y). Odd lines take the chroma lines above and
// below, averaged with (a + b) >> 1, or (a + b + 1) >> 1 when roundUp (iDCT 4).
void convertToYuy2(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int width, int height,
                   std::uint8_t* out, bool roundUp);

// The same into newly allocated images (empty for sizes <= 0).
std::vector<std::uint8_t> convertToRgb32(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                                         int width, int height);
std::vector<std::uint8_t> convertToRgb24(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                                         int width, int height);
std::vector<std::uint8_t> convertToYuy2(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                                        int width, int height, bool roundUp);

}  // namespace qorva
