#include <immintrin.h>

#include "audio/audio_kernels.h"

namespace qorva::audio_kernels {

// acc0 holds taps k, k+1 (lanes s0L s0R s1L s1R), acc1 taps k+2, k+3; the
// final fold gives (s0 + s1) + (s2 + s3) per channel like the plain version.
// Blocks are only 16-byte aligned, hence the unaligned loads. Separate
// multiply and add: a fused one would round differently.
void resampleDotAvx2(const double* in, const double* coef, int taps, double out[2]) {
    __m256d acc0 = _mm256_setzero_pd(), acc1 = _mm256_setzero_pd();
    for (int k = 0; k < taps; k += 4) {
        const double* x = in + 2 * k;
        const double* c = coef + 2 * k;
        acc0 = _mm256_add_pd(acc0, _mm256_mul_pd(_mm256_loadu_pd(x), _mm256_loadu_pd(c)));
        acc1 = _mm256_add_pd(acc1, _mm256_mul_pd(_mm256_loadu_pd(x + 4), _mm256_loadu_pd(c + 4)));
    }
    __m128d s01 = _mm_add_pd(_mm256_castpd256_pd128(acc0), _mm256_extractf128_pd(acc0, 1));
    __m128d s23 = _mm_add_pd(_mm256_castpd256_pd128(acc1), _mm256_extractf128_pd(acc1, 1));
    _mm_storeu_pd(out, _mm_add_pd(s01, s23));
}

}  // namespace qorva::audio_kernels
