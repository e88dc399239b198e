// AVX2 encoder kernels: two rows per register for the SADs (several
// candidates per call for the search, mpsadbw for its dense lines); a
// 16-sample row widened to one register of 16-bit lanes for the squared
// errors; eight or sixteen coefficients per step for the transform and the
// quantisers.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "encoder/encoder_dsp.h"
#include "encoder/encoder_dsp_fill.h"

namespace qorva {
namespace {

inline __m256i row16(const std::uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

template <int Half>
inline __m256i interpolate(const std::uint8_t* p, std::ptrdiff_t stride) {
    if constexpr (Half == 0) {
        return row16(p);
    } else if constexpr (Half == 1 || Half == 2) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Half == 1 ? p + 1 : p + stride));
        return _mm256_cvtepu8_epi16(_mm_avg_epu8(a, b));
    } else {
        const __m256i s = _mm256_add_epi16(_mm256_add_epi16(row16(p), row16(p + 1)),
                                           _mm256_add_epi16(row16(p + stride), row16(p + stride + 1)));
        return _mm256_srli_epi16(_mm256_add_epi16(s, _mm256_set1_epi16(2)), 2);
    }
}

inline __m256i interpolateAny(const std::uint8_t* p, std::ptrdiff_t stride, int half) {
    switch (half) {
    case 0: return interpolate<0>(p, stride);
    case 1: return interpolate<1>(p, stride);
    case 2: return interpolate<2>(p, stride);
    default: return interpolate<3>(p, stride);
    }
}

inline int hsum32(__m256i v) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(s);
}

// Two rows per step; the early exit still looks at the sum after each row,
// so the partial sum returned is the plain one.
int sadAvx2(const std::uint8_t* blk, const std::uint8_t* ref, std::ptrdiff_t stride, int h, int limit) {
    int s = 0;
    int j = 0;
    for (; j + 1 < h; j += 2, blk += 2 * stride, ref += 2 * stride) {
        const __m256i b = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(blk + stride),
                                              reinterpret_cast<const __m128i*>(blk));
        const __m256i r = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(ref + stride),
                                              reinterpret_cast<const __m128i*>(ref));
        const __m256i d = _mm256_sad_epu8(b, r);
        const __m128i first = _mm256_castsi256_si128(d), second = _mm256_extracti128_si256(d, 1);
        s += _mm_cvtsi128_si32(first) + _mm_extract_epi16(first, 4);
        if (s > limit) return s;
        s += _mm_cvtsi128_si32(second) + _mm_extract_epi16(second, 4);
        if (s > limit) return s;
    }
    if (j < h) {
        const __m128i d = _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blk)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref)));
        s += _mm_cvtsi128_si32(d) + _mm_extract_epi16(d, 4);
    }
    return s;
}

// Four candidates side by side: each pair of block rows is loaded once and
// matched against the four references.
int sad4Avx2(const std::uint8_t* blk, const std::uint8_t* ref, std::ptrdiff_t stride, int step, int count, int h,
             int* out) {
    // Missing candidates repeat the last one: nothing is read beyond it.
    const std::uint8_t* r0 = ref;
    const std::uint8_t* r1 = ref + step * std::min(1, count - 1);
    const std::uint8_t* r2 = ref + step * std::min(2, count - 1);
    const std::uint8_t* r3 = ref + step * std::min(3, count - 1);
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
    auto pair = [stride](const std::uint8_t* p) {
        return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + stride), reinterpret_cast<const __m128i*>(p));
    };
    int j = 0;
    for (; j + 1 < h; j += 2) {
        const std::ptrdiff_t o = j * stride;
        const __m256i b = pair(blk + o);
        a0 = _mm256_add_epi64(a0, _mm256_sad_epu8(b, pair(r0 + o)));
        a1 = _mm256_add_epi64(a1, _mm256_sad_epu8(b, pair(r1 + o)));
        a2 = _mm256_add_epi64(a2, _mm256_sad_epu8(b, pair(r2 + o)));
        a3 = _mm256_add_epi64(a3, _mm256_sad_epu8(b, pair(r3 + o)));
    }
    if (j < h) {
        const std::ptrdiff_t o = j * stride;
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + o));
        auto one = [&](const std::uint8_t* p) {
            return _mm256_zextsi128_si256(_mm_sad_epu8(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + o))));
        };
        a0 = _mm256_add_epi64(a0, one(r0));
        a1 = _mm256_add_epi64(a1, one(r1));
        a2 = _mm256_add_epi64(a2, one(r2));
        a3 = _mm256_add_epi64(a3, one(r3));
    }
    // psadbw leaves each sum in the low 32 bits of a 64-bit lane: candidates
    // 0 and 1 (2 and 3) share lanes, then the lane sums are folded.
    const __m256i x = _mm256_or_si256(a0, _mm256_slli_epi64(a1, 32));
    const __m256i y = _mm256_or_si256(a2, _mm256_slli_epi64(a3, 32));
    const __m256i z = _mm256_add_epi32(_mm256_unpacklo_epi64(x, y), _mm256_unpackhi_epi64(x, y));
    const __m128i sums = _mm_add_epi32(_mm256_castsi256_si128(z), _mm256_extracti128_si256(z, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), sums);
    // The repeats equal the last candidate: the least of all four is the answer.
    const __m128i m = _mm_min_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_cvtsi128_si32(_mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1))));
}

inline __m256i pairOfRows(const std::uint8_t* p, std::ptrdiff_t stride) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + stride), reinterpret_cast<const __m128i*>(p));
}

// Two rows per register: the byte average is exactly (a + b + 1) >> 1, so
// the integer and the one-direction half positions go straight to psadbw.
// The 2-D half position needs 16 bits; each row's horizontal pair sums serve
// two output rows, and the result is packed back to bytes for psadbw (the
// block rows permuted to the pack's order).
// mpsadbw: each 128-bit lane gives the SADs of one 4-byte group of the block
// row against eight consecutive reference positions. The low lane holds
// reference bytes 0..15 (groups 0 and 1), the high lane bytes 8..22
// (groups 2 and 3; loaded from byte 7 and shifted, so nothing beyond the
// last candidate is read). 16-bit sums: at most 16 x 8 x 255 per lane.
int sad8Avx2(const std::uint8_t* blk, const std::uint8_t* ref, std::ptrdiff_t stride, int h, int* out) {
    __m256i acc = _mm256_setzero_si256();
    for (int j = 0; j < h; ++j, blk += stride, ref += stride) {
        const __m256i b = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blk)));
        const __m256i r =
            _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ref))),
                                    _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + 7)), 1), 1);
        // Groups 0 (offset 0) and 2 (offset 0), then 1 and 3 (offset 4).
        acc = _mm256_add_epi16(acc, _mm256_mpsadbw_epu8(r, b, 0x10));
        acc = _mm256_add_epi16(acc, _mm256_mpsadbw_epu8(r, b, 0x3D));
    }
    const __m128i s = _mm_add_epi16(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_cvtepu16_epi32(s));
    return _mm_cvtsi128_si32(_mm_minpos_epu16(s)) & 0xFFFF;
}

template <int Half>
int sadHalfAvx2(const std::uint8_t* blk, const std::uint8_t* ref, std::ptrdiff_t stride, int h) {
    __m256i acc = _mm256_setzero_si256();
    int j = 0;
    if constexpr (Half == 3) {
        const __m256i two = _mm256_set1_epi16(2);
        auto pairSum = [](const std::uint8_t* p) { return _mm256_add_epi16(row16(p), row16(p + 1)); };
        __m256i above = pairSum(ref);
        for (; j + 1 < h; j += 2, blk += 2 * stride, ref += 2 * stride) {
            const __m256i mid = pairSum(ref + stride), below = pairSum(ref + 2 * stride);
            const __m256i r0 = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(above, mid), two), 2);
            const __m256i r1 = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(mid, below), two), 2);
            const __m256i b = _mm256_permute4x64_epi64(pairOfRows(blk, stride), _MM_SHUFFLE(3, 1, 2, 0));
            acc = _mm256_add_epi64(acc, _mm256_sad_epu8(b, _mm256_packus_epi16(r0, r1)));
            above = below;
        }
    } else {
        for (; j + 1 < h; j += 2, blk += 2 * stride, ref += 2 * stride) {
            __m256i r = pairOfRows(ref, stride);
            if constexpr (Half == 1) r = _mm256_avg_epu8(r, pairOfRows(ref + 1, stride));
            if constexpr (Half == 2) r = _mm256_avg_epu8(r, pairOfRows(ref + stride, stride));
            acc = _mm256_add_epi64(acc, _mm256_sad_epu8(pairOfRows(blk, stride), r));
        }
    }
    if (j < h) {
        const __m256i wide = interpolate<Half>(ref, stride);
        const __m128i r = _mm_packus_epi16(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1));
        acc = _mm256_add_epi64(acc, _mm256_zextsi128_si256(_mm_sad_epu8(
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk)), r)));
    }
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    return _mm_cvtsi128_si32(_mm_add_epi64(s, _mm_unpackhi_epi64(s, s)));
}

// All nine positions in one pass over the rows: each reference row is
// loaded at columns -1, 0 and +1 once, its horizontal averages and pair sums
// formed once and used by the output rows above and below it. Per output
// row: the centre and the four one-direction positions by byte averages and
// psadbw, the four diagonal ones from the 16-bit pair sums, packed in twos
// against the block row with its halves doubled to match the pack's order.
void sadHalfRingAvx2(const std::uint8_t* blk, const std::uint8_t* ref, std::ptrdiff_t stride, int h, int* out) {
    struct Row {
        __m128i left, mid, right;  // columns -1, 0, +1
        __m256i sumL, sumR;        // mid + left, mid + right, 16 bits
    };
    auto load = [](const std::uint8_t* p) {
        Row r;
        r.left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
        r.mid = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        r.right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        const __m256i m = _mm256_cvtepu8_epi16(r.mid);
        r.sumL = _mm256_add_epi16(m, _mm256_cvtepu8_epi16(r.left));
        r.sumR = _mm256_add_epi16(m, _mm256_cvtepu8_epi16(r.right));
        return r;
    };
    const __m256i two = _mm256_set1_epi16(2);
    auto diagonal = [&two](__m256i a, __m256i b) {
        return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(a, b), two), 2);
    };
    // Accumulators: [centre | left], [right | up], [down | -], diagonals
    // (up-left, up-right) and (down-left, down-right) as packed pairs.
    __m256i a01 = _mm256_setzero_si256(), a23 = a01, a4 = a01, dUp = a01, dDown = a01;
    Row above = load(ref - stride), cur = load(ref);
    for (int j = 0; j < h; ++j, blk += stride, ref += stride) {
        const Row below = load(ref + stride);
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk));
        const __m256i bb = _mm256_broadcastsi128_si256(b);
        const __m128i left = _mm_avg_epu8(cur.left, cur.mid), right = _mm_avg_epu8(cur.mid, cur.right);
        const __m128i up = _mm_avg_epu8(above.mid, cur.mid), down = _mm_avg_epu8(cur.mid, below.mid);
        auto join = [](__m128i lo, __m128i hi) { return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1); };
        a01 = _mm256_add_epi64(a01, _mm256_sad_epu8(bb, join(cur.mid, left)));
        a23 = _mm256_add_epi64(a23, _mm256_sad_epu8(bb, join(right, up)));
        a4 = _mm256_add_epi64(a4, _mm256_zextsi128_si256(_mm_sad_epu8(b, down)));
        // packus(x, y): lanes [x 0..7, y 0..7 | x 8..15, y 8..15].
        const __m256i bd = _mm256_permute4x64_epi64(_mm256_castsi128_si256(b), _MM_SHUFFLE(1, 1, 0, 0));
        dUp = _mm256_add_epi64(dUp, _mm256_sad_epu8(bd, _mm256_packus_epi16(diagonal(above.sumL, cur.sumL),
                                                                            diagonal(above.sumR, cur.sumR))));
        dDown = _mm256_add_epi64(dDown, _mm256_sad_epu8(bd, _mm256_packus_epi16(diagonal(cur.sumL, below.sumL),
                                                                                diagonal(cur.sumR, below.sumR))));
        above = cur;
        cur = below;
    }
    // Lane sums: a psadbw register holds a 128-bit half's two partial sums per lane.
    auto halves = [](__m256i v, int& lo, int& hi) {
        const __m128i l = _mm256_castsi256_si128(v), u = _mm256_extracti128_si256(v, 1);
        lo = _mm_cvtsi128_si32(_mm_add_epi64(l, _mm_unpackhi_epi64(l, l)));
        hi = _mm_cvtsi128_si32(_mm_add_epi64(u, _mm_unpackhi_epi64(u, u)));
    };
    // Packed pairs: qwords 0 and 2 belong to the first, 1 and 3 to the second.
    auto pairs = [](__m256i v, int& first, int& second) {
        const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        first = _mm_cvtsi128_si32(s);
        second = _mm_cvtsi128_si32(_mm_unpackhi_epi64(s, s));
    };
    int unused;
    halves(a01, out[4], out[3]);
    halves(a23, out[5], out[1]);
    halves(a4, out[7], unused);
    pairs(dUp, out[0], out[2]);
    pairs(dDown, out[6], out[8]);
}

template <int Half>
int sqErrAvx2(const std::uint8_t* blk, const std::uint8_t* ref, std::ptrdiff_t stride, int h) {
    __m256i acc = _mm256_setzero_si256();
    if constexpr (Half == 3) {
        // Each row's horizontal pair sums serve the output rows above and below it.
        auto pairSum = [](const std::uint8_t* p) { return _mm256_add_epi16(row16(p), row16(p + 1)); };
        const __m256i two = _mm256_set1_epi16(2);
        __m256i above = pairSum(ref);
        for (int j = 0; j < h; ++j, blk += stride, ref += stride) {
            const __m256i below = pairSum(ref + stride);
            const __m256i p = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(above, below), two), 2);
            const __m256i d = _mm256_sub_epi16(row16(blk), p);
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(d, d));
            above = below;
        }
    } else {
        for (int j = 0; j < h; ++j, blk += stride, ref += stride) {
            const __m256i d = _mm256_sub_epi16(row16(blk), interpolate<Half>(ref, stride));
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(d, d));
        }
    }
    return hsum32(acc);
}

int bidirSqErrAvx2(const std::uint8_t* blk, const std::uint8_t* fwd, int fwdHalf, const std::uint8_t* bwd, int bwdHalf,
                   std::ptrdiff_t stride, int h) {
    __m256i acc = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi16(1);
    for (int j = 0; j < h; ++j, blk += stride, fwd += stride, bwd += stride) {
        const __m256i p = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_add_epi16(interpolateAny(fwd, stride, fwdHalf), interpolateAny(bwd, stride, bwdHalf)),
                             one),
            1);
        const __m256i d = _mm256_sub_epi16(row16(blk), p);
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(d, d));
    }
    return hsum32(acc);
}

// Eight coefficients for the quantisers: magnitudes and matrix entries as
// 32-bit lanes, and the sign mask of the 16-bit values.
struct Eight {
    __m256i abs, w;
    __m128i sign;
};
inline Eight loadEight(const std::int16_t* in, const std::uint8_t* W) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i sign = _mm_srai_epi16(x, 15);
    // |-32768| is 32768: zero-extended, not sign-extended.
    const __m128i a = _mm_sub_epi16(_mm_xor_si128(x, sign), sign);
    return {_mm256_cvtepu16_epi32(a), _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(W))), sign};
}
// min(y, L) of eight lanes, with the sign put back, as 16-bit values.
inline void storeEight(std::int16_t* out, __m256i y, __m128i sign) {
    const __m128i v = _mm_packs_epi32(_mm256_castsi256_si128(y), _mm256_extracti128_si256(y, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_sub_epi16(_mm_xor_si128(v, sign), sign));
}
// floor(n / d) for eight non-negative lanes through single precision: n and d
// convert exactly, and as long as (n / d + 1) x d stays below 2^24 (here n is
// below 2^21 + 64 and d at most 31620) half an ulp of the quotient is less
// than the 1/d any non-integer quotient lies below the next integer, so the
// rounded quotient truncates to the integer one.
inline __m256i divide8(__m256i n, __m256i d) {
    return _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(n), _mm256_cvtepi32_ps(d)));
}

// floor(n / 2q) for eight lanes as (n x m) >> 28, m = ceil(2^28 / 2q): with
// e = m 2q - 2^28 below 2q, n e stays below 2^28 for n below 2^21 + 64, so
// the excess never reaches the next integer.
inline __m256i divideByTwoQ(__m256i n, __m256i m) {
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(n, m), 28);
    const __m256i odd = _mm256_slli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(n, 32), m), 4);  // (p >> 28) << 32
    return _mm256_blend_epi32(even, odd, 0xAA);
}

bool quantIntraAvx2(const std::int16_t* in, std::int16_t* out, const std::uint8_t* W, int q, int d, int L) {
    const __m256i lim = _mm256_set1_epi32(L);
    const __m256i magic = _mm256_set1_epi32(((1 << 28) + 2 * q - 1) / (2 * q));
    const __m256i offset = _mm256_set1_epi32((3 * q + 2) / 4);
    __m256i limited = _mm256_setzero_si256();
    for (int i = 0; i < 64; i += 8) {
        const Eight e = loadEight(in + i, W + i);
        const __m256i n = _mm256_add_epi32(_mm256_slli_epi32(e.abs, 5), _mm256_srli_epi32(e.w, 1));
        const __m256i y = divideByTwoQ(_mm256_add_epi32(divide8(n, e.w), offset), magic);
        __m256i above = _mm256_cmpgt_epi32(y, lim);
        // The DC (lane 0 of the first group) is quantised on its own below and
        // is never limited.
        if (i == 0) above = _mm256_blend_epi32(above, _mm256_setzero_si256(), 1);
        limited = _mm256_or_si256(limited, above);
        storeEight(out + i, _mm256_min_epi32(y, lim), e.sign);
    }
    const int x0 = in[0];
    out[0] = static_cast<std::int16_t>(x0 >= 0 ? (x0 + d / 2) / d : -((d / 2 - x0) / d));
    return !_mm256_testz_si256(limited, limited);
}

bool quantNonIntraAvx2(const std::int16_t* in, std::int16_t* out, const std::uint8_t* W, int q, int L) {
    const __m256i lim = _mm256_set1_epi32(L);
    const __m256i twoQ = _mm256_set1_epi32(2 * q);
    __m256i limited = _mm256_setzero_si256();
    for (int i = 0; i < 64; i += 8) {
        const Eight e = loadEight(in + i, W + i);
        // (32|x| + W/2) / (2 W q)
        const __m256i n = _mm256_add_epi32(_mm256_slli_epi32(e.abs, 5), _mm256_srli_epi32(e.w, 1));
        const __m256i y = divide8(n, _mm256_mullo_epi32(e.w, twoQ));
        limited = _mm256_or_si256(limited, _mm256_cmpgt_epi32(y, lim));
        storeEight(out + i, _mm256_min_epi32(y, lim), e.sign);
    }
    return !_mm256_testz_si256(limited, limited);
}

// Inverse quantisation, sixteen values per step, as the SSE2 version:
// magnitudes times W q (the 16 x 16-bit products fit 32 bits), scaled,
// oddified (MPEG-1), the sign put back, clamped to -2048..2047.
template <bool Mpeg2, bool Intra>
void dequantAvx2(std::int16_t* block, const std::uint8_t* W, int q) {
    const __m256i z = _mm256_setzero_si256();
    const __m256i qv = _mm256_set1_epi16(static_cast<short>(q));
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i lo = _mm256_set1_epi16(-2048), hi = _mm256_set1_epi16(2047);
    const int dc = block[0] * (Mpeg2 ? 4 : 8);
    __m256i parity = z;
    for (int i = 0; i < 64; i += 16) {
        __m256i* p = reinterpret_cast<__m256i*>(block + i);
        // Two 16-byte loads: the block was mostly just copied in 16-byte
        // pieces, and a wider load would wait for those stores to retire.
        const __m256i x = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(block + i + 8),
                                              reinterpret_cast<const __m128i*>(block + i));
        const __m256i sign = _mm256_srai_epi16(x, 15);
        __m256i a = _mm256_sub_epi16(_mm256_xor_si256(x, sign), sign);
        const __m256i zero = _mm256_cmpeq_epi16(x, z);
        if (!Intra) a = _mm256_add_epi16(_mm256_add_epi16(a, a), one);  // 2|QF| + 1
        const __m256i wq =
            _mm256_mullo_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(W + i))), qv);
        const __m256i pl = _mm256_mullo_epi16(a, wq), ph = _mm256_mulhi_epu16(a, wq);
        constexpr int shift = Intra ? 4 : 5;
        // Unpack and pack work within 128-bit lanes alike: the order returns.
        const __m256i m0 = _mm256_srli_epi32(_mm256_unpacklo_epi16(pl, ph), shift);
        const __m256i m1 = _mm256_srli_epi32(_mm256_unpackhi_epi16(pl, ph), shift);
        __m256i m = _mm256_packs_epi32(m0, m1);  // saturates far beyond the clamp
        if (!Mpeg2) {
            // Even non-zero magnitudes lose one: (m - 1) | 1.
            const __m256i nz = _mm256_cmpeq_epi16(_mm256_cmpeq_epi16(m, z), z);
            m = _mm256_blendv_epi8(m, _mm256_or_si256(_mm256_sub_epi16(m, one), one), nz);
        }
        m = _mm256_andnot_si256(zero, m);
        __m256i v = _mm256_sub_epi16(_mm256_xor_si256(m, sign), sign);
        v = _mm256_min_epi16(_mm256_max_epi16(v, lo), hi);
        if (Intra && i == 0) v = _mm256_insert_epi16(v, static_cast<short>(dc), 0);  // own scale, no clamp
        _mm256_storeu_si256(p, v);
        parity = _mm256_xor_si256(parity, v);
    }
    if (Mpeg2) {
        // The sum is even exactly when the low bits of all 64 values XOR to 0.
        const __m128i x = _mm_xor_si128(_mm256_castsi256_si128(parity), _mm256_extracti128_si256(parity, 1));
        const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi16(x, 7))) & 0x5555u;
        if ((__builtin_popcount(bits) & 1) == 0) block[63] = static_cast<std::int16_t>(block[63] ^ 1);
    }
}

// Two 8-sample rows widened to one register of 16-bit lanes, in dst order.
inline __m256i twoRows8(const std::uint8_t* p, std::ptrdiff_t stride) {
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + stride));
    return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(a, b));
}

void diffAvx2(std::int16_t* dst, const std::uint8_t* src, const std::uint8_t* pred, std::ptrdiff_t stride) {
    for (int j = 0; j < 8; j += 2, src += 2 * stride, pred += 2 * stride, dst += 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                            _mm256_sub_epi16(twoRows8(src, stride), twoRows8(pred, stride)));
}

void diffIntraAvx2(std::int16_t* dst, const std::uint8_t* src, std::ptrdiff_t stride) {
    const __m256i bias = _mm256_set1_epi16(128);
    for (int j = 0; j < 8; j += 2, src += 2 * stride, dst += 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_sub_epi16(twoRows8(src, stride), bias));
}

inline __m256i broadcastPair(const std::int16_t* p) {
    std::int32_t v;
    std::memcpy(&v, p, sizeof v);
    return _mm256_set1_epi32(v);
}

// The fixed-point transform without transposes. Column pass: lane x of
// register m holds the pair (row 2m, row 2m + 1) of column x, so output row k
// is four pmaddwd over all eight columns. Its rows k and k + 4 share a
// register, which is what the row pass takes: output (v, k) is the pmaddwd of
// row v with row k of the matrix, its four partial sums folded by phaddd;
// rows 0 and 4 (one register) take kFdctCoefRows04. Exact 32-bit sums, so
// the result equals the plain loops whatever the summation order.
void fdctAvx2(std::int16_t* block) {
    using detail::kFdctCoef;
    using detail::kFdctCoefRows04;
    // Within each 128-bit lane: words 0..3 and 4..7 interleaved.
    const __m256i interleave = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15));
    __m256i pairs[4];
    for (int m = 0; m < 4; ++m) {
        const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 16 * m));  // 16-byte aligned
        pairs[m] = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(r, _MM_SHUFFLE(3, 1, 2, 0)), interleave);
    }
    __m256i col[8];
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        const bool exact = detail::fdctExactRow(k);
        const int shift = exact ? detail::kFdctPass1Shift + 1 : detail::kFdctPass1Shift;
        __m256i acc = _mm256_set1_epi32(1 << (shift - 1));
#pragma GCC unroll 4
        for (int m = 0; m < 4; ++m) {
            __m256i c;
            if (exact) {
                const int a = kFdctCoef[k][2 * m] < 0 ? -detail::kFdctExactCoef : detail::kFdctExactCoef;
                const int b = kFdctCoef[k][2 * m + 1] < 0 ? -detail::kFdctExactCoef : detail::kFdctExactCoef;
                c = _mm256_set1_epi32(static_cast<int>(static_cast<std::uint16_t>(a)) | (b << 16));
            } else {
                c = broadcastPair(&kFdctCoef[k][2 * m]);
            }
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(pairs[m], c));
        }
        col[k] = _mm256_srai_epi32(acc, shift);
    }
    const __m256i round = _mm256_set1_epi32(1 << (detail::kFdctPass2Shift - 1));
#pragma GCC unroll 4
    for (int v = 0; v < 4; ++v) {
        // Rows v and v + 4 of the column pass's output.
        const __m256i t = _mm256_permute4x64_epi64(_mm256_packs_epi32(col[v], col[v + 4]), _MM_SHUFFLE(3, 1, 2, 0));
        const std::int16_t(*C)[8] = v == 0 ? kFdctCoefRows04 : kFdctCoef;
        __m256i m[8];
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) {
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(C[k]));
            m[k] = _mm256_madd_epi16(t, _mm256_broadcastsi128_si256(c));
        }
        const __m256i lo = _mm256_hadd_epi32(_mm256_hadd_epi32(m[0], m[1]), _mm256_hadd_epi32(m[2], m[3]));
        const __m256i hi = _mm256_hadd_epi32(_mm256_hadd_epi32(m[4], m[5]), _mm256_hadd_epi32(m[6], m[7]));
        const __m256i out = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(lo, round), detail::kFdctPass2Shift),
                                               _mm256_srai_epi32(_mm256_add_epi32(hi, round), detail::kFdctPass2Shift));
        _mm_store_si128(reinterpret_cast<__m128i*>(block + 8 * v), _mm256_castsi256_si128(out));
        _mm_store_si128(reinterpret_cast<__m128i*>(block + 8 * (v + 4)), _mm256_extracti128_si256(out, 1));
    }
}

}  // namespace

namespace {
// This file's half-sample kernel templates, for the table fill.
struct Kernels {
    template <int Half>
    static int sadHalf(const std::uint8_t* blk, const std::uint8_t* ref, std::ptrdiff_t stride, int h) {
        return sadHalfAvx2<Half>(blk, ref, stride, h);
    }
    template <int Half>
    static int sqErr(const std::uint8_t* blk, const std::uint8_t* ref, std::ptrdiff_t stride, int h) {
        return sqErrAvx2<Half>(blk, ref, stride, h);
    }
};
}  // namespace

namespace detail {

void initEncoderKernelsAvx2(EncoderKernels& k) {
    k.sad = sadAvx2;
    k.sad4 = sad4Avx2;
    k.sad8 = sad8Avx2;
    fillSadHalf<Kernels>(k);
    fillSqErr<Kernels>(k);
    k.sadHalfRing = sadHalfRingAvx2;
    k.bidirSqErr = bidirSqErrAvx2;
    k.fdct = fdctAvx2;
    k.diff = diffAvx2;
    k.diffIntra = diffIntraAvx2;
    k.dequant[0][0] = dequantAvx2<false, false>;
    k.dequant[0][1] = dequantAvx2<false, true>;
    k.dequant[1][0] = dequantAvx2<true, false>;
    k.dequant[1][1] = dequantAvx2<true, true>;
    k.quantIntra = quantIntraAvx2;
    k.quantNonIntra = quantNonIntraAvx2;
}

}  // namespace detail
}  // namespace qorva
