// AVX2 versions of the picture-fit kernels; bit-exact with fit_kernels.cpp.
#include <immintrin.h>

#include <cstring>

#include "app/fit_kernels.h"

namespace qorva {
namespace {

inline std::uint16_t load16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

inline __m256i finish16(__m256i v) { return _mm256_srai_epi16(_mm256_add_epi16(v, _mm256_set1_epi16(32)), 6); }

// Sixteen 16-bit lanes to sixteen bytes in order.
inline __m128i packBytes(__m256i v) {
    return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

void horizontal2(const std::uint8_t* src, const std::int32_t* index, const std::int16_t* frac, std::int16_t* dst,
                 int n) {
    // The source rows are the caller's planes with nothing readable past
    // them, so the pairs are loaded one by one rather than gathered as dwords.
    const __m256i lowByte = _mm256_set1_epi16(0xFF);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const std::int32_t* x = index + i;
        __m256i pair = _mm256_setr_epi16(
            load16(src + x[0]), load16(src + x[1]), load16(src + x[2]), load16(src + x[3]), load16(src + x[4]),
            load16(src + x[5]), load16(src + x[6]), load16(src + x[7]), load16(src + x[8]), load16(src + x[9]),
            load16(src + x[10]), load16(src + x[11]), load16(src + x[12]), load16(src + x[13]),
            load16(src + x[14]), load16(src + x[15]));
        __m256i a = _mm256_and_si256(pair, lowByte);
        __m256i b = _mm256_srli_epi16(pair, 8);
        __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(frac + i));
        __m256i d = _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(b, a), 7), f);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_add_epi16(_mm256_slli_epi16(a, 6), d));
    }
    fitplain::horizontal2(src, index + i, frac + i, dst + i, n - i);
}

void vertical2Final(const std::int16_t* row0, const std::int16_t* row1, int frac, std::uint8_t* dst, int n) {
    const __m256i f = _mm256_set1_epi16(static_cast<short>(frac));
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row0 + i));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row1 + i));
        __m256i v = _mm256_add_epi16(a, _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(b, a), 1), f));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), packBytes(finish16(v)));
    }
    fitplain::vertical2Final(row0 + i, row1 + i, frac, dst + i, n - i);
}

void vertical2(const std::uint8_t* row0, const std::uint8_t* row1, int frac, std::int16_t* dst, int n) {
    const __m256i f = _mm256_set1_epi16(static_cast<short>(frac));
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + i)));
        __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + i)));
        __m256i d = _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(b, a), 7), f);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_add_epi16(_mm256_slli_epi16(a, 6), d));
    }
    fitplain::vertical2(row0 + i, row1 + i, frac, dst + i, n - i);
}

void horizontal2Final(const std::int16_t* src, const std::int32_t* index, const std::int16_t* frac,
                      std::uint8_t* dst, int n) {
    // src is our own scale-64 row: a dword gather at src + 2 x reads exactly
    // the two taps src[x] and src[x + 1].
    const int* base = reinterpret_cast<const int*>(src);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i g0 = _mm256_i32gather_epi32(base, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(index + i)), 2);
        __m256i g1 = _mm256_i32gather_epi32(base, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(index + i + 8)), 2);
        // Packing works within 128-bit halves: lanes come out as outputs
        // 0-3, 8-11, 4-7, 12-15; the fractions are put in the same order
        // and the result back in order afterwards.
        __m256i a = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_slli_epi32(g0, 16), 16),
                                       _mm256_srai_epi32(_mm256_slli_epi32(g1, 16), 16));
        __m256i b = _mm256_packs_epi32(_mm256_srai_epi32(g0, 16), _mm256_srai_epi32(g1, 16));
        __m256i f = _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(frac + i)), 0xD8);
        __m256i v = _mm256_add_epi16(a, _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(b, a), 1), f));
        v = _mm256_permute4x64_epi64(finish16(v), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), packBytes(v));
    }
    fitplain::horizontal2Final(src, index + i, frac + i, dst + i, n - i);
}

void vertical4(const std::uint8_t* const* rows, const std::int16_t* weight, std::int16_t* dst, int n) {
    auto pairWeight = [](int w0, int w1) {
        return _mm256_set1_epi32(
            static_cast<int>((static_cast<unsigned>(w1) << 16) | static_cast<std::uint16_t>(w0)));
    };
    const __m256i w01 = pairWeight(weight[0], weight[1]);
    const __m256i w23 = pairWeight(weight[2], weight[3]);
    const __m256i round = _mm256_set1_epi32(128);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i r0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[0] + i)));
        __m256i r1 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[1] + i)));
        __m256i r2 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2] + i)));
        __m256i r3 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[3] + i)));
        // unpacklo/hi and packs both work within halves, so the order is kept.
        __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(r0, r1), w01),
                                      _mm256_madd_epi16(_mm256_unpacklo_epi16(r2, r3), w23));
        __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(r0, r1), w01),
                                      _mm256_madd_epi16(_mm256_unpackhi_epi16(r2, r3), w23));
        lo = _mm256_srai_epi32(_mm256_add_epi32(lo, round), 8);
        hi = _mm256_srai_epi32(_mm256_add_epi32(hi, round), 8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_packs_epi32(lo, hi));
    }
    if (i < n) {
        const std::uint8_t* tail[4] = {rows[0] + i, rows[1] + i, rows[2] + i, rows[3] + i};
        fitplain::vertical4(tail, weight, dst + i, n - i);
    }
}

void horizontal4Final(const std::int16_t* src, const std::int32_t* index, const std::int16_t* weight,
                      std::uint8_t* dst, int n) {
    // Each output's four taps are one qword of our own scale-64 row.
    const long long* base = reinterpret_cast<const long long*>(src);
    const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
    const __m256i round = _mm256_set1_epi32(1 << 19);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i p0 = _mm256_i32gather_epi64(base, _mm_loadu_si128(reinterpret_cast<const __m128i*>(index + i)), 2);
        __m256i p1 = _mm256_i32gather_epi64(base, _mm_loadu_si128(reinterpret_cast<const __m128i*>(index + i + 4)), 2);
        __m256i m0 = _mm256_madd_epi16(p0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weight + 4 * i)));
        __m256i m1 = _mm256_madd_epi16(p1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weight + 4 * i + 16)));
        // hadd gives outputs 0 1 4 5 | 2 3 6 7; put them in order.
        __m256i s = _mm256_permutevar8x32_epi32(_mm256_hadd_epi32(m0, m1), order);
        s = _mm256_srai_epi32(_mm256_add_epi32(s, round), 20);
        __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(words, words));
    }
    fitplain::horizontal4Final(src, index + i, weight + 4 * i, dst + i, n - i);
}

inline __m256i widen8(const std::uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

void exactVertical2(const std::uint8_t* row0, const std::uint8_t* row1, int frac, std::uint32_t* dst, int n) {
    const __m256i u = _mm256_set1_epi32(frac), t = _mm256_set1_epi32(65536 - frac);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i v = _mm256_add_epi32(_mm256_mullo_epi32(widen8(row0 + i), t), _mm256_mullo_epi32(widen8(row1 + i), u));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), v);
    }
    fitplain::exactVertical2(row0 + i, row1 + i, frac, dst + i, n - i);
}

void exactVertical4(const std::uint8_t* const* rows, const std::uint16_t* weight, std::uint32_t* dst, int n) {
    __m256i w[4];
    for (int k = 0; k < 4; ++k) w[k] = _mm256_set1_epi32(weight[k]);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i v = _mm256_mullo_epi32(widen8(rows[0] + i), w[0]);
        for (int k = 1; k < 4; ++k) v = _mm256_add_epi32(v, _mm256_mullo_epi32(widen8(rows[k] + i), w[k]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), v);
    }
    if (i < n) {
        const std::uint8_t* tail[4] = {rows[0] + i, rows[1] + i, rows[2] + i, rows[3] + i};
        fitplain::exactVertical4(tail, weight, dst + i, n - i);
    }
}

// Eight 64-bit sums, four in each argument, to eight bytes: (s + 2^31) >> 32, saturated.
inline void storeRounded(__m256i s0, __m256i s1, std::uint8_t* dst) {
    const __m256i round = _mm256_set1_epi64x(1ll << 31);
    s0 = _mm256_srli_epi64(_mm256_add_epi64(s0, round), 32);
    s1 = _mm256_srli_epi64(_mm256_add_epi64(s1, round), 32);
    // Dwords come out as outputs 0 4 1 5 2 6 3 7; put them in order.
    __m256i both = _mm256_or_si256(s0, _mm256_slli_epi64(s1, 32));
    both = _mm256_permutevar8x32_epi32(both, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
    __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(both), _mm256_extracti128_si256(both, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(words, words));
}

void exactHorizontal2(const std::uint32_t* src, const std::int32_t* index, const std::int32_t* frac,
                      std::uint8_t* dst, int n) {
    // Each output's two taps are one qword of our own row: tap 0 in the low
    // half, tap 1 in the high half, multiplied 32 x 32 -> 64 bits.
    const long long* base = reinterpret_cast<const long long*>(src);
    const __m256i one = _mm256_set1_epi64x(65536);
    auto four = [&](int i) {
        __m256i g = _mm256_i32gather_epi64(base, _mm_loadu_si128(reinterpret_cast<const __m128i*>(index + i)), 4);
        __m256i f = _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(frac + i)));
        return _mm256_add_epi64(_mm256_mul_epu32(g, _mm256_sub_epi64(one, f)),
                                _mm256_mul_epu32(_mm256_srli_epi64(g, 32), f));
    };
    int i = 0;
    for (; i + 8 <= n; i += 8) storeRounded(four(i), four(i + 4), dst + i);
    fitplain::exactHorizontal2(src, index + i, frac + i, dst + i, n - i);
}

void exactHorizontal4(const std::uint32_t* src, const std::int32_t* index, const std::uint16_t* weight,
                      std::uint8_t* dst, int n) {
    const long long* base = reinterpret_cast<const long long*>(src);
    const __m256i low16 = _mm256_set1_epi64x(0xFFFF);
    auto four = [&](int i) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(index + i));
        __m256i a = _mm256_i32gather_epi64(base, x, 4);                                   // taps 0, 1
        __m256i b = _mm256_i32gather_epi64(base, _mm_add_epi32(x, _mm_set1_epi32(2)), 4);  // taps 2, 3
        // One qword holds an output's four 16-bit weights.
        __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weight + 4 * i));
        __m256i s = _mm256_mul_epu32(a, _mm256_and_si256(w, low16));
        s = _mm256_add_epi64(s, _mm256_mul_epu32(_mm256_srli_epi64(a, 32), _mm256_and_si256(_mm256_srli_epi64(w, 16), low16)));
        s = _mm256_add_epi64(s, _mm256_mul_epu32(b, _mm256_and_si256(_mm256_srli_epi64(w, 32), low16)));
        return _mm256_add_epi64(s, _mm256_mul_epu32(_mm256_srli_epi64(b, 32), _mm256_srli_epi64(w, 48)));
    };
    int i = 0;
    for (; i + 8 <= n; i += 8) storeRounded(four(i), four(i + 4), dst + i);
    fitplain::exactHorizontal4(src, index + i, weight + 4 * i, dst + i, n - i);
}

}  // namespace

void detail::initFitKernelsAvx2(FitKernels& k) {
    k.horizontal2 = horizontal2;
    k.vertical2Final = vertical2Final;
    k.vertical2 = vertical2;
    k.horizontal2Final = horizontal2Final;
    k.vertical4 = vertical4;
    k.horizontal4Final = horizontal4Final;
    k.exactVertical2 = exactVertical2;
    k.exactVertical4 = exactVertical4;
    k.exactHorizontal2 = exactHorizontal2;
    k.exactHorizontal4 = exactHorizontal4;
}

}  // namespace qorva
