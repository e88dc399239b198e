#include <immintrin.h>

#include "audio/audio_kernels.h"

namespace qorva::audio_kernels {

// acc0 holds taps k, k+1 (lanes s0L s0R s1L s1R), acc1 taps k+2, k+3, and so
// on; the final fold gives ((s0 + s1) + (s2 + s3)) + ((s4 + s5) + (s6 + s7))
// per channel like the plain version. Blocks are only 16-byte aligned, hence
// the unaligned loads. Separate multiply and add: a fused one would round
// differently.
void resampleRunAvx2(const double* in, const double* coef, int stride, const int* taps, const std::int32_t* offset,
                     const std::uint8_t* phase, int count, double* sums) {
    auto fold = [](__m256d a) { return _mm_add_pd(_mm256_castpd256_pd128(a), _mm256_extractf128_pd(a, 1)); };
    for (int i = 0; i < count; ++i) {
        const double* x = in + 2 * offset[i];
        const double* c = coef + static_cast<std::size_t>(phase[i]) * stride;
        const int n = taps[phase[i]];
        __m256d acc0 = _mm256_setzero_pd(), acc1 = _mm256_setzero_pd();
        __m256d acc2 = _mm256_setzero_pd(), acc3 = _mm256_setzero_pd();
        for (int k = 0; k < n; k += 8) {
            const double* xk = x + 2 * k;
            const __m256d c0 = _mm256_loadu_pd(c + k), c1 = _mm256_loadu_pd(c + k + 4);
            acc0 = _mm256_add_pd(acc0, _mm256_mul_pd(_mm256_loadu_pd(xk), _mm256_permute4x64_pd(c0, 0x50)));
            acc1 = _mm256_add_pd(acc1, _mm256_mul_pd(_mm256_loadu_pd(xk + 4), _mm256_permute4x64_pd(c0, 0xFA)));
            acc2 = _mm256_add_pd(acc2, _mm256_mul_pd(_mm256_loadu_pd(xk + 8), _mm256_permute4x64_pd(c1, 0x50)));
            acc3 = _mm256_add_pd(acc3, _mm256_mul_pd(_mm256_loadu_pd(xk + 12), _mm256_permute4x64_pd(c1, 0xFA)));
        }
        _mm_storeu_pd(sums + 2 * i, _mm_add_pd(_mm_add_pd(fold(acc0), fold(acc1)), _mm_add_pd(fold(acc2), fold(acc3))));
    }
}

}  // namespace qorva::audio_kernels
