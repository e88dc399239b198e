// AVX2 versions of the Layer II encoder's kernels (four doubles a register),
// lane for lane the operations of the plain twins. Built with
// -ffp-contract=off: a fused multiply-add would round differently.
#include <immintrin.h>

#include "audio/layer2_dsp.h"

namespace qorva {
namespace {

void analyzeAvx2(const double* x, const double* c, const double* m, double* out) {
    alignas(32) double y[64];
    alignas(32) double u[32];
    for (int k = 0; k < 64; k += 4) {
        __m256d s = _mm256_mul_pd(_mm256_load_pd(c + k), _mm256_load_pd(x + k));
        for (int j = 1; j < 8; ++j)
            s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_load_pd(c + k + 64 * j), _mm256_load_pd(x + k + 64 * j)));
        _mm256_store_pd(y + k, s);
    }
    layer2Fold(y, u);
    for (int i = 0; i < 32; i += 16) {
        __m256d u0 = _mm256_set1_pd(u[0]);
        __m256d s0 = _mm256_mul_pd(_mm256_load_pd(m + i), u0), s1 = _mm256_mul_pd(_mm256_load_pd(m + i + 4), u0);
        __m256d s2 = _mm256_mul_pd(_mm256_load_pd(m + i + 8), u0), s3 = _mm256_mul_pd(_mm256_load_pd(m + i + 12), u0);
        for (int n = 1; n < 32; ++n) {
            const __m256d un = _mm256_set1_pd(u[n]);
            const double* row = m + 32 * n + i;
            s0 = _mm256_add_pd(s0, _mm256_mul_pd(_mm256_load_pd(row), un));
            s1 = _mm256_add_pd(s1, _mm256_mul_pd(_mm256_load_pd(row + 4), un));
            s2 = _mm256_add_pd(s2, _mm256_mul_pd(_mm256_load_pd(row + 8), un));
            s3 = _mm256_add_pd(s3, _mm256_mul_pd(_mm256_load_pd(row + 12), un));
        }
        _mm256_store_pd(out + i, s0);
        _mm256_store_pd(out + i + 4, s1);
        _mm256_store_pd(out + i + 8, s2);
        _mm256_store_pd(out + i + 12, s3);
    }
}

void fftAvx2(const double* in, const std::uint16_t* bitrev, const double* twr, const double* twi, double* re,
             double* im) {
    layer2FftFirstStages(in, bitrev, re, im);
    for (int h = 4; h < 1024; h <<= 1)
        for (int g = 0; g < 1024; g += 2 * h)
            for (int j = 0; j < h; j += 4) {
                const __m256d wr = _mm256_load_pd(twr + h + j), wi = _mm256_load_pd(twi + h + j);
                const __m256d br = _mm256_load_pd(re + g + j + h), bi = _mm256_load_pd(im + g + j + h);
                const __m256d tr = _mm256_sub_pd(_mm256_mul_pd(wr, br), _mm256_mul_pd(wi, bi));
                const __m256d ti = _mm256_add_pd(_mm256_mul_pd(wr, bi), _mm256_mul_pd(wi, br));
                const __m256d ar = _mm256_load_pd(re + g + j), ai = _mm256_load_pd(im + g + j);
                _mm256_store_pd(re + g + j, _mm256_add_pd(ar, tr));
                _mm256_store_pd(im + g + j, _mm256_add_pd(ai, ti));
                _mm256_store_pd(re + g + j + h, _mm256_sub_pd(ar, tr));
                _mm256_store_pd(im + g + j + h, _mm256_sub_pd(ai, ti));
            }
}

}  // namespace

void initLayer2DspAvx2(Layer2Dsp& dsp) {
    dsp.analyze = analyzeAvx2;
    dsp.fft = fftAvx2;
}

}  // namespace qorva
