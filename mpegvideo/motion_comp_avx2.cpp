// AVX2 prediction kernels: two 16-sample rows per register, one in each
// 128-bit lane; an odd last row is done 128 bits wide. Same arithmetic as the
// SSE2 kernels, so the same output as the plain ones. Only the exact family's
// both-direction members are installed: measured, they gain about a third,
// while the kernels that are mostly loads and stores gain nothing from the
// lane inserts.
#include <immintrin.h>

#include "mpegvideo/motion_comp.h"

namespace qorva::detail {
namespace {

inline __m128i ld(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m256i pair(__m128i lo, __m128i hi) { return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1); }

template <typename V>
inline V avg(V a, V b) {
    if constexpr (sizeof(V) == 32)
        return _mm256_avg_epu8(a, b);
    else
        return _mm_avg_epu8(a, b);
}

// (a + b + c + d + 2) >> 2 from byte averages (see motion_comp_sse2.cpp).
inline __m256i exact4(__m256i a, __m256i b, __m256i c, __m256i d) {
    const __m256i ab = _mm256_avg_epu8(a, b), cd = _mm256_avg_epu8(c, d);
    const __m256i odd = _mm256_or_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(c, d));
    const __m256i fix = _mm256_and_si256(_mm256_and_si256(odd, _mm256_xor_si256(ab, cd)), _mm256_set1_epi8(1));
    return _mm256_sub_epi8(_mm256_avg_epu8(ab, cd), fix);
}
inline __m128i exact4(__m128i a, __m128i b, __m128i c, __m128i d) {
    const __m128i ab = _mm_avg_epu8(a, b), cd = _mm_avg_epu8(c, d);
    const __m128i odd = _mm_or_si128(_mm_xor_si128(a, b), _mm_xor_si128(c, d));
    const __m128i fix = _mm_and_si128(_mm_and_si128(odd, _mm_xor_si128(ab, cd)), _mm_set1_epi8(1));
    return _mm_sub_epi8(_mm_avg_epu8(ab, cd), fix);
}

// The prediction of one row (or row pair) from its four neighbours.
template <PredictionFamily F, int Half, typename V>
inline V interpolate(V a, V b, V c, V d) {
    constexpr bool hx = Half & 1, hy = Half & 2;
    if constexpr (hx && hy)
        return F == PredictionFamily::Exact ? exact4(a, b, c, d) : avg(avg(a, b), avg(c, d));
    else if constexpr (hx)
        return avg(a, b);
    else if constexpr (hy)
        return avg(a, c);
    else
        return a;
}

template <PredictionFamily F, bool Avg, int Half>
void predict16(std::uint8_t* dst, const std::uint8_t* ref, std::ptrdiff_t stride, int rows) {
    constexpr bool hx = Half & 1, hy = Half & 2;
    // Row r of the reference (and its right neighbour), each loaded once.
    __m128i a = ld(ref), b = hx ? ld(ref + 1) : a;
    int r = 0;
    for (; r + 2 <= rows; r += 2, dst += 2 * stride, ref += 2 * stride) {
        const __m128i a1 = ld(ref + stride), b1 = hx ? ld(ref + stride + 1) : a1;
        __m256i p;
        if constexpr (hy) {
            const __m128i a2 = ld(ref + 2 * stride), b2 = hx ? ld(ref + 2 * stride + 1) : a2;
            p = interpolate<F, Half>(pair(a, a1), pair(b, b1), pair(a1, a2), pair(b1, b2));
            a = a2;
            b = b2;
        } else {
            p = interpolate<F, Half>(pair(a, a1), pair(b, b1), pair(a, a1), pair(b, b1));
            if (r + 2 < rows) {
                a = ld(ref + 2 * stride);
                if constexpr (hx) b = ld(ref + 2 * stride + 1);
            }
        }
        if constexpr (Avg) p = _mm256_avg_epu8(p, pair(ld(dst), ld(dst + stride)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + stride), _mm256_extracti128_si256(p, 1));
    }
    if (r < rows) {
        const __m128i c = hy ? ld(ref + stride) : a;
        const __m128i d = hy ? (hx ? ld(ref + stride + 1) : c) : b;
        __m128i p = interpolate<F, Half>(a, b, c, d);
        if constexpr (Avg) p = _mm_avg_epu8(p, ld(dst));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), p);
    }
}

}  // namespace

void initPredictionKernelsAvx2(PredictionKernels& k, PredictionFamily family) {
    if (family != PredictionFamily::Exact) return;
    k.fn[0][1][3] = predict16<PredictionFamily::Exact, false, 3>;
    k.fn[1][1][3] = predict16<PredictionFamily::Exact, true, 3>;
}

}  // namespace qorva::detail
