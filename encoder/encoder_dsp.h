#pragma once
// Kernels of the video encoder: block distances for motion estimation, the
// fixed-point forward DCT and the prediction difference. One table per engine,
// filled once at open: the plain versions first, then overridden level by
// level (SSE2, then AVX2 with FMA). Every vector kernel gives exactly the
// result of its plain twin.
#include <cstddef>
#include <cstdint>

namespace qorva {

// Distances between the 16-sample-wide block `blk` and a reference block,
// both with line step `stride`, over h rows (1..16). No alignment required.
//
// sad: sum of absolute differences at an integer position. The running sum is
// compared with `limit` after each row; once it exceeds the limit the partial
// sum is returned (the caller only needs to know it lost).
using SadFn = int (*)(const std::uint8_t* blk, const std::uint8_t* ref, std::ptrdiff_t stride, int h, int limit);
// sad4: the full SADs of `count` (1..4) candidates at ref + c x step
// (c < count) into out[c], measured together so each block row is loaded
// once. No early exit: checking four sums costs more than it saves, and a
// full sum decides as a partial one beyond the limit would. Reads no sample
// beyond the last candidate's block; out has room for four values
// (out[count..3] unspecified). Returns the least of the count sums.
using Sad4Fn = int (*)(const std::uint8_t* blk, const std::uint8_t* ref, std::ptrdiff_t stride, int step, int count,
                        int h, int* out);
// sad8: the full SADs of the eight neighbouring candidates ref + 0 .. ref + 7
// into out[0..7], for the dense lines of the search. Reads no sample beyond
// the last candidate's block. Returns the least of the eight.
using Sad8Fn = int (*)(const std::uint8_t* blk, const std::uint8_t* ref, std::ptrdiff_t stride, int h, int* out);
// Distance against the reference interpolated at a half-sample position:
// half bit 0 a horizontal half (reads 17 columns), bit 1 a vertical half
// (reads h + 1 rows). Interpolation as in prediction: (a + b + 1) >> 1 and
// (a + b + c + d + 2) >> 2.
using HalfDistFn = int (*)(const std::uint8_t* blk, const std::uint8_t* ref, std::ptrdiff_t stride, int h);
// The SADs of the nine half-sample positions around the integer position
// ref (x and y half-sample offsets -1, 0, +1), out[3 (dy + 1) + dx + 1],
// each as sadHalf gives it. Reads rows -1 .. h and columns -1 .. 16 of ref.
using HalfRingFn = void (*)(const std::uint8_t* blk, const std::uint8_t* ref, std::ptrdiff_t stride, int h, int* out);
// Sum of squared differences against ((forward + backward + 1) >> 1), each
// reference interpolated at its own half-sample position.
using BidirDistFn = int (*)(const std::uint8_t* blk, const std::uint8_t* fwd, int fwdHalf, const std::uint8_t* bwd,
                            int bwdHalf, std::ptrdiff_t stride, int h);
// Sum of squares - (sum of samples)^2 / 256 over a 16x16 block.
using VarianceFn = int (*)(const std::uint8_t* blk, std::ptrdiff_t stride);
// Forward DCT of one block of 64 values in raster order, in place. Inputs
// -362..362 (prediction errors are -255..255); larger ones saturate inside
// the transform, alike at every level. 16-byte aligned.
using FdctFn = void (*)(std::int16_t* block);
// dst (64 values, raster order) = src - pred over an 8x8 block; both planes
// share the line step. diffIntra uses a prediction of 128.
using DiffFn = void (*)(std::int16_t* dst, const std::uint8_t* src, const std::uint8_t* pred, std::ptrdiff_t stride);
using DiffIntraFn = void (*)(std::int16_t* dst, const std::uint8_t* src, std::ptrdiff_t stride);
// Quantisers of the fixed-point transform modes: in is the transform output
// (raster order, any 16-bit values), out the quantised values; W the matrix
// (raster order, 1..255), q the quantiser scale 2..62, d the intra DC divisor
// (8 or 4), L the coefficient limit (255 or 2047). True when a value was
// limited to L. in and out may not overlap; no alignment required.
using QuantIntraFn = bool (*)(const std::int16_t* in, std::int16_t* out, const std::uint8_t* W, int q, int d, int L);
using QuantNonIntraFn = bool (*)(const std::int16_t* in, std::int16_t* out, const std::uint8_t* W, int q, int L);
// Inverse quantisation in place for the reconstruction: block holds QF
// -2048..2047 (what the quantisers give), W 1..255, q 2..62. No alignment
// required.
using DequantFn = void (*)(std::int16_t* block, const std::uint8_t* W, int q);
// Bit i set when block[i] (64 values, raster order) is not 0. No alignment
// required.
using NonZeroFn = std::uint64_t (*)(const std::int16_t* block);

struct EncoderKernels {
    SadFn sad = nullptr;
    Sad4Fn sad4 = nullptr;
    Sad8Fn sad8 = nullptr;
    // [half] as above; [0] is the integer-position SAD without a limit.
    HalfDistFn sadHalf[4] = {};
    HalfDistFn sqErr[4] = {};
    HalfRingFn sadHalfRing = nullptr;
    BidirDistFn bidirSqErr = nullptr;
    VarianceFn variance = nullptr;
    FdctFn fdct = nullptr;
    DiffFn diff = nullptr;
    DiffIntraFn diffIntra = nullptr;
    QuantIntraFn quantIntra = nullptr;
    QuantNonIntraFn quantNonIntra = nullptr;
    // [0 MPEG-1, 1 MPEG-2][0 non-intra, 1 intra], as dequantise() below.
    DequantFn dequant[2][2] = {};
    NonZeroFn nonZero = nullptr;
};

// cpuFlags: CpuFeatures::flags(), or 0 for the plain kernels.
void initEncoderKernels(EncoderKernels& k, std::uint32_t cpuFlags);

// The fixed-point forward DCT: a separable integer matrix product, columns
// first, 15-bit coefficients; the column pass keeps 5 fraction bits in 16
// bits (its rows 0 and 4 exactly, with 4), the row pass rounds to integers.
// Inputs of magnitude up to 362 stay within 16 bits; larger ones saturate
// the column pass (the same way at every level).
void fdctFixedPoint(std::int16_t* block);

// The double-precision forward DCT (AAN flow graph on rows and columns, then
// the scale table): the DCT of 13818-2 Annex A without rounding.
void fdctDouble(const std::int16_t* in, double* out);

// The plain quantisers, with the rounding of Test Model 5: intra DC to
// nearest with halves away from zero ((x + d/2) / d); intra AC scaled to the
// matrix, (32|x| + W/2) / W, then divided by 2q with a 3/4-of-a-step offset,
// ((3q + 2) / 4); non-intra (32|x| + W/2) / (2 W q) for all 64. Magnitudes
// above L become L.
bool quantiseIntra(const std::int16_t* in, std::int16_t* out, const std::uint8_t* W, int q, int d, int L);
bool quantiseNonIntra(const std::int16_t* in, std::int16_t* out, const std::uint8_t* W, int q, int L);

// The plain inverse quantiser (C division truncating toward zero, as a
// decoder computes): intra DC x 8 (MPEG-1) or x 4 (MPEG-2, 9-bit DC); intra
// AC QF W q / 16; non-intra (2 QF + sign) W q / 32. MPEG-1 moves even values
// one step toward zero (oddification), then clamps to -2048..2047; MPEG-2
// clamps, then toggles bit 0 of coefficient 63 when the sum of all 64 is even
// (mismatch control).
void dequantise(std::int16_t* block, bool intra, bool mpeg2, const std::uint8_t* W, int q);

namespace detail {
// The overrides of each instruction set (one file each).
void initEncoderKernelsSse2(EncoderKernels& k);
void initEncoderKernelsAvx2(EncoderKernels& k);
// The DCT basis in 15-bit fixed point: kFdctCoef[k][n] = round(32768 x c(k)/2 x
// cos((2n + 1) k pi / 16)), c(0) = 1/sqrt(2), else 1, rounded once; the
// vector kernels use the same table, so every level transforms alike. Sums
// wrap in 32 bits (as the vector lanes do) only for saturated intermediates
// far outside the contract.
inline constexpr std::int16_t kFdctCoef[8][8] = {
    {11585, 11585, 11585, 11585, 11585, 11585, 11585, 11585},
    {16069, 13623, 9102, 3196, -3196, -9102, -13623, -16069},
    {15137, 6270, -6270, -15137, -15137, -6270, 6270, 15137},
    {13623, -3196, -16069, -9102, 9102, 16069, 3196, -13623},
    {11585, -11585, -11585, 11585, 11585, -11585, -11585, 11585},
    {9102, -16069, 3196, 13623, -13623, -3196, 16069, -9102},
    {6270, -15137, 15137, -6270, -6270, 15137, -15137, 6270},
    {3196, -9102, 13623, -16069, 16069, -13623, 9102, -3196},
};

inline constexpr int kFdctBits = 15;
// The column pass keeps 5 fraction bits: its outputs (at most 8 x 362 /
// sqrt(8) for inputs of magnitude 362) then fill 16 bits, and its rounding
// error stays well below the final rounding's.
inline constexpr int kFdctPass1Shift = kFdctBits - 5;
inline constexpr int kFdctPass2Shift = kFdctBits + 5;
// Output rows 0 and 4 of the column pass (basis +-1/(2 sqrt 2)) are computed
// with +-16384 (+-1/2) and one shift more: exact column sums and differences
// with 4 fraction bits, never rounded. The row pass takes the missing
// 1/sqrt 2 into its coefficients for those rows, kFdctCoefRows04[k][n] =
// round(65536 x c(k)/2 x cos((2n + 1) k pi / 16) / sqrt 2), with the same
// shift. The four coefficients whose basis is +-1/8 (0, 4, 32, 36) are then
// exact before the final rounding, which decides their frequent halves as a
// double-precision transform would (up).
inline constexpr std::int16_t kFdctCoefRows04[8][8] = {
    {16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384},
    {22725, 19266, 12873, 4520, -4520, -12873, -19266, -22725},
    {21407, 8867, -8867, -21407, -21407, -8867, 8867, 21407},
    {19266, -4520, -22725, -12873, 12873, 22725, 4520, -19266},
    {16384, -16384, -16384, 16384, 16384, -16384, -16384, 16384},
    {12873, -22725, 4520, 19266, -19266, -4520, 22725, -12873},
    {8867, -21407, 21407, -8867, -8867, 21407, -21407, 8867},
    {4520, -12873, 19266, -22725, 22725, -19266, 12873, -4520},
};
inline constexpr bool fdctExactRow(int k) { return (k & 3) == 0; }
inline constexpr std::int16_t kFdctExactCoef = 16384;
}  // namespace detail

}  // namespace qorva
