#pragma once
// Tables of the fixed-point inverse DCT (AP-922), shared by the plain and
// the vector code so the two cannot drift apart.
#include <cstdint>

namespace qorva::idct_tables {

inline constexpr int kRowShift = 11;
inline constexpr int kColShift = 6;

// Row tables, 32 words each, in the order the pairwise multiply-adds use
// them: w0..w15 even part (pairs x0,x4 and x2,x6), w16..w31 odd part (pairs
// x1,x5 and x3,x7). The entries are cos(k pi/16) scaled per row so that the
// column pass can work with tangents.
// clang-format off
alignas(16) inline constexpr std::int16_t kRow04[32] = {
    16384, 16384, 16384, -16384, 21407, 8867, 8867, -21407,
    16384, -16384, 16384, 16384, -8867, 21407, -21407, -8867,
    22725, 12873, 19266, -22725, 19266, 4520, -4520, -12873,
    12873, 4520, 4520, 19266, -22725, 19266, -12873, -22725};
alignas(16) inline constexpr std::int16_t kRow17[32] = {
    22725, 22725, 22725, -22725, 29692, 12299, 12299, -29692,
    22725, -22725, 22725, 22725, -12299, 29692, -29692, -12299,
    31521, 17855, 26722, -31521, 26722, 6270, -6270, -17855,
    17855, 6270, 6270, 26722, -31521, 26722, -17855, -31521};
alignas(16) inline constexpr std::int16_t kRow26[32] = {
    21407, 21407, 21407, -21407, 27969, 11585, 11585, -27969,
    21407, -21407, 21407, 21407, -11585, 27969, -27969, -11585,
    29692, 16819, 25172, -29692, 25172, 5906, -5906, -16819,
    16819, 5906, 5906, 25172, -29692, 25172, -16819, -29692};
alignas(16) inline constexpr std::int16_t kRow35[32] = {
    19266, 19266, 19266, -19266, 25172, 10426, 10426, -25172,
    19266, -19266, 19266, 19266, -10426, 25172, -25172, -10426,
    26722, 15137, 22654, -26722, 22654, 5315, -5315, -15137,
    15137, 5315, 5315, 22654, -26722, 22654, -15137, -26722};
// clang-format on

inline constexpr const std::int16_t* kRowTable[8] = {kRow04, kRow17, kRow26, kRow35,
                                                     kRow04, kRow35, kRow26, kRow17};

// The four row tables of the vector row pass, one for each table above
// (kRow04, kRow17, kRow26, kRow35), rearranged for four pmaddwd per row: the
// pair (x0,x4) meets {w0 w1 | w2 w3 | w8 w9 | w10 w11}, (x2,x6)
// {w4 w5 | w6 w7 | w12 w13 | w14 w15}, (x1,x5) {w16 w17 | w18 w19 | w24 w25 |
// w26 w27}, (x3,x7) {w20 .. w23 | w28 .. w31}; each product gives the four
// 32-bit partial sums of outputs 0..3. Repeated in each of `Lanes` 128-bit
// lanes (1 for SSE2, 2 for AVX2, which transforms two rows at once).
template <int Lanes>
struct ShuffledRowTable {
    alignas(16 * Lanes) std::int16_t w[4][8 * Lanes];
};
template <int Lanes>
constexpr ShuffledRowTable<Lanes> shuffleRowTable(const std::int16_t* t) {
    ShuffledRowTable<Lanes> s{};
    constexpr int first[4][2] = {{0, 8}, {4, 12}, {16, 24}, {20, 28}};
    for (int g = 0; g < 4; ++g)
        for (int lane = 0; lane < Lanes; ++lane)
            for (int i = 0; i < 4; ++i) {
                s.w[g][8 * lane + i] = t[first[g][0] + i];
                s.w[g][8 * lane + 4 + i] = t[first[g][1] + i];
            }
    return s;
}
template <int Lanes>
inline constexpr ShuffledRowTable<Lanes> kShuffledRows[4] = {
    shuffleRowTable<Lanes>(kRow04), shuffleRowTable<Lanes>(kRow17),
    shuffleRowTable<Lanes>(kRow26), shuffleRowTable<Lanes>(kRow35)};

// Added to the even sums of each row before the shift. Row 0 carries the
// column pass's rounding: 65536 >> 11 = 32 = half of 1 << kColShift, spread
// over all outputs through the DC path.
inline constexpr std::int32_t kRowRounder[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};

// Column constants for 16-bit high-half multiplies (x * c) >> 16.
inline constexpr std::int16_t kTan1 = 13036;    // tan(pi/16) * 65536
inline constexpr std::int16_t kTan2 = 27146;    // tan(2pi/16) * 65536
inline constexpr std::int16_t kTan3m1 = -21746; // (tan(3pi/16) - 1) * 65536; the operand is added back
inline constexpr std::int16_t kCos4 = 23170;    // cos(pi/4) * 32768; the product is doubled

}  // namespace qorva::idct_tables
