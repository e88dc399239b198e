#pragma once
// Inverse quantisation of one coefficient of an intra or non-intra block.
#include <algorithm>
#include <cstdint>

#include "mpegvideo/video_vlc.h"

namespace qorva {

// Below these weights (quantiser scale times matrix weight) a level of the
// code tables (40 at most) cannot pass the 16-bit range once dequantised, so
// the saturation can be left out; escaped levels always keep it.
inline constexpr int kUnclampedIntraWeight = (32768 << 4) / 40;     // 13107
inline constexpr int kUnclampedNonIntraWeight = (32768 << 5) / 81;  // 12945

// `factor` is dequantisationFactor<Intra>(level) (the non-intra AC table
// holds it ready), `weight` the quantiser scale times the matrix weight.
// MPEG-2 rounds toward zero and saturates to 16 bits (Clamp); MPEG-1 makes
// the value odd toward zero and clamps to 12 bits.
template <bool Mpeg2, bool Intra, bool Clamp>
inline std::int16_t dequantiseFactor(int factor, int weight) {
    const int negative = factor >> 31;  // 0 or -1
    if constexpr (Mpeg2) {
        constexpr int shift = Intra ? 4 : 5;
        int v = (factor * weight + (negative & ((1 << shift) - 1))) >> shift;
        if constexpr (Clamp) v = std::clamp(v, -32768, 32767);
        return static_cast<std::int16_t>(v);
    } else {
        const int a = (factor ^ negative) - negative;  // |level|, or 2 |level| + 1
        int v = (a * weight) >> (Intra ? 3 : 4);
        if (v) v = (v - 1) | 1;
        return static_cast<std::int16_t>(std::clamp((v ^ negative) - negative, -2048, 2047));
    }
}

// The same from the signed level.
template <bool Mpeg2, bool Intra, bool Clamp>
inline std::int16_t dequantise(int level, int weight) {
    return dequantiseFactor<Mpeg2, Intra, Clamp>(dequantisationFactor<Intra>(level), weight);
}

}  // namespace qorva
