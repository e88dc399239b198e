#pragma once
// The column pass of the fixed-point inverse DCT in SSE2 intrinsics: all
// eight columns at once, the same 16-bit saturating arithmetic as the plain
// column pass (the butterflies are lane-independent, so the register width
// does not change the result). Included by the SSE2 and the AVX2 transform,
// each compiling its own copy with its own flags (in the AVX2 file it comes
// out VEX-encoded); the anonymous namespace keeps the two copies apart.
#include <emmintrin.h>

#include <cstdint>

#include "mpegvideo/idct_tables.h"

namespace qorva::detail {
namespace {

// block: 64 row-transformed coefficients, 16-byte aligned; out(i, row)
// receives the eight transformed rows once every coefficient has been read.
template <typename Out>
inline void idctColumnsSse2(const std::int16_t* block, Out&& out) {
    using namespace idct_tables;
    auto ld = [block](int i) { return _mm_load_si128(reinterpret_cast<const __m128i*>(block + 8 * i)); };
    const __m128i x0 = ld(0), x1 = ld(1), x2 = ld(2), x3 = ld(3), x4 = ld(4), x5 = ld(5), x6 = ld(6), x7 = ld(7);
    const __m128i tan1 = _mm_set1_epi16(kTan1), tan2 = _mm_set1_epi16(kTan2);
    const __m128i tan3 = _mm_set1_epi16(kTan3m1), cos4 = _mm_set1_epi16(kCos4);

    const __m128i tm35 = _mm_subs_epi16(_mm_adds_epi16(_mm_mulhi_epi16(x3, tan3), x3), x5);
    const __m128i tp35 = _mm_adds_epi16(_mm_adds_epi16(_mm_mulhi_epi16(x5, tan3), x3), x5);
    const __m128i tp17 = _mm_adds_epi16(_mm_mulhi_epi16(x7, tan1), x1);
    const __m128i tm17 = _mm_subs_epi16(_mm_mulhi_epi16(x1, tan1), x7);
    const __m128i b0 = _mm_adds_epi16(tp17, tp35);
    const __m128i b3 = _mm_subs_epi16(tm17, tm35);
    const __m128i t1 = _mm_subs_epi16(tp17, tp35);
    const __m128i t2 = _mm_adds_epi16(tm17, tm35);
    __m128i b1 = _mm_mulhi_epi16(_mm_adds_epi16(t1, t2), cos4);
    __m128i b2 = _mm_mulhi_epi16(_mm_subs_epi16(t1, t2), cos4);
    b1 = _mm_adds_epi16(b1, b1);
    b2 = _mm_adds_epi16(b2, b2);

    const __m128i tm26 = _mm_subs_epi16(_mm_mulhi_epi16(x2, tan2), x6);
    const __m128i tp26 = _mm_adds_epi16(_mm_mulhi_epi16(x6, tan2), x2);
    const __m128i tp04 = _mm_adds_epi16(x0, x4);
    const __m128i tm04 = _mm_subs_epi16(x0, x4);
    const __m128i a0 = _mm_adds_epi16(tp04, tp26);
    const __m128i a3 = _mm_subs_epi16(tp04, tp26);
    const __m128i a1 = _mm_adds_epi16(tm04, tm26);
    const __m128i a2 = _mm_subs_epi16(tm04, tm26);

    out(0, _mm_srai_epi16(_mm_adds_epi16(a0, b0), kColShift));
    out(1, _mm_srai_epi16(_mm_adds_epi16(a1, b1), kColShift));
    out(2, _mm_srai_epi16(_mm_adds_epi16(a2, b2), kColShift));
    out(3, _mm_srai_epi16(_mm_adds_epi16(a3, b3), kColShift));
    out(4, _mm_srai_epi16(_mm_subs_epi16(a3, b3), kColShift));
    out(5, _mm_srai_epi16(_mm_subs_epi16(a2, b2), kColShift));
    out(6, _mm_srai_epi16(_mm_subs_epi16(a1, b1), kColShift));
    out(7, _mm_srai_epi16(_mm_subs_epi16(a0, b0), kColShift));
}

// The column pass in place.
inline void idctColumnsSse2(std::int16_t* block) {
    idctColumnsSse2(block, [block](int i, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(block + 8 * i), v); });
}

// The column pass stored as IdctStoreFn does: added to the samples at dst,
// or plus 128 (Add false), with unsigned saturation; the block cleared.
template <bool Add>
inline void idctColumnsStoreSse2(std::int16_t* block, std::uint8_t* dst, std::ptrdiff_t stride) {
    const __m128i z = _mm_setzero_si128(), bias = _mm_set1_epi16(128);
    idctColumnsSse2(block, [&](int i, __m128i v) {
        auto* d = reinterpret_cast<__m128i*>(dst + i * stride);
        const __m128i p = Add ? _mm_unpacklo_epi8(_mm_loadl_epi64(d), z) : bias;
        _mm_storel_epi64(d, _mm_packus_epi16(_mm_adds_epi16(v, p), z));
    });
    auto* b = reinterpret_cast<__m128i*>(block);
    _mm_store_si128(b, z);  // written out: a loop here mispredicts its exit
    _mm_store_si128(b + 1, z);
    _mm_store_si128(b + 2, z);
    _mm_store_si128(b + 3, z);
    _mm_store_si128(b + 4, z);
    _mm_store_si128(b + 5, z);
    _mm_store_si128(b + 6, z);
    _mm_store_si128(b + 7, z);
}

}  // namespace
}  // namespace qorva::detail
