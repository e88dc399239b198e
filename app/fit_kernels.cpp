#include "app/fit_kernels.h"

#include "platform/cpu_features.h"

namespace qorva {
namespace fitplain {

void horizontal2(const std::uint8_t* src, const std::int32_t* index, const std::int16_t* frac, std::int16_t* dst,
                 int n) {
    for (int i = 0; i < n; ++i) {
        int a = src[index[i]], b = src[index[i] + 1];
        dst[i] = static_cast<std::int16_t>((a << 6) + mulhi((b - a) * 128, frac[i]));
    }
}

void vertical2Final(const std::int16_t* row0, const std::int16_t* row1, int frac, std::uint8_t* dst, int n) {
    for (int i = 0; i < n; ++i) {
        int a = row0[i], b = row1[i];
        dst[i] = toByte(a + mulhi((b - a) * 2, frac));
    }
}

void vertical2(const std::uint8_t* row0, const std::uint8_t* row1, int frac, std::int16_t* dst, int n) {
    for (int i = 0; i < n; ++i) {
        int a = row0[i], b = row1[i];
        dst[i] = static_cast<std::int16_t>((a << 6) + mulhi((b - a) * 128, frac));
    }
}

void horizontal2Final(const std::int16_t* src, const std::int32_t* index, const std::int16_t* frac,
                      std::uint8_t* dst, int n) {
    for (int i = 0; i < n; ++i) {
        int a = src[index[i]], b = src[index[i] + 1];
        dst[i] = toByte(a + mulhi((b - a) * 2, frac[i]));
    }
}

void vertical4(const std::uint8_t* const* rows, const std::int16_t* weight, std::int16_t* dst, int n) {
    for (int i = 0; i < n; ++i) {
        int s = rows[0][i] * weight[0] + rows[1][i] * weight[1] + rows[2][i] * weight[2] + rows[3][i] * weight[3];
        dst[i] = static_cast<std::int16_t>((s + 128) >> 8);
    }
}

void horizontal4Final(const std::int16_t* src, const std::int32_t* index, const std::int16_t* weight,
                      std::uint8_t* dst, int n) {
    for (int i = 0; i < n; ++i) {
        const std::int16_t* p = src + index[i];
        const std::int16_t* w = weight + 4 * i;
        int s = p[0] * w[0] + p[1] * w[1] + p[2] * w[2] + p[3] * w[3];
        int v = (s + (1 << 19)) >> 20;
        dst[i] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

void exactVertical2(const std::uint8_t* row0, const std::uint8_t* row1, int frac, std::uint32_t* dst, int n) {
    const std::uint32_t u = static_cast<std::uint32_t>(frac), t = 65536 - u;
    for (int i = 0; i < n; ++i) dst[i] = row0[i] * t + row1[i] * u;
}

void exactVertical4(const std::uint8_t* const* rows, const std::uint16_t* weight, std::uint32_t* dst, int n) {
    const std::uint32_t w0 = weight[0], w1 = weight[1], w2 = weight[2], w3 = weight[3];
    for (int i = 0; i < n; ++i) dst[i] = rows[0][i] * w0 + rows[1][i] * w1 + rows[2][i] * w2 + rows[3][i] * w3;
}

void exactHorizontal2(const std::uint32_t* src, const std::int32_t* index, const std::int32_t* frac,
                      std::uint8_t* dst, int n) {
    for (int i = 0; i < n; ++i) {
        const std::uint32_t* q = src + index[i];
        const std::uint64_t f = static_cast<std::uint32_t>(frac[i]);
        std::uint64_t s = q[0] * (65536 - f) + q[1] * f;
        dst[i] = static_cast<std::uint8_t>((s + (1ull << 31)) >> 32);
    }
}

void exactHorizontal4(const std::uint32_t* src, const std::int32_t* index, const std::uint16_t* weight,
                      std::uint8_t* dst, int n) {
    for (int i = 0; i < n; ++i) {
        const std::uint32_t* q = src + index[i];
        const std::uint16_t* k = weight + 4 * i;
        std::uint64_t s = static_cast<std::uint64_t>(q[0]) * k[0] + static_cast<std::uint64_t>(q[1]) * k[1] +
                          static_cast<std::uint64_t>(q[2]) * k[2] + static_cast<std::uint64_t>(q[3]) * k[3];
        s = (s + (1ull << 31)) >> 32;
        dst[i] = static_cast<std::uint8_t>(s > 255 ? 255 : s);
    }
}

}  // namespace fitplain

void initFitKernels(FitKernels& k, std::uint32_t cpuFlags) {
    k.horizontal2 = fitplain::horizontal2;
    k.vertical2Final = fitplain::vertical2Final;
    k.vertical2 = fitplain::vertical2;
    k.horizontal2Final = fitplain::horizontal2Final;
    k.vertical4 = fitplain::vertical4;
    k.horizontal4Final = fitplain::horizontal4Final;
    k.exactVertical2 = fitplain::exactVertical2;
    k.exactVertical4 = fitplain::exactVertical4;
    k.exactHorizontal2 = fitplain::exactHorizontal2;
    k.exactHorizontal4 = fitplain::exactHorizontal4;
#if defined(__x86_64__) || defined(__i386__)
    if (hasSimdLevel(cpuFlags, kSimdLevelSse2)) detail::initFitKernelsSse2(k);
    if (hasSimdLevel(cpuFlags, kSimdLevelAvx2)) detail::initFitKernelsAvx2(k);
#endif
}

}  // namespace qorva
