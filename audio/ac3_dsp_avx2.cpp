// AVX2 versions of the AC3 decoder's kernels (four doubles a register).
// Built with -ffp-contract=off: a fused multiply-add would round differently
// from the plain twin.
#include <immintrin.h>

#include "audio/ac3_dsp.h"

namespace qorva {
namespace {

void ifftAvx2(double* re, double* im, int n, const double* twr, const double* twi) {
    ac3FftFirstStages(re, im, n);
    for (int h = 4; h < n; h <<= 1) {
        for (int g = 0; g < n; g += 2 * h) {
            for (int j = 0; j < h; j += 4) {
                __m256d wr = _mm256_load_pd(twr + h + j), wi = _mm256_load_pd(twi + h + j);
                __m256d br = _mm256_load_pd(re + g + j + h), bi = _mm256_load_pd(im + g + j + h);
                __m256d tr = _mm256_sub_pd(_mm256_mul_pd(wr, br), _mm256_mul_pd(wi, bi));
                __m256d ti = _mm256_add_pd(_mm256_mul_pd(wr, bi), _mm256_mul_pd(wi, br));
                __m256d ar = _mm256_load_pd(re + g + j), ai = _mm256_load_pd(im + g + j);
                _mm256_store_pd(re + g + j, _mm256_add_pd(ar, tr));
                _mm256_store_pd(im + g + j, _mm256_add_pd(ai, ti));
                _mm256_store_pd(re + g + j + h, _mm256_sub_pd(ar, tr));
                _mm256_store_pd(im + g + j + h, _mm256_sub_pd(ai, ti));
            }
        }
    }
}

void mixAddAvx2(double* dst, const double* src, double w, int n) {
    __m256d vw = _mm256_set1_pd(w);
    for (int i = 0; i < n; i += 4)
        _mm256_store_pd(dst + i,
                        _mm256_add_pd(_mm256_load_pd(dst + i), _mm256_mul_pd(vw, _mm256_load_pd(src + i))));
}

void storeAvx2(const double* a, const double* b, const double* f, double g, double s,
               std::int16_t* out, int n) {
    __m256d vg = _mm256_set1_pd(g), vs = _mm256_set1_pd(s);
    __m256d lo = _mm256_set1_pd(-32768.0), hi = _mm256_set1_pd(32767.0);
    for (int i = 0; i < n; i += 4) {
        __m256d sf = _mm256_mul_pd(vs, _mm256_load_pd(f + i));
        __m256d l = _mm256_mul_pd(vg, _mm256_sub_pd(_mm256_load_pd(a + i), sf));
        __m256d r = _mm256_mul_pd(vg, _mm256_add_pd(_mm256_load_pd(b + i), sf));
        l = _mm256_min_pd(_mm256_max_pd(l, lo), hi);
        r = _mm256_min_pd(_mm256_max_pd(r, lo), hi);
        __m128i li = _mm256_cvtpd_epi32(l), ri = _mm256_cvtpd_epi32(r);
        __m128i p = _mm_packs_epi32(_mm_unpacklo_epi32(li, ri), _mm_unpackhi_epi32(li, ri));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), p);
    }
}

}  // namespace

void ac3DspInitAvx2(Ac3Dsp& dsp) {
    dsp.ifft = ifftAvx2;
    dsp.mixAdd = mixAddAvx2;
    dsp.store = storeAvx2;
}

}  // namespace qorva
