// AVX2 rows of the frame processing: the line average 32 samples per step,
// then 16, the tail in plain code.
#include <immintrin.h>

#include "decoder/post_process.h"

namespace qorva::detail {
namespace {

void averageLinesAvx2(std::uint8_t* dst, const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    std::size_t i = 0;
    const __m256i one = _mm256_set1_epi8(1);
    for (; i + 32 <= n; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        // pavgb rounds up; take back the 1 where the sum was odd.
        const __m256i avg = _mm256_sub_epi8(_mm256_avg_epu8(x, y), _mm256_and_si256(_mm256_xor_si256(x, y), one));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), avg);
    }
    if (i + 16 <= n) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m128i avg =
            _mm_sub_epi8(_mm_avg_epu8(x, y), _mm_and_si128(_mm_xor_si128(x, y), _mm256_castsi256_si128(one)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), avg);
        i += 16;
    }
    averageLinesPlain(dst + i, a + i, b + i, n - i);
}

}  // namespace

void initPostProcessKernelsAvx2(PostProcessKernels& k) { k.averageLines = averageLinesAvx2; }

}  // namespace qorva::detail
