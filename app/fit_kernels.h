#pragma once
// The several-pixels-at-a-time kernels of the picture fit (filters 2, 3, 6
// and their two-pass twins 8, 9, 12), behind a table of function pointers
// that each PictureFit fills once from the processor features.
//
// Fixed point shared by every kernel, chosen so that each step fits 16-bit
// lanes and the SSE2/AVX2 versions can use the high-half multiply:
//   - a pixel widened to a 16-bit lane is kept at scale 64 (p << 6, 0..16320);
//   - two-tap weights are 15-bit fractions f (0..32767, the 16.16 fraction
//     shifted right once) applied as a + mulhi((b - a) << k, f), where
//     mulhi(x, y) = (x * y) >> 16 rounded down, exactly what pmulhw does;
//     the left shift k (7 from bytes, 1 from scale-64 values) keeps the
//     difference inside int16 and turns the >> 16 into >> 15;
//   - cubic weights are 14-bit (summing to 16384) so that a 4-tap sum of
//     scale-64 values stays inside int32;
//   - the byte result is (v + 32) >> 6, saturated to 0..255.
// Every kernel writes exactly n outputs and reads only the inputs named in
// its contract; the SIMD versions give the same bytes as the plain ones. No
// alignment is required, n may be any count (vector tails are finished in
// plain code), and no kernel works in place: dst lies apart from every input.
#include <cstdint>

namespace qorva {

struct FitKernels {
    // Filter 2, first step (one source row to a scale-64 row):
    // dst[i] = (a << 6) + mulhi((b - a) << 7, frac[i]), a = src[index[i]], b = src[index[i] + 1].
    void (*horizontal2)(const std::uint8_t* src, const std::int32_t* index, const std::int16_t* frac,
                        std::int16_t* dst, int n);
    // Filter 2, second step (two scale-64 rows to bytes):
    // dst[i] = sat((a + mulhi((b - a) << 1, frac) + 32) >> 6), a = row0[i], b = row1[i].
    void (*vertical2Final)(const std::int16_t* row0, const std::int16_t* row1, int frac, std::uint8_t* dst,
                           int n);
    // Filter 3, first step (two source rows to a scale-64 row):
    // dst[i] = (a << 6) + mulhi((b - a) << 7, frac), a = row0[i], b = row1[i].
    void (*vertical2)(const std::uint8_t* row0, const std::uint8_t* row1, int frac, std::int16_t* dst, int n);
    // Filter 3, second step (a scale-64 row to bytes):
    // dst[i] = sat((a + mulhi((b - a) << 1, frac[i]) + 32) >> 6), a = src[index[i]], b = src[index[i] + 1].
    void (*horizontal2Final)(const std::int16_t* src, const std::int32_t* index, const std::int16_t* frac,
                             std::uint8_t* dst, int n);
    // Filter 6, first step (four source rows to a scale-64 row); weights 0..16384:
    // dst[i] = (rows[0][i] w[0] + rows[1][i] w[1] + rows[2][i] w[2] + rows[3][i] w[3] + 128) >> 8.
    void (*vertical4)(const std::uint8_t* const* rows, const std::int16_t* weight, std::int16_t* dst, int n);
    // Filter 6, second step (a scale-64 row to bytes); four weights per output, 0..16384, sum <= 16384:
    // dst[i] = sat((sum over k < 4 of src[index[i] + k] weight[4 i + k] + (1 << 19)) >> 20).
    void (*horizontal4Final)(const std::int16_t* src, const std::int32_t* index, const std::int16_t* weight,
                             std::uint8_t* dst, int n);

    // The exactly rounded filters 1 and 5 (and 7, 11) keep the whole sum of
    // pixel x 16-bit horizontal weight x 16-bit vertical weight and round
    // once, so the order of the two directions does not change a bit: they
    // run vertical first, over contiguous source columns, into rows of
    // pixel x vertical weight (below 2^24), and finish each row in 64 bits.
    // Filter 1, first step: dst[i] = row0[i] (65536 - frac) + row1[i] frac, frac 0..65535.
    void (*exactVertical2)(const std::uint8_t* row0, const std::uint8_t* row1, int frac, std::uint32_t* dst, int n);
    // Filter 5, first step: dst[i] = sum over k < 4 of rows[k][i] weight[k], weights summing to at most 65536.
    void (*exactVertical4)(const std::uint8_t* const* rows, const std::uint16_t* weight, std::uint32_t* dst, int n);
    // Filter 1: dst[i] = (a (65536 - frac[i]) + b frac[i] + 2^31) >> 32,
    // a = src[index[i]], b = src[index[i] + 1], frac 0..65535.
    void (*exactHorizontal2)(const std::uint32_t* src, const std::int32_t* index, const std::int32_t* frac,
                             std::uint8_t* dst, int n);
    // Filter 5: dst[i] = min(255, (sum over k < 4 of src[index[i] + k] weight[4 i + k] + 2^31) >> 32),
    // weights summing to at most 65536.
    void (*exactHorizontal4)(const std::uint32_t* src, const std::int32_t* index, const std::uint16_t* weight,
                             std::uint8_t* dst, int n);
};

// The plain kernels, then SSE2 and AVX2 where `cpuFlags`
// (CpuFeatures::flags()) allows them.
void initFitKernels(FitKernels& k, std::uint32_t cpuFlags);

namespace detail {
// The overrides of each instruction set (one file each).
void initFitKernelsSse2(FitKernels& k);
void initFitKernelsAvx2(FitKernels& k);
}  // namespace detail

// The plain formulas, shared with the SIMD files for their row tails.
namespace fitplain {

inline int mulhi(int a, int b) { return (a * b) >> 16; }
inline std::uint8_t toByte(int scaled64) {
    int v = (scaled64 + 32) >> 6;
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

void horizontal2(const std::uint8_t* src, const std::int32_t* index, const std::int16_t* frac, std::int16_t* dst,
                 int n);
void vertical2Final(const std::int16_t* row0, const std::int16_t* row1, int frac, std::uint8_t* dst, int n);
void vertical2(const std::uint8_t* row0, const std::uint8_t* row1, int frac, std::int16_t* dst, int n);
void horizontal2Final(const std::int16_t* src, const std::int32_t* index, const std::int16_t* frac,
                      std::uint8_t* dst, int n);
void vertical4(const std::uint8_t* const* rows, const std::int16_t* weight, std::int16_t* dst, int n);
void horizontal4Final(const std::int16_t* src, const std::int32_t* index, const std::int16_t* weight,
                      std::uint8_t* dst, int n);
void exactVertical2(const std::uint8_t* row0, const std::uint8_t* row1, int frac, std::uint32_t* dst, int n);
void exactVertical4(const std::uint8_t* const* rows, const std::uint16_t* weight, std::uint32_t* dst, int n);
void exactHorizontal2(const std::uint32_t* src, const std::int32_t* index, const std::int32_t* frac,
                      std::uint8_t* dst, int n);
void exactHorizontal4(const std::uint32_t* src, const std::int32_t* index, const std::uint16_t* weight,
                      std::uint8_t* dst, int n);

}  // namespace fitplain
}  // namespace qorva
