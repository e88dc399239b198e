// AVX2 fixed-point inverse DCT: the row pass takes two rows per register,
// one in each 128-bit lane (rows 0/4, 1/7, 2/6 and 3/5 share their tables);
// the column pass is the SSE2 one of idct_columns_sse2.h, VEX-encoded here.
// Same output as idctFixedPoint.
#include <immintrin.h>

#include "mpegvideo/idct.h"
#include "mpegvideo/idct_columns_sse2.h"
#include "mpegvideo/idct_tables.h"

namespace qorva::detail {
namespace {

using namespace idct_tables;

// The row tables repeated in both lanes.
using Shuffled = ShuffledRowTable<2>;
constexpr const Shuffled* kShuffled = kShuffledRows<2>;

inline __m256i tab(const Shuffled& s, int g) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(s.w[g])); }

// Rows ra (low lane) and rb (high lane), both using table `t`.
inline void rowPair(std::int16_t* block, int ra, int rb, const Shuffled& t) {
    __m128i* pa = reinterpret_cast<__m128i*>(block + 8 * ra);
    __m128i* pb = reinterpret_cast<__m128i*>(block + 8 * rb);
    const __m256i x = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_load_si128(pa)), _mm_load_si128(pb), 1);
    const __m256i u = _mm256_unpacklo_epi16(x, _mm256_srli_si256(x, 8));  // x0 x4 x1 x5 x2 x6 x3 x7 per lane
    const __m256i p04 = _mm256_shuffle_epi32(u, 0x00);
    const __m256i p15 = _mm256_shuffle_epi32(u, 0x55);
    const __m256i p26 = _mm256_shuffle_epi32(u, 0xAA);
    const __m256i p37 = _mm256_shuffle_epi32(u, 0xFF);
    const __m256i rnd = _mm256_setr_epi32(kRowRounder[ra], kRowRounder[ra], kRowRounder[ra], kRowRounder[ra],
                                          kRowRounder[rb], kRowRounder[rb], kRowRounder[rb], kRowRounder[rb]);
    __m256i a = _mm256_add_epi32(_mm256_madd_epi16(p04, tab(t, 0)), _mm256_madd_epi16(p26, tab(t, 1)));
    a = _mm256_add_epi32(a, rnd);
    const __m256i b = _mm256_add_epi32(_mm256_madd_epi16(p15, tab(t, 2)), _mm256_madd_epi16(p37, tab(t, 3)));
    const __m256i lo = _mm256_srai_epi32(_mm256_add_epi32(a, b), kRowShift);
    const __m256i hi = _mm256_srai_epi32(_mm256_sub_epi32(a, b), kRowShift);
    const __m256i y = _mm256_shufflehi_epi16(_mm256_packs_epi32(lo, hi), 0x1B);
    _mm_store_si128(pa, _mm256_castsi256_si128(y));
    _mm_store_si128(pb, _mm256_extracti128_si256(y, 1));
}

[[gnu::always_inline]] inline void rows(std::int16_t* block) {
    rowPair(block, 0, 4, kShuffled[0]);
    rowPair(block, 1, 7, kShuffled[1]);
    rowPair(block, 2, 6, kShuffled[2]);
    rowPair(block, 3, 5, kShuffled[3]);
}

void idctFixedPointAvx2(std::int16_t* block) {
    rows(block);
    idctColumnsSse2(block);
}

template <bool Add>
void idctFixedPointStoreAvx2(std::int16_t* block, std::uint8_t* dst, std::ptrdiff_t stride) {
    rows(block);
    idctColumnsStoreSse2<Add>(block, dst, stride);
}

}  // namespace

void initIdctKernelsAvx2(IdctKernels& k) {
    k.fixedPoint = idctFixedPointAvx2;
    k.fixedPointAdd = idctFixedPointStoreAvx2<true>;
    k.fixedPointPut = idctFixedPointStoreAvx2<false>;
}

}  // namespace qorva::detail
