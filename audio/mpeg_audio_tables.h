#pragma once
// Tables of ISO/IEC 11172-3 (and the lower-sampling-frequency table of
// ISO/IEC 13818-3) shared by the Layer I and II decoder and the Layer II
// encoder.
#include <array>
#include <cstdint>

namespace qorva::mpa {

// Bit rates in kbit/s by [ID][layer - 1][bitrate_index]; index 0 is the free
// format, 15 is forbidden.
extern const std::int16_t kBitrateKbps[2][3][16];
// Sampling frequencies by [ID][sampling_frequency].
extern const std::int32_t kSampleRate[2][3];

// Scale factors 2^(1 - i/3) of Table B.1 by index (the decoder's and the
// Layer II encoder's); index 63 is reserved and continues the series.
const std::array<double, 64>& scaleFactors();

// Synthesis window D[i] of Table B.3, in units of 2^-16 (every printed value
// is an exact multiple of 1/65536).
extern const std::int32_t kSynthesisWindow[512];

// The quantiser classes of Layers I and II: number of levels, bits per code
// (per group of three when grouped) and whether three samples share one code.
struct QuantClass {
    std::int32_t levels;
    std::int8_t bits;
    bool grouped;
};
extern const QuantClass kQuantClasses[17];

// One Layer II bit-allocation table: per subband the width of its allocation
// field and the quantiser class of every allocation value (1 .. 2^nbal - 1).
struct AllocRow {
    std::int8_t nbal;
    std::int8_t cls[15];
};
struct AllocTable {
    int sblimit;
    const AllocRow* rows[30];
};
// Tables B.2a to B.2d, and Table B.1 of ISO/IEC 13818-3 for ID 0.
extern const AllocTable kAllocA, kAllocB, kAllocC, kAllocD, kAllocLsf;

// Grouped codes expanded: three values per code, each code digit (base 3, 5
// or 9, least significant first) minus 1, 2 or 4. Codes past 26, 124 and 728
// cannot come from an encoder and are refused before the lookup.
template <int Levels, int Codes>
constexpr std::array<std::array<std::int8_t, 3>, Codes> makeGroupTable() {
    std::array<std::array<std::int8_t, 3>, Codes> t{};
    for (int c = 0; c < Codes; ++c) {
        int v = c;
        for (int i = 0; i < 3; ++i) {
            t[c][i] = static_cast<std::int8_t>(v % Levels - (Levels - 1) / 2);
            v /= Levels;
        }
    }
    return t;
}
inline constexpr auto kGroup3 = makeGroupTable<3, 32>();
inline constexpr auto kGroup5 = makeGroupTable<5, 128>();
inline constexpr auto kGroup9 = makeGroupTable<9, 1024>();

}  // namespace qorva::mpa
