// SSE2 block stores: eight samples per row, widened to 16 bits for the
// saturating add and narrowed with unsigned saturation (the 0..255 clamp).
#include <emmintrin.h>

#include "mpegvideo/block_store.h"

namespace qorva::detail {
namespace {

void addBlockSse2(std::uint8_t* dst, std::ptrdiff_t stride, const std::int16_t* src) {
    const __m128i z = _mm_setzero_si128();
    for (int r = 0; r < 8; ++r, dst += stride, src += 8) {
        const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst)), z);
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(_mm_adds_epi16(p, v), z));
    }
}

void putBlockSse2(std::uint8_t* dst, std::ptrdiff_t stride, const std::int16_t* src) {
    const __m128i bias = _mm_set1_epi16(128);
    for (int r = 0; r < 8; ++r, dst += stride, src += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(_mm_adds_epi16(v, bias), bias));
    }
}

}  // namespace

void initBlockKernelsSse2(BlockKernels& k) {
    k.add = addBlockSse2;
    k.put = putBlockSse2;
}

}  // namespace qorva::detail
