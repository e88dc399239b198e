// SSE2 versions of the Layer II encoder's kernels (two doubles a register),
// lane for lane the operations of the plain twins.
#include <emmintrin.h>

#include "audio/layer2_dsp.h"

namespace qorva {
namespace {

void analyzeSse2(const double* x, const double* c, const double* m, double* out) {
    alignas(32) double y[64];
    alignas(32) double u[32];
    for (int k = 0; k < 64; k += 2) {
        __m128d s = _mm_mul_pd(_mm_load_pd(c + k), _mm_load_pd(x + k));
        for (int j = 1; j < 8; ++j)
            s = _mm_add_pd(s, _mm_mul_pd(_mm_load_pd(c + k + 64 * j), _mm_load_pd(x + k + 64 * j)));
        _mm_store_pd(y + k, s);
    }
    layer2Fold(y, u);
    for (int i = 0; i < 32; i += 8) {
        __m128d u0 = _mm_set1_pd(u[0]);
        __m128d s0 = _mm_mul_pd(_mm_load_pd(m + i), u0), s1 = _mm_mul_pd(_mm_load_pd(m + i + 2), u0);
        __m128d s2 = _mm_mul_pd(_mm_load_pd(m + i + 4), u0), s3 = _mm_mul_pd(_mm_load_pd(m + i + 6), u0);
        for (int n = 1; n < 32; ++n) {
            const __m128d un = _mm_set1_pd(u[n]);
            const double* row = m + 32 * n + i;
            s0 = _mm_add_pd(s0, _mm_mul_pd(_mm_load_pd(row), un));
            s1 = _mm_add_pd(s1, _mm_mul_pd(_mm_load_pd(row + 2), un));
            s2 = _mm_add_pd(s2, _mm_mul_pd(_mm_load_pd(row + 4), un));
            s3 = _mm_add_pd(s3, _mm_mul_pd(_mm_load_pd(row + 6), un));
        }
        _mm_store_pd(out + i, s0);
        _mm_store_pd(out + i + 2, s1);
        _mm_store_pd(out + i + 4, s2);
        _mm_store_pd(out + i + 6, s3);
    }
}

void fftSse2(const double* in, const std::uint16_t* bitrev, const double* twr, const double* twi, double* re,
             double* im) {
    layer2FftFirstStages(in, bitrev, re, im);
    for (int h = 4; h < 1024; h <<= 1)
        for (int g = 0; g < 1024; g += 2 * h)
            for (int j = 0; j < h; j += 2) {
                const __m128d wr = _mm_load_pd(twr + h + j), wi = _mm_load_pd(twi + h + j);
                const __m128d br = _mm_load_pd(re + g + j + h), bi = _mm_load_pd(im + g + j + h);
                const __m128d tr = _mm_sub_pd(_mm_mul_pd(wr, br), _mm_mul_pd(wi, bi));
                const __m128d ti = _mm_add_pd(_mm_mul_pd(wr, bi), _mm_mul_pd(wi, br));
                const __m128d ar = _mm_load_pd(re + g + j), ai = _mm_load_pd(im + g + j);
                _mm_store_pd(re + g + j, _mm_add_pd(ar, tr));
                _mm_store_pd(im + g + j, _mm_add_pd(ai, ti));
                _mm_store_pd(re + g + j + h, _mm_sub_pd(ar, tr));
                _mm_store_pd(im + g + j + h, _mm_sub_pd(ai, ti));
            }
}

}  // namespace

void initLayer2DspSse2(Layer2Dsp& dsp) {
    dsp.analyze = analyzeSse2;
    dsp.fft = fftSse2;
}

}  // namespace qorva
