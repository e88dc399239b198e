// SSE2 prediction kernels: one 8- or 16-sample row per register. Byte
// averages (pavgb) give (p + q + 1) >> 1 exactly; the exact family's
// four-sample interpolation corrects the rounding of three of them.
#include <emmintrin.h>

#include "mpegvideo/motion_comp.h"
#include "mpegvideo/motion_comp_fill.h"

namespace qorva::detail {
namespace {

template <int W>
inline __m128i load(const std::uint8_t* p) {
    if constexpr (W == 16)
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    else
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
template <int W>
inline void store(std::uint8_t* p, __m128i v) {
    if constexpr (W == 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    else
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// (a + b + c + d + 2) >> 2 from byte averages: avg(avg(a, b), avg(c, d))
// rounds up once too often exactly when one of the pair sums is odd and the
// two pair averages differ in their low bit; take that 1 back (checked for
// all 2^32 inputs).
inline __m128i exact4(__m128i a, __m128i b, __m128i c, __m128i d) {
    const __m128i ab = _mm_avg_epu8(a, b), cd = _mm_avg_epu8(c, d);
    const __m128i odd = _mm_or_si128(_mm_xor_si128(a, b), _mm_xor_si128(c, d));
    const __m128i fix = _mm_and_si128(_mm_and_si128(odd, _mm_xor_si128(ab, cd)), _mm_set1_epi8(1));
    return _mm_sub_epi8(_mm_avg_epu8(ab, cd), fix);
}

// The row loop of every kernel. R gives the rows: load(row, dx) reads the
// current row (row 0) or the one below it (row 1) from dx samples on,
// target() reads what dst holds, put() stores the prediction, next() steps
// one line down. Each line is read once: the lower pair of one row is the
// upper pair of the next.
template <PredictionFamily F, bool Avg, int Half, typename R>
inline void predictRows(R rowsAt, int rows) {
    constexpr bool hx = Half & 1, hy = Half & 2;
    __m128i a = rowsAt.load(0, 0), b = hx ? rowsAt.load(0, 1) : a;
    for (int r = 0; r < rows; ++r, rowsAt.next()) {
        __m128i p;
        if constexpr (hy) {
            const __m128i c = rowsAt.load(1, 0);
            const __m128i d = hx ? rowsAt.load(1, 1) : c;
            if constexpr (hx)
                p = F == PredictionFamily::Exact ? exact4(a, b, c, d)
                                                 : _mm_avg_epu8(_mm_avg_epu8(a, b), _mm_avg_epu8(c, d));
            else
                p = _mm_avg_epu8(a, c);
            a = c;
            b = d;
        } else {
            if (r > 0) {
                a = rowsAt.load(0, 0);
                if constexpr (hx) b = rowsAt.load(0, 1);
            }
            p = hx ? _mm_avg_epu8(a, b) : a;
        }
        if constexpr (Avg) p = _mm_avg_epu8(p, rowsAt.target());
        rowsAt.put(p);
    }
}

// One block W samples wide.
template <int W>
struct OneBlock {
    std::uint8_t* dst;
    const std::uint8_t* ref;
    std::ptrdiff_t stride;
    __m128i load(int row, int dx) const { return qorva::detail::load<W>(ref + row * stride + dx); }
    __m128i target() const { return qorva::detail::load<W>(dst); }
    void put(__m128i p) const { store<W>(dst, p); }
    void next() {
        dst += stride;
        ref += stride;
    }
};

// Two 8-wide blocks side by side in one register: the first in the low
// half, the second in the high half, so each row of both takes one pass of
// the byte arithmetic.
struct TwoBlocks {
    std::uint8_t* dst0;
    const std::uint8_t* ref0;
    std::uint8_t* dst1;
    const std::uint8_t* ref1;
    std::ptrdiff_t stride;
    static __m128i both(const std::uint8_t* p0, const std::uint8_t* p1) {
        return _mm_unpacklo_epi64(qorva::detail::load<8>(p0), qorva::detail::load<8>(p1));
    }
    __m128i load(int row, int dx) const { return both(ref0 + row * stride + dx, ref1 + row * stride + dx); }
    __m128i target() const { return both(dst0, dst1); }
    void put(__m128i p) const {
        store<8>(dst0, p);
        store<8>(dst1, _mm_unpackhi_epi64(p, p));
    }
    void next() {
        dst0 += stride;
        dst1 += stride;
        ref0 += stride;
        ref1 += stride;
    }
};

template <PredictionFamily F, bool Avg, int W, int Half>
void predict(std::uint8_t* dst, const std::uint8_t* ref, std::ptrdiff_t stride, int rows) {
    predictRows<F, Avg, Half>(OneBlock<W>{dst, ref, stride}, rows);
}

template <PredictionFamily F, bool Avg, int Half>
void predictPair(std::uint8_t* dst0, const std::uint8_t* ref0, std::uint8_t* dst1, const std::uint8_t* ref1,
                 std::ptrdiff_t stride, int rows) {
    predictRows<F, Avg, Half>(TwoBlocks{dst0, ref0, dst1, ref1, stride}, rows);
}

// The kernel set fillPrediction reads.
struct Sse2Kernels {
    template <PredictionFamily F, bool Avg, int W, int Half>
    static constexpr PredictFn fn = predict<F, Avg, W, Half>;
    template <PredictionFamily F, bool Avg, int Half>
    static constexpr PredictPairFn pair = predictPair<F, Avg, Half>;
};

}  // namespace

void initPredictionKernelsSse2(PredictionKernels& k, PredictionFamily family) {
    fillPrediction<Sse2Kernels>(k, family);
}

}  // namespace qorva::detail
