#include "mpegvideo/motion_comp.h"

#include "mpegvideo/motion_comp_fill.h"
#include "platform/cpu_features.h"

namespace qorva {
namespace {

inline int avg(int p, int q) { return (p + q + 1) >> 1; }

// One member of a family: Avg = average into dst, W = width, Half = bit 0
// horizontal, bit 1 vertical half sample.
template <PredictionFamily F, bool Avg, int W, int Half>
void predict(std::uint8_t* dst, const std::uint8_t* ref, std::ptrdiff_t stride, int rows) {
    constexpr bool hx = Half & 1, hy = Half & 2;
    for (int r = 0; r < rows; ++r, dst += stride, ref += stride) {
        for (int i = 0; i < W; ++i) {
            const int a = ref[i];
            const int b = hx ? ref[i + 1] : a;
            const int c = hy ? ref[i + stride] : a;
            const int d = hx && hy ? ref[i + stride + 1] : a;
            int p;
            if constexpr (hx && hy) {
                p = F == PredictionFamily::Exact ? (a + b + c + d + 2) >> 2 : avg(avg(a, b), avg(c, d));
            } else if constexpr (hx) {
                p = avg(a, b);
            } else if constexpr (hy) {
                p = avg(a, c);
            } else {
                p = a;
            }
            // Averaging the rounded prediction with dst equals the one-step
            // forms (a + b + 2d + 3) >> 2 and (a + b + c + d' + 4d + 6) >> 3.
            dst[i] = static_cast<std::uint8_t>(Avg ? avg(p, dst[i]) : p);
        }
    }
}

template <PredictionFamily F, bool Avg, int Half>
void predictPair(std::uint8_t* dst0, const std::uint8_t* ref0, std::uint8_t* dst1, const std::uint8_t* ref1,
                 std::ptrdiff_t stride, int rows) {
    predict<F, Avg, 8, Half>(dst0, ref0, stride, rows);
    predict<F, Avg, 8, Half>(dst1, ref1, stride, rows);
}

// The kernel set fillPrediction reads.
struct PlainKernels {
    template <PredictionFamily F, bool Avg, int W, int Half>
    static constexpr PredictFn fn = predict<F, Avg, W, Half>;
    template <PredictionFamily F, bool Avg, int Half>
    static constexpr PredictPairFn pair = predictPair<F, Avg, Half>;
};

}  // namespace

namespace detail {
void initPredictionKernelsPlain(PredictionKernels& k, PredictionFamily family) {
    fillPrediction<PlainKernels>(k, family);
}
}  // namespace detail

void initPredictionKernels(PredictionKernels& k, PredictionFamily family, std::uint32_t cpuFlags) {
    detail::initPredictionKernelsPlain(k, family);
#if defined(__x86_64__) || defined(__i386__)
    if (hasSimdLevel(cpuFlags, kSimdLevelSse2)) detail::initPredictionKernelsSse2(k, family);
    if (hasSimdLevel(cpuFlags, kSimdLevelAvx2)) detail::initPredictionKernelsAvx2(k, family);
#endif
}

}  // namespace qorva
