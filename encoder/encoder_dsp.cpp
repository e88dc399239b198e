#include "encoder/encoder_dsp.h"
#include "encoder/encoder_dsp_fill.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/cpu_features.h"

namespace qorva {

namespace {

using detail::kFdctCoef;

inline std::int16_t sat16(std::int32_t v) { return static_cast<std::int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// The reference sample at a half-sample position, as prediction forms it.
inline int interpolate(const std::uint8_t* p, std::ptrdiff_t stride, int half) {
    switch (half) {
    case 0: return p[0];
    case 1: return (p[0] + p[1] + 1) >> 1;
    case 2: return (p[0] + p[stride] + 1) >> 1;
    default: return (p[0] + p[1] + p[stride] + p[stride + 1] + 2) >> 2;
    }
}

int sadPlain(const std::uint8_t* blk, const std::uint8_t* ref, std::ptrdiff_t stride, int h, int limit) {
    int s = 0;
    for (int j = 0; j < h; ++j, blk += stride, ref += stride) {
        for (int i = 0; i < 16; ++i) s += std::abs(blk[i] - ref[i]);
        if (s > limit) break;
    }
    return s;
}

int sad4Plain(const std::uint8_t* blk, const std::uint8_t* ref, std::ptrdiff_t stride, int step, int count, int h,
              int* out) {
    for (int c = 0; c < count; ++c) out[c] = sadPlain(blk, ref + c * step, stride, h, 65536);
    return *std::min_element(out, out + count);
}

// The plain batch kernel takes any count, eight as well.
int sad8Plain(const std::uint8_t* blk, const std::uint8_t* ref, std::ptrdiff_t stride, int h, int* out) {
    return sad4Plain(blk, ref, stride, 1, 8, h, out);
}

template <int Half>
int sadHalfPlain(const std::uint8_t* blk, const std::uint8_t* ref, std::ptrdiff_t stride, int h) {
    int s = 0;
    for (int j = 0; j < h; ++j, blk += stride, ref += stride)
        for (int i = 0; i < 16; ++i) s += std::abs(blk[i] - interpolate(ref + i, stride, Half));
    return s;
}

void sadHalfRingPlain(const std::uint8_t* blk, const std::uint8_t* ref, std::ptrdiff_t stride, int h, int* out) {
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            // The position's integer base and half bits, as the search forms them.
            const std::uint8_t* p = ref + (dx < 0 ? -1 : 0) + (dy < 0 ? -stride : 0);
            int s = 0;
            const int half = (dx != 0 ? 1 : 0) | (dy != 0 ? 2 : 0);
            for (int j = 0; j < h; ++j)
                for (int i = 0; i < 16; ++i)
                    s += std::abs(blk[j * stride + i] - interpolate(p + j * stride + i, stride, half));
            out[3 * (dy + 1) + dx + 1] = s;
        }
}

template <int Half>
int sqErrPlain(const std::uint8_t* blk, const std::uint8_t* ref, std::ptrdiff_t stride, int h) {
    int s = 0;
    for (int j = 0; j < h; ++j, blk += stride, ref += stride)
        for (int i = 0; i < 16; ++i) {
            const int d = blk[i] - interpolate(ref + i, stride, Half);
            s += d * d;
        }
    return s;
}

int bidirSqErrPlain(const std::uint8_t* blk, const std::uint8_t* fwd, int fwdHalf, const std::uint8_t* bwd, int bwdHalf,
                    std::ptrdiff_t stride, int h) {
    int s = 0;
    for (int j = 0; j < h; ++j, blk += stride, fwd += stride, bwd += stride)
        for (int i = 0; i < 16; ++i) {
            const int p = (interpolate(fwd + i, stride, fwdHalf) + interpolate(bwd + i, stride, bwdHalf) + 1) >> 1;
            const int d = blk[i] - p;
            s += d * d;
        }
    return s;
}

int variancePlain(const std::uint8_t* blk, std::ptrdiff_t stride) {
    unsigned sum = 0, sq = 0;
    for (int j = 0; j < 16; ++j, blk += stride)
        for (int i = 0; i < 16; ++i) {
            sum += blk[i];
            sq += blk[i] * blk[i];
        }
    return static_cast<int>(sq - (sum * sum) / 256);
}

void diffPlain(std::int16_t* dst, const std::uint8_t* src, const std::uint8_t* pred, std::ptrdiff_t stride) {
    for (int j = 0; j < 8; ++j, src += stride, pred += stride, dst += 8)
        for (int i = 0; i < 8; ++i) dst[i] = static_cast<std::int16_t>(src[i] - pred[i]);
}

void diffIntraPlain(std::int16_t* dst, const std::uint8_t* src, std::ptrdiff_t stride) {
    for (int j = 0; j < 8; ++j, src += stride, dst += 8)
        for (int i = 0; i < 8; ++i) dst[i] = static_cast<std::int16_t>(src[i] - 128);
}

// AAN forward flow graph on 8 values `step` apart (outputs scaled as the AAN
// algorithm leaves them; the scale table removes the factors).
void aanForward(double* d, int step) {
    double* p[8];
    for (int i = 0; i < 8; ++i) p[i] = d + i * step;
    const double t0 = *p[0] + *p[7], t7 = *p[0] - *p[7];
    const double t1 = *p[1] + *p[6], t6 = *p[1] - *p[6];
    const double t2 = *p[2] + *p[5], t5 = *p[2] - *p[5];
    const double t3 = *p[3] + *p[4], t4 = *p[3] - *p[4];
    // Even part.
    const double t10 = t0 + t3, t13 = t0 - t3;
    const double t11 = t1 + t2, t12 = t1 - t2;
    *p[0] = t10 + t11;
    *p[4] = t10 - t11;
    const double z1 = (t12 + t13) * 0.707106781186547524;  // cos(pi/4)
    *p[2] = t13 + z1;
    *p[6] = t13 - z1;
    // Odd part.
    const double u10 = t4 + t5, u11 = t5 + t6, u12 = t6 + t7;
    const double z5 = (u10 - u12) * 0.382683432365089772;  // cos(3pi/8)
    const double z2 = 0.541196100146196984 * u10 + z5;     // cos(pi/8) - cos(3pi/8)
    const double z4 = 1.306562964876376527 * u12 + z5;     // cos(pi/8) + cos(3pi/8)
    const double z3 = u11 * 0.707106781186547524;
    const double z11 = t7 + z3, z13 = t7 - z3;
    *p[5] = z13 + z2;
    *p[3] = z13 - z2;
    *p[1] = z11 + z4;
    *p[7] = z11 - z4;
}

struct AanScale {
    double s[64];
    AanScale() {
        // s[k] = sqrt(2) cos(k pi / 16) for k = 1..7, s[0] = 1.
        static const double f[8] = {1.0, 1.387039845, 1.306562965, 1.175875602, 1.0, 0.785694958, 0.5411961, 0.275899379};
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) s[8 * r + c] = 1.0 / (8.0 * f[r] * f[c]);
    }
};

}  // namespace

// The intra dead zone (a quarter step) is narrower than the non-intra one
// (half a step): intra coefficients carry the picture, non-intra ones only
// the prediction error, where small values are mostly noise.
bool quantiseIntra(const std::int16_t* in, std::int16_t* out, const std::uint8_t* W, int q, int d, int L) {
    const int x0 = in[0];
    out[0] = static_cast<std::int16_t>(x0 >= 0 ? (x0 + d / 2) / d : -((d / 2 - x0) / d));
    bool limited = false;
    for (int i = 1; i < 64; ++i) {
        const int x = in[i];
        const int w = W[i];
        int y = (32 * std::abs(x) + w / 2) / w;
        y = (y + (3 * q + 2) / 4) / (2 * q);
        if (y > L) {
            y = L;
            limited = true;
        }
        out[i] = static_cast<std::int16_t>((x < 0 ? -1 : 1) * y);
    }
    return limited;
}

bool quantiseNonIntra(const std::int16_t* in, std::int16_t* out, const std::uint8_t* W, int q, int L) {
    bool limited = false;
    for (int i = 0; i < 64; ++i) {
        const int x = in[i];
        const int w = W[i];
        int y = (32 * std::abs(x) + w / 2) / (2 * w * q);
        if (y > L) {
            y = L;
            limited = true;
        }
        out[i] = static_cast<std::int16_t>((x < 0 ? -1 : 1) * y);
    }
    return limited;
}

void dequantise(std::int16_t* block, bool intra, bool mpeg2, const std::uint8_t* W, int q) {
    int sum = 0;
    for (int i = 0; i < 64; ++i) {
        const int qf = block[i];
        int v;
        if (intra && i == 0) {
            v = qf * (mpeg2 ? 4 : 8);
        } else if (qf == 0) {
            v = 0;
        } else {
            // C division truncates toward zero, as the decoder's does.
            v = intra ? qf * W[i] * q / 16 : (2 * qf + (qf < 0 ? -1 : 1)) * W[i] * q / 32;
            // MPEG-1 oddification: even values move one step toward zero.
            if (!mpeg2 && v != 0 && (v & 1) == 0) v -= (v < 0 ? -1 : 1);
            v = std::clamp(v, -2048, 2047);
        }
        block[i] = static_cast<std::int16_t>(v);
        sum += v;
    }
    // MPEG-2 mismatch control: an even sum toggles the lowest bit of coefficient 63.
    if (mpeg2 && (sum & 1) == 0) block[63] = static_cast<std::int16_t>(block[63] ^ 1);
}

namespace {
std::uint64_t nonZeroPlain(const std::int16_t* block) {
    std::uint64_t m = 0;
    for (int i = 0; i < 64; ++i) m |= static_cast<std::uint64_t>(block[i] != 0) << i;
    return m;
}

template <bool Mpeg2, bool Intra>
void dequantPlain(std::int16_t* block, const std::uint8_t* W, int q) {
    dequantise(block, Intra, Mpeg2, W, q);
}
}  // namespace

void fdctFixedPoint(std::int16_t* block) {
    using namespace detail;
    std::int16_t tmp[64];
    // Columns: tmp[k][x] = sum over n of C[k][n] in[n][x], 5 fraction bits
    // kept (rows 0 and 4: exact, see kFdctCoefRows04).
    for (int x = 0; x < 8; ++x)
        for (int k = 0; k < 8; ++k) {
            const bool exact = fdctExactRow(k);
            const int shift = exact ? kFdctPass1Shift + 1 : kFdctPass1Shift;
            std::uint32_t acc = 1u << (shift - 1);
            for (int n = 0; n < 8; ++n) {
                const int c = exact ? (kFdctCoef[k][n] < 0 ? -kFdctExactCoef : kFdctExactCoef) : kFdctCoef[k][n];
                acc += static_cast<std::uint32_t>(c * block[8 * n + x]);
            }
            tmp[8 * k + x] = sat16(static_cast<std::int32_t>(acc) >> shift);
        }
    // Rows: out[v][k] = sum over n of C[k][n] tmp[v][n], rounded to integers.
    for (int v = 0; v < 8; ++v) {
        const std::int16_t(*C)[8] = fdctExactRow(v) ? detail::kFdctCoefRows04 : kFdctCoef;
        for (int k = 0; k < 8; ++k) {
            std::uint32_t acc = 1u << (kFdctPass2Shift - 1);
            for (int n = 0; n < 8; ++n) acc += static_cast<std::uint32_t>(C[k][n] * tmp[8 * v + n]);
            block[8 * v + k] = sat16(static_cast<std::int32_t>(acc) >> kFdctPass2Shift);
        }
    }
}

void fdctDouble(const std::int16_t* in, double* out) {
    static const AanScale scale;
    for (int i = 0; i < 64; ++i) out[i] = in[i];
    for (int r = 0; r < 8; ++r) aanForward(out + 8 * r, 1);
    for (int c = 0; c < 8; ++c) aanForward(out + c, 8);
    for (int i = 0; i < 64; ++i) out[i] *= scale.s[i];
}

namespace {
// This file's half-sample kernel templates, for the table fill.
struct Kernels {
    template <int Half>
    static int sadHalf(const std::uint8_t* blk, const std::uint8_t* ref, std::ptrdiff_t stride, int h) {
        return sadHalfPlain<Half>(blk, ref, stride, h);
    }
    template <int Half>
    static int sqErr(const std::uint8_t* blk, const std::uint8_t* ref, std::ptrdiff_t stride, int h) {
        return sqErrPlain<Half>(blk, ref, stride, h);
    }
};
}  // namespace

void initEncoderKernels(EncoderKernels& k, std::uint32_t cpuFlags) {
    k.sad = sadPlain;
    k.sad4 = sad4Plain;
    k.sad8 = sad8Plain;
    detail::fillSadHalf<Kernels>(k);
    detail::fillSqErr<Kernels>(k);
    k.sadHalfRing = sadHalfRingPlain;
    k.bidirSqErr = bidirSqErrPlain;
    k.variance = variancePlain;
    k.fdct = fdctFixedPoint;
    k.diff = diffPlain;
    k.diffIntra = diffIntraPlain;
    k.quantIntra = quantiseIntra;
    k.quantNonIntra = quantiseNonIntra;
    k.dequant[0][0] = dequantPlain<false, false>;
    k.dequant[0][1] = dequantPlain<false, true>;
    k.dequant[1][0] = dequantPlain<true, false>;
    k.dequant[1][1] = dequantPlain<true, true>;
    k.nonZero = nonZeroPlain;
#if defined(__x86_64__) || defined(__i386__)
    if (hasSimdLevel(cpuFlags, kSimdLevelSse2)) detail::initEncoderKernelsSse2(k);
    if (hasSimdLevel(cpuFlags, kSimdLevelAvx2)) detail::initEncoderKernelsAvx2(k);
#endif
}

}  // namespace qorva
