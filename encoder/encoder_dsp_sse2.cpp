// SSE2 encoder kernels: psadbw for the integer SAD, 16-bit lanes for the
// interpolated distances, pmaddwd for squares and for the DCT products.
#include <emmintrin.h>

#include "encoder/encoder_dsp.h"
#include "encoder/encoder_dsp_fill.h"

namespace qorva {
namespace {

inline __m128i load16(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline int hsum32(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(v);
}
inline int psadTotal(__m128i v) { return _mm_cvtsi128_si32(v) + _mm_extract_epi16(v, 4); }

int sadSse2(const std::uint8_t* blk, const std::uint8_t* ref, std::ptrdiff_t stride, int h, int limit) {
    int s = 0;
    for (int j = 0; j < h; ++j, blk += stride, ref += stride) {
        s += psadTotal(_mm_sad_epu8(load16(blk), load16(ref)));
        if (s > limit) break;
    }
    return s;
}

// Four candidates per block row loaded.
int sad4Sse2(const std::uint8_t* blk, const std::uint8_t* ref, std::ptrdiff_t stride, int step, int count, int h,
             int* out) {
    const std::uint8_t* r0 = ref;
    const std::uint8_t* r1 = ref + step * (count > 1 ? 1 : count - 1);
    const std::uint8_t* r2 = ref + step * (count > 2 ? 2 : count - 1);
    const std::uint8_t* r3 = ref + step * (count > 3 ? 3 : count - 1);
    __m128i a0 = _mm_setzero_si128(), a1 = a0, a2 = a0, a3 = a0;
    for (int j = 0; j < h; ++j) {
        const std::ptrdiff_t o = j * stride;
        const __m128i b = load16(blk + o);
        a0 = _mm_add_epi64(a0, _mm_sad_epu8(b, load16(r0 + o)));
        a1 = _mm_add_epi64(a1, _mm_sad_epu8(b, load16(r1 + o)));
        a2 = _mm_add_epi64(a2, _mm_sad_epu8(b, load16(r2 + o)));
        a3 = _mm_add_epi64(a3, _mm_sad_epu8(b, load16(r3 + o)));
    }
    const __m128i x = _mm_or_si128(a0, _mm_slli_epi64(a1, 32));
    const __m128i y = _mm_or_si128(a2, _mm_slli_epi64(a3, 32));
    const __m128i sums = _mm_add_epi32(_mm_unpacklo_epi64(x, y), _mm_unpackhi_epi64(x, y));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), sums);
    int least = out[0];
    for (int c = 1; c < 4; ++c) least = out[c] < least ? out[c] : least;  // repeats equal the last
    return least;
}

int sad8Sse2(const std::uint8_t* blk, const std::uint8_t* ref, std::ptrdiff_t stride, int h, int* out) {
    const int a = sad4Sse2(blk, ref, stride, 1, 4, h, out);
    const int b = sad4Sse2(blk, ref + 4, stride, 1, 4, h, out + 4);
    return a < b ? a : b;
}

// One row of the interpolated reference as two halves of 8 16-bit lanes.
struct Row16 {
    __m128i lo, hi;
};

template <int Half>
inline Row16 interpolateRow(const std::uint8_t* p, std::ptrdiff_t stride) {
    const __m128i z = _mm_setzero_si128();
    const __m128i a = load16(p);
    if constexpr (Half == 0) {
        return {_mm_unpacklo_epi8(a, z), _mm_unpackhi_epi8(a, z)};
    } else if constexpr (Half == 1 || Half == 2) {
        // (a + b + 1) >> 1 is exactly the unsigned byte average.
        const __m128i b = load16(Half == 1 ? p + 1 : p + stride);
        const __m128i m = _mm_avg_epu8(a, b);
        return {_mm_unpacklo_epi8(m, z), _mm_unpackhi_epi8(m, z)};
    } else {
        const __m128i b = load16(p + 1), c = load16(p + stride), d = load16(p + stride + 1);
        const __m128i two = _mm_set1_epi16(2);
        __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z)),
                                   _mm_add_epi16(_mm_unpacklo_epi8(c, z), _mm_unpacklo_epi8(d, z)));
        __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z)),
                                   _mm_add_epi16(_mm_unpackhi_epi8(c, z), _mm_unpackhi_epi8(d, z)));
        return {_mm_srli_epi16(_mm_add_epi16(lo, two), 2), _mm_srli_epi16(_mm_add_epi16(hi, two), 2)};
    }
}

inline Row16 interpolateAny(const std::uint8_t* p, std::ptrdiff_t stride, int half) {
    switch (half) {
    case 0: return interpolateRow<0>(p, stride);
    case 1: return interpolateRow<1>(p, stride);
    case 2: return interpolateRow<2>(p, stride);
    default: return interpolateRow<3>(p, stride);
    }
}

template <int Half>
int sadHalfSse2(const std::uint8_t* blk, const std::uint8_t* ref, std::ptrdiff_t stride, int h) {
    __m128i acc = _mm_setzero_si128();
    for (int j = 0; j < h; ++j, blk += stride, ref += stride) {
        __m128i r;
        if constexpr (Half == 0) {
            r = load16(ref);
        } else if constexpr (Half == 1 || Half == 2) {
            r = _mm_avg_epu8(load16(ref), load16(Half == 1 ? ref + 1 : ref + stride));
        } else {
            const Row16 p = interpolateRow<3>(ref, stride);
            r = _mm_packus_epi16(p.lo, p.hi);
        }
        acc = _mm_add_epi32(acc, _mm_sad_epu8(load16(blk), r));
    }
    return psadTotal(acc);
}

template <int Half>
int sqErrSse2(const std::uint8_t* blk, const std::uint8_t* ref, std::ptrdiff_t stride, int h) {
    const __m128i z = _mm_setzero_si128();
    __m128i acc = z;
    for (int j = 0; j < h; ++j, blk += stride, ref += stride) {
        const Row16 p = interpolateRow<Half>(ref, stride);
        const __m128i b = load16(blk);
        const __m128i dlo = _mm_sub_epi16(_mm_unpacklo_epi8(b, z), p.lo);
        const __m128i dhi = _mm_sub_epi16(_mm_unpackhi_epi8(b, z), p.hi);
        acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_madd_epi16(dlo, dlo), _mm_madd_epi16(dhi, dhi)));
    }
    return hsum32(acc);
}

int bidirSqErrSse2(const std::uint8_t* blk, const std::uint8_t* fwd, int fwdHalf, const std::uint8_t* bwd, int bwdHalf,
                   std::ptrdiff_t stride, int h) {
    const __m128i z = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi16(1);
    __m128i acc = z;
    for (int j = 0; j < h; ++j, blk += stride, fwd += stride, bwd += stride) {
        const Row16 f = interpolateAny(fwd, stride, fwdHalf);
        const Row16 r = interpolateAny(bwd, stride, bwdHalf);
        const __m128i plo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(f.lo, r.lo), one), 1);
        const __m128i phi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(f.hi, r.hi), one), 1);
        const __m128i b = load16(blk);
        const __m128i dlo = _mm_sub_epi16(_mm_unpacklo_epi8(b, z), plo);
        const __m128i dhi = _mm_sub_epi16(_mm_unpackhi_epi8(b, z), phi);
        acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_madd_epi16(dlo, dlo), _mm_madd_epi16(dhi, dhi)));
    }
    return hsum32(acc);
}

int varianceSse2(const std::uint8_t* blk, std::ptrdiff_t stride) {
    const __m128i z = _mm_setzero_si128();
    __m128i sum = z, sq = z;
    for (int j = 0; j < 16; ++j, blk += stride) {
        const __m128i b = load16(blk);
        sum = _mm_add_epi32(sum, _mm_sad_epu8(b, z));
        const __m128i lo = _mm_unpacklo_epi8(b, z), hi = _mm_unpackhi_epi8(b, z);
        sq = _mm_add_epi32(sq, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
    }
    const unsigned s = static_cast<unsigned>(psadTotal(sum));
    return static_cast<int>(static_cast<unsigned>(hsum32(sq)) - (s * s) / 256);
}

void diffSse2(std::int16_t* dst, const std::uint8_t* src, const std::uint8_t* pred, std::ptrdiff_t stride) {
    const __m128i z = _mm_setzero_si128();
    for (int j = 0; j < 8; ++j, src += stride, pred += stride, dst += 8) {
        const __m128i s = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)), z);
        const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred)), z);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_sub_epi16(s, p));
    }
}

void diffIntraSse2(std::int16_t* dst, const std::uint8_t* src, std::ptrdiff_t stride) {
    const __m128i z = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi16(128);
    for (int j = 0; j < 8; ++j, src += stride, dst += 8) {
        const __m128i s = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)), z);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_sub_epi16(s, bias));
    }
}

// floor(n / d) for four non-negative 32-bit lanes, through double division:
// with n below 2^21 the rounded quotient never reaches the next integer, so
// truncating it gives the integer quotient exactly.
inline __m128i divide4(__m128i n, __m128i d) {
    const __m128i nh = _mm_shuffle_epi32(n, _MM_SHUFFLE(1, 0, 3, 2));
    const __m128i dh = _mm_shuffle_epi32(d, _MM_SHUFFLE(1, 0, 3, 2));
    const __m128i lo = _mm_cvttpd_epi32(_mm_div_pd(_mm_cvtepi32_pd(n), _mm_cvtepi32_pd(d)));
    const __m128i hi = _mm_cvttpd_epi32(_mm_div_pd(_mm_cvtepi32_pd(nh), _mm_cvtepi32_pd(dh)));
    return _mm_unpacklo_epi64(lo, hi);
}

// min(y, L) for 32-bit lanes; `limited` collects the lanes that were above.
inline __m128i limitTo(__m128i y, __m128i L, __m128i& limited) {
    const __m128i above = _mm_cmpgt_epi32(y, L);
    limited = _mm_or_si128(limited, above);
    return _mm_or_si128(_mm_and_si128(above, L), _mm_andnot_si128(above, y));
}

// Eight coefficients: magnitudes as two halves of 32-bit lanes (|-32768| is
// 32768, read as unsigned), the sign mask, and the eight matrix entries.
struct Eight {
    __m128i absLo, absHi, sign, wLo, wHi;
};
inline Eight loadEight(const std::int16_t* in, const std::uint8_t* W) {
    const __m128i z = _mm_setzero_si128();
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i sign = _mm_srai_epi16(x, 15);
    const __m128i a = _mm_sub_epi16(_mm_xor_si128(x, sign), sign);
    const __m128i w = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(W)), z);
    return {_mm_unpacklo_epi16(a, z), _mm_unpackhi_epi16(a, z), sign, _mm_unpacklo_epi16(w, z), _mm_unpackhi_epi16(w, z)};
}
inline void storeEight(std::int16_t* out, __m128i lo, __m128i hi, __m128i sign) {
    const __m128i y = _mm_packs_epi32(lo, hi);  // at most L: no saturation
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_sub_epi16(_mm_xor_si128(y, sign), sign));
}

bool quantNonIntraSse2(const std::int16_t* in, std::int16_t* out, const std::uint8_t* W, int q, int L) {
    const __m128i lim = _mm_set1_epi32(L);
    const __m128i twoQ = _mm_set1_epi32(2 * q);
    __m128i limited = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 8) {
        const Eight e = loadEight(in + i, W + i);
        // (32|x| + W/2) / (2 W q); 2 W q fits 16 bits, so pmaddwd multiplies it out.
        auto lane = [&](__m128i a, __m128i w) {
            const __m128i n = _mm_add_epi32(_mm_slli_epi32(a, 5), _mm_srli_epi32(w, 1));
            return limitTo(divide4(n, _mm_madd_epi16(w, twoQ)), lim, limited);
        };
        storeEight(out + i, lane(e.absLo, e.wLo), lane(e.absHi, e.wHi), e.sign);
    }
    return _mm_movemask_epi8(limited) != 0;
}

bool quantIntraSse2(const std::int16_t* in, std::int16_t* out, const std::uint8_t* W, int q, int d, int L) {
    const __m128i lim = _mm_set1_epi32(L);
    const __m128i twoQ = _mm_set1_epi32(2 * q);
    const __m128i offset = _mm_set1_epi32((3 * q + 2) / 4);
    __m128i limited = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 8) {
        const Eight e = loadEight(in + i, W + i);
        auto lane = [&](__m128i a, __m128i w, __m128i keep) {
            const __m128i n = _mm_add_epi32(_mm_slli_epi32(a, 5), _mm_srli_epi32(w, 1));
            const __m128i y = divide4(_mm_add_epi32(divide4(n, w), offset), twoQ);
            __m128i flags = _mm_setzero_si128();
            const __m128i r = limitTo(y, lim, flags);
            limited = _mm_or_si128(limited, _mm_and_si128(flags, keep));
            return r;
        };
        // The DC (lane 0 of the first group) is quantised on its own below and
        // is never limited.
        const __m128i keepLo = i == 0 ? _mm_set_epi32(-1, -1, -1, 0) : _mm_set1_epi32(-1);
        storeEight(out + i, lane(e.absLo, e.wLo, keepLo), lane(e.absHi, e.wHi, _mm_set1_epi32(-1)), e.sign);
    }
    const int x0 = in[0];
    out[0] = static_cast<std::int16_t>(x0 >= 0 ? (x0 + d / 2) / d : -((d / 2 - x0) / d));
    return _mm_movemask_epi8(limited) != 0;
}

// Inverse quantisation: magnitudes times W q (at most 4097 x 15810, so the
// 16 x 16-bit products fit 32 bits), scaled, oddified (MPEG-1), the sign put
// back and the result clamped to -2048..2047 in 16 bits.
template <bool Mpeg2, bool Intra>
void dequantSse2(std::int16_t* block, const std::uint8_t* W, int q) {
    const __m128i z = _mm_setzero_si128();
    const __m128i qv = _mm_set1_epi16(static_cast<short>(q));
    const __m128i one = _mm_set1_epi16(1);
    const __m128i lo = _mm_set1_epi16(-2048), hi = _mm_set1_epi16(2047);
    const int dc = block[0] * (Mpeg2 ? 4 : 8);
    __m128i parity = z;
    for (int i = 0; i < 64; i += 8) {
        __m128i* p = reinterpret_cast<__m128i*>(block + i);
        const __m128i x = _mm_loadu_si128(p);
        const __m128i sign = _mm_srai_epi16(x, 15);
        __m128i a = _mm_sub_epi16(_mm_xor_si128(x, sign), sign);
        const __m128i zero = _mm_cmpeq_epi16(x, z);
        if (!Intra) a = _mm_add_epi16(_mm_add_epi16(a, a), one);  // 2|QF| + 1
        const __m128i wq = _mm_mullo_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(W + i)), z), qv);
        const __m128i pl = _mm_mullo_epi16(a, wq), ph = _mm_mulhi_epu16(a, wq);
        constexpr int shift = Intra ? 4 : 5;
        __m128i m0 = _mm_srli_epi32(_mm_unpacklo_epi16(pl, ph), shift);
        __m128i m1 = _mm_srli_epi32(_mm_unpackhi_epi16(pl, ph), shift);
        __m128i m = _mm_packs_epi32(m0, m1);  // saturates far beyond the clamp
        if (!Mpeg2) {
            // Even non-zero magnitudes lose one: (m - 1) | 1.
            const __m128i nz = _mm_cmpeq_epi16(_mm_cmpeq_epi16(m, z), z);
            m = _mm_or_si128(_mm_andnot_si128(nz, m), _mm_and_si128(nz, _mm_or_si128(_mm_sub_epi16(m, one), one)));
        }
        m = _mm_andnot_si128(zero, m);
        __m128i v = _mm_sub_epi16(_mm_xor_si128(m, sign), sign);
        v = _mm_min_epi16(_mm_max_epi16(v, lo), hi);
        if (Intra && i == 0) v = _mm_insert_epi16(v, dc, 0);  // the DC has its own scale and no clamp
        _mm_storeu_si128(p, v);
        parity = _mm_xor_si128(parity, v);
    }
    if (Mpeg2) {
        // The sum is even exactly when the low bits of all 64 values XOR to
        // 0: bit 0 of each lane, moved to the top of its low byte.
        const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi16(parity, 7))) & 0x5555u;
        if ((__builtin_popcount(bits) & 1) == 0) block[63] = static_cast<std::int16_t>(block[63] ^ 1);
    }
}

// Sixteen values at a time: packed to bytes with saturation (non-zero stays
// non-zero), compared with 0.
std::uint64_t nonZeroSse2(const std::int16_t* block) {
    const __m128i z = _mm_setzero_si128();
    std::uint64_t zero = 0;
    for (int i = 0; i < 64; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i + 8));
        zero |= static_cast<std::uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_packs_epi16(a, b), z))) << i;
    }
    return ~zero;
}

// 8x8 transpose of 16-bit values held in eight registers.
inline void transpose8(__m128i r[8]) {
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

// A pmaddwd operand: the coefficient pair (a, b) in one 32-bit lane.
inline int coefficientPair(int a, int b) { return static_cast<int>(static_cast<std::uint16_t>(a)) | (b << 16); }

// out row k = sum over n of C[k][n] x row n, for all eight lanes at once; the
// products of rows n and n + 1 are paired for pmaddwd. Exact 32-bit sums, so
// the result equals the plain loop whatever the summation order.
// Column pass: rows k = 0 and 4 with +-16384 and one shift more.
// Row pass (on the transposed block, lanes = rows v): lane 0 of each half
// (rows 0 and 4) with kFdctCoefRows04.
template <bool RowPass>
inline void fdctPass(__m128i r[8]) {
    using detail::kFdctCoef;
    using detail::kFdctCoefRows04;
    __m128i lo[4], hi[4];
    for (int p = 0; p < 4; ++p) {
        lo[p] = _mm_unpacklo_epi16(r[2 * p], r[2 * p + 1]);
        hi[p] = _mm_unpackhi_epi16(r[2 * p], r[2 * p + 1]);
    }
    for (int k = 0; k < 8; ++k) {
        const bool exact = !RowPass && detail::fdctExactRow(k);
        const int shift = RowPass ? detail::kFdctPass2Shift : exact ? detail::kFdctPass1Shift + 1 : detail::kFdctPass1Shift;
        const __m128i round = _mm_set1_epi32(1 << (shift - 1));
        __m128i al = round, ah = round;
        for (int p = 0; p < 4; ++p) {
            const int a = kFdctCoef[k][2 * p], b = kFdctCoef[k][2 * p + 1];
            __m128i c;
            if (RowPass) {
                c = _mm_set_epi32(coefficientPair(a, b), coefficientPair(a, b), coefficientPair(a, b),
                                  coefficientPair(kFdctCoefRows04[k][2 * p], kFdctCoefRows04[k][2 * p + 1]));
            } else if (exact) {
                c = _mm_set1_epi32(coefficientPair(a < 0 ? -detail::kFdctExactCoef : detail::kFdctExactCoef,
                                                   b < 0 ? -detail::kFdctExactCoef : detail::kFdctExactCoef));
            } else {
                c = _mm_set1_epi32(coefficientPair(a, b));
            }
            al = _mm_add_epi32(al, _mm_madd_epi16(lo[p], c));
            ah = _mm_add_epi32(ah, _mm_madd_epi16(hi[p], c));
        }
        const __m128i count = _mm_cvtsi32_si128(shift);
        r[k] = _mm_packs_epi32(_mm_sra_epi32(al, count), _mm_sra_epi32(ah, count));
    }
}

void fdctSse2(std::int16_t* block) {
    __m128i r[8];
    for (int i = 0; i < 8; ++i) r[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(block + 8 * i));
    fdctPass<false>(r);  // columns
    transpose8(r);
    fdctPass<true>(r);  // rows, transposed
    transpose8(r);
    for (int i = 0; i < 8; ++i) _mm_store_si128(reinterpret_cast<__m128i*>(block + 8 * i), r[i]);
}

}  // namespace

namespace {
// This file's half-sample kernel templates, for the table fill.
struct Kernels {
    template <int Half>
    static int sadHalf(const std::uint8_t* blk, const std::uint8_t* ref, std::ptrdiff_t stride, int h) {
        return sadHalfSse2<Half>(blk, ref, stride, h);
    }
    template <int Half>
    static int sqErr(const std::uint8_t* blk, const std::uint8_t* ref, std::ptrdiff_t stride, int h) {
        return sqErrSse2<Half>(blk, ref, stride, h);
    }
};
}  // namespace

namespace detail {

void initEncoderKernelsSse2(EncoderKernels& k) {
    k.sad = sadSse2;
    k.sad4 = sad4Sse2;
    k.sad8 = sad8Sse2;
    fillSadHalf<Kernels>(k);
    fillSqErr<Kernels>(k);
    k.bidirSqErr = bidirSqErrSse2;
    k.variance = varianceSse2;
    k.fdct = fdctSse2;
    k.diff = diffSse2;
    k.diffIntra = diffIntraSse2;
    k.quantIntra = quantIntraSse2;
    k.quantNonIntra = quantNonIntraSse2;
    k.dequant[0][0] = dequantSse2<false, false>;
    k.dequant[0][1] = dequantSse2<false, true>;
    k.dequant[1][0] = dequantSse2<true, false>;
    k.dequant[1][1] = dequantSse2<true, true>;
    k.nonZero = nonZeroSse2;
}

}  // namespace detail
}  // namespace qorva
