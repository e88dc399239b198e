// SSE2 versions of the AC3 decoder's kernels (two doubles a register).
#include <emmintrin.h>

#include "audio/ac3_dsp.h"

namespace qorva {
namespace {

void ifftSse2(double* re, double* im, int n, const double* twr, const double* twi) {
    ac3FftFirstStages(re, im, n);
    for (int h = 4; h < n; h <<= 1) {
        for (int g = 0; g < n; g += 2 * h) {
            for (int j = 0; j < h; j += 2) {
                __m128d wr = _mm_load_pd(twr + h + j), wi = _mm_load_pd(twi + h + j);
                __m128d br = _mm_load_pd(re + g + j + h), bi = _mm_load_pd(im + g + j + h);
                __m128d tr = _mm_sub_pd(_mm_mul_pd(wr, br), _mm_mul_pd(wi, bi));
                __m128d ti = _mm_add_pd(_mm_mul_pd(wr, bi), _mm_mul_pd(wi, br));
                __m128d ar = _mm_load_pd(re + g + j), ai = _mm_load_pd(im + g + j);
                _mm_store_pd(re + g + j, _mm_add_pd(ar, tr));
                _mm_store_pd(im + g + j, _mm_add_pd(ai, ti));
                _mm_store_pd(re + g + j + h, _mm_sub_pd(ar, tr));
                _mm_store_pd(im + g + j + h, _mm_sub_pd(ai, ti));
            }
        }
    }
}

void mixAddSse2(double* dst, const double* src, double w, int n) {
    __m128d vw = _mm_set1_pd(w);
    for (int i = 0; i < n; i += 2)
        _mm_store_pd(dst + i, _mm_add_pd(_mm_load_pd(dst + i), _mm_mul_pd(vw, _mm_load_pd(src + i))));
}

inline __m128i pairsSse2(const double* a, const double* b, const double* f, __m128d g, __m128d s,
                         __m128d lo, __m128d hi) {
    __m128d sf = _mm_mul_pd(s, _mm_load_pd(f));
    __m128d l = _mm_mul_pd(g, _mm_sub_pd(_mm_load_pd(a), sf));
    __m128d r = _mm_mul_pd(g, _mm_add_pd(_mm_load_pd(b), sf));
    l = _mm_min_pd(_mm_max_pd(l, lo), hi);
    r = _mm_min_pd(_mm_max_pd(r, lo), hi);
    return _mm_unpacklo_epi32(_mm_cvtpd_epi32(l), _mm_cvtpd_epi32(r));  // l0 r0 l1 r1
}

void storeSse2(const double* a, const double* b, const double* f, double g, double s,
               std::int16_t* out, int n) {
    __m128d vg = _mm_set1_pd(g), vs = _mm_set1_pd(s);
    __m128d lo = _mm_set1_pd(-32768.0), hi = _mm_set1_pd(32767.0);
    for (int i = 0; i < n; i += 4) {
        __m128i p0 = pairsSse2(a + i, b + i, f + i, vg, vs, lo, hi);
        __m128i p1 = pairsSse2(a + i + 2, b + i + 2, f + i + 2, vg, vs, lo, hi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_packs_epi32(p0, p1));
    }
}

}  // namespace

void detail::initAc3DspSse2(Ac3Dsp& dsp) {
    dsp.ifft = ifftSse2;
    dsp.mixAdd = mixAddSse2;
    dsp.store = storeSse2;
}

}  // namespace qorva
