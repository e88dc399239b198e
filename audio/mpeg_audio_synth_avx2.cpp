#include <immintrin.h>

#include "audio/audio_kernels.h"

namespace qorva::audio_kernels {

// Blocks are 16-byte aligned, hence unaligned loads. Multiply and add stay
// separate so every lane rounds as the plain version does.
void synthMatrixAvx2(const float* s, const float* cos, float* a) {
    __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
    __m256 acc2 = _mm256_setzero_ps(), acc3 = _mm256_setzero_ps();
    for (int k = 0; k < 32; ++k) {
        const __m256 sk = _mm256_set1_ps(s[k]);
        const float* row = cos + 32 * k;
        acc0 = _mm256_add_ps(acc0, _mm256_mul_ps(_mm256_loadu_ps(row), sk));
        acc1 = _mm256_add_ps(acc1, _mm256_mul_ps(_mm256_loadu_ps(row + 8), sk));
        acc2 = _mm256_add_ps(acc2, _mm256_mul_ps(_mm256_loadu_ps(row + 16), sk));
        acc3 = _mm256_add_ps(acc3, _mm256_mul_ps(_mm256_loadu_ps(row + 24), sk));
    }
    _mm256_storeu_ps(a, acc0);
    _mm256_storeu_ps(a + 8, acc1);
    _mm256_storeu_ps(a + 16, acc2);
    _mm256_storeu_ps(a + 24, acc3);
}

void synthWindowAvx2(const float* ring, int slot, const float* win, float* out) {
    __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
    __m256 acc2 = _mm256_setzero_ps(), acc3 = _mm256_setzero_ps();
    for (int t = 0; t < 16; ++t) {
        const float* v = ring + 64 * ((slot + t) & 15) + 32 * (t & 1);
        const float* d = win + 32 * t;
        acc0 = _mm256_add_ps(acc0, _mm256_mul_ps(_mm256_loadu_ps(d), _mm256_loadu_ps(v)));
        acc1 = _mm256_add_ps(acc1, _mm256_mul_ps(_mm256_loadu_ps(d + 8), _mm256_loadu_ps(v + 8)));
        acc2 = _mm256_add_ps(acc2, _mm256_mul_ps(_mm256_loadu_ps(d + 16), _mm256_loadu_ps(v + 16)));
        acc3 = _mm256_add_ps(acc3, _mm256_mul_ps(_mm256_loadu_ps(d + 24), _mm256_loadu_ps(v + 24)));
    }
    _mm256_storeu_ps(out, acc0);
    _mm256_storeu_ps(out + 8, acc1);
    _mm256_storeu_ps(out + 16, acc2);
    _mm256_storeu_ps(out + 24, acc3);
}

}  // namespace qorva::audio_kernels
