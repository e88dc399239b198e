// SSE2 fixed-point inverse DCT: the same arithmetic as idctFixedPoint, one
// row per register in the row pass, all eight columns at once in the column
// pass (the column butterflies are lane-independent, so the width does not
// change the result).
#include <emmintrin.h>

#include "mpegvideo/idct.h"
#include "mpegvideo/idct_columns_sse2.h"
#include "mpegvideo/idct_tables.h"

namespace qorva::detail {
namespace {

using namespace idct_tables;

using Shuffled = ShuffledRowTable<1>;
constexpr const Shuffled* kShuffled = kShuffledRows<1>;
constexpr int kTableOfRow[8] = {0, 1, 2, 3, 0, 3, 2, 1};

inline __m128i tab(const Shuffled& s, int g) { return _mm_load_si128(reinterpret_cast<const __m128i*>(s.w[g])); }

inline void row(std::int16_t* p, const Shuffled& w, std::int32_t rounder) {
    const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i u = _mm_unpacklo_epi16(x, _mm_srli_si128(x, 8));  // x0 x4 x1 x5 x2 x6 x3 x7
    const __m128i p04 = _mm_shuffle_epi32(u, 0x00);
    const __m128i p15 = _mm_shuffle_epi32(u, 0x55);
    const __m128i p26 = _mm_shuffle_epi32(u, 0xAA);
    const __m128i p37 = _mm_shuffle_epi32(u, 0xFF);
    __m128i a = _mm_add_epi32(_mm_madd_epi16(p04, tab(w, 0)), _mm_madd_epi16(p26, tab(w, 1)));
    a = _mm_add_epi32(a, _mm_set1_epi32(rounder));
    const __m128i b = _mm_add_epi32(_mm_madd_epi16(p15, tab(w, 2)), _mm_madd_epi16(p37, tab(w, 3)));
    const __m128i lo = _mm_srai_epi32(_mm_add_epi32(a, b), kRowShift);  // y0 y1 y2 y3
    const __m128i hi = _mm_srai_epi32(_mm_sub_epi32(a, b), kRowShift);  // y7 y6 y5 y4
    const __m128i y = _mm_shufflehi_epi16(_mm_packs_epi32(lo, hi), 0x1B);
    _mm_store_si128(reinterpret_cast<__m128i*>(p), y);
}

[[gnu::always_inline]] inline void rows(std::int16_t* block) {
    for (int r = 0; r < 8; ++r) row(block + 8 * r, kShuffled[kTableOfRow[r]], kRowRounder[r]);
}

void idctFixedPointSse2(std::int16_t* block) {
    rows(block);
    idctColumnsSse2(block);
}

template <bool Add>
void idctFixedPointStoreSse2(std::int16_t* block, std::uint8_t* dst, std::ptrdiff_t stride) {
    rows(block);
    idctColumnsStoreSse2<Add>(block, dst, stride);
}

}  // namespace

void initIdctKernelsSse2(IdctKernels& k) {
    k.fixedPoint = idctFixedPointSse2;
    k.fixedPointAdd = idctFixedPointStoreSse2<true>;
    k.fixedPointPut = idctFixedPointStoreSse2<false>;
}

}  // namespace qorva::detail
