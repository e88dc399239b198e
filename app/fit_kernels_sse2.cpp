// SSE2 versions of the picture-fit kernels; bit-exact with fit_kernels.cpp.
#include <emmintrin.h>

#include <cstring>

#include "app/fit_kernels.h"

namespace qorva {
namespace {

inline std::uint16_t load16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline std::uint64_t load64(const std::int16_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// v (scale 64) to bytes: (v + 32) >> 6, saturated.
inline __m128i finish8(__m128i v) { return _mm_srai_epi16(_mm_add_epi16(v, _mm_set1_epi16(32)), 6); }

void horizontal2(const std::uint8_t* src, const std::int32_t* index, const std::int16_t* frac, std::int16_t* dst,
                 int n) {
    const __m128i lowByte = _mm_set1_epi16(0xFF);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const std::int32_t* x = index + i;
        // Both taps of a pixel are adjacent bytes: one 16-bit load each.
        __m128i pair = _mm_setr_epi16(load16(src + x[0]), load16(src + x[1]), load16(src + x[2]),
                                      load16(src + x[3]), load16(src + x[4]), load16(src + x[5]),
                                      load16(src + x[6]), load16(src + x[7]));
        __m128i a = _mm_and_si128(pair, lowByte);
        __m128i b = _mm_srli_epi16(pair, 8);
        __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frac + i));
        __m128i d = _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(b, a), 7), f);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_add_epi16(_mm_slli_epi16(a, 6), d));
    }
    fitplain::horizontal2(src, index + i, frac + i, dst + i, n - i);
}

void vertical2Final(const std::int16_t* row0, const std::int16_t* row1, int frac, std::uint8_t* dst, int n) {
    const __m128i f = _mm_set1_epi16(static_cast<short>(frac));
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + i));
        __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + i + 8));
        __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + i));
        __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + i + 8));
        __m128i v0 = _mm_add_epi16(a0, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(b0, a0), 1), f));
        __m128i v1 = _mm_add_epi16(a1, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(b1, a1), 1), f));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(finish8(v0), finish8(v1)));
    }
    fitplain::vertical2Final(row0 + i, row1 + i, frac, dst + i, n - i);
}

void vertical2(const std::uint8_t* row0, const std::uint8_t* row1, int frac, std::int16_t* dst, int n) {
    const __m128i f = _mm_set1_epi16(static_cast<short>(frac));
    const __m128i zero = _mm_setzero_si128();
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + i));
        __m128i a0 = _mm_unpacklo_epi8(a, zero), a1 = _mm_unpackhi_epi8(a, zero);
        __m128i b0 = _mm_unpacklo_epi8(b, zero), b1 = _mm_unpackhi_epi8(b, zero);
        __m128i v0 = _mm_add_epi16(_mm_slli_epi16(a0, 6), _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(b0, a0), 7), f));
        __m128i v1 = _mm_add_epi16(_mm_slli_epi16(a1, 6), _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(b1, a1), 7), f));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), v0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 8), v1);
    }
    fitplain::vertical2(row0 + i, row1 + i, frac, dst + i, n - i);
}

// Eight pairs (src[x], src[x + 1]) split into the first and second taps.
inline void gatherPairs(const std::int16_t* src, const std::int32_t* x, __m128i& a, __m128i& b) {
    std::int32_t p[8];
    for (int k = 0; k < 8; ++k) std::memcpy(&p[k], src + x[k], 4);
    __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4));
    a = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(lo, 16), 16), _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16));
    b = _mm_packs_epi32(_mm_srai_epi32(lo, 16), _mm_srai_epi32(hi, 16));
}

void horizontal2Final(const std::int16_t* src, const std::int32_t* index, const std::int16_t* frac,
                      std::uint8_t* dst, int n) {
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i a0, b0, a1, b1;
        gatherPairs(src, index + i, a0, b0);
        gatherPairs(src, index + i + 8, a1, b1);
        __m128i f0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frac + i));
        __m128i f1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frac + i + 8));
        __m128i v0 = _mm_add_epi16(a0, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(b0, a0), 1), f0));
        __m128i v1 = _mm_add_epi16(a1, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(b1, a1), 1), f1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(finish8(v0), finish8(v1)));
    }
    fitplain::horizontal2Final(src, index + i, frac + i, dst + i, n - i);
}

void vertical4(const std::uint8_t* const* rows, const std::int16_t* weight, std::int16_t* dst, int n) {
    auto pairWeight = [](int w0, int w1) {
        return _mm_set1_epi32(static_cast<int>((static_cast<unsigned>(w1) << 16) | static_cast<std::uint16_t>(w0)));
    };
    const __m128i w01 = pairWeight(weight[0], weight[1]);
    const __m128i w23 = pairWeight(weight[2], weight[3]);
    const __m128i zero = _mm_setzero_si128();
    const __m128i round = _mm_set1_epi32(128);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i r0 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[0] + i)), zero);
        __m128i r1 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[1] + i)), zero);
        __m128i r2 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[2] + i)), zero);
        __m128i r3 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[3] + i)), zero);
        __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(r0, r1), w01),
                                   _mm_madd_epi16(_mm_unpacklo_epi16(r2, r3), w23));
        __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(r0, r1), w01),
                                   _mm_madd_epi16(_mm_unpackhi_epi16(r2, r3), w23));
        lo = _mm_srai_epi32(_mm_add_epi32(lo, round), 8);
        hi = _mm_srai_epi32(_mm_add_epi32(hi, round), 8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packs_epi32(lo, hi));
    }
    if (i < n) {
        const std::uint8_t* tail[4] = {rows[0] + i, rows[1] + i, rows[2] + i, rows[3] + i};
        fitplain::vertical4(tail, weight, dst + i, n - i);
    }
}

// Four outputs: each the 4-tap dot product of src[index..index+3] and its weights.
inline __m128i dot4x4(const std::int16_t* src, const std::int32_t* x, const std::int16_t* w) {
    __m128i p01 = _mm_set_epi64x(static_cast<long long>(load64(src + x[1])), static_cast<long long>(load64(src + x[0])));
    __m128i p23 = _mm_set_epi64x(static_cast<long long>(load64(src + x[3])), static_cast<long long>(load64(src + x[2])));
    __m128i m01 = _mm_madd_epi16(p01, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w)));
    __m128i m23 = _mm_madd_epi16(p23, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 8)));
    // m01 = [0a 0b 1a 1b], m23 = [2a 2b 3a 3b]: add the halves of each output.
    __m128 e = _mm_shuffle_ps(_mm_castsi128_ps(m01), _mm_castsi128_ps(m23), _MM_SHUFFLE(2, 0, 2, 0));
    __m128 o = _mm_shuffle_ps(_mm_castsi128_ps(m01), _mm_castsi128_ps(m23), _MM_SHUFFLE(3, 1, 3, 1));
    __m128i s = _mm_add_epi32(_mm_castps_si128(e), _mm_castps_si128(o));
    return _mm_srai_epi32(_mm_add_epi32(s, _mm_set1_epi32(1 << 19)), 20);
}

void horizontal4Final(const std::int16_t* src, const std::int32_t* index, const std::int16_t* weight,
                      std::uint8_t* dst, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i lo = dot4x4(src, index + i, weight + 4 * i);
        __m128i hi = dot4x4(src, index + i + 4, weight + 4 * i + 16);
        __m128i words = _mm_packs_epi32(lo, hi);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(words, words));
    }
    fitplain::horizontal4Final(src, index + i, weight + 4 * i, dst + i, n - i);
}

}  // namespace

void detail::initFitKernelsSse2(FitKernels& k) {
    k.horizontal2 = horizontal2;
    k.vertical2Final = vertical2Final;
    k.vertical2 = vertical2;
    k.horizontal2Final = horizontal2Final;
    k.vertical4 = vertical4;
    k.horizontal4Final = horizontal4Final;
}

}  // namespace qorva
