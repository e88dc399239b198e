#pragma once
// Half-sample block prediction kernels (13818-2 7.6.4 and 7.6.7). The
// macroblock-level logic (frame/field/16x8/dual prime, field selects, chroma
// vectors) sits above them in the video decoder.
#include <cstddef>
#include <cstdint>

namespace qorva {

// Exact: the rounding of the standard (one-step formulas equal to its
// two-step rounding). ByteAverage: every step a byte average rounded up, so a
// both-direction half sample can come out 1 above the exact value; used with
// iDCT 4 only.
enum class PredictionFamily { Exact, ByteAverage };

// dst and ref point at the block's top-left sample; stride is the line step in
// bytes (already doubled by the caller for field prediction); rows is the
// block height (any value >= 1). The kernel reads rows (+1 with vertical
// half) lines of 8 or 16 (+1 with horizontal half) samples from ref and writes
// exactly `rows` lines of 8 or 16 samples to dst. No alignment required; not
// in place: dst lies apart from the samples read from ref.
using PredictFn = void (*)(std::uint8_t* dst, const std::uint8_t* ref, std::ptrdiff_t stride, int rows);
// Two 8-wide blocks with the same stride, rows and half-sample position (the
// two chroma blocks of a macroblock): as the 8-wide PredictFn on each.
using PredictPairFn = void (*)(std::uint8_t* dst0, const std::uint8_t* ref0, std::uint8_t* dst1,
                               const std::uint8_t* ref1, std::ptrdiff_t stride, int rows);

struct PredictionKernels {
    // [0 store | 1 average into dst][0 = 8 wide | 1 = 16 wide][half: bit 0 horizontal half, bit 1 vertical half]
    PredictFn fn[2][2][4];
    // [0 store | 1 average into dst][half]
    PredictPairFn pair[2][4];
};

// The plain kernels of `family`, then SSE2 and AVX2 where `cpuFlags`
// (CpuFeatures::flags()) allows them.
void initPredictionKernels(PredictionKernels& k, PredictionFamily family, std::uint32_t cpuFlags);

// The family an iDCT setting uses: ByteAverage for 4, Exact otherwise.
inline PredictionFamily predictionFamilyFor(int iDCT) {
    return iDCT == 4 ? PredictionFamily::ByteAverage : PredictionFamily::Exact;
}

// Dual prime (13818-2 7.6.3.6, table 7-11): the opposite-parity vector from
// the same-parity vector (mvx, mvy) in half samples and the differential
// (dmvx, dmvy). m is the field distance (field pictures 1; frame pictures 1 or
// 3 by top_field_first), e the parity correction: -1 when a top field is
// predicted from a bottom field, +1 when a bottom field from a top field.
struct DualPrimeVector {
    int x, y;
};
inline DualPrimeVector dualPrimeVector(int mvx, int mvy, int dmvx, int dmvy, int m, int e) {
    // Scaled vector rounded away from zero: (v * m + (v > 0)) >> 1.
    auto scale = [m](int v) { return (v * m + (v > 0 ? 1 : 0)) >> 1; };
    return {scale(mvx) + dmvx, scale(mvy) + e + dmvy};
}

namespace detail {
void initPredictionKernelsPlain(PredictionKernels& k, PredictionFamily family);
void initPredictionKernelsSse2(PredictionKernels& k, PredictionFamily family);
// Overrides the 16-wide both-direction members of the exact family only.
void initPredictionKernelsAvx2(PredictionKernels& k, PredictionFamily family);
}  // namespace detail

}  // namespace qorva
