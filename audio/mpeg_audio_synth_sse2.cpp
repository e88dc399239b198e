#include <emmintrin.h>

#include "audio/audio_kernels.h"

namespace qorva::audio_kernels {

void synthMatrixSse2(const float* s, const float* cos, float* a) {
    __m128 acc[8];
    for (auto& r : acc) r = _mm_setzero_ps();
    for (int k = 0; k < 32; ++k) {
        const __m128 sk = _mm_set1_ps(s[k]);
        const float* row = cos + 32 * k;
        for (int i = 0; i < 8; ++i) acc[i] = _mm_add_ps(acc[i], _mm_mul_ps(_mm_load_ps(row + 4 * i), sk));
    }
    for (int i = 0; i < 8; ++i) _mm_store_ps(a + 4 * i, acc[i]);
}

void synthWindowSse2(const float* ring, int slot, const float* win, float* out) {
    __m128 acc[8];
    for (auto& r : acc) r = _mm_setzero_ps();
    for (int t = 0; t < 16; ++t) {
        const float* v = ring + 64 * ((slot + t) & 15) + 32 * (t & 1);
        const float* d = win + 32 * t;
        for (int i = 0; i < 8; ++i)
            acc[i] = _mm_add_ps(acc[i], _mm_mul_ps(_mm_load_ps(d + 4 * i), _mm_load_ps(v + 4 * i)));
    }
    for (int i = 0; i < 8; ++i) _mm_store_ps(out + 4 * i, acc[i]);
}

// max then min as the plain clamp; cvtps2dq rounds to nearest even.
void synthToPcmSse2(const float* left, const float* right, std::int16_t* out) {
    const __m128 lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
    for (int i = 0; i < 8; ++i) {
        __m128i l = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(_mm_load_ps(left + 4 * i), lo), hi));
        __m128i r = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(_mm_load_ps(right + 4 * i), lo), hi));
        __m128i p = _mm_packs_epi32(l, r);  // L0..L3 R0..R3
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * i), _mm_unpacklo_epi16(p, _mm_srli_si128(p, 8)));
    }
}

}  // namespace qorva::audio_kernels
