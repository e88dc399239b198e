#include <emmintrin.h>

#include "audio/audio_kernels.h"

namespace qorva::audio_kernels {

// One accumulator per tap k mod 4, each holding left and right.
void resampleDotSse2(const double* in, const double* coef, int taps, double out[2]) {
    __m128d a0 = _mm_setzero_pd(), a1 = _mm_setzero_pd(), a2 = _mm_setzero_pd(), a3 = _mm_setzero_pd();
    for (int k = 0; k < taps; k += 4) {
        const double* x = in + 2 * k;
        const double* c = coef + 2 * k;
        a0 = _mm_add_pd(a0, _mm_mul_pd(_mm_loadu_pd(x), _mm_load_pd(c)));
        a1 = _mm_add_pd(a1, _mm_mul_pd(_mm_loadu_pd(x + 2), _mm_load_pd(c + 2)));
        a2 = _mm_add_pd(a2, _mm_mul_pd(_mm_loadu_pd(x + 4), _mm_load_pd(c + 4)));
        a3 = _mm_add_pd(a3, _mm_mul_pd(_mm_loadu_pd(x + 6), _mm_load_pd(c + 6)));
    }
    _mm_storeu_pd(out, _mm_add_pd(_mm_add_pd(a0, a1), _mm_add_pd(a2, a3)));
}

}  // namespace qorva::audio_kernels
