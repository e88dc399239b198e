#include "mpegvideo/idct.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "mpegvideo/idct_tables.h"
#include "platform/cpu_features.h"

namespace qorva {
namespace {

using namespace idct_tables;

inline std::int16_t sat16(std::int32_t v) {
    return static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
}
// The vector code's 16-bit operations, one lane at a time.
inline std::int16_t adds(std::int16_t a, std::int16_t b) { return sat16(a + b); }
inline std::int16_t subs(std::int16_t a, std::int16_t b) { return sat16(a - b); }
inline std::int16_t mulhi(std::int16_t a, std::int16_t b) {
    return static_cast<std::int16_t>((static_cast<std::int32_t>(a) * b) >> 16);
}
// 32-bit lane arithmetic wraps like the vector registers do.
inline std::uint32_t madd(std::int16_t a, std::int16_t wa, std::int16_t b, std::int16_t wb) {
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(a) * wa + static_cast<std::int64_t>(b) * wb);
}
inline std::int16_t rowOut(std::uint32_t v) {
    return sat16(static_cast<std::int32_t>(v) >> kRowShift);
}

void fixedRow(std::int16_t* x, const std::int16_t* w, std::int32_t rounder) {
    const std::uint32_t r = static_cast<std::uint32_t>(rounder);
    const std::uint32_t a0 = madd(x[0], w[0], x[4], w[1]) + madd(x[2], w[4], x[6], w[5]) + r;
    const std::uint32_t a1 = madd(x[0], w[2], x[4], w[3]) + madd(x[2], w[6], x[6], w[7]) + r;
    const std::uint32_t a2 = madd(x[0], w[8], x[4], w[9]) + madd(x[2], w[12], x[6], w[13]) + r;
    const std::uint32_t a3 = madd(x[0], w[10], x[4], w[11]) + madd(x[2], w[14], x[6], w[15]) + r;
    const std::uint32_t b0 = madd(x[1], w[16], x[5], w[17]) + madd(x[3], w[20], x[7], w[21]);
    const std::uint32_t b1 = madd(x[1], w[18], x[5], w[19]) + madd(x[3], w[22], x[7], w[23]);
    const std::uint32_t b2 = madd(x[1], w[24], x[5], w[25]) + madd(x[3], w[28], x[7], w[29]);
    const std::uint32_t b3 = madd(x[1], w[26], x[5], w[27]) + madd(x[3], w[30], x[7], w[31]);
    x[0] = rowOut(a0 + b0);
    x[1] = rowOut(a1 + b1);
    x[2] = rowOut(a2 + b2);
    x[3] = rowOut(a3 + b3);
    x[4] = rowOut(a3 - b3);
    x[5] = rowOut(a2 - b2);
    x[6] = rowOut(a1 - b1);
    x[7] = rowOut(a0 - b0);
}

void fixedColumn(std::int16_t* c) {
    auto at = [c](int i) -> std::int16_t& { return c[8 * i]; };
    const std::int16_t x0 = at(0), x1 = at(1), x2 = at(2), x3 = at(3);
    const std::int16_t x4 = at(4), x5 = at(5), x6 = at(6), x7 = at(7);
    // Odd part.
    const std::int16_t tm35 = subs(adds(mulhi(x3, kTan3m1), x3), x5);  // x3 tan3 - x5
    const std::int16_t tp35 = adds(adds(mulhi(x5, kTan3m1), x3), x5);  // x3 + x5 tan3
    const std::int16_t tp17 = adds(mulhi(x7, kTan1), x1);              // x1 + x7 tan1
    const std::int16_t tm17 = subs(mulhi(x1, kTan1), x7);              // x1 tan1 - x7
    const std::int16_t b0 = adds(tp17, tp35);
    const std::int16_t b3 = subs(tm17, tm35);
    const std::int16_t t1 = subs(tp17, tp35);
    const std::int16_t t2 = adds(tm17, tm35);
    std::int16_t b1 = mulhi(adds(t1, t2), kCos4);
    std::int16_t b2 = mulhi(subs(t1, t2), kCos4);
    b1 = adds(b1, b1);
    b2 = adds(b2, b2);
    // Even part.
    const std::int16_t tm26 = subs(mulhi(x2, kTan2), x6);  // x2 tan2 - x6
    const std::int16_t tp26 = adds(mulhi(x6, kTan2), x2);  // x2 + x6 tan2
    const std::int16_t tp04 = adds(x0, x4);
    const std::int16_t tm04 = subs(x0, x4);
    const std::int16_t a0 = adds(tp04, tp26);
    const std::int16_t a3 = subs(tp04, tp26);
    const std::int16_t a1 = adds(tm04, tm26);
    const std::int16_t a2 = subs(tm04, tm26);
    at(0) = static_cast<std::int16_t>(adds(a0, b0) >> kColShift);
    at(1) = static_cast<std::int16_t>(adds(a1, b1) >> kColShift);
    at(2) = static_cast<std::int16_t>(adds(a2, b2) >> kColShift);
    at(3) = static_cast<std::int16_t>(adds(a3, b3) >> kColShift);
    at(4) = static_cast<std::int16_t>(subs(a3, b3) >> kColShift);
    at(5) = static_cast<std::int16_t>(subs(a2, b2) >> kColShift);
    at(6) = static_cast<std::int16_t>(subs(a1, b1) >> kColShift);
    at(7) = static_cast<std::int16_t>(subs(a0, b0) >> kColShift);
}

// Shared by both floating-point transforms: an all-zero block stays as it is.
// Mismatch control toggles coefficient 63, so a lone 1 there is noise: clear it.
bool isZeroBlock(std::int16_t* block) {
    for (int i = 0; i < 63; ++i)
        if (block[i] != 0) return false;
    if (block[63] != 0 && block[63] != 1) return false;
    block[63] = 0;
    return true;
}

// Clip table of the floating-point transforms: index -1024..1023 clamped to
// -256..255. Results beyond the table clamp to its ends.
constexpr std::array<std::int16_t, 2048> makeClip() {
    std::array<std::int16_t, 2048> t{};
    for (int i = -1024; i < 1024; ++i) t[i + 1024] = static_cast<std::int16_t>(i < -256 ? -256 : i > 255 ? 255 : i);
    return t;
}
constexpr std::array<std::int16_t, 2048> kClip = makeClip();

inline std::int16_t clip(double v) {
    const double f = std::floor(v + 0.5);
    const int i = f < -1024.0 ? -1024 : f > 1023.0 ? 1023 : static_cast<int>(f);
    return kClip[i + 1024];
}

struct CosineMatrix {
    double c[8][8];
    CosineMatrix() {
        const double pi = std::acos(-1.0);
        for (int i = 0; i < 8; ++i) {
            const double a = i == 0 ? std::sqrt(1.0 / 8.0) : 0.5;
            for (int j = 0; j < 8; ++j) c[i][j] = a * std::cos(pi / 8.0 * i * (j + 0.5));
        }
    }
};
const CosineMatrix& cosineMatrix() {
    static const CosineMatrix m;
    return m;
}

// Fast flow graph (Chen-Wang butterflies) with W_k = sqrt(2) cos(k pi/16).
// One 1-D pass over 8 values at `in` with step `step`. Each pass gives
// sqrt(8) times the orthonormal 1-D transform, so rows then columns give 8
// times the 2-D one, which the final 1/8 removes.
constexpr double kW1 = 1.3870398453221475;  // sqrt2 cos(pi/16)
constexpr double kW2 = 1.3065629648763766;
constexpr double kW3 = 1.1758756024193588;
constexpr double kW5 = 0.7856949583871022;
constexpr double kW6 = 0.5411961001461970;
constexpr double kW7 = 0.2758993792829431;
constexpr double kSqrtHalf = 0.7071067811865476;

void fastPass(const double* in, int step, double* out, int ostep) {
    double x0 = in[0], x1 = in[4 * step], x2 = in[6 * step], x3 = in[2 * step];
    double x4 = in[1 * step], x5 = in[7 * step], x6 = in[5 * step], x7 = in[3 * step];
    double x8 = kW7 * (x4 + x5);
    x4 = x8 + (kW1 - kW7) * x4;
    x5 = x8 - (kW1 + kW7) * x5;
    x8 = kW3 * (x6 + x7);
    x6 = x8 - (kW3 - kW5) * x6;
    x7 = x8 - (kW3 + kW5) * x7;
    x8 = x0 + x1;
    x0 -= x1;
    x1 = kW6 * (x3 + x2);
    x2 = x1 - (kW2 + kW6) * x2;
    x3 = x1 + (kW2 - kW6) * x3;
    x1 = x4 + x6;
    x4 -= x6;
    x6 = x5 + x7;
    x5 -= x7;
    x7 = x8 + x3;
    x8 -= x3;
    x3 = x0 + x2;
    x0 -= x2;
    x2 = kSqrtHalf * (x4 + x5);
    x4 = kSqrtHalf * (x4 - x5);
    out[0 * ostep] = x7 + x1;
    out[1 * ostep] = x3 + x2;
    out[2 * ostep] = x0 + x4;
    out[3 * ostep] = x8 + x6;
    out[4 * ostep] = x8 - x6;
    out[5 * ostep] = x0 - x4;
    out[6 * ostep] = x3 - x2;
    out[7 * ostep] = x7 - x1;
}

}  // namespace

void idctFixedPoint(std::int16_t* block) {
    for (int r = 0; r < 8; ++r) fixedRow(block + 8 * r, kRowTable[r], kRowRounder[r]);
    for (int c = 0; c < 8; ++c) fixedColumn(block + c);
}

namespace {
template <bool Add>
void idctFixedPointStore(std::int16_t* block, std::uint8_t* dst, std::ptrdiff_t stride) {
    idctFixedPoint(block);
    for (int r = 0; r < 8; ++r, dst += stride)
        for (int i = 0; i < 8; ++i) {
            const int v = block[8 * r + i] + (Add ? dst[i] : 128);
            dst[i] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
        }
    std::fill_n(block, 64, std::int16_t{0});
}
}  // namespace

void idctReference(std::int16_t* block) {
    if (isZeroBlock(block)) return;
    const auto& m = cosineMatrix().c;
    double tmp[8][8];
    for (int r = 0; r < 8; ++r) {
        const std::int16_t* x = block + 8 * r;
        bool acOnlyZero = true;
        for (int k = 1; k < 8; ++k) acOnlyZero &= x[k] == 0;
        for (int j = 0; j < 8; ++j) {
            if (acOnlyZero) {
                tmp[r][j] = x[0] * m[0][0];
                continue;
            }
            double s = 0;
            for (int k = 0; k < 8; ++k) s += x[k] * m[k][j];
            tmp[r][j] = s;
        }
    }
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) {
            double s = 0.5;
            for (int k = 0; k < 8; ++k) s += tmp[k][j] * m[k][i];
            const double f = std::floor(s);
            block[8 * i + j] = static_cast<std::int16_t>(std::clamp(f, -256.0, 255.0));
        }
}

void idctFastFloat(std::int16_t* block) {
    if (isZeroBlock(block)) return;
    double in[64], tmp[64];
    for (int i = 0; i < 64; ++i) in[i] = block[i];
    for (int r = 0; r < 8; ++r) {
        const double* x = in + 8 * r;
        bool dcOnly = true;
        for (int k = 1; k < 8; ++k) dcOnly &= x[k] == 0.0;
        if (dcOnly) {
            for (int j = 0; j < 8; ++j) tmp[8 * r + j] = x[0];
            continue;
        }
        fastPass(x, 1, tmp + 8 * r, 1);
    }
    double out[64];
    for (int c = 0; c < 8; ++c) fastPass(tmp + c, 8, out + c, 8);
    for (int i = 0; i < 64; ++i) block[i] = clip(out[i] * 0.125);
}

void initIdctKernels(IdctKernels& k, std::uint32_t cpuFlags) {
    k.fixedPoint = idctFixedPoint;
    k.reference = idctReference;
    k.fastFloat = idctFastFloat;
    k.fixedPointAdd = idctFixedPointStore<true>;
    k.fixedPointPut = idctFixedPointStore<false>;
#if defined(__x86_64__) || defined(__i386__)
    if (hasSimdLevel(cpuFlags, kSimdLevelSse2)) detail::initIdctKernelsSse2(k);
    if (hasSimdLevel(cpuFlags, kSimdLevelAvx2)) detail::initIdctKernelsAvx2(k);
#endif
}

IdctFn selectIdct(const IdctKernels& k, int iDCT) {
    switch (iDCT) {
    case 1:
        return k.reference;
    case 2:
        return k.fastFloat;
    case 3:
        return nullptr;
    default:  // 0, 4 and anything out of range: the fixed-point transform
        return k.fixedPoint;
    }
}

}  // namespace qorva
