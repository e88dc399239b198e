/*
 * Resamples interleaved stereo doubles with SSE2. Each output pair `i` is a dot product of
 * `taps[phase[i]]` coefficients from row `phase[i]` against the input pairs starting at pair
 * `offset[i]`.
 */
#include <emmintrin.h>

#include "audio/audio_kernels.h"

namespace qorva::audio_kernels {

// One accumulator per tap k mod 8, each holding left and right.
void resampleRunSse2(const double* in, const double* coef, int stride, const int* taps, const std::int32_t* offset,
                     const std::uint8_t* phase, int count, double* sums) {
    for (int i = 0; i < count; ++i) {
        const double* x = in + 2 * offset[i];
        const double* c = coef + static_cast<std::size_t>(phase[i]) * stride;
        const int n = taps[phase[i]];
        // Eight accumulators, added in the same pairwise tree as the AVX2 kernel, so both paths
        // give bit-identical sums.
        __m128d a[8];
        for (auto& r : a) r = _mm_setzero_pd();
        // Taps are read in groups of 8, so the coefficient row and the input must extend to the
        // next multiple of 8 at or above `n`.
        for (int k = 0; k < n; k += 8) {
            for (int j = 0; j < 8; j += 2) {
                // The aligned load needs `coef` and `stride` to keep every row 16-byte aligned.
                const __m128d h = _mm_load_pd(c + k + j);
                a[j] = _mm_add_pd(a[j], _mm_mul_pd(_mm_loadu_pd(x + 2 * (k + j)), _mm_unpacklo_pd(h, h)));
                a[j + 1] = _mm_add_pd(a[j + 1], _mm_mul_pd(_mm_loadu_pd(x + 2 * (k + j) + 2), _mm_unpackhi_pd(h, h)));
            }
        }
        __m128d s = _mm_add_pd(_mm_add_pd(_mm_add_pd(a[0], a[1]), _mm_add_pd(a[2], a[3])),
                               _mm_add_pd(_mm_add_pd(a[4], a[5]), _mm_add_pd(a[6], a[7])));
        _mm_storeu_pd(sums + 2 * i, s);
    }
}

}  // namespace qorva::audio_kernels
