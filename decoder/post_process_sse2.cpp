// SSE2 rows of the frame processing: 16 samples per step, the tail in plain code.
#include <emmintrin.h>

#include "decoder/post_process.h"

namespace qorva::detail {
namespace {

void lumFilterSse2(std::uint8_t* y, std::size_t n, int gain, int offset) {
    const __m128i g = _mm_set1_epi16(static_cast<short>(gain));
    const __m128i off = _mm_set1_epi16(static_cast<short>(offset));
    const __m128i r = _mm_set1_epi16(64), z = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i));
        // Unsigned 16-bit product and shift; the low half of the product is
        // the same for signed and unsigned operands.
        __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(v, z), g), r), 7);
        __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(v, z), g), r), 7);
        lo = _mm_adds_epi16(lo, off);
        hi = _mm_adds_epi16(hi, off);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + i), _mm_packus_epi16(lo, hi));
    }
    lumFilterPlain(y + i, n - i, gain, offset);
}

void averageLinesSse2(std::uint8_t* dst, const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    const __m128i one = _mm_set1_epi8(1);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        // pavgb rounds up; take back the 1 where the sum was odd.
        const __m128i avg = _mm_sub_epi8(_mm_avg_epu8(x, y), _mm_and_si128(_mm_xor_si128(x, y), one));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), avg);
    }
    averageLinesPlain(dst + i, a + i, b + i, n - i);
}

}  // namespace

void initPostProcessKernelsSse2(PostProcessKernels& k) {
    k.lumFilter = lumFilterSse2;
    k.averageLines = averageLinesSse2;
}

}  // namespace qorva::detail
